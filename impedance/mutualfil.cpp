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
// Skew filaments use Grover's formula with its auxiliary quantities taken from vectors (skew_grover) up to a
// centre distance of SKEW_FAR_RATIO times the longer length, and beyond it a Gauss–Legendre product rule of the
// Neumann integral (skew_far_quadrature); both are within ~1e-14 relative of the integral at the switch.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "impedance_internal.h"

namespace {

// The cosine consistency warning is given once per run (the first thread to meet it prints it).
std::atomic<bool> cos_warned{false};

double g_log(double x)
{
    const double a = std::fabs(x);
    return a == 0.0 ? 0.0 : a * std::log(a);
}

double f_par(double x, double rho) { return std::sqrt(x * x + rho * rho) - x * std::asinh(x / rho); }

constexpr int FAR_ORDER = 20;  // highest even order of the far-field expansion

// Far-field expansion of the parallel-filament integral. With a = m/(2|c|), b = l/(2|c|), s = a + b,
// u = ((a − b)/s)² and G_j = 1 + u + … + u^(j−1):
//     (a + b)^k − (a − b)^k = s^k (1 − u^(k/2)) = 4ab · s^(k−2) · G_(k/2)     (k even; 1 − u = 4ab/s²),
//     M = σ·1e-7·|c| · 8ab · Σ_{n even} s^n G_(n/2+1) P_n(cos θ) / ((n+1)(n+2)),
// a sum of positive coefficients (no cancellation for any ratio of the lengths). Bound of the terms (|P_n| ≤ 1):
// B_n = s^n G_(n/2+1)/((n+1)(n+2)), and B_(n+2)/B_n ≤ s² (n+1)/(n+3) < s² (G_(j+1)/G_j ≤ (j+1)/j), so the terms
// after B_n add at most B_n·s²/(1 − s²) (1 − s² ≥ 63/64 in the range used, s ≤ 1/8). The sum stops once that is
// below 1e-17 of the first term (B_0 = 1/2), a hundred times below rounding: at s = 1/8 after n = 16, at
// s = 1/100 after n = 8, at s = 1e-4 after n = 4 (FAR_ORDER is never reached).
// c: centre of filament 2 minus centre of filament 1, rc = |c|; e: unit direction of filament 1; sigma = ±1 the
// relative direction of filament 2.
double parallel_far_series(Vec3 c, double rc, Vec3 e, double l, double m, double sigma)
{
    // 1/((n+1)(n+2)), and the Legendre recurrence P_(k+1) = rec_a[k]·x·P_k − rec_b[k]·P_(k−1) as coefficients.
    struct Tables {
        std::array<double, FAR_ORDER + 2> inv_nn{}, rec_a{}, rec_b{};
        constexpr Tables()
        {
            for (int k = 0; k <= FAR_ORDER + 1; ++k) {
                inv_nn[static_cast<std::size_t>(k)] = 1.0 / ((k + 1.0) * (k + 2.0));
                rec_a[static_cast<std::size_t>(k)] = (2.0 * k + 1.0) / (k + 1.0);
                rec_b[static_cast<std::size_t>(k)] = k / (k + 1.0);
            }
        }
    };
    static constexpr Tables t;
    const double inv_rc = 1.0 / rc;
    const double ct = dot(e, c) * inv_rc;
    const double a = 0.5 * m * inv_rc, b = 0.5 * l * inv_rc;
    const double s = a + b, s2 = s * s;
    const double x = l == m ? 0.0 : (m - l) / (m + l), u = x * x;
    const double stop = 0.5e-17 * (1.0 - s2);  // B_n·s² below this leaves less than 1e-17·B_0 after term n
    double sum = 0.5;                                // n = 0: s^0 · G_1 · P_0 / 2
    double bound = 0.5;                              // B_n of the last term added
    double sn = 1.0, G = 1.0, upow = 1.0;            // s^n, G_(n/2+1), u^(n/2)
    double pe = 1.0, po = ct;                        // P_n, P_(n+1)
    for (int n = 2; n <= FAR_ORDER && bound * s2 >= stop; n += 2) {
        const std::size_t k = static_cast<std::size_t>(n);
        sn *= s2;
        upow *= u;
        G += upow;
        pe = t.rec_a[k - 1] * ct * po - t.rec_b[k - 1] * pe;  // P_n from P_(n−1), P_(n−2)
        po = t.rec_a[k] * ct * pe - t.rec_b[k] * po;          // P_(n+1) from P_n, P_(n−1)
        bound = sn * G * t.inv_nn[k];
        sum += bound * pe;
    }
    return sigma * 1e-7 * rc * 8.0 * a * b * sum;
}

// Grover's formula for filaments in general position (skew lines), with the opposite ends' distances R_ij:
//     M = 1e-7·cos ε·{ 2[(m + ν)·atanh(l/(R11 + R01)) + (l + μ)·atanh(m/(R10 + R11)) − μ·atanh(m/(R01 + R00))
//                       − ν·atanh(l/(R10 + R00))] − Ω·δ/sin ε },
// μ, ν the signed positions of the common perpendicular's feet on the two lines, δ its length, Ω the solid-angle
// term. The auxiliary quantities are written with vectors instead of differences of squared distances, which
// are the same quantities without the cancellation (with w = a0 − b0, n = d1 × d2):
//     R10² − R00² − l² = 2 d1·w,   R01² − R00² − m² = −2 d2·w,   4l²m² − q² = 4|n|²,
//     sin²ε = |n|²/(l m)²,   δ² = (w·n)²/|n|².
// From squared distances they lose eps·R²/(l·m) absolutely, and near-parallel pairs lose a further 1/sin²ε;
// from vectors the formula keeps ~1e-14 relative for well-separated pairs of any angle.
double skew_grover(Vec3 a0, Vec3 b0, Vec3 d1, Vec3 d2, double l, double m, double cos_e, double R00, double R01,
                   double R10, double R11)
{
    const Vec3 w = a0 - b0;
    const Vec3 n = cross(d1, d2);
    const double n2 = dot(n, n);
    const double q = 2.0 * dot(d1, d2);
    const double alpha = 2.0 * dot(d1, w), beta = -2.0 * dot(d2, w);
    const double D4 = 4.0 * n2;
    const double mu = l * (2.0 * m * m * alpha + q * beta) / D4;
    const double nu = m * (2.0 * l * l * beta + q * alpha) / D4;
    const double wn = dot(w, n);
    const double dsq = wn * wn / n2;
    // δ² from the triple product is never negative and is exact to rounding even for lines that (nearly) meet,
    // so no δ is rounded to zero: Ω·δ/sin ε → 0 continuously as δ → 0 (|Ω| ≤ 4π), while cutting δ to zero below
    // a fixed tolerance would drop a term of relative size ~2πδ/(L·sin ε) for crossing filaments.
    const double dlt = std::sqrt(dsq);
    const double sinsq = n2 / (l * l * m * m);
    const double sn = std::fabs(sinsq) < 1e-13 ? 0.0 : std::sqrt(sinsq);
    double omega = 0.0;
    if (dlt > 0.0) {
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

// Far skew pairs: Neumann's integral by a Gauss–Legendre product rule.
//
// Even with exact auxiliary quantities, Grover's formula adds terms of size l·m for a result of size l·m·L/R
// (R: distance of the centres, L = max(l, m)); its rounding error grows faster than eps·(R/L)² (measured worst
// over angles: 2e-14 at R/L = 4, 2e-13 at 10, 2e-11 at 100, 2e-7 at 1e4). Beyond SKEW_FAR_RATIO the integral is
// summed directly,
//     M = 1e-7 · (d1·d2)/4 · Σ_i Σ_j w_i w_j / |c + (x_j/2)·d2 − (x_i/2)·d1|,
// c the centre of filament 2 minus that of filament 1, (x_i, w_i) the n-point Gauss–Legendre rule on [−1, 1];
// every term is positive, so the sum keeps full precision at every distance.
// Error: seen from a point of one filament, 1/r along the other (in its parameter x ∈ [−1, 1]) is analytic except
// at two complex conjugate points of modulus 2|p − c_other|/length ≥ r = 2R/L − 1. They lie outside the Bernstein
// ellipse of parameter ρ = r + √(r² − 1), so the n-point rule errs by O(ρ^(−2n)) relative (Gauss's rule on
// analytic functions, e.g. Trefethen, "Approximation Theory and Approximation Practice", Thm. 19.3); n is the
// smallest count with ρ^(−2n) ≤ 1e-17, 100 times below the rounding level. At R = 4L: r = 7, ρ = 13.9, n = 8
// (64 terms); at R = 100L, n = 4; from R ≈ 4.4e3·L on, n = 2. The switch SKEW_FAR_RATIO is declared in impedance_internal.h.
constexpr int SKEW_GL_MAX = 10;  // largest rule kept (n = 8 suffices at the switch)

// Gauss–Legendre rules of 1 … SKEW_GL_MAX points, by Newton's iteration on P_n in long double.
struct GaussRules {
    double x[SKEW_GL_MAX + 1][SKEW_GL_MAX] = {};
    double w[SKEW_GL_MAX + 1][SKEW_GL_MAX] = {};
    GaussRules()
    {
        for (int n = 1; n <= SKEW_GL_MAX; ++n)
            for (int i = 0; i < n; ++i) {
                long double z = std::cos(3.14159265358979323846L * (i + 0.75L) / (n + 0.5L)), dp = 0;
                for (int it = 0; it < 100; ++it) {
                    long double p1 = 1, p0 = 0;
                    for (int k = 1; k <= n; ++k) {
                        const long double pm = p0;
                        p0 = p1;
                        p1 = ((2 * k - 1) * z * p0 - (k - 1) * pm) / k;
                    }
                    dp = n * (z * p1 - p0) / (z * z - 1);
                    const long double dz = p1 / dp;
                    z -= dz;
                    if (std::fabs(dz) < 1e-19L)
                        break;
                }
                x[n][i] = static_cast<double>(z);
                w[n][i] = static_cast<double>(2 / ((1 - z * z) * dp * dp));
            }
    }
};

double skew_far_quadrature(Vec3 c, Vec3 d1, Vec3 d2, double maxlm)
{
    static const GaussRules rules;
    const double r = 2.0 * norm(c) / maxlm - 1.0;
    const double log_rho = std::log(r + std::sqrt(r * r - 1.0));
    const int n = std::clamp(static_cast<int>(std::ceil(17.0 * std::log(10.0) / (2.0 * log_rho))), 2, SKEW_GL_MAX);
    const double* x = rules.x[n];
    const double* wt = rules.w[n];
    const Vec3 h1 = 0.5 * d1, h2 = 0.5 * d2;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const Vec3 p = c - x[i] * h1;
        double inner = 0.0;
        for (int j = 0; j < n; ++j) {
            const double dx = p.x + x[j] * h2.x, dy = p.y + x[j] * h2.y, dz = p.z + x[j] * h2.z;
            inner += wt[j] / std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        sum += wt[i] * inner;
    }
    return 1e-7 * 0.25 * dot(d1, d2) * sum;
}

}  // namespace

void reset_mutualfil_warning() { cos_warned.store(false); }

double mutualfil(const Filament& f1, const Filament& f2) { return mutualfil(f1, f2, end_distances(f1, f2)); }

double mutualfil(const Filament& f1, const Filament& f2, const EndDistances& r2)
{
    const Vec3 a0 = fil_start(f1), a1 = fil_end(f1), b0 = fil_start(f2), b1 = fil_end(f2);
    const double l = f1.length, m = f2.length;
    const Vec3 d1 = a1 - a0, d2 = b1 - b0;
    const double inv_lm = 1.0 / (l * m);
    const double cos_e = dot(d1, d2) * inv_lm;

    // Filaments meeting at an end point (a distance below 1e-13 m: its square below 1e-26 m²).
    constexpr double TOUCH2 = 1e-26;
    double delta2 = -1.0;
    if (r2.r11 < TOUCH2)
        delta2 = r2.r00;
    else if (r2.r10 < TOUCH2)
        delta2 = r2.r01;
    else if (r2.r00 < TOUCH2)
        delta2 = r2.r11;
    else if (r2.r01 < TOUCH2)
        delta2 = r2.r10;
    if (delta2 >= 0.0) {
        const double delta = std::sqrt(delta2);
        return 2e-7 * cos_e * (l * std::atanh(m / (delta + l)) + m * std::atanh(l / (delta + m)));
    }

    const double q = r2.r10 + r2.r01 - r2.r00 - r2.r11;
    const double cose = std::clamp(0.5 * q * inv_lm, -1.0, 1.0);
    if (std::fabs(cos_e) < 1e-13)
        return 0.0;
    // |(cos ε − cose)/cose| > 0.1, without the division
    if (std::fabs(cos_e - cose) > 0.1 * std::fabs(cose) && !cos_warned.load(std::memory_order_relaxed) &&
        !cos_warned.exchange(true)) {
        std::fprintf(stderr, "Internal Warning: realcos = %lg,  cose = %lg\n", cos_e, cose);
        std::fprintf(stderr, "  This may be due to two filaments that are separated \nby a distance 1e10 times "
                             "their length\n");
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
        // Consistency of the frame: |v| − |z| for v = b − a0 − p, whose component along e is z. Since
        // |v| − |z| = (|v|² − z²)/(|v| + |z|) ≤ (|v|² − z²)/|z|, a small |v|² − z² settles it without a root.
        auto deviation_small = [scale](Vec3 v, double z) {
            const double az = std::fabs(z);
            return std::fabs(dot(v, v) - z * z) <= 1e-13 * scale * az;
        };
        const Vec3 v1 = b1 - a0 - p, v0 = ba - p;
        if (!deviation_small(v1, z1)) {
            const double dev1 = norm(v1) - std::fabs(z1);
            if (std::fabs(dev1) / scale > 1e-13)
                std::printf("uh oh, segs don't seem parallel %lg\n", dev1);
        }
        if (!deviation_small(v0, z0) && std::fabs(norm(v0) - std::fabs(z0)) / scale > 1e-13)
            std::printf("uh oh, segs don't seem parallel\n");

        const Vec3 centres = 0.5 * (b0 + b1) - 0.5 * (a0 + a1);
        const double rc2 = dot(centres, centres);
        if (0.25 * (l + m) * (l + m) * 64.0 <= rc2)  // ½(l + m) ≤ |c|/8
            return parallel_far_series(centres, std::sqrt(rc2), e, l, m, cos_e > 0 ? 1.0 : -1.0);
        if (rho < 1e-13)
            return 1e-7 * (g_log(z1) - g_log(z1 - l) - g_log(z0) + g_log(z0 - l));
        return 1e-7 * (f_par(z1 - l, rho) - f_par(z1, rho) - f_par(z0 - l, rho) + f_par(z0, rho));
    }

    // General position (skew lines).
    const double R00 = std::sqrt(r2.r00), R01 = std::sqrt(r2.r01), R10 = std::sqrt(r2.r10),
                 R11 = std::sqrt(r2.r11);
    const Vec3 centres = 0.5 * (b0 + b1) - 0.5 * (a0 + a1);
    const double maxlm = std::max(l, m);
    if (norm(centres) >= SKEW_FAR_RATIO * maxlm)
        return skew_far_quadrature(centres, d1, d2, maxlm);
    return skew_grover(a0, b0, d1, d2, l, m, cos_e, R00, R01, R10, R11);
}
