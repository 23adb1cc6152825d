// Self term, thin-filament formulas, fourfil and the choice of formula, against independent values.
#include <gtest/gtest.h>

#include <cmath>

#include "impedance_fixtures.h"
#include "impedance_internal.h"

using imp_test::Builder;

namespace {

// The self-inductance closed form evaluated in long double, as a rounding reference.
long double self_S_long(long double W, long double L, long double T)
{
    using std::asinh, std::atan, std::sqrt;
    long double w = W / L, t = T / L, w2 = w * w, t2 = t * t, r = sqrtl(w2 + t2), aw = sqrtl(w2 + 1),
                at = sqrtl(t2 + 1), ar = sqrtl(w2 + t2 + 1);
    long double z1 = 0.25L * (asinhl(w / at) / w + asinhl(t / aw) / t + asinhl(1 / r));
    long double z2 = (t2 / w * asinhl(w / (t * at * (r + ar))) + w2 / t * asinhl(t / (w * aw * (r + ar))) +
                      t2 / w2 * asinhl(w2 / (t * r * (at + ar))) + w2 / t2 * asinhl(t2 / (w * r * (aw + ar))) +
                      1 / (w * t2) * asinhl(w * t2 / (at * (aw + ar))) +
                      1 / (t * w2) * asinhl(t * w2 / (aw * (at + ar)))) /
                     24;
    long double z3 = (atanl(w * t / ar) / (w * t) + t / w * atanl(w / (t * ar)) + w / t * atanl(t / (w * ar))) / 6;
    long double z4 = (w2 * (r + ar + w + aw) / ((r + w) * (r + ar) * (w + aw) * (aw + ar)) +
                      t2 * (r + ar + t + at) / ((r + t) * (r + ar) * (t + at) * (at + ar)) +
                      (aw + ar + 1 + at) / ((aw + 1) * (aw + ar) * (at + 1) * (at + ar))) /
                     60;
    long double z5 = 0.05L * (1 / (aw + ar) + 1 / (r + ar) + 1 / (at + ar));
    return 2 / 3.14159265358979323846264338327950288L * L * (z1 + z2 - z3 - z4 - z5);
}

}  // namespace

TEST(SelfInductance, SquareBarQuotedValue)
{
    // 1 mm × 1 mm × 1 m bar.
    EXPECT_NEAR(MU0 * self_S(1e-3, 1.0, 1e-3), 1.4813e-6, 0.00005e-6);
}

TEST(SelfInductance, RoundingAgainstLongDoubleAcrossAspectRatios)
{
    const double sizes[] = {1e-6, 1e-4, 1e-2, 0.3, 1.0, 3.0, 100.0};
    double worst = 0;
    for (double W : sizes)
        for (double T : sizes) {
            const double d = self_S(W, 1.0, T);
            const long double ref = self_S_long(W, 1.0, T);
            worst = std::max(worst, static_cast<double>(std::fabs((d - ref) / ref)));
        }
    EXPECT_LT(worst, 1e-12);
    std::printf("[ measured ] self term worst relative rounding error vs long double: %.2e\n", worst);
}

TEST(SelfInductance, LongThinBarApproachesGeometricMeanDistanceForm)
{
    // For l ≫ w the partial self inductance is 2e-7·l·[ln(2l/g) − 1 + AMD/l] with g the geometric mean distance of
    // the cross-section from itself; for a square of side a, ln g = ln a − 25/12 + (2/3)ln 2 + π/3 − ... (Rosa):
    // g = 0.447049 a. The AMD correction is below 1e-6 relative at l/a = 1e5.
    const double a = 1e-5, l = 1.0;
    const double g = 0.4470491559 * a;
    const double ref = 2e-7 * l * (std::log(2 * l / g) - 1.0);
    EXPECT_NEAR(MU0 * self_S(a, l, a) / ref, 1.0, 2e-6);
}

