// Mutual inductance of two straight thin filaments (Neumann's integral in closed form).
//
//     M = 1e-7 · ∫∫ (dl1 · dl2) / r    (H; 1e-7 = mu0/4π)
//
// Closed forms after F. W. Grover, "Inductance Calculations" (1946): filaments meeting at an end point, parallel
// filaments (with the collinear limit), and filaments in general position (skew lines, Grover's formula with
// the solid-angle term Ω). For parallel filaments much shorter than their distance the closed form subtracts
// nearly equal terms of size ρ for a result of size l·m/ρ; there the integral is evaluated from its Legendre
// expansion about the filament centres, which is exact to rounding in that range:
//     1/|c + (t − s)e| = Σ_n (s − t)ⁿ P_n(cos θ) / |c|^(n+1),   cos θ = e·c/|c|,
//     M = σ·1e-7 · Σ_{n even} I_n P_n(cos θ) / |c|^(n+1),   I_n = ∫∫ (s − t)ⁿ ds dt
//       = 2[(l/2 + m/2)^(n+2) − (l/2 − m/2)^(n+2)] / ((n+1)(n+2)).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "impedance_internal.h"

namespace {

bool cos_warned = false;  // the cosine consistency warning is given once per run

double g_log(double x)
{
    const double a = std::fabs(x);
    return a == 0.0 ? 0.0 : a * std::log(a);
}

double f_par(double x, double rho) { return std::sqrt(x * x + rho * rho) - x * std::asinh(x / rho); }

constexpr int FAR_ORDER = 20;  // highest even order of the far-field expansion

// Binomial coefficients C(k, j), k ≤ FAR_ORDER + 2.
struct Binomials {
    double c[FAR_ORDER + 3][FAR_ORDER + 3] = {};
    Binomials()
    {
        for (int k = 0; k <= FAR_ORDER + 2; ++k) {
            c[k][0] = 1.0;
            for (int j = 1; j <= k; ++j)
                c[k][j] = c[k - 1][j - 1] + (j <= k - 1 ? c[k - 1][j] : 0.0);
        }
    }
};

// Far-field expansion of the parallel-filament integral; converges like ((l + m)/(2|c|))ⁿ.
// c: centre of filament 2 minus centre of filament 1; e: unit direction of filament 1; sigma = ±1 the relative
// direction of filament 2.
double parallel_far_series(Vec3 c, Vec3 e, double l, double m, double sigma)
{
    static const Binomials binom;
    const double rc = norm(c);
    const double ct = dot(e, c) / rc;
    const double a = 0.5 * m / rc, b = 0.5 * l / rc;
    double pa[FAR_ORDER + 3], pb[FAR_ORDER + 3];
    pa[0] = pb[0] = 1.0;
    for (int k = 1; k <= FAR_ORDER + 2; ++k) {
        pa[k] = pa[k - 1] * a;
        pb[k] = pb[k - 1] * b;
    }
    double p_prev = 1.0, p_cur = ct;  // P_0, P_1
    double sum = 0.0;
    for (int n = 0; n <= FAR_ORDER; n += 2) {
        const double pn = n == 0 ? 1.0 : p_cur;
        // (a + b)^k − (a − b)^k for even k as a sum of positive terms: 2 Σ_{j odd} C(k, j) a^j b^(k−j).
        const int k = n + 2;
        double diff = 0.0;
        for (int j = 1; j <= k; j += 2)
            diff += binom.c[k][j] * pa[j] * pb[k - j];
        diff *= 2.0;
        sum += 2.0 * diff / ((n + 1.0) * (n + 2.0)) * pn;
        // advance the Legendre recurrence two orders: P_{n+1}, P_{n+2}
        if (n == 0) {
            const double p2 = (3.0 * ct * ct - 1.0) / 2.0;
            p_prev = ct;
            p_cur = p2;
        } else {
            const double p_np1 = ((2.0 * n + 1.0) * ct * p_cur - n * p_prev) / (n + 1.0);
            const double p_np2 = ((2.0 * n + 3.0) * ct * p_np1 - (n + 1.0) * p_cur) / (n + 2.0);
            p_prev = p_np1;
            p_cur = p_np2;
        }
    }
    return sigma * 1e-7 * rc * sum;
}

}  // namespace

void reset_mutualfil_warning() { cos_warned = false; }

