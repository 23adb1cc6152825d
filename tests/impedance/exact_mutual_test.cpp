// Exact bar and tape formulas against quoted values and an independent quadrature of Neumann's integral.
#include <gtest/gtest.h>

#include <cmath>

#include "impedance_fixtures.h"
#include "impedance_internal.h"

using imp_test::Builder;

namespace {

// A bar along z from (cx, cy, z0) of length len: width along x, height along y (the default frame of a z segment).
const Filament& zbar(Builder& b, double cx, double cy, double z0, double len, double w, double h,
                     bool reversed = false, std::optional<std::array<double, 3>> wdir = std::nullopt)
{
    Vec3 s{cx, cy, z0}, e{cx, cy, z0 + len};
    return reversed ? b.fil(e, s, w, h, wdir) : b.fil(s, e, w, h, wdir);
}

double exact_of(const Filament& f1, const Filament& f2)
{
    Vec3 u_w, u_h;
    fil_frame(f1, u_w, u_h);
    return exact_mutual(f1, f2, orientation_class(f1, f2, u_w), u_w, u_h, 0, 0);
}

}  // namespace

TEST(ExactMutual, QuotedSquareBars)
{
    lookup_init();
    Builder b;
    const Filament& f1 = zbar(b, 0, 0, 0, 1, 1e-3, 1e-3);
    const Filament& f2 = zbar(b, 5e-3, 0, 0, 1, 1e-3, 1e-3);
    EXPECT_NEAR(mutual_inductance(f1, f2), 9.993e-7, 0.0005e-7);
    // The thin-filament value of the axes is almost the same (the bars are many widths apart).
    EXPECT_NEAR(exact_of(f1, f2) / mutualfil(f1, f2), 1.0, 1e-5);
    lookup_release();
}

TEST(ExactMutual, BarsAgainstQuadrature)
{
    struct Case {
        double l, x1, y1, w1, h1;  // bar 1 on [0, l], cross-section corner (x1, y1), size w1 × h1
        double m, z0, x2, y2, w2, h2;
        const char* why;
    } cases[] = {
        {1, 0, 0, 1e-3, 1e-3, 1, 0, 5e-3, 0, 1e-3, 1e-3, "1 m square bars 5 mm apart"},
        {0.2, 0, 0, 1e-3, 2e-3, 0.15, 0.03, 3e-3, 1.5e-3, 0.5e-3, 1e-3, "different sections, lengths, shift"},
        {2e-3, 0, 0, 1e-3, 1e-3, 2e-3, 0, 2e-3, 0, 1e-3, 1e-3, "short bars (length = 2 widths)"},
        {1, 0, 0, 2e-4, 2e-4, 1, 0, 6e-4, 0, 2e-4, 2e-4, "long and thin: l/w = 5000"},
        {1, 0, 0, 1e-3, 2e-4, 1, 0, 1.5e-3, 1e-4, 1e-3, 2e-4, "flat bars, l/h = 5000"},
        {0.1, 0, 0, 1e-3, 1e-3, 0.02, 0.05, 2e-3, 2e-3, 1e-3, 1e-3, "short bar beside the middle of a long one"},
        {0.05, 0, 0, 1e-3, 1e-3, 0.05, 0.051, 0, 2e-3, 1e-3, 1e-3, "beside and beyond the end, 1 mm axial gap"},
        {5e-3, 0, 0, 2e-3, 2e-3, 3e-3, 1e-3, 3e-3, -1e-3, 2e-3, 4e-3, "stubby bars, length ~ section"},
    };
    double worst = 0;
    const char* worst_case = "";
    for (const Case& c : cases) {
        Builder b;
        const Filament& f1 = zbar(b, c.x1 + 0.5 * c.w1, c.y1 + 0.5 * c.h1, 0, c.l, c.w1, c.h1);
        const Filament& f2 = zbar(b, c.x2 + 0.5 * c.w2, c.y2 + 0.5 * c.h2, c.z0, c.m, c.w2, c.h2);
        const double ref = imp_test::bars_by_quadrature(c.l, c.x1, c.y1, c.w1, c.h1, c.m, c.z0, c.x2, c.y2, c.w2,
                                                        c.h2, 10, 2);
        const double got = exact_of(f1, f2);
        const double rel = std::fabs(got - ref) / std::fabs(ref);
        if (rel > worst) {
            worst = rel;
            worst_case = c.why;
        }
        EXPECT_LT(rel, 1e-6) << c.why << ": " << got << " vs " << ref;
        // Reversing filament 2 negates the result exactly (σ = −1).
        const Filament& r2 = zbar(b, c.x2 + 0.5 * c.w2, c.y2 + 0.5 * c.h2, c.z0, c.m, c.w2, c.h2, true);
        EXPECT_NEAR(exact_of(f1, r2) / got, -1.0, 1e-12) << c.why;
    }
    std::printf("[ measured ] exact_mutual worst relative error vs quadrature: %.2e (%s)\n", worst, worst_case);
}

