// Exact mutual inductance of parallel rectangular bars and of the zero-thickness tapes they degenerate to.
//
// Bars: the closed form of Hoer and Love (J. Res. NBS 69C, 1965), a signed sum over the 4 × 4 × 4 corner
// differences of the sixfold antiderivative F of 1/R (∂x²∂y²∂z² F = 1/R):
//     M = σ·1e-7 · Σ_ijk (−1)^(i+j+k) F(X_i, Y_j, Z_k) / (w1 h1 W2 H2).
// Tapes: the same construction with the fourfold antiderivative T (∂x²∂z² T = 1/R, two tapes in parallel planes
// a distance δ apart) and the fourfold P (∂x∂y∂z² P = 1/R, a flat tape and a tape standing on edge).
//
// Evaluation. Summed over the cross-section corners (X, Y) at one length coordinate z, each kernel gives
// −A·<f>(z), the cross-section average of the parallel-filament function (impedance_internal.h). For |z| up to
// four times the largest transverse offset the corner sum is used as written (the kernels with their logarithms
// written as inverse hyperbolic sines, which differ from the textbook logarithms only by terms the differences
// remove, and which stay accurate where x + R would cancel); beyond that the corner sum loses (z/w)⁴ to
// cancellation, and <f>(z) is taken from its expansion instead. Both give the same function, so the sum over Z
// is unchanged and no longer loses accuracy for long, thin bars.
//
// Cost. F and T are even in each coordinate and <f> is even in z, so every coordinate set is folded to its
// distinct magnitudes with summed signs before any kernel is evaluated: equal sections, faces in line and equal
// lengths (the near pairs of buses and planes) leave 3 × 2 × 2 of the 64 bar corners, and the corners on an axis
// need no arctangents. Within a corner the roots that do not depend on all three coordinates are shared, each
// inverse sine is one logarithm of (x + R)/ρ (x ≥ 0 after folding, no cancellation), and one of the three
// arctangents follows from the other two (they add up to π/2). Measured against a long-double quadrature on a
// few thousand random pairs, the errors are those of the textbook evaluation (same distribution).
//
// A pair with a zero-thickness member (a tape, degeneracy flag 1 or 2) is computed by compute_degenerate: two
// tapes by the tape forms, a tape and a bar by integrating the bar's smaller dimension with the Gauss–Legendre
// rule (each point a tape), anything thinner by fourfil.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "fatal.h"
#include "impedance_internal.h"

namespace {

constexpr double THIN = 1.1e-4;  // thinness tolerance of a cross-section dimension
constexpr double HALF_PI = 1.5707963267948966;

// The tape–brick rule: points on [−1, 1] and weights; the 3-point rule until gauss_setup chooses another (the
// run driver sets it up once at start-up, before any thread computes).
struct GaussRule {
    std::vector<double> points, weights;
};

// The n-point Gauss–Legendre rule. Nodes: roots of the Legendre polynomial P_n by Newton's iteration from
// Chebyshev starting values; weights 2 / ((1 − x²) P_n'(x)²).
GaussRule make_gauss_rule(int n)
{
    GaussRule g;
    g.points.assign(static_cast<std::size_t>(n), 0.0);
    g.weights.assign(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        double x = std::cos(M_PI * (i + 0.75) / (n + 0.5));
        double dp = 1.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            const double pn = n == 0 ? 1.0 : p1, pm = n == 1 ? 1.0 : p0;
            dp = n * (x * pn - pm) / (x * x - 1.0);
            const double dx = pn / dp;
            x -= dx;
            if (std::fabs(dx) < 1e-16)
                break;
        }
        // Recompute the derivative at the converged node.
        double p0 = 1.0, p1 = x;
        for (int k = 2; k <= n; ++k) {
            const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
            p0 = p1;
            p1 = p2;
        }
        dp = n * (x * p1 - (n == 1 ? 1.0 : p0)) / (x * x - 1.0);
        g.points[static_cast<std::size_t>(n - 1 - i)] = std::fabs(x) < 1e-15 ? 0.0 : x;
        g.weights[static_cast<std::size_t>(n - 1 - i)] = 2.0 / ((1.0 - x * x) * dp * dp);
    }
    return g;
}

