// Helpers of the impedance tests: small hand-built Problems and an independent quadrature of Neumann's integral.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geometry.h"
#include "impedance.h"

namespace imp_test {

// A Problem with segments made from end points; `fil_count` and the charge list are kept for assignfil.
struct Builder {
    Problem p;
    Charge head;
    Charge* tail = &head;
    int fil_count = 0;

    Segment* seg(Vec3 a, Vec3 b, double width, double height, int nwinc = 1, int nhinc = 1, double rw = 1.0,
                 double rh = 1.0, std::optional<std::array<double, 3>> wdir = std::nullopt, double sigma = 5.8e7)
    {
        const int k = p.num_nodes;
        Node* n0 = create_node(p, "n" + std::to_string(k), k, a.x, a.y, a.z, NODE_NORMAL);
        Node* n1 = create_node(p, "n" + std::to_string(k + 1), k + 1, b.x, b.y, b.z, NODE_NORMAL);
        return create_segment(p, "s" + std::to_string(p.num_segs), n0, n1, height, width, sigma, 0.0, 0.0, nhinc,
                              nwinc, rh, rw, wdir, p.num_segs, 0);
    }
    // A one-filament segment, divided; returns its filament.
    const Filament& fil(Vec3 a, Vec3 b, double width, double height,
                        std::optional<std::array<double, 3>> wdir = std::nullopt)
    {
        Segment* s = seg(a, b, width, height, 1, 1, 1.0, 1.0, wdir);
        divide(s);
        return s->filaments[0];
    }
    void divide(Segment* s) { tail = assignfil(p, s, fil_count, tail); }
    void divide_all()
    {
        for (Segment* s = p.segments; s != nullptr; s = s->next)
            if (s->filaments.empty())
                divide(s);
        p.num_fils = fil_count;
    }
};

// Gauss–Legendre nodes and weights on [−1, 1] (Golub–Welsch-free Newton construction, independent of the code
// under test), in double or long double.
template <class Real>
void gauss_legendre(int n, std::vector<Real>& x, std::vector<Real>& w)
{
    const Real tol = sizeof(Real) > sizeof(double) ? 1e-19L : 1e-15L;
    x.assign(static_cast<std::size_t>(n), 0);
    w.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        Real z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), pp = 0;
        for (int it = 0; it < 100; ++it) {
            Real p1 = 1, p2 = 0;
            for (int j = 1; j <= n; ++j) {
                Real p3 = p2;
                p2 = p1;
                p1 = ((Real(2) * j - 1) * z * p2 - (j - Real(1)) * p3) / j;
            }
            pp = n * (z * p1 - p2) / (z * z - 1);
            Real dz = p1 / pp;
            z -= dz;
            if (std::fabs(dz) < tol)
                break;
        }
        x[static_cast<std::size_t>(i)] = z;
        w[static_cast<std::size_t>(i)] = 2 / ((1 - z * z) * pp * pp);
    }
}

// Composite Gauss–Legendre integral of g over [a, b] with `pieces` panels of n points.
inline double integrate(const std::function<double(double)>& g, double a, double b, int n = 12, int pieces = 1)
{
    std::vector<double> x, w;
    gauss_legendre(n, x, w);
    double sum = 0, h = (b - a) / pieces;
    for (int p = 0; p < pieces; ++p) {
        double lo = a + p * h;
        for (int i = 0; i < n; ++i)
            sum += w[static_cast<std::size_t>(i)] * g(lo + 0.5 * h * (x[static_cast<std::size_t>(i)] + 1));
    }
    return sum * 0.5 * h;
}

// Neumann's integral of two thin straight filaments by direct quadrature along both (H).
inline double neumann_lines(Vec3 a0, Vec3 a1, Vec3 b0, Vec3 b1, int n = 24, int pieces = 8)
{
    Vec3 d1{a1.x - a0.x, a1.y - a0.y, a1.z - a0.z}, d2{b1.x - b0.x, b1.y - b0.y, b1.z - b0.z};
    double dot12 = d1.x * d2.x + d1.y * d2.y + d1.z * d2.z;
    auto inner = [&](double s) {
        Vec3 p{a0.x + s * d1.x, a0.y + s * d1.y, a0.z + s * d1.z};
        return integrate(
            [&](double t) {
                double dx = b0.x + t * d2.x - p.x, dy = b0.y + t * d2.y - p.y, dz = b0.z + t * d2.z - p.z;
                return 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
            },
            0, 1, n, pieces);
    };
    return 1e-7 * dot12 * integrate(inner, 0, 1, n, pieces);
}