TEST(ExactMutual, CoincidentBarsGiveTheSelfTerm)
{
    // The bar formula of a bar with itself is its self inductance: two independent closed forms. The corner
    // offsets straddle zero, so this exercises the degenerate corners and the long-bar expansion together.
    const double dims[][3] = {{1e-3, 1e-3, 1.0}, {1e-3, 1e-4, 0.01}, {1, 1, 1}, {2, 1, 0.5}, {2e-4, 2e-4, 1.0}};
    for (const auto& d : dims) {
        Builder b;
        const Filament& f = zbar(b, 0, 0, 0, d[2], d[0], d[1]);
        EXPECT_NEAR(exact_of(f, f) / self_inductance(f), 1.0, 1e-9) << d[0] << " " << d[1] << " " << d[2];
    }
}

TEST(ExactMutual, RotatedClassExchangesWidthAndHeight)
{
    Builder b;
    // Bar 2 is 1 mm wide and 2 mm high, but its width direction is y: in bar 1's frame it is 2 mm along x.
    const Filament& f1 = zbar(b, 0, 0, 0, 0.3, 1e-3, 1e-3);
    const Filament& f2 = zbar(b, 4e-3, 0, 0, 0.3, 1e-3, 2e-3, false, std::array<double, 3>{0, 1, 0});
    Vec3 u_w, u_h;
    fil_frame(f1, u_w, u_h);
    ASSERT_EQ(orientation_class(f1, f2, u_w), ORIENT_ROTATED);
    const double ref = imp_test::bars_by_quadrature(0.3, -0.5e-3, -0.5e-3, 1e-3, 1e-3, 0.3, 0, 3e-3, -0.5e-3, 2e-3,
                                                    1e-3, 10, 2);
    EXPECT_NEAR(exact_of(f1, f2) / ref, 1.0, 1e-6);
    // A square cross-section gives the same value in both classes.
    const Filament& sq_al = zbar(b, 4e-3, 1e-3, 0, 0.3, 1e-3, 1e-3);
    const Filament& sq_rot = zbar(b, 4e-3, 1e-3, 0, 0.3, 1e-3, 1e-3, false, std::array<double, 3>{0, 1, 0});
    EXPECT_NEAR(exact_of(f1, sq_rot) / exact_of(f1, sq_al), 1.0, 1e-12);
}