GaussRule gauss_rule = make_gauss_rule(3);

// One coordinate set of a corner sum, folded. The kernels are even in the coordinate (F(−x) = F(x)), so the four
// signed terms (−1)^i F(X_i) collapse to one term per distinct magnitude |X_i| with the summed sign; magnitudes
// whose signs cancel are dropped. Equal bars, aligned faces and coaxial pairs fold four coordinates into three or
// two, which is what makes the common pairs cheap.
struct Folded {
    int n = 0;
    double v[4] = {};  // distinct |X_i| (metres)
    double c[4] = {};  // Σ (−1)^i over the X_i of that magnitude, never 0
};

Folded fold(const double* X)
{
    Folded f;
    for (int i = 0; i < 4; ++i) {
        const double a = std::fabs(X[i]);
        int k = 0;
        while (k < f.n && f.v[k] != a)
            ++k;
        if (k == f.n)
            f.v[f.n++] = a;
        f.c[k] += (i % 2 == 0) ? 1.0 : -1.0;
    }
    int kept = 0;
    for (int k = 0; k < f.n; ++k)
        if (f.c[k] != 0.0) {
            f.v[kept] = f.v[k];
            f.c[kept] = f.c[k];
            ++kept;
        }
    f.n = kept;
    return f;
}

// asinh(a/ρ) for a ≥ 0 given R = √(a² + ρ²) and 1/ρ: ln((a + R)/ρ), with no cancellation for a ≥ 0. Where
// a ≪ ρ its absolute error (an ulp of 1) times the term's coefficient stays below the rounding of the kernel's
// polynomial part, which is the kernel's own rounding level.
inline double asinh_over(double a, double R, double inv_rho) { return std::log((a + R) * inv_rho); }

// The bar kernel F(x, y, z; scale) (Hoer and Love's sixfold antiderivative) summed over the folded corners at one
// length coordinate z ≥ 0: Σ_ij cx_i cy_j F(x_i, y_j, z). With every coordinate ≥ 0,
//     F = (x⁴ + y⁴ + z⁴ − 3x²y² − 3y²z² − 3z²x²)·R/60
//       + (1/24)·[(6y²z² − y⁴ − z⁴)·x·asinh(x/√(y² + z²)) + (two more by symmetry)]
//       − (xyz/6)·[x²·atan(yz/(xR)) + y²·atan(xz/(yR)) + z²·atan(xy/(zR))],
// with the same thresholds as the textbook kernel for dropping the logarithms and the arctangents near the
// axes. The three arctangents add up to π/2 (for x, y, z > 0), so the third is taken from the other two:
//     x²·A + y²·B + z²·C = (x² − z²)·A + (y² − z²)·B + z²·π/2.
// The roots √(x² + y²) do not depend on z and are set up once per pair.
struct BarCorners {
    Folded x, y;
    double scale = 0;
    double x2[4] = {}, y2[4] = {};
    double inv_rxy[4][4] = {};  // 1/√(x_i² + y_j²) (inf where both vanish; never used there)

    BarCorners(const double* X, const double* Y, double scale_) : x(fold(X)), y(fold(Y)), scale(scale_)
    {
        for (int i = 0; i < x.n; ++i)
            x2[i] = x.v[i] * x.v[i];
        for (int j = 0; j < y.n; ++j)
            y2[j] = y.v[j] * y.v[j];
        for (int i = 0; i < x.n; ++i)
            for (int j = 0; j < y.n; ++j)
                inv_rxy[i][j] = 1.0 / std::sqrt(x2[i] + y2[j]);
    }