double mutualfil(const Filament& f1, const Filament& f2)
{
    const Vec3 a0 = fil_start(f1), a1 = fil_end(f1), b0 = fil_start(f2), b1 = fil_end(f2);
    const double l = f1.length, m = f2.length;
    const double R00 = norm(a0 - b0), R01 = norm(a0 - b1), R10 = norm(a1 - b0), R11 = norm(a1 - b1);
    const Vec3 d1 = a1 - a0, d2 = b1 - b0;
    const double cos_e = dot(d1, d2) / (l * m);

    // Filaments meeting at an end point.
    double delta = -1.0;
    if (R11 < 1e-13)
        delta = R00;
    else if (R10 < 1e-13)
        delta = R01;
    else if (R00 < 1e-13)
        delta = R11;
    else if (R01 < 1e-13)
        delta = R10;
    if (delta >= 0.0)
        return 2e-7 * cos_e * (l * std::atanh(m / (delta + l)) + m * std::atanh(l / (delta + m)));

    const double q = R10 * R10 + R01 * R01 - R00 * R00 - R11 * R11;
    const double cose = std::clamp(q / (2.0 * l * m), -1.0, 1.0);
    if (std::fabs(cos_e) < 1e-13)
        return 0.0;
    if (std::fabs((cos_e - cose) / cose) > 0.1 && !cos_warned) {
        std::fprintf(stderr, "Internal Warning: realcos = %lg,  cose = %lg\n", cos_e, cose);
        std::fprintf(stderr, "  This may be due to two filaments that are separated \nby a distance 1e10 times "
                             "their length\n");
        cos_warned = true;
    }

    if (std::fabs(std::fabs(cos_e) - 1.0) < 1e-13) {
        // Parallel filaments.
        const Vec3 e = (1.0 / norm(d1)) * d1;
        const Vec3 ba = b0 - a0;
        const Vec3 p = ba - dot(ba, e) * e;
        const double rho = norm(p);
        const double z0 = dot(e, ba - p);
        const double z1 = dot(e, b1 - a0 - p);
        const double scale = std::max(std::fabs(z0) + rho, std::fabs(z1) + rho);
        const double dev1 = norm(b1 - a0 - p) - std::fabs(z1);
        if (std::fabs(dev1) / scale > 1e-13)
            std::printf("uh oh, segs don't seem parallel %lg\n", dev1);
        if (std::fabs(norm(ba - p) - std::fabs(z0)) / scale > 1e-13)
            std::printf("uh oh, segs don't seem parallel\n");

        const Vec3 centres = 0.5 * (b0 + b1) - 0.5 * (a0 + a1);
        if (0.5 * (l + m) <= norm(centres) / 8.0)
            return parallel_far_series(centres, e, l, m, cos_e > 0 ? 1.0 : -1.0);
        if (rho < 1e-13)
            return 1e-7 * (g_log(z1) - g_log(z1 - l) - g_log(z0) + g_log(z0 - l));
        return 1e-7 * (f_par(z1 - l, rho) - f_par(z1, rho) - f_par(z0 - l, rho) + f_par(z0, rho));
    }

    // General position (skew lines), Grover.
    const double D4 = 4.0 * l * l * m * m - q * q;
    const double mu = l * (2.0 * m * m * (R10 * R10 - R00 * R00 - l * l) + q * (R01 * R01 - R00 * R00 - m * m)) / D4;
    const double nu = m * (2.0 * l * l * (R01 * R01 - R00 * R00 - m * m) + q * (R10 * R10 - R00 * R00 - l * l)) / D4;
    const double dsq = R00 * R00 - mu * mu - nu * nu + 2.0 * mu * nu * cos_e;
    const double maxR = std::max({R00, R01, R10, R11});
    const double maxlm = std::max(l, m);
    double dlt;
    if (std::fabs(dsq / (mu * mu + R00 * R00 + nu * nu + 1.0)) * maxlm * maxlm / (maxR * maxR) < 1e-13)
        dlt = 0.0;
    else
        dlt = std::sqrt(dsq);
    const double sinsq = 1.0 - cos_e * cos_e;
    const double sn = std::fabs(sinsq) < 1e-13 ? 0.0 : std::sqrt(sinsq);
    double omega = 0.0;
    if (dlt >= 1e-13) {
        omega = std::atan2((m + nu) * (l + mu) * sinsq + dsq * cos_e, R11 * dlt * sn) -
                std::atan2(nu * (l + mu) * sinsq + dsq * cos_e, R10 * dlt * sn) +
                std::atan2(mu * nu * sinsq + dsq * cos_e, R00 * dlt * sn) -
                std::atan2((m + nu) * mu * sinsq + dsq * cos_e, R01 * dlt * sn);
    }
    const double K = std::fabs(sn) < 1e-150 ? 0.0 : omega * dlt / sn;
    return 1e-7 * cos_e *
           (2.0 * ((m + nu) * std::atanh(l / (R11 + R01)) + (l + mu) * std::atanh(m / (R10 + R11)) -
                   mu * std::atanh(m / (R01 + R00)) - nu * std::atanh(l / (R10 + R00))) -
            K);
}