TEST(ExactMutual, TapesQuotedAndAgainstQuadrature)
{
    lookup_init();
    Builder b;
    // Flat tapes (zero height) 1 mm wide, 1 m long.
    const Filament& t1 = zbar(b, 0, 0, 0, 1, 1e-3, 0);
    const Filament& side = zbar(b, 5e-3, 0, 0, 1, 1e-3, 0);
    const Filament& above = zbar(b, 0, 5e-3, 0, 1, 1e-3, 0);
    const Filament& edge = zbar(b, 5e-3, 0, 0, 1, 0, 1e-3);  // on edge: zero width, 1 mm high
    const double m_side = mutual_inductance(t1, side);
    const double m_above = mutual_inductance(t1, above);
    const double m_edge = mutual_inductance(t1, edge);
    EXPECT_NEAR(m_side, 9.9996e-7, 0.00005e-7);
    EXPECT_NEAR(m_above, 9.9863e-7, 0.00005e-7);
    EXPECT_NEAR(m_edge, 9.9929e-7, 0.00005e-7);
    EXPECT_NEAR(m_side / imp_test::bars_by_quadrature(1, -0.5e-3, 0, 1e-3, 0, 1, 0, 4.5e-3, 0, 1e-3, 0, 16, 2), 1.0,
                1e-6);
    EXPECT_NEAR(m_above / imp_test::bars_by_quadrature(1, -0.5e-3, 0, 1e-3, 0, 1, 0, -0.5e-3, 5e-3, 1e-3, 0, 16, 2),
                1.0, 1e-6);
    EXPECT_NEAR(m_edge / imp_test::bars_by_quadrature(1, -0.5e-3, 0, 1e-3, 0, 1, 0, 5e-3, -0.5e-3, 0, 1e-3, 16, 2),
                1.0, 1e-6);
    // Short tapes, shifted, and a tape whose flag is 2 first (turned by a quarter turn inside).
    const Filament& s1 = zbar(b, 0, 0, 0, 0.01, 2e-3, 0);
    const Filament& s2 = zbar(b, 1e-3, 3e-3, 4e-3, 0.008, 1e-3, 0);
    EXPECT_NEAR(mutual_inductance(s1, s2) /
                    imp_test::bars_by_quadrature(0.01, -1e-3, 0, 2e-3, 0, 0.008, 4e-3, 0.5e-3, 3e-3, 1e-3, 0, 16, 2),
                1.0, 1e-6);
    const Filament& e1 = zbar(b, 0, 0, 0, 0.01, 0, 2e-3);
    const Filament& e2 = zbar(b, 3e-3, 1e-3, 2e-3, 0.01, 0, 1e-3);
    EXPECT_NEAR(mutual_inductance(e1, e2) /
                    imp_test::bars_by_quadrature(0.01, 0, -1e-3, 0, 2e-3, 0.01, 2e-3, 3e-3, 0.5e-3, 0, 1e-3, 16, 2),
                1.0, 1e-6);
    lookup_release();
}

TEST(ExactMutual, TapeAndBrickByGaussRule)
{
    lookup_init();
    Builder b;
    const Filament& tape = zbar(b, 0, 0, 0, 0.2, 2e-3, 0);
    const Filament& brick = zbar(b, 1e-3, 3e-3, 0.01, 0.15, 1e-3, 0.5e-3);
    const double ref =
        imp_test::bars_by_quadrature(0.2, -1e-3, 0, 2e-3, 0, 0.15, 0.01, 0.5e-3, 2.75e-3, 1e-3, 0.5e-3, 12, 2);
    EXPECT_NEAR(mutual_inductance(tape, brick) / ref, 1.0, 1e-4);
    lookup_init();
    EXPECT_NEAR(mutual_inductance(brick, tape) / ref, 1.0, 1e-4);  // the brick first
    // A brick whose smaller dimension is its width, beside a tape standing on edge.
    const Filament& etape = zbar(b, 0, 0, 0, 0.2, 0, 2e-3);
    const Filament& wbrick = zbar(b, 3e-3, 0.5e-3, 0, 0.2, 0.4e-3, 1e-3);
    const double ref2 =
        imp_test::bars_by_quadrature(0.2, 0, -1e-3, 0, 2e-3, 0.2, 0, 2.8e-3, 0, 0.4e-3, 1e-3, 12, 2);
    EXPECT_NEAR(mutual_inductance(etape, wbrick) / ref2, 1.0, 1e-4);
    lookup_release();
}

TEST(ExactMutual, DegenerateLengthUsesFourfil)
{
    Builder b;
    const Filament& sliver = zbar(b, 0, 0, 0, 1e-8, 1e-3, 1e-3);
    EXPECT_EQ(degeneracy_flags(sliver), 4);
    const Filament& other = zbar(b, 3e-3, 0, 0, 1e-8, 1e-3, 1e-3);
    Vec3 u_w, u_h;
    fil_frame(sliver, u_w, u_h);
    const int before = mutual_stats.fourfil;
    const double m = compute_degenerate(sliver, other, ORIENT_ALIGNED, u_w, u_h, 4, 4);
    EXPECT_EQ(mutual_stats.fourfil, before + 1);
    EXPECT_EQ(m, fourfil(sliver, other));
}