    double sum_at(double z) const
    {
        const double z2 = z * z;
        double inv_rxz[4], inv_ryz[4];
        for (int i = 0; i < x.n; ++i)
            inv_rxz[i] = 1.0 / std::sqrt(x2[i] + z2);
        for (int j = 0; j < y.n; ++j)
            inv_ryz[j] = 1.0 / std::sqrt(y2[j] + z2);
        // The three parts of F are summed apart and scaled by 1/60, 1/24 and 1/6 at the end. The logarithms and
        // arctangents are gathered first (argument and weight) and evaluated in one loop each.
        double poly = 0.0, poly_pi = 0.0;
        double log_arg[48], log_w[48], atan_arg[32], atan_w[32];
        int nlog = 0, natan = 0;
        for (int i = 0; i < x.n; ++i) {
            const double xv = x.v[i], xx = x2[i];
            for (int j = 0; j < y.n; ++j) {
                const double yv = y.v[j], yy = y2[j];
                const double c = x.c[i] * y.c[j];
                const double R = std::sqrt(xx + yy + z2);
                // The thresholds of the textbook kernel, s²x² < 1e-13 and |s·x| < 1e-13 with s = 1/m, written
                // without the division.
                const double m = std::max(scale, xv + yv + z), lim2 = 1e-13 * (m * m), lim = 1e-13 * m;
                poly += c * (xx * xx + yy * yy + z2 * z2 - 3.0 * xx * yy - 3.0 * yy * z2 - 3.0 * z2 * xx) * R;
                const int small = (xx < lim2) + (yy < lim2) + (z2 < lim2);
                if (small < 2) {
                    if (xv != 0.0) {
                        log_arg[nlog] = (xv + R) * inv_ryz[j];
                        log_w[nlog++] = c * (6.0 * yy * z2 - yy * yy - z2 * z2) * xv;
                    }
                    if (yv != 0.0) {
                        log_arg[nlog] = (yv + R) * inv_rxz[i];
                        log_w[nlog++] = c * (6.0 * xx * z2 - xx * xx - z2 * z2) * yv;
                    }
                    if (z != 0.0) {
                        log_arg[nlog] = (z + R) * inv_rxy[i][j];
                        log_w[nlog++] = c * (6.0 * xx * yy - xx * xx - yy * yy) * z;
                    }
                }
                if (xv >= lim && yv >= lim && z >= lim) {
                    const double q = z / (xv * yv * R);  // atan(yz/(xR)) = atan(y²·q), atan(xz/(yR)) = atan(x²·q)
                    const double cw = c * (xv * yv * z);
                    atan_arg[natan] = yy * q;
                    atan_w[natan++] = cw * (xx - z2);
                    atan_arg[natan] = xx * q;
                    atan_w[natan++] = cw * (yy - z2);
                    poly_pi += cw * z2;
                }
            }
        }
        double logs = 0.0, atans = -poly_pi * HALF_PI;
        for (int k = 0; k < nlog; ++k)
            logs += log_w[k] * std::log(log_arg[k]);
        for (int k = 0; k < natan; ++k)
            atans -= atan_w[k] * std::atan(atan_arg[k]);
        return poly * (1.0 / 60.0) + logs * (1.0 / 24.0) + atans * (1.0 / 6.0);
    }
};

// The parallel-tape kernel T(x, z) of two tapes in planes δ apart (∂x²∂z² T = 1/R), summed over the folded x at
// one length coordinate z ≥ 0; x, δ ≥ 0 (T is even in each):
//     T = −(1/6)·R·(z² + x² − 2δ²) + ½·[z(x² − δ²)·asinh(z/√(x² + δ²)) + x(z² − δ²)·asinh(x/√(z² + δ²))]
//       − xzδ·atan(xz/(Rδ)).
struct TapeCorners {
    Folded x;
    double delta = 0, d2 = 0, scale = 0;
    double x2[4] = {}, inv_rxd[4] = {};  // 1/√(x_i² + δ²)