TEST(Mutualfil, AgainstQuadratureOfNeumannIntegral)
{
    struct Case {
        Vec3 a0, a1, b0, b1;
        const char* why;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0.2, 0.3, 0}, {1.1, 0.3, 0}, "parallel, offset and shifted"},
        {{0, 0, 0}, {1, 0, 0}, {1.3, 0.5, 0.2}, {0.4, 0.5, 0.2}, "antiparallel"},
        {{0, 0, 0}, {1, 0, 0}, {0.3, 0.2, 0.1}, {0.9, 0.8, 0.4}, "skew, close"},
        {{0, 0, 0}, {1, 0, 0}, {2, 1, 0.5}, {2.5, 1.7, 0.1}, "skew, apart"},
        {{0, 0, 0}, {1, 0, 0}, {0.5, 0.5, 0.3}, {1.5, -0.2, 0.3}, "skew, crossing in projection"},
        {{0, 0, 0}, {0.01, 0, 0}, {3, 4, 0}, {3.01, 4, 0}, "parallel, short and far: far-field expansion"},
        {{0, 0, 0}, {0.02, 0, 0}, {0.5, 0.5, 0}, {0.52, 0.5, 0}, "parallel near the expansion's range"},
        {{0, 0, 0}, {1, 0, 0}, {2.5, 0, 0}, {3.1, 0, 0}, "collinear, apart"},
    };
    double worst = 0;
    for (const Case& c : cases) {
        Builder b;
        const Filament& f1 = b.fil(c.a0, c.a1, 1e-4, 1e-4);
        const Filament& f2 = b.fil(c.b0, c.b1, 1e-4, 1e-4);
        const double ref = imp_test::neumann_lines(c.a0, c.a1, c.b0, c.b1);
        const double got = mutualfil(f1, f2);
        const double rel = std::fabs(got - ref) / std::fabs(ref);
        worst = std::max(worst, rel);
        EXPECT_LT(rel, 1e-10) << c.why << ": " << got << " vs " << ref;
    }
    std::printf("[ measured ] mutualfil worst relative error vs quadrature: %.2e\n", worst);
}

TEST(Mutualfil, EndTouchingAndCollinearForms)
{
    // Two filaments at 60 degrees sharing an end point (a1 = b0). The Neumann integrand is singular only at the
    // shared point; quadrature on panels graded geometrically towards it converges.
    Builder b;
    const Vec3 b1{1.5, std::sqrt(0.75), 0};
    const Filament& f1 = b.fil({0, 0, 0}, {1, 0, 0}, 1e-4, 1e-4);
    const Filament& f2 = b.fil({1, 0, 0}, b1, 1e-4, 1e-4);
    auto graded = [](const std::function<double(double)>& g) {  // ∫0^1 g, panels graded towards 0
        double sum = 0, hi = 1;
        for (int k = 0; k < 60; ++k, hi *= 0.5)
            sum += imp_test::integrate(g, 0.5 * hi, hi, 16);
        return sum;
    };
    const double ref = 1e-7 * 0.5 * graded([&](double u) {  // u: distance of the point on f1 from a1
        return graded([&](double t) {
            const double dx = 1 + 0.5 * t - (1 - u), dy = std::sqrt(0.75) * t;
            return 1.0 / std::sqrt(dx * dx + dy * dy);
        });
    });  // d1·d2 = 0.5
    EXPECT_NEAR(mutualfil(f1, f2) / ref, 1.0, 1e-10);
    // Collinear, not touching: closed form 1e-7 Σ ±|x| ln|x|.
    const Filament& g1 = b.fil({0, 0, 0}, {1, 0, 0}, 1e-4, 1e-4);
    const Filament& g2 = b.fil({1.5, 0, 0}, {2.0, 0, 0}, 1e-4, 1e-4);
    auto g = [](double x) { return x * std::log(x); };
    // ∫0^1 ∫1.5^2 dx dy/(y − x) = g(2) − g(1) − g(1.5) + g(0.5)
    const double ref2 = 1e-7 * (g(2.0) - g(1.0) - g(1.5) + g(0.5));
    EXPECT_NEAR(mutualfil(g1, g2) / ref2, 1.0, 1e-12);
}