TEST(ExactMutualDeathTest, InternalTraps)
{
    Builder b;
    const Filament& bar = zbar(b, 0, 0, 0, 0.1, 1e-3, 1e-3);
    const Filament& bar2 = zbar(b, 3e-3, 0, 0, 0.1, 1e-3, 1e-3);
    const Filament& tape = zbar(b, 0, 3e-3, 0, 0.1, 1e-3, 0);
    const Filament& wire = zbar(b, 3e-3, 3e-3, 0, 0.1, 0, 0);
    Vec3 u_w, u_h;
    fil_frame(bar, u_w, u_h);
    EXPECT_EXIT(compute_degenerate(bar, bar2, ORIENT_ALIGNED, u_w, u_h, 0, 0), testing::ExitedWithCode(1),
                "^Hey, compute_degenerate was called, impossible!\n$");
    EXPECT_EXIT(exact_mutual(tape, wire, ORIENT_ALIGNED, u_w, u_h, 1, 3), testing::ExitedWithCode(1),
                "^Hey, tape_to_fil should not have been called!\n$");
    EXPECT_EXIT(exact_mutual(bar, wire, ORIENT_ALIGNED, u_w, u_h, 0, 3), testing::ExitedWithCode(1),
                "^Hey, brick_to_fil should not have been called!\n$");
    Filament shortened = bar2;
    shortened.z[1] = 0.05;  // no longer its segment's length
    EXPECT_EXIT(exact_mutual(bar, shortened, ORIENT_ALIGNED, u_w, u_h, 0, 0), testing::ExitedWithCode(1),
                "^Huh\\?  filament not expected length\n$");
}