    TapeCorners(const double* X, double dl, double scale_) : x(fold(X)), delta(std::fabs(dl)), scale(scale_)
    {
        d2 = delta * delta;
        for (int i = 0; i < x.n; ++i) {
            x2[i] = x.v[i] * x.v[i];
            inv_rxd[i] = 1.0 / std::sqrt(x2[i] + d2);
        }
    }

    double sum_at(double z) const
    {
        const double z2 = z * z;
        const double inv_rzd = 1.0 / std::sqrt(z2 + d2);
        double total = 0.0;
        for (int i = 0; i < x.n; ++i) {
            const double xv = x.v[i], xx = x2[i];
            const double R = std::sqrt(xx + d2 + z2);
            const double m = std::max(scale, xv + delta + z), lim2 = 1e-13 * (m * m);
            double T = -(1.0 / 6.0) * R * (z2 + xx - 2.0 * d2);
            const int small = (xx < lim2) + (d2 < lim2) + (z2 < lim2);
            if (small < 2) {
                double t = 0.0;
                if (z != 0.0)
                    t += z * (xx - d2) * asinh_over(z, R, inv_rxd[i]);
                if (xv != 0.0)
                    t += xv * (z2 - d2) * asinh_over(xv, R, inv_rzd);
                T += 0.5 * t;
            }
            if (delta >= 1e-13 * m)
                T -= xv * z * delta * std::atan(xv * z / (R * delta));
            total += x.c[i] * T;
        }
        return total;
    }
};

// P(x, y, z; scale) of a flat tape and a tape standing on edge (∂x∂y∂z² P = 1/R), for z ≥ 0 (P is even in z, odd
// in x and in y). As in the bar kernel, the arctangent of xy/(zR) is taken from the other two:
//     ½z·(x²·A + y²·B) + (z³/6)·C = z·[(½x² − z²/6)·A + (½y² − z²/6)·B] + (z³/6)·sgn(xy)·π/2.
double perp_kernel(double x, double y, double z, double scale)
{
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    const double R = std::sqrt(x2 + y2 + z2);
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double s = 1.0 / std::max(scale, ax + ay + z);
    const double s2 = s * s;
    const bool sx = s2 * x2 < 1e-13, sy = s2 * y2 < 1e-13, sz = s2 * z2 < 1e-13;
    double P = -(1.0 / 3.0) * R * x * y;
    if ((!sy || !sz) && y != 0.0 && x != 0.0)
        P += (0.5 * z2 - y2 / 6.0) * y * std::copysign(asinh_over(ax, R, 1.0 / std::sqrt(y2 + z2)), x);
    if (!sx || !sz) {
        if (x != 0.0 && y != 0.0)
            P += (0.5 * z2 - x2 / 6.0) * x * std::copysign(asinh_over(ay, R, 1.0 / std::sqrt(x2 + z2)), y);
        if (!sx && !sy && !sz)
            P += x * y * z * asinh_over(z, R, 1.0 / std::sqrt(x2 + y2));
    }
    if (s * z >= 1e-13 && s * ax >= 1e-13 && s * ay >= 1e-13) {
        const double A = std::atan(y * z / (x * R)), B = std::atan(x * z / (y * R));
        const double c3 = z2 / 6.0;
        P -= z * ((0.5 * x2 - c3) * A + (0.5 * y2 - c3) * B) + z * c3 * std::copysign(HALF_PI, x * y);
    }
    return P;
}

double max_abs(const double* v, int n)
{
    double m = 0.0;
    for (int i = 0; i < n; ++i)
        m = std::max(m, std::fabs(v[i]));
    return m;
}