// Parallel thin filaments along z, written here from Grover's form: filament 1 on [0, l], filament 2 on
// [z0, z0 + m] at transverse distance rho (H).
inline double grover_parallel(double l, double m, double z0, double rho)
{
    auto f = [rho](double x) { return std::sqrt(x * x + rho * rho) - x * std::asinh(x / rho); };
    double z1 = z0 + m;
    return 1e-7 * (f(z1 - l) - f(z1) - f(z0 - l) + f(z0));
}

// Mutual inductance of two parallel bars along z (filament 1 on [0, l] with cross-section [x1, x1 + w1] ×
// [y1, y1 + h1], filament 2 on [z0, z0 + m] with [x2, x2 + w2] × [y2, y2 + h2]) by Gauss–Legendre quadrature over
// both cross-sections of the thin-filament formula (H). The cross-sections must not touch; a zero width or
// height makes that dimension a single point (tapes).
inline double bars_by_quadrature(double l, double x1, double y1, double w1, double h1, double m, double z0,
                                 double x2, double y2, double w2, double h2, int n = 10, int pieces = 2)
{
    std::vector<double> gx, gw;
    gauss_legendre(n, gx, gw);
    auto nodes = [&](double lo, double wdt, std::vector<double>& px, std::vector<double>& pw) {
        px.clear();
        pw.clear();
        if (wdt == 0) {  // a zero-thickness dimension: one point
            px.push_back(lo);
            pw.push_back(1.0);
            return;
        }
        double h = wdt / pieces;
        for (int p = 0; p < pieces; ++p)
            for (int i = 0; i < n; ++i) {
                px.push_back(lo + p * h + 0.5 * h * (gx[static_cast<std::size_t>(i)] + 1));
                pw.push_back(0.5 * h * gw[static_cast<std::size_t>(i)] / wdt);
            }
    };
    std::vector<double> ax, aw, ay, ayw, bx, bw, by, byw;
    nodes(x1, w1, ax, aw);
    nodes(y1, h1, ay, ayw);
    nodes(x2, w2, bx, bw);
    nodes(y2, h2, by, byw);
    double sum = 0;
    for (std::size_t i = 0; i < ax.size(); ++i)
        for (std::size_t j = 0; j < ay.size(); ++j)
            for (std::size_t k = 0; k < bx.size(); ++k)
                for (std::size_t q = 0; q < by.size(); ++q) {
                    double dx = bx[k] - ax[i], dy = by[q] - ay[j];
                    sum += aw[i] * ayw[j] * bw[k] * byw[q] * grover_parallel(l, m, z0, std::sqrt(dx * dx + dy * dy));
                }
    return sum;
}