TEST(ExactMutual, BadDegenerateFallsBackToFourfil)
{
    Builder b;
    const Filament& bar = zbar(b, 0, 0, 0, 0.1, 1e-3, 1e-3);
    const Filament& bar2 = zbar(b, 3e-3, 0, 0, 0.1, 1e-3, 1e-3);
    Vec3 u_w, u_h;
    fil_frame(bar, u_w, u_h);
    testing::internal::CaptureStderr();
    const double m = exact_mutual(bar, bar2, ORIENT_ALIGNED, u_w, u_h, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Internal Error: Bad Degenerate filament a/l1<tol\nUsing fourfil() instead...\n");
    EXPECT_EQ(m, fourfil(bar, bar2));
}

namespace {

// The formula the distance rule picks for a close parallel pair: the degenerate forms when either is a tape.
double formula_of(const Filament& f1, const Filament& f2)
{
    const int flag1 = degeneracy_flags(f1), flag2 = degeneracy_flags(f2);
    if (flag1 == 0 && flag2 == 0)
        return exact_of(f1, f2);
    Vec3 u_w, u_h;
    fil_frame(f1, u_w, u_h);
    return compute_degenerate(f1, f2, orientation_class(f1, f2, u_w), u_w, u_h, flag1, flag2);
}

}  // namespace

TEST(ExactMutual, CornerSumsAgainstLongDoubleQuadrature)
{
    // Bar 1 on [0, l] with section [x1, x1 + w1] × [y1, y1 + h1]; bar 2 on [z0, z0 + m] with [x2, x2 + w2] ×
    // [y2, y2 + h2] (extents along x and y; a rotated bar 2 gives its width along y). The tolerance is about ten
    // times the rounding of the closed form at that geometry: the corner sums cancel more where the pair is far
    // apart against its own length and section.
    struct Case {
        double l, x1, y1, w1, h1, m, z0, x2, y2, w2, h2;
        bool rotated;
        double tol;
        const char* why;
    } cases[] = {
        {2e-3, 0, 0, 1e-3, 1e-3, 2e-3, 0, 2e-3, 0, 1e-3, 1e-3, false, 1e-13,
         "equal short bars side by side, faces in line: the corner sums fold to 3 x 2 x 2"},
        {0.5e-3, 0, 0, 0.53e-3, 0.8e-3, 0.5e-3, 0.5e-3, -1.6e-3, 2e-3, 0.53e-3, 0.8e-3, false, 1e-12,
         "equal bars end to end (z0 = l), offset diagonally"},
        {2e-3, -0.5e-3, -0.5e-3, 1e-3, 1e-3, 2e-3, 3e-3, -0.5e-3, -0.5e-3, 1e-3, 1e-3, false, 1e-13,
         "coaxial, 1 mm apart along the length: the offsets fold to two values"},
        {3e-3, 0, 0, 1e-3, 1e-3, 2.5e-3, 0.6e-3, 1.5e-3, 0.9e-3, 0.7e-3, 0.7e-3, false, 1e-13,
         "different sections and lengths, offset along all three axes: nothing folds"},
        {5e-3, 0, 0, 2e-3, 1e-4, 4e-3, 0.5e-3, 0.3e-3, 0.6e-3, 1.5e-3, 1e-4, false, 1e-12,
         "thin flat bars (h/w = 0.05) stacked and shifted"},
        {1, 0, 0, 1e-3, 1e-3, 1, 0, 5e-3, 0, 1e-3, 1e-3, false, 1e-13,
         "long bars: the far length coordinates take the expansion"},
        {0.1, 0, 0, 1e-3, 1e-3, 0.02, 0.05, 2e-3, 2e-3, 1e-3, 1e-3, false, 1e-13,
         "short bar beside the middle of a long one"},
        {1e-2, 0, 0, 1e-3, 2e-3, 1e-2, 0, 3e-3, 0.5e-3, 2e-3, 1e-3, true, 1e-13, "rotated class"},
        {5e-3, 0, 0, 1e-3, 0, 5e-3, 0, 2e-3, 0, 1e-3, 0, false, 1e-13, "flat tapes side by side in one plane"},
        {5e-3, 0, 0, 1e-3, 0, 4e-3, 1e-3, 0.4e-3, 0.7e-3, 1.5e-3, 0, false, 1e-13, "flat tapes stacked and shifted"},
        {5e-3, 0, 0, 2e-3, 0, 5e-3, 0.5e-3, 3e-3, -0.5e-3, 0, 1e-3, false, 1e-13,
         "a flat tape and a tape on edge: the perpendicular form"},
        {5e-3, 0, 0, 0, 2e-3, 5e-3, 0, 1.5e-3, 0.5e-3, 0, 1e-3, false, 1e-13,
         "tapes on edge (flag 2): turned by a quarter turn inside"},
    };
    for (const Case& c : cases) {
        Builder b;
        const Filament& f1 = zbar(b, c.x1 + 0.5 * c.w1, c.y1 + 0.5 * c.h1, 0, c.l, c.w1, c.h1);
        const std::optional<std::array<double, 3>> wdir =
            c.rotated ? std::optional<std::array<double, 3>>{{0, 1, 0}} : std::nullopt;
        const double fw = c.rotated ? c.h2 : c.w2, fh = c.rotated ? c.w2 : c.h2;  // bar 2's width and height
        const double cx = c.x2 + 0.5 * c.w2, cy = c.y2 + 0.5 * c.h2;
        const Filament& f2 = zbar(b, cx, cy, c.z0, c.m, fw, fh, false, wdir);
        const Filament& r2 = zbar(b, cx, cy, c.z0, c.m, fw, fh, true, wdir);
        const double ref = imp_test::bars_by_adaptive_quadrature(c.l, c.x1, c.y1, c.w1, c.h1, c.m, c.z0, c.x2, c.y2,
                                                                 c.w2, c.h2);
        const double got = formula_of(f1, f2);
        EXPECT_LT(std::fabs(got - ref), c.tol * std::fabs(ref)) << c.why << ": " << got << " vs " << ref;
        EXPECT_LT(std::fabs(formula_of(f1, r2) + ref), c.tol * std::fabs(ref)) << c.why << " (bar 2 reversed)";
        std::printf("[ measured ] %-80s rel. error %.1e\n", c.why, std::fabs(got - ref) / std::fabs(ref));
    }
}

TEST(ExactMutual, TouchingBarsBySelfInductanceAdditivity)
{
    // The double volume integral is additive: bars that touch along a face or an edge make one bar, whose partial
    // self inductance (uniform current) is the current-weighted sum of the parts' self and mutual terms. That gives
    // the mutual of touching bars (where the offset density reaches ρ = 0) from the independent closed form of the
    // self term. Side by side, each half carries half the current: L(2w, h) = ¼(2L + 2M); end to end, both carry
    // all of it: L(l1 + l2) = L(l1) + L(l2) + 2M; four bars round an edge carry a quarter each:
    // L(2w, 2h) = (1/16)(4L + 4M_w + 4M_h + 4M_edge). Hence
    //     M_side = 2L(2w, h) − L(w, h);   M_end = (L(l1 + l2) − L(l1) − L(l2))/2;
    //     M_edge = 4L(2w, 2h) − 2L(2w, h) − 2L(w, 2h) + L(w, h).
    auto L = [](double w, double len, double h) { return MU0 * self_S(w, len, h); };
    struct Case {
        double w, h, l, l2;
        const char* why;
    } cases[] = {
        {1e-3, 1e-3, 2e-3, 2e-3, "short square bars"},
        {1e-3, 0.2e-3, 0.05, 0.02, "flat bars, a long and a shorter one"},
        {2e-4, 2e-4, 1.0, 1.0, "long thin bars (the expansion for the far coordinates)"},
        {2e-3, 1e-3, 1e-3, 3e-3, "stubby bars, length below the section"},
    };
    for (const Case& c : cases) {
        Builder b;
        const Filament& f = zbar(b, 0, 0, 0, c.l, c.w, c.h);
        const Filament& side = zbar(b, c.w, 0, 0, c.l, c.w, c.h);
        const Filament& edge = zbar(b, c.w, c.h, 0, c.l, c.w, c.h);
        const Filament& end = zbar(b, 0, 0, c.l, c.l2, c.w, c.h);
        const double m_side = 2 * L(2 * c.w, c.l, c.h) - L(c.w, c.l, c.h);
        const double m_edge =
            4 * L(2 * c.w, c.l, 2 * c.h) - 2 * L(2 * c.w, c.l, c.h) - 2 * L(c.w, c.l, 2 * c.h) + L(c.w, c.l, c.h);
        const double m_end = (L(c.w, c.l + c.l2, c.h) - L(c.w, c.l, c.h) - L(c.w, c.l2, c.h)) / 2;
        EXPECT_NEAR(exact_of(f, side) / m_side, 1.0, 1e-13) << c.why << ": side by side";
        EXPECT_NEAR(exact_of(f, edge) / m_edge, 1.0, 1e-13) << c.why << ": along an edge";
        EXPECT_NEAR(exact_of(f, end) / m_end, 1.0, 1e-13) << c.why << ": end to end";
        std::printf("[ measured ] %-60s side %.1e edge %.1e end %.1e\n", c.why,
                    std::fabs(exact_of(f, side) / m_side - 1), std::fabs(exact_of(f, edge) / m_edge - 1),
                    std::fabs(exact_of(f, end) / m_end - 1));
    }
}

// A short brick beside a long tape: the brick's Gauss copies, moved across, carry the rounding of coordinates of
// the tape's length (1.5 m) in their own length (0.3 mm), 7e-13 of it, and the length check stopped the run
// ("Huh?  filament not expected length") on a valid pair.
TEST(ExactMutual, ShortBrickBesideALongTapeIsNotStoppedByTheLengthCheck)
{
    Builder b;
    const double l = 0.303769e-3, m = 1.5;
    const Filament& brick = b.fil({0, 0, 0}, {l, 0, 0}, 0.25e-3, 2.8e-3);
    const Filament& tape = b.fil({l + m, 0.75e-3, 0}, {l, 0.75e-3, 0}, 0.25e-3, 0.13e-3);
    ASSERT_EQ(degeneracy_flags(tape), 1);
    // Along x the frame is (u_w, u_h) = (y, z); the tape counts as zero thickness.
    const double ref =
        imp_test::bars_by_quadrature(l, -0.125e-3, -1.4e-3, 0.25e-3, 2.8e-3, m, l, 0.625e-3, 0, 0.25e-3, 0, 12, 2);
    EXPECT_NEAR(formula_of(brick, tape) / -ref, 1.0, 1e-4);
    EXPECT_NEAR(formula_of(tape, brick) / -ref, 1.0, 1e-4);
}