// −σ·1e-7 · Σ_k (−1)^k <f>(Z_k), with <f>(z) = `direct`(|z|) near the cross-section and the expansion beyond
// (<f> is even in z). Z is folded: each distinct |Z_k| is evaluated once. `average`(z_min) builds the expansion's
// data for the length coordinates from z_min on, when there are any.
template <class Direct, class Average>
double sum_over_length(const double* Z, double sigma, double rho_max, Direct direct, Average average)
{
    const Folded zf = fold(Z);
    auto far = [&](double z) { return rho_max > 0.0 && z > SERIES_RATIO * rho_max; };
    double z_min = 0.0;  // the nearest length coordinate in the expansion's range
    for (int k = 0; k < zf.n; ++k)
        if (far(zf.v[k]) && (z_min == 0.0 || zf.v[k] < z_min))
            z_min = zf.v[k];
    OffsetAverage avg;
    if (z_min > 0.0)
        avg = average(z_min);
    double sum = 0.0;
    for (int k = 0; k < zf.n; ++k) {
        const double z = zf.v[k];
        sum += zf.c[k] * (far(z) ? averaged_f_series(avg, z) : direct(z));
    }
    return -sigma * 1e-7 * sum;
}

// Two bars: X, Y corner offsets (4 each), Z length offsets.
double bar_formula(const double* X, const double* Y, const double* Z, double w1, double h1, double W2, double H2,
                   double sigma)
{
    const double area2 = w1 * h1 * W2 * H2;
    const double mx = max_abs(X, 4), my = max_abs(Y, 4);
    const double rho_max = std::sqrt(mx * mx + my * my);
    const BarCorners corners(X, Y, w1);
    auto direct = [&](double z) { return -corners.sum_at(z) / area2; };
    auto average = [&](double z_min) {
        double ln = 0.0;
        for (int i = 0; i < corners.x.n; ++i)
            for (int j = 0; j < corners.y.n; ++j)
                ln += corners.x.c[i] * corners.y.c[j] * bar_ln_kernel(corners.x.v[i], corners.y.v[j]);
        const OffsetAxis ax{X[3] + 0.5 * W2 - 0.5 * w1, W2, w1};
        const OffsetAxis ay{Y[3] + 0.5 * H2 - 0.5 * h1, H2, h1};
        return make_offset_average(ax, ay, rho_max, ln / area2, z_min);
    };
    return sum_over_length(Z, sigma, rho_max, direct, average);
}

// Two tapes in parallel planes `dl` apart.
double parallel_tapes(const double* X, double dl, const double* Z, double w1, double W2, double sigma)
{
    const double width2 = w1 * W2;
    const double mx = max_abs(X, 4);
    const double rho_max = std::sqrt(mx * mx + dl * dl);
    const TapeCorners corners(X, dl, w1);
    auto direct = [&](double z) { return -corners.sum_at(z) / width2; };
    auto average = [&](double z_min) {
        double ln = 0.0;
        for (int i = 0; i < corners.x.n; ++i)
            ln += corners.x.c[i] * tape_ln_kernel(corners.x.v[i], dl);
        const OffsetAxis ax{X[3] + 0.5 * W2 - 0.5 * w1, W2, w1};
        const OffsetAxis ay{dl, 0.0, 0.0};
        return make_offset_average(ax, ay, rho_max, ln / width2, z_min);
    };
    return sum_over_length(Z, sigma, rho_max, direct, average);
}

// A flat tape of width w1 and a tape standing on edge of height H2 at x0 (from the flat tape's edge) and y0
// (its lower edge above the flat tape's plane).
double perpendicular_tapes(double x0, double y0, const double* Z, double w1, double H2, double sigma)
{
    const double xs[2] = {x0, x0 - w1}, ys[2] = {y0 + H2, y0};
    const double mx = std::max(std::fabs(xs[0]), std::fabs(xs[1]));
    const double my = std::max(std::fabs(ys[0]), std::fabs(ys[1]));
    const double rho_max = std::sqrt(mx * mx + my * my);
    const double norm2 = w1 * H2;
    auto direct = [&](double z) {
        double s = 0.0;
        for (int p = 0; p < 2; ++p)
            for (int q = 0; q < 2; ++q) {
                const double v = perp_kernel(xs[p], ys[q], z, w1);
                s += ((p + q) % 2 == 0) ? v : -v;
            }
        return -s / norm2;
    };
    auto average = [&](double z_min) {
        double ln = 0.0;
        for (int p = 0; p < 2; ++p)
            for (int q = 0; q < 2; ++q) {
                const double v = perp_ln_kernel(xs[p], ys[q]);
                ln += ((p + q) % 2 == 0) ? v : -v;
            }
        const OffsetAxis ax{x0 - 0.5 * w1, 0.0, w1};
        const OffsetAxis ay{y0 + 0.5 * H2, H2, 0.0};
        return make_offset_average(ax, ay, rho_max, ln / norm2, z_min);
    };
    return sum_over_length(Z, sigma, rho_max, direct, average);
}