TEST(Mutualfil, ParallelFarFieldToRoundingAtEveryDistance)
{
    // Parallel filaments far apart compared with their lengths (half their summed length at most 1/8 of the
    // centre distance) are summed from the far-field series, which stops as soon as the rest is below 1e-17 of
    // the result. Against Neumann's integral by composite Gauss–Legendre quadrature (a sum of positive terms,
    // exact to rounding for smooth integrands), from the edge of that range to 1e5 lengths away, for equal and
    // very unequal lengths, centres along the filaments, across them and in between, both directions.
    struct Case {
        double l, m;   // lengths of filaments 1 and 2 (along x)
        double dist;   // centre distance
        double angle;  // of the centre offset from the x-axis (rad)
        double dir;    // +1 same direction, −1 opposite
        const char* why;
    } cases[] = {
        {1.0, 1.0, 8.0, 0.5, 1, "edge of the series' range"},
        {1.0, 1.0, 8.0, 0.0, 1, "edge, centres on one line (cos θ = 1)"},
        {1.0, 1.0, 20.0, 1.5707963267948966, 1, "side by side"},
        {1.0, 0.01, 5.0, 0.3, -1, "lengths 100:1, opposite"},
        {0.01, 1.0, 5.0, 2.0, 1, "lengths 1:100"},
        {1.0, 1.0, 1e3, 0.8, 1, "a thousand lengths apart"},
        {1.0, 0.5, 1e5, 2.6, -1, "1e5 lengths apart: the leading term alone"},
    };
    for (const Case& c : cases) {
        Builder b;
        const Vec3 centre{c.dist * std::cos(c.angle), c.dist * std::sin(c.angle), 0.3};
        const Vec3 a0{-0.5 * c.l, 0, 0}, a1{0.5 * c.l, 0, 0};
        const Vec3 b0{centre.x - 0.5 * c.dir * c.m, centre.y, centre.z};
        const Vec3 b1{centre.x + 0.5 * c.dir * c.m, centre.y, centre.z};
        const Filament& f1 = b.fil(a0, a1, 1e-6, 1e-6);
        const Filament& f2 = b.fil(b0, b1, 1e-6, 1e-6);
        const double ref = imp_test::neumann_lines(a0, a1, b0, b1, 8, 4);  // the 8-point weights sum to 2 within 1e-16
        EXPECT_NEAR(mutualfil(f1, f2) / ref, 1.0, 2e-15) << c.why;
    }
}

TEST(Mutualfil, FarFieldIsNeumannDipoleForm)
{
    // 1e-7·l·m·cos ε / distance when the distance dominates.
    Builder b;
    const double R = 1e4;
    const Filament& f1 = b.fil({0, 0, 0}, {1, 0, 0}, 1e-4, 1e-4);
    const Filament& f2 = b.fil({0.5 - 0.3, R, 0}, {0.5 + 0.3, R, 0}, 1e-4, 1e-4);
    EXPECT_NEAR(mutualfil(f1, f2) / (1e-7 * 1 * 0.6 / R), 1.0, 1e-8);
    const double c = std::cos(0.7), s = std::sin(0.7);
    const Filament& f3 = b.fil({-0.3 * c, R - 0.3 * s, 0.2}, {0.3 * c, R + 0.3 * s, 0.2}, 1e-4, 1e-4);
    EXPECT_NEAR(mutualfil(f1, f3) / (1e-7 * 0.6 * c / R), 1.0, 1e-6);
}

TEST(Mutualfil, CosineWarningOncePerRun)
{
    // Filaments 1e10 lengths apart: the cosine from distances is meaningless; warned once, the result stays the
    // far-field value.
    testing::internal::CaptureStderr();
    reset_mutualfil_warning();
    Builder b;
    const Filament& f1 = b.fil({0, 0, 0}, {1e-3, 0, 0}, 1e-5, 1e-5);
    const Filament& f2 = b.fil({0, 1e7, 0}, {1e-3, 1e7, 0}, 1e-5, 1e-5);
    const double m1 = mutualfil(f1, f2);
    const double m2 = mutualfil(f1, f2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Internal Warning: realcos = 1,  cose = 0\n  This may be due to two filaments that are separated \n"
                   "by a distance 1e10 times their length\n");
    EXPECT_NEAR(m1 / (1e-7 * 1e-6 / 1e7), 1.0, 1e-12);
    EXPECT_EQ(m1, m2);
}

