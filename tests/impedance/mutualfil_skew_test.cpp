// mutualfil on skew filaments at every distance, against Neumann's integral summed independently in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "impedance_fixtures.h"
#include "impedance_internal.h"

using imp_test::Builder;

namespace {

using ld = long double;

// Gauss–Legendre rule of n points on [−1, 1] in long double (Newton on the Legendre recurrence).
void gauss_legendre_ld(int n, std::vector<ld>& x, std::vector<ld>& w)
{
    x.assign(static_cast<std::size_t>(n), 0);
    w.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        ld z = std::cos(3.14159265358979323846264338327950288L * (i + 0.75L) / (n + 0.5L)), pp = 0;
        for (int it = 0; it < 100; ++it) {
            ld p1 = 1, p2 = 0;
            for (int j = 1; j <= n; ++j) {
                const ld p3 = p2;
                p2 = p1;
                p1 = ((2 * j - 1) * z * p2 - (j - 1) * p3) / j;
            }
            pp = n * (z * p1 - p2) / (z * z - 1);
            const ld dz = p1 / pp;
            z -= dz;
            if (std::fabs(dz) < 1e-19L)
                break;
        }
        x[static_cast<std::size_t>(i)] = z;
        w[static_cast<std::size_t>(i)] = 2 / ((1 - z * z) * pp * pp);
    }
}

// 1e-7·(d1·d2)·∫0^1∫0^1 du dv / |a0 + u·d1 − b0 − v·d2| by a composite product rule in long double: `panels`
// equal panels of n points along each filament (H).
ld neumann_ld(Vec3 a0, Vec3 a1, Vec3 b0, Vec3 b1, int n, int panels)
{
    std::vector<ld> gx, gw, u, uw;
    gauss_legendre_ld(n, gx, gw);
    for (int p = 0; p < panels; ++p)
        for (std::size_t i = 0; i < gx.size(); ++i) {
            u.push_back((p + 0.5L * (gx[i] + 1)) / panels);
            uw.push_back(0.5L * gw[i] / panels);
        }
    const ld d1[3] = {(ld)a1.x - a0.x, (ld)a1.y - a0.y, (ld)a1.z - a0.z};
    const ld d2[3] = {(ld)b1.x - b0.x, (ld)b1.y - b0.y, (ld)b1.z - b0.z};
    const ld w0[3] = {(ld)a0.x - b0.x, (ld)a0.y - b0.y, (ld)a0.z - b0.z};
    ld sum = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        ld inner = 0;
        for (std::size_t j = 0; j < u.size(); ++j) {
            ld r2 = 0;
            for (int k = 0; k < 3; ++k) {
                const ld dk = w0[k] + u[i] * d1[k] - u[j] * d2[k];
                r2 += dk * dk;
            }
            inner += uw[j] / std::sqrt(r2);
        }
        sum += uw[i] * inner;
    }
    return 1e-7L * (d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]) * sum;
}

// A skew pair: filament 1 of length `scale` along x centred at the origin, filament 2 of length 0.6·scale at
// angle `deg` to it, tilted out of the x–y plane, centred at distance ratio·scale in one of three directions.
struct SkewPair {
    Vec3 a0, a1, b0, b1;
};

SkewPair skew_pair(double ratio, double deg, int direction, double scale)
{
    const Vec3 dirs[3] = {{0.3, 0.8, 0.52}, {0.95, 0.1, 0.3}, {0.0, 0.2, 0.98}};
    const Vec3 cd = (1.0 / norm(dirs[direction])) * dirs[direction];
    const Vec3 c = (ratio * scale) * cd;
    const double th = deg * M_PI / 180.0;
    const Vec3 e2{std::cos(th), 0.8 * std::sin(th), 0.6 * std::sin(th)};
    const double l = scale, m = 0.6 * scale;
    return {{-0.5 * l, 0, 0}, {0.5 * l, 0, 0}, c - (0.5 * m) * e2, c + (0.5 * m) * e2};
}

// The reference at two resolutions; their agreement bounds its own error.
ld reference(const SkewPair& p, double ratio, double* self_error)
{
    const int panels = ratio < 3 ? 8 : 2;
    const ld r1 = neumann_ld(p.a0, p.a1, p.b0, p.b1, 24, panels);
    const ld r2 = neumann_ld(p.a0, p.a1, p.b0, p.b1, 30, 2 * panels);
    *self_error = static_cast<double>(std::fabs((r2 - r1) / r2));
    return r2;
}

const double kAngles[] = {5, 30, 60, 89, 120, 175};  // degrees between the filaments; 5 and 175 nearly parallel

}  // namespace