double max_coordinate(const Filament& f)
{
    return std::max({std::fabs(f.x[0]), std::fabs(f.y[0]), std::fabs(f.z[0]), std::fabs(f.x[1]), std::fabs(f.y[1]),
                     std::fabs(f.z[1])});
}

bool is_tape_flag(int flag) { return flag == 1 || flag == 2; }

}  // namespace

void gauss_setup(int n) { gauss_rule = make_gauss_rule(n); }

int degeneracy_flags(const Filament& f)
{
    const double m = std::max({f.length, f.width, f.height});
    int flag = 0;
    if (f.length / m < THIN)
        flag += 4;
    if (f.width / m < THIN)
        flag += 2;
    if (f.height / m < THIN)
        flag += 1;
    return flag;
}

double exact_mutual(const Filament& f1, const Filament& f2, OrientClass cls, Vec3 u_w, Vec3 u_h, int flag1,
                    int flag2)
{
    const Vec3 a0 = fil_start(f1), b0 = fil_start(f2), b1 = fil_end(f2);
    const double l = f1.length;
    const Vec3 e = (1.0 / l) * fil_vec(f1);
    const double w1 = f1.width, h1 = f1.height;
    const bool aligned = cls != ORIENT_ROTATED;
    const double W2 = aligned ? f2.width : f2.height;
    const double H2 = aligned ? f2.height : f2.width;

    const Vec3 c1 = a0 - (0.5 * w1) * u_w - (0.5 * h1) * u_h;
    const Vec3 v = b0 - c1;
    const double Ew = dot(u_w, v) - 0.5 * W2;
    const double Eh = dot(u_h, v) - 0.5 * H2;
    const double zs = dot(e, b0 - c1), ze = dot(e, b1 - c1);
    const double l_s = f1.segment->length, m_seg = f2.segment->length;
    // Length check. zs and ze carry the rounding of the coordinates they come from, which for a short filament far
    // from filament 1's corner (or from the origin) is more than 2e-13 of its length: the test is relative to
    // the largest of the length, |zs|, |ze| and the coordinates.
    const double magnitude = std::max({m_seg, std::fabs(zs), std::fabs(ze), max_coordinate(f1), max_coordinate(f2)});
    if (std::fabs(std::fabs(zs - ze) - m_seg) > 2e-13 * magnitude)
        fatal_err("Huh?  filament not expected length\n");
    const double sigma = zs <= ze ? 1.0 : -1.0;
    const double z0 = std::min(zs, ze);
    // The second entries are formed from the difference of the sizes, so that equal sizes give equal entries
    // exactly (they fold into one evaluation).
    const double Z[4] = {z0 - l_s, z0 + (m_seg - l_s), z0 + m_seg, z0};
    const double X[4] = {Ew - w1, Ew + (W2 - w1), Ew + W2, Ew};
    const double Y[4] = {Eh - h1, Eh + (H2 - h1), Eh + H2, Eh};

    const bool t1w = w1 / std::max(l_s, h1) < THIN, t1h = h1 / std::max(l_s, w1) < THIN;
    const bool t2w = W2 / std::max(m_seg, H2) < THIN, t2h = H2 / std::max(m_seg, W2) < THIN;

    auto fallback = [&]() {
        if (flag1 == 0 && flag2 == 0)
            return bar_formula(X, Y, Z, w1, h1, W2, H2, sigma);
        std::fprintf(stderr, "Internal Error: Bad Degenerate filament a/l1<tol\n");
        std::fprintf(stderr, "Using fourfil() instead...\n");
        return fourfil(f1, f2);
    };

    double M;
    if (t1w && t1h) {
        M = (t2w && t2h) ? fourfil(f1, f2) : fallback();
    } else if (t1h) {
        if (t2h && !t2w)
            M = parallel_tapes(X, Eh + 0.5 * H2 - 0.5 * h1, Z, w1, W2, sigma);
        else if (t2w && !t2h)
            M = perpendicular_tapes(Ew + 0.5 * W2, Eh - 0.5 * h1, Z, w1, H2, sigma);
        else if (t2w && t2h)
            fatal_err("Hey, tape_to_fil should not have been called!\n");
        else
            M = fallback();
    } else if (t1w) {
        M = fallback();
    } else {
        if (t2w && t2h)
            fatal_err("Hey, brick_to_fil should not have been called!\n");
        M = fallback();
    }

    if (std::isnan(M))
        std::fprintf(stderr, "Exact_mutual returned NaN! filaments %d, %d\n", f1.fil_index, f2.fil_index);
    return M;
}