TEST(Fourfil, CloseToExactBarsInItsRange)
{
    // 1 mm square bars, 1 m long, at 30 half-widths: fourfil is the formula used there; it agrees with the
    // exact bar formula (and quadrature) to better than 1e-4.
    Builder b;
    const Filament& f1 = b.fil({0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3);
    const Filament& f2 = b.fil({0, 15e-3, 0}, {1, 15e-3, 0}, 1e-3, 1e-3);
    const double ref = imp_test::bars_by_quadrature(1, -0.5e-3, -0.5e-3, 1e-3, 1e-3, 1, 0, 14.5e-3, -0.5e-3, 1e-3,
                                                    1e-3, 6, 1);
    EXPECT_NEAR(fourfil(f1, f2) / ref, 1.0, 1e-4);
}

TEST(MutualChoice, DistanceRulesAndCounters)
{
    reset_mutual_stats();
    lookup_init();
    Builder b;
    const Filament& a = b.fil({0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3);
    // Perpendicular and close: 0, counted perpendicular.
    const Filament& p = b.fil({0.5, 2e-3, 0}, {0.5, 1.0, 0}, 1e-3, 1e-3);
    EXPECT_EQ(mutual_inductance(a, p), 0.0);
    EXPECT_EQ(mutual_stats.perpendicular, 1);
    // Perpendicular and far: mutualfil, also 0.
    const Filament& pf = b.fil({0.5, 1.0, 0}, {0.5, 2.0, 0}, 1e-3, 1e-3);
    EXPECT_EQ(mutual_inductance(a, pf), 0.0);
    EXPECT_EQ(mutual_stats.mutualfil, 1);
    // Parallel at 5 mm: exact.
    const Filament& q = b.fil({0, 5e-3, 0}, {1, 5e-3, 0}, 1e-3, 1e-3);
    mutual_inductance(a, q);
    EXPECT_EQ(mutual_stats.exact_mutual, 1);
    // Parallel at exactly D = 100 d: not the far formula (the test is strict): fourfil. Binary sizes make
    // D = 100 d exact.
    const double wq = 1.0 / 1024;
    const Filament& aq = b.fil({0, 1, 0}, {1, 1, 0}, wq, wq);
    const Filament& r = b.fil({1 + 50 * wq, 1, 0}, {2 + 50 * wq, 1, 0}, wq, wq);
    const int four = mutual_stats.fourfil;
    mutual_inductance(aq, r);
    EXPECT_EQ(mutual_stats.mutualfil, 1);
    EXPECT_EQ(mutual_stats.fourfil, four + 1);
    // Skew, close: fourfil.
    const Filament& s = b.fil({0, 3e-3, 0}, {1, 3e-3, 0.2}, 1e-3, 1e-3);
    mutual_inductance(a, s);
    EXPECT_EQ(mutual_stats.fourfil, four + 2);
    testing::internal::CaptureStdout();
    print_mutual_stats();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Calls to exact_mutual:               1\n         fourfils:                   2\n"
              "         mutualfil:                  1\nNumber found in table:               0\n"
              "Number perpendicular:                1\n\n");
    lookup_release();
}

TEST(MutualChoice, PhysicsSymmetries)
{
    lookup_init();
    // A table of pairs, each in near or far ranges; every formula must be symmetric under swapping, invariant
    // under translation and mirroring, and odd under reversal of one filament.
    struct Case {
        Vec3 a0, a1;
        double w1, h1;
        Vec3 b0, b1;
        double w2, h2;
        const char* why;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3, {0.2, 4e-3, 1e-3}, {0.9, 4e-3, 1e-3}, 1e-3, 2e-3, "exact bars"},
        {{0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3, {0, 30e-3, 0}, {1, 30e-3, 0}, 1e-3, 1e-3, "fourfil bars"},
        {{0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3, {0.3, 0.5, 0.2}, {0.9, 0.8, 0.4}, 1e-3, 1e-3, "skew far"},
        {{0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3, {0.3, 8e-3, 0}, {0.9, 9e-3, 0.1}, 1e-3, 1e-3, "skew near: fourfil"},
    };
    for (const Case& c : cases) {
        Builder b;
        const Filament& f1 = b.fil(c.a0, c.a1, c.w1, c.h1);
        const Filament& f2 = b.fil(c.b0, c.b1, c.w2, c.h2);
        const double m = mutual_inductance(f1, f2);
        lookup_init();
        EXPECT_NEAR(mutual_inductance(f2, f1) / m, 1.0, 1e-12) << c.why << " swap";
        lookup_init();
        const Filament& r2 = b.fil(c.b1, c.b0, c.w2, c.h2);
        EXPECT_NEAR(mutual_inductance(f1, r2) / m, -1.0, 1e-10) << c.why << " reversed";
        lookup_init();
        const Vec3 t{0.37, -1.2, 2.5};
        const Filament& t1 = b.fil(c.a0 + t, c.a1 + t, c.w1, c.h1);
        const Filament& t2 = b.fil(c.b0 + t, c.b1 + t, c.w2, c.h2);
        EXPECT_NEAR(mutual_inductance(t1, t2) / m, 1.0, 1e-9) << c.why << " translated";
        lookup_init();
        auto mirror = [](Vec3 v) { return Vec3{v.x, v.y, -v.z}; };
        const Filament& m1 = b.fil(mirror(c.a0), mirror(c.a1), c.w1, c.h1);
        const Filament& m2 = b.fil(mirror(c.b0), mirror(c.b1), c.w2, c.h2);
        EXPECT_NEAR(mutual_inductance(m1, m2) / m, 1.0, 1e-9) << c.why << " mirrored";
    }
    lookup_release();
}