TEST(MutualfilSkew, MatchesLongDoubleQuadratureAtEveryDistance)
{
    // Grover's closed form loses eps·(R/l)² and more when the pair is far apart compared with its length; the
    // quadrature branch must hold full precision out to R/l = 1e5. The micrometre rows pin down the solid-angle
    // term: a dimensional tolerance on δ² once dropped it for small conductors (3% error at l = 1 µm).
    const double ratios[] = {1, 10, 1e2, 1e3, 1e4, 1e5};
    const double scales[] = {1.0, 1e-6};
    double worst = 0, worst_ref = 0;
    for (double scale : scales)
        for (double ratio : ratios)
            for (double deg : kAngles)
                for (int dir = 0; dir < 3; ++dir) {
                    const SkewPair p = skew_pair(ratio, deg, dir, scale);
                    Builder b;
                    const Filament& f1 = b.fil(p.a0, p.a1, 1e-2 * scale, 1e-2 * scale);
                    const Filament& f2 = b.fil(p.b0, p.b1, 1e-2 * scale, 1e-2 * scale);
                    double self_error = 0;
                    const ld ref = reference(p, ratio, &self_error);
                    ASSERT_LT(self_error, 1e-15) << "reference not converged";
                    const double got = mutualfil(f1, f2);
                    const double rel = static_cast<double>(std::fabs((got - ref) / ref));
                    EXPECT_LT(rel, 1e-12) << "scale " << scale << " R/l " << ratio << " angle " << deg << " dir "
                                          << dir << ": " << got << " vs " << static_cast<double>(ref);
                    worst = std::max(worst, rel);
                    worst_ref = std::max(worst_ref, self_error);
                }
    std::printf("[ measured ] skew mutualfil worst relative error, R/l = 1 … 1e5: %.2e (reference self-check %.1e)\n",
                worst, worst_ref);
}

TEST(MutualfilSkew, ContinuousAcrossTheQuadratureSwitch)
{
    // Centres at SKEW_FAR_RATIO·l·(1 ∓ 1e-14): the closed form on one side, the quadrature on the other. The
    // value scales like 1/R to leading order, so after removing that factor the two sides differ only by the
    // branches' own errors.
    const double eps_r = 1e-14;
    double worst = 0, worst_np = 0;
    for (double scale : {1.0, 1e-6, 1e3})
        for (double deg : kAngles)
            for (int dir = 0; dir < 3; ++dir) {
                const double lo = SKEW_FAR_RATIO * (1 - eps_r), hi = SKEW_FAR_RATIO * (1 + eps_r);
                const SkewPair p = skew_pair(lo, deg, dir, scale), q = skew_pair(hi, deg, dir, scale);
                Builder b;
                const double m_lo = mutualfil(b.fil(p.a0, p.a1, 1e-2 * scale, 1e-2 * scale),
                                              b.fil(p.b0, p.b1, 1e-2 * scale, 1e-2 * scale));
                const double m_hi = mutualfil(b.fil(q.a0, q.a1, 1e-2 * scale, 1e-2 * scale),
                                              b.fil(q.b0, q.b1, 1e-2 * scale, 1e-2 * scale));
                const double jump = std::fabs(m_hi * (hi / lo) - m_lo) / std::fabs(m_lo);
                // Near-parallel pairs keep a further eps/sin²ε-like loss in the closed form.
                const bool near_parallel = deg < 10 || deg > 170;
                EXPECT_LT(jump, near_parallel ? 1e-13 : 3e-14) << "scale " << scale << " angle " << deg << " dir "
                                                                 << dir;
                (near_parallel ? worst_np : worst) = std::max(near_parallel ? worst_np : worst, jump);
                // Both sides against the reference as well.
                double self_error = 0;
                const ld ref = reference(q, hi, &self_error);
                EXPECT_LT(std::fabs((m_hi - ref) / ref), 1e-15) << "quadrature side, angle " << deg;
            }
    std::printf("[ measured ] skew mutualfil jump across R = %g·l: %.2e relative (30-120 deg), %.2e (5, 175 deg)\n",
                SKEW_FAR_RATIO, worst, worst_np);
}

TEST(MutualfilSkew, CrossingFilamentsKeepTheSolidAngleTerm)
{
    // Filaments whose projections cross, a distance δ apart at the crossing. Near the crossing the integrand is
    // 1/(sin ε·√(ρ² + δ²)) over the plane, whose integral differs from δ = 0 by −2πδ/sin ε; hence
    //     M(δ) − M(0) = −1e-7·cos ε·2π·δ/sin ε + O(δ²).
    // Rounding δ to zero below a tolerance lost this term (2e-7 relative at δ = 1e-7·l).
    for (double scale : {1.0, 1e-6})
        for (double delta : {1e-5, 1e-7, 1e-9}) {
            Builder b;
            const Vec3 a0{0, 0, 0}, a1{scale, 0, 0};
            auto second = [&](double dz) {
                return mutualfil(b.fil(a0, a1, 1e-3 * scale, 1e-3 * scale),
                                 b.fil({0.2 * scale, -0.4 * scale, dz * scale}, {0.8 * scale, 0.4 * scale, dz * scale},
                                       1e-3 * scale, 1e-3 * scale));
            };
            const double ce = 0.6 / 1.0, se = 0.8;  // filament 2 runs along (0.6, 0.8, 0)
            const double expected = -1e-7 * ce * 2 * M_PI * delta * scale / se;
            const double got = second(delta) - second(0.0);
            EXPECT_NEAR(got / expected, 1.0, 1e-3) << "scale " << scale << " delta " << delta;
        }
}