double compute_degenerate(const Filament& f1, const Filament& f2, OrientClass cls, Vec3 u_w, Vec3 u_h, int flag1,
                          int flag2)
{
    if (flag1 == 0 && flag2 == 0)
        fatal_err("Hey, compute_degenerate was called, impossible!\n");

    if (is_tape_flag(flag1) && is_tape_flag(flag2)) {
        // Two tapes: turn the pair so that filament 1 is thin across its height direction.
        Filament c1 = f1, c2 = f2;
        if (flag1 == 2) {
            std::swap(c1.width, c1.height);
            std::swap(c2.width, c2.height);
            std::swap(u_w, u_h);
        }
        return exact_mutual(c1, c2, cls, u_w, u_h, flag1, flag2);
    }

    if ((is_tape_flag(flag1) && flag2 == 0) || (flag1 == 0 && is_tape_flag(flag2))) {
        // Tape and bar: the bar's smaller dimension is integrated by the Gauss–Legendre rule, each point a tape.
        const bool tape_first = is_tape_flag(flag1);
        const int tape_flag = tape_first ? flag1 : flag2;
        Filament tape = tape_first ? f1 : f2;
        Filament brick = tape_first ? f2 : f1;
        const bool aligned = cls != ORIENT_ROTATED;
        // The tape's own width and height directions.
        Vec3 tu_w = (tape_first || aligned) ? u_w : u_h;
        Vec3 tu_h = (tape_first || aligned) ? u_h : u_w;
        if (tape_flag == 2) {
            std::swap(tape.width, tape.height);
            std::swap(brick.width, brick.height);
            std::swap(tu_w, tu_h);
        }
        tape.height = 0.0;
        // Directions of the brick copy's width and height fields in the tape's frame.
        const Vec3 brick_w_dir = aligned ? tu_w : tu_h;
        const Vec3 brick_h_dir = aligned ? tu_h : tu_w;
        double dim;
        Vec3 dir;
        int copy_flag;
        if (brick.height < brick.width) {
            dim = brick.height;
            dir = brick_h_dir;
            brick.height = 0.0;
            copy_flag = aligned ? 1 : 2;
        } else {
            dim = brick.width;
            dir = brick_w_dir;
            brick.width = 0.0;
            copy_flag = aligned ? 2 : 1;
        }
        double M = 0.0;
        for (std::size_t i = 0; i < gauss_rule.points.size(); ++i) {
            Filament copy = brick;
            translate(copy, (0.5 * dim * gauss_rule.points[i]) * dir);
            M += gauss_rule.weights[i] * exact_mutual(tape, copy, cls, tu_w, tu_h, 1, copy_flag);
        }
        return 0.5 * M;
    }

    return fourfil(f1, f2);
}