// The same integral as bars_by_quadrature, in long double and adaptive: the offset density along each axis is
// piecewise linear between the corner offsets, and every piece is halved until its 10-point Gauss–Legendre
// estimate agrees with the sum over its halves to rel_tol of the whole (H). Accurate to about 1e-17 where the
// sections do not touch: the integrand, Grover's parallel-filament form, is smooth on every piece. Sections that
// touch across a gap-free face (ρ = 0 on a piece, a logarithmic singularity) are not for this reference.
inline double bars_by_adaptive_quadrature(double l, double x1, double y1, double w1, double h1, double m, double z0,
                                          double x2, double y2, double w2, double h2, long double rel_tol = 1e-17L)
{
    using LD = long double;
    constexpr int n = 10;
    std::vector<LD> gx, gw;
    gauss_legendre(n, gx, gw);
    // Density of the offset u = (a2 + U2) − (a1 + U1), U uniform on [0, w] (a zero width: a point).
    struct Axis {
        LD a1, w1, a2, w2;
        bool point() const { return w1 == 0 && w2 == 0; }
        LD density(LD u) const
        {
            if (w1 == 0)
                return (u >= a2 - a1 && u <= a2 + w2 - a1) ? 1 / w2 : 0;
            if (w2 == 0)
                return (u >= a2 - a1 - w1 && u <= a2 - a1) ? 1 / w1 : 0;
            const LD lo = std::max(a1, a2 - u), hi = std::min(a1 + w1, a2 + w2 - u);
            return hi > lo ? (hi - lo) / (w1 * w2) : 0;
        }
        std::vector<LD> breaks() const
        {
            if (point())
                return {a2 - a1, a2 - a1};
            std::vector<LD> b = {a2 - a1 - w1, a2 + w2 - a1 - w1, a2 + w2 - a1, a2 - a1};
            std::sort(b.begin(), b.end());
            b.erase(std::unique(b.begin(), b.end()), b.end());
            return b;
        }
    };
    const Axis ax{x1, w1, x2, w2}, ay{y1, h1, y2, h2};
    auto f = [](LD x, LD rho) { return std::sqrt(x * x + rho * rho) - x * std::asinh(x / rho); };
    auto g = [&](LD u, LD v) {
        const LD rho = std::sqrt(u * u + v * v), zl = z0, z1 = zl + m;
        return f(z1 - l, rho) - f(z1, rho) - f(zl - l, rho) + f(zl, rho);
    };
    auto rect = [&](LD u0, LD u1, LD v0, LD v1) {
        LD s = 0;
        for (int i = 0; i < (ax.point() ? 1 : n); ++i) {
            const LD u = ax.point() ? u0 : u0 + (u1 - u0) * (gx[i] + 1) / 2;
            const LD wu = ax.point() ? 1 : gw[i] * (u1 - u0) / 2 * ax.density(u);
            for (int j = 0; j < (ay.point() ? 1 : n); ++j) {
                const LD v = ay.point() ? v0 : v0 + (v1 - v0) * (gx[j] + 1) / 2;
                const LD wv = ay.point() ? 1 : gw[j] * (v1 - v0) / 2 * ay.density(v);
                s += wu * wv * g(u, v);
            }
        }
        return s;
    };
    LD tol = 0;
    std::function<LD(LD, LD, LD, LD, LD, int)> adapt = [&](LD u0, LD u1, LD v0, LD v1, LD whole, int depth) {
        const int nu = ax.point() ? 1 : 2, nv = ay.point() ? 1 : 2;
        const LD du = (u1 - u0) / nu, dv = (v1 - v0) / nv;
        LD q[4], parts = 0;
        for (int a = 0; a < nu; ++a)
            for (int b = 0; b < nv; ++b)
                parts += q[a * nv + b] = rect(u0 + a * du, u0 + (a + 1) * du, v0 + b * dv, v0 + (b + 1) * dv);
        if (depth >= 30 || std::fabs(parts - whole) <= tol)
            return parts;
        LD s = 0;
        for (int a = 0; a < nu; ++a)
            for (int b = 0; b < nv; ++b)
                s += adapt(u0 + a * du, u0 + (a + 1) * du, v0 + b * dv, v0 + (b + 1) * dv, q[a * nv + b], depth + 1);
        return s;
    };
    const std::vector<LD> bu = ax.breaks(), bv = ay.breaks();
    LD rough = 0;
    for (std::size_t i = 0; i + 1 < bu.size(); ++i)
        for (std::size_t j = 0; j + 1 < bv.size(); ++j)
            rough += rect(bu[i], bu[i + 1], bv[j], bv[j + 1]);
    tol = rel_tol * std::fabs(rough);
    LD sum = 0;
    for (std::size_t i = 0; i + 1 < bu.size(); ++i)
        for (std::size_t j = 0; j + 1 < bv.size(); ++j)
            sum += adapt(bu[i], bu[i + 1], bv[j], bv[j + 1], rect(bu[i], bu[i + 1], bv[j], bv[j + 1]), 0);
    return static_cast<double>(1e-7L * sum);
}

}  // namespace imp_test
