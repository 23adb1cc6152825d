// Whole-program tests of the LU extraction path (korvane -s ludecomp): the result file "Zc.mat" and the matrix
// dumps of complete runs, compared with values computed here independently of the program:
//  - DC resistances from R = l / (sigma w h), combined in series and parallel by hand;
//  - partial inductances of rectangular bars from a numerical integration of the Neumann integral over the two
//    bar volumes (Neumann 1845; the integral along the length is done in closed form for two parallel thin
//    filaments of unequal lengths (Grover, "Inductance Calculations", 1946); the cross-sections by
//    Gauss-Legendre quadrature, the logarithmic singularity of the self term in polar coordinates with a
//    geometrically graded radius);
//  - matrix algebra (inverse of Z, M R M^t + j M L M^t) done in the test or in Python/scipy.
// Every run happens in its own scratch directory because korvane writes into its working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "run_korvane.h"

namespace {

using korvane_test::Block;
using korvane_test::cx;
using korvane_test::MatRecord;
using korvane_test::parse_result_file;
using korvane_test::read_mat4;
using korvane_test::ResultFile;
using korvane_test::KorvaneRun;
using korvane_test::run_korvane;
using korvane_test::ScratchDir;

constexpr double kTwoPi = 6.283185307179586;

// ---------------------------------------------------------------------------------------------------------------
// Independent references.

// Gauss-Legendre nodes and weights on [-1, 1] by Newton iteration on the Legendre polynomial P_n.
struct Gauss {
    std::vector<double> x, w;
};

Gauss gauss_legendre(int n)
{
    Gauss g;
    g.x.resize(n);
    g.w.resize(n);
    for (int i = 0; i < n; i++) {
        double x = std::cos(M_PI * (i + 0.75) / (n + 0.5));
        double dp = 0;
        for (int it = 0; it < 100; it++) {
            double p0 = 1, p1 = x;
            for (int k = 2; k <= n; k++) {
                const double p2 = ((2.0 * k - 1) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (x * p1 - p0) / (x * x - 1);
            const double dx = p1 / dp;
            x -= dx;
            if (std::fabs(dx) < 1e-16) break;
        }
        g.x[i] = x;
        g.w[i] = 2 / ((1 - x * x) * dp * dp);
    }
    return g;
}

// Mutual inductance (H) of two parallel thin filaments a perpendicular distance rho apart (rho > 0), the first
// on [0, l] and the second on [s, s + m] along the common direction, currents in the same sense (Grover):
//   M = 1e-7 [F(s + m) - F(s) - F(s + m - l) + F(s - l)],  F(x) = x asinh(x/rho) - sqrt(x^2 + rho^2).
double filament_mutual(double l, double s, double m, double rho)
{
    auto F = [rho](double x) { return x * std::asinh(x / rho) - std::sqrt(x * x + rho * rho); };
    return 1e-7 * (F(s + m) - F(s) - F(s + m - l) + F(s - l));
}

// A straight bar of rectangular cross-section along a common axis: width extent along u, thickness along v (the
// cross-section centred at (cu, cv)), from `start` to `start + length` along the axis. Metres.
struct Bar {
    double w, t;       // cross-section
    double cu, cv;     // cross-section centre
    double start, length;
};

// Mutual partial inductance of two parallel bars with currents in the same sense: the filament mutual averaged
// over both cross-sections, n Gauss points per cross-section coordinate. The bars must not overlap in cross-section.
double bar_mutual(const Bar& a, const Bar& b, int n = 10)
{
    const Gauss g = gauss_legendre(n);
    double sum = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            const double u1 = a.cu + 0.5 * a.w * g.x[i], v1 = a.cv + 0.5 * a.t * g.x[j];
            for (int k = 0; k < n; k++)
                for (int m = 0; m < n; m++) {
                    const double u2 = b.cu + 0.5 * b.w * g.x[k], v2 = b.cv + 0.5 * b.t * g.x[m];
                    const double rho = std::hypot(u2 - u1, v2 - v1);
                    sum += g.w[i] * g.w[j] * g.w[k] * g.w[m] *
                           filament_mutual(a.length, b.start - a.start, b.length, rho);
                }
        }
    return sum / 16;  // the four weight sums are 2 each
}

// Self partial inductance of a bar of width w, thickness t and length l (metres):
//   L = 1/(w t)^2 ∫∫ g(|p - q|) dp dq,  g(rho) = 2e-7 [l asinh(l/rho) - sqrt(l^2 + rho^2) + rho],
// and with the difference u = p - q this is 4/(w t)^2 ∫_0^w ∫_0^t g(sqrt(u^2 + v^2)) (w - u)(t - v) du dv.
// The last integral is taken in polar coordinates over the two triangles of the rectangle; the radius is split
// geometrically towards the logarithmic singularity at the origin.
double bar_self(double w, double t, double l)
{
    auto g = [l](double rho) {
        return 2e-7 * (l * std::asinh(l / rho) - std::sqrt(l * l + rho * rho) + rho);
    };
    const Gauss gt = gauss_legendre(24), gr = gauss_legendre(10);
    const double theta_c = std::atan2(t, w);
    double total = 0;
    for (int part = 0; part < 2; part++) {
        const double th0 = part == 0 ? 0.0 : theta_c, th1 = part == 0 ? theta_c : M_PI / 2;
        for (int i = 0; i < 24; i++) {
            const double th = 0.5 * (th0 + th1) + 0.5 * (th1 - th0) * gt.x[i];
            const double c = std::cos(th), s = std::sin(th);
            const double rmax = part == 0 ? w / c : t / s;
            double inner = 0;
            for (int k = 0; k < 60; k++) {  // [rmax 2^-(k+1), rmax 2^-k]; the rest below 1e-18 rmax is negligible
                const double hi = rmax * std::ldexp(1.0, -k), lo = 0.5 * hi;
                for (int q = 0; q < 10; q++) {
                    const double r = 0.5 * (lo + hi) + 0.5 * (hi - lo) * gr.x[q];
                    inner += 0.5 * (hi - lo) * gr.w[q] * g(r) * (w - r * c) * (t - r * s) * r;
                }
            }
            total += 0.5 * (th1 - th0) * gt.w[i] * inner;
        }
    }
    return 4 * total / (w * w * t * t);
}

// Resistance of a bar, ohms.
double bar_resistance(double l, double sigma, double w, double h) { return l / (sigma * w * h); }
double parallel(double a, double b) { return a * b / (a + b); }

// Half a unit in the last printed place of a "%13.6lg" number: the rounding bound of the result file.
double print_rounding(double x)
{
    if (x == 0) return 0;
    return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 5) * (1 + 1e-9);
}

// Complex Gauss-Jordan inverse with partial pivoting (row order), for the checks against Z^-1.
std::vector<std::vector<cx>> inverse(std::vector<std::vector<cx>> a)
{
    const int n = static_cast<int>(a.size());
    std::vector<std::vector<cx>> inv(n, std::vector<cx>(n, 0.0));
    for (int i = 0; i < n; i++) inv[i][i] = 1.0;
    for (int k = 0; k < n; k++) {
        int p = k;
        for (int i = k + 1; i < n; i++)
            if (std::abs(a[i][k]) > std::abs(a[p][k])) p = i;
        std::swap(a[k], a[p]);
        std::swap(inv[k], inv[p]);
        const cx d = a[k][k];
        for (int j = 0; j < n; j++) {
            a[k][j] /= d;
            inv[k][j] /= d;
        }
        for (int i = 0; i < n; i++) {
            if (i == k) continue;
            const cx f = a[i][k];
            for (int j = 0; j < n; j++) {
                a[i][j] -= f * a[k][j];
                inv[i][j] -= f * inv[k][j];
            }
        }
    }
    return inv;
}

// ---------------------------------------------------------------------------------------------------------------
// Running korvane.

std::string freq_line(double fmin, double fmax, double ndec = 1)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, ".freq fmin=%.17g fmax=%.17g ndec=%.17g\n", fmin, fmax, ndec);
    return buf;
}

// A complete LU run with debug output on (which adds the binary "Ycond.mat" holding Y at full precision and
// never changes results). Fails the test on a non-zero exit status.
struct Extraction {
    KorvaneRun run;
    ResultFile result;
    std::vector<MatRecord> ycond;  // records Ycond0, resids0, ... of every frequency
};

Extraction extract(const ScratchDir& dir, const std::string& input, const std::string& extra_args = "")
{
    Extraction e;
    e.run = run_korvane(dir, input, "-s ludecomp -D on " + extra_args);
    EXPECT_EQ(e.run.status, 0) << e.run.out << e.run.err;
    e.result = parse_result_file(dir.read("Zc.mat"));
    e.ycond = read_mat4(dir.read("Ycond.mat"));
    return e;
}

// Y of frequency index i from Ycond.mat (column-major record "Ycond<i>").
const MatRecord* ycond_record(const Extraction& e, int i)
{
    const std::string name = "Ycond" + std::to_string(i);
    for (const MatRecord& r : e.ycond)
        if (r.name == name) return &r;
    ADD_FAILURE() << "no record " << name << " in Ycond.mat";
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// 0. The references themselves, checked against known limits before they are trusted.

TEST(ExtractionReference, SelfInductanceOfLongSquareBarMatchesMeanDistanceFormula)
{
    // For l >> a (Rosa; Grover ch. 3): L = 2e-7 [l ln(2l/g) - l + A] + O(a^2/l), with the geometric mean
    // distance of a square from itself g = 0.447049 a (Maxwell) and its arithmetic mean distance
    // A = a (2 + sqrt2 + 5 ln(1 + sqrt2)) / 15 = 0.521405 a.
    const double a = 1e-3, l = 1.0, g = 0.447049 * a;
    const double amd = a * (2 + std::sqrt(2.0) + 5 * std::log(1 + std::sqrt(2.0))) / 15;
    const double rosa = 2e-7 * (l * std::log(2 * l / g) - l + amd);
    EXPECT_NEAR(bar_self(a, a, l), rosa, 2e-7 * rosa);
    EXPECT_NEAR(bar_self(a, a, l), 1.4813e-6, 1e-4 * 1.4813e-6);
}

TEST(ExtractionReference, QuadraturesAreConverged)
{
    // Self term: a coarser rule must already agree far below the test tolerances.
    const double w = 0.5e-3, t = 0.2e-3, l = 20e-3;
    const double ref = bar_self(w, t, l);
    EXPECT_GT(ref, 0);
    // Swapping width and thickness is the same bar.
    EXPECT_NEAR(bar_self(t, w, l), ref, 1e-11 * ref);
    // Mutual of two bars 1.5 mm apart edge to edge: 10 and 16 points per coordinate agree.
    const Bar a{w, t, 0, 0, 0, l}, b{w, t, 2e-3, 0, 0, l};
    const double m10 = bar_mutual(a, b, 10), m16 = bar_mutual(a, b, 16);
    EXPECT_NEAR(m10, m16, 1e-10 * m16);
    // Far apart the bars act as their axis filaments.
    const Bar c{w, t, 0.2, 0, 0, l};
    EXPECT_NEAR(bar_mutual(a, c), filament_mutual(l, 0, l, 0.2), 1e-6 * filament_mutual(l, 0, l, 0.2));
    // Symmetry of the pair with axial offsets and different lengths.
    const Bar d{w, t, 0, 1e-3, 3e-3, 7e-3};
    EXPECT_NEAR(bar_mutual(a, d), bar_mutual(d, a), 1e-12 * bar_mutual(a, d));
}

// ---------------------------------------------------------------------------------------------------------------
// 1. DC resistance of bar networks.

struct DcCase {
    const char* why;
    std::string geometry;  // title, statements and ports; the test adds .freq and .end
    double resistance;     // ohms, from l / (sigma w h) in series and parallel
};

std::vector<DcCase> dc_cases()
{
    const double cu = 5.8e7;
    return {
        {"one bar in mm, sigma per mm, 3 x 2 graded filaments share the DC current",
         "single bar\n.units mm\nN1 x=0 y=0 z=0\nN2 x=10 y=0 z=0\n"
         "E1 N1 N2 w=1 h=0.5 sigma=5.8e4 nwinc=3 nhinc=2 rw=1.5 rh=2\n.external N1 N2\n",
         bar_resistance(10e-3, cu, 1e-3, 0.5e-3)},
        {"series: rho in ohm mm on a 2 x 2 bar, then a 4 x 1 bar at right angles",
         "series\n.units mm\nN1 x=0 y=0 z=0\nN2 x=10 y=0 z=0\nN3 x=10 y=5 z=0\n"
         "E1 N1 N2 w=1 h=1 rho=1.7e-5 nwinc=2 nhinc=2\n"
         "E2 N2 N3 w=0.5 h=0.2 sigma=3.5e4 nwinc=4 nhinc=1 rw=1\n.external N1 N3 ends\n",
         bar_resistance(10e-3, 1 / 1.7e-8, 1e-3, 1e-3) + bar_resistance(5e-3, 3.5e7, 0.5e-3, 0.2e-3)},
        {"parallel: a straight bar and a two-bar detour between the same nodes, defaults from .default",
         "triangle\n.units mm\n.default sigma=5.8e4 w=0.4 h=0.3\n"
         "N1 x=0 y=0 z=0\nN2 x=10 y=0 z=0\nN3 x=5 y=5 z=0\n"
         "E1 N1 N2 nwinc=3 nhinc=3 rw=1 rh=1\nE2 N1 N3 w=0.8\nE3 N3 N2 h=0.1 nwinc=5 rw=3\n"
         ".external N1 N2\n",
         parallel(bar_resistance(10e-3, cu, 0.4e-3, 0.3e-3),
                  bar_resistance(std::sqrt(50.0) * 1e-3, cu, 0.8e-3, 0.3e-3) +
                      bar_resistance(std::sqrt(50.0) * 1e-3, cu, 0.4e-3, 0.1e-3))},
        {"series-parallel in metres: a riser along z (default width direction), then two bars between the same "
         "two nodes, one with an explicit width direction",
         "ladder\nN1 x=0 y=0 z=0\nN2 x=0 y=0 z=0.005\nN3 x=0.01 y=0 z=0.005\n"
         "E1 N1 N2 w=3e-4 h=3e-4 nwinc=3 nhinc=3\n"
         "E2 N2 N3 w=1e-3 h=2e-4 sigma=3.5e7 nhinc=2 nwinc=2\n"
         "E3 N2 N3 w=5e-4 h=5e-4 wx=0 wy=0 wz=2 rho=2.5e-8\n.external N3 N1 p\n",
         bar_resistance(5e-3, cu, 3e-4, 3e-4) +
             parallel(bar_resistance(10e-3, 3.5e7, 1e-3, 2e-4), bar_resistance(10e-3, 4e7, 5e-4, 5e-4))},
    };
}

TEST(Extraction, DcResistanceOfBarNetworksSparseAndDense)
{
    // fmin = 0 takes the sparse KLU path at DC; a tiny fmin takes the dense path, where the inductive part is
    // negligible: (omega L / R)^2 is far below 1e-15 here.
    struct Path {
        const char* why;
        double f;
    } paths[] = {{"fmin = 0: sparse LU at DC", 0.0}, {"fmin = 1e-3 Hz: dense LU", 1e-3}};
    for (const DcCase& c : dc_cases())
        for (const Path& p : paths) {
            SCOPED_TRACE(std::string(c.why) + " / " + p.why);
            ScratchDir dir;
            Extraction e = extract(dir, c.geometry + freq_line(p.f, p.f) + ".end\n");
            ASSERT_EQ(e.result.blocks.size(), 1u);
            const Block& b = e.result.blocks[0];
            EXPECT_EQ(b.kind, "Impedance");
            EXPECT_EQ(b.freq, p.f);
            ASSERT_EQ(b.rows, 1);
            ASSERT_EQ(b.cols, 1);
            // The printed value is the exact resistance rounded to six digits.
            EXPECT_NEAR(b.at(0, 0).real(), c.resistance, print_rounding(c.resistance));
            if (p.f == 0)
                EXPECT_EQ(b.at(0, 0).imag(), 0.0);
            else
                EXPECT_LT(std::fabs(b.at(0, 0).imag()), 1e-6 * c.resistance);
            // Full precision from the binary Y of the same run.
            const MatRecord* y = ycond_record(e, 0);
            ASSERT_NE(y, nullptr);
            ASSERT_EQ(y->rows * y->cols, 1);
            const cx z = 1.0 / y->at(0, 0);
            EXPECT_NEAR(z.real(), c.resistance, 1e-9 * c.resistance);
            EXPECT_LE(std::fabs(z.imag()), 1e-6 * c.resistance);
            EXPECT_GE(z.imag(), 0.0) << "an inductive structure has Im Z >= 0";
        }
}

// ---------------------------------------------------------------------------------------------------------------
// 2. Loop inductance of a go-and-return U of three bars, one filament each.

TEST(Extraction, LoopInductanceOfThreeBarUEqualsSumOfPartialInductances)
{
    // Legs of 20 mm, 0.5 mm wide and 0.2 mm high, closed by a 2 mm bar; the port spans the open ends. The two
    // legs carry opposite currents, the closing bar is perpendicular to both (zero mutual), so
    //   L = Lp(leg) + Lp(closing bar) + Lp(leg) - 2 M(leg, leg).
    // Two placements: legs side by side (offset along their width) and stacked (offset along their height).
    // Divided bars at 1 Hz carry a uniform current ((omega L / R)^2 ~ 1e-9), so their filament partial
    // inductances (touching neighbours, lookup-table hits, fourfil pairs across the loop) must add up to the same
    // whole-bar value.
    const double w = 0.5e-3, h = 0.2e-3, leg = 20e-3, gap = 2e-3, sigma = 5.8e7;
    struct Case {
        const char* why;
        const char* n3;  // the two far nodes of the U
        const char* n4;
        bool stacked;         // return leg offset across the height of the legs instead of their width
        const char* division;  // default filament division of all three bars
        double f;
    } cases[] = {
        {"x-y plane, legs side by side, one filament each", "x=20 y=2 z=0", "x=0 y=2 z=0", false, "", 1e4},
        {"x-z plane, legs stacked, one filament each", "x=20 y=0 z=2", "x=0 y=0 z=2", true, "", 1e4},
        {"x-y plane, 3 x 2 graded filaments", "x=20 y=2 z=0", "x=0 y=2 z=0", false,
         "nwinc=3 nhinc=2 rw=2 rh=1.5", 1},
        {"x-y plane, 4 x 4 uniform filaments", "x=20 y=2 z=0", "x=0 y=2 z=0", false, "nwinc=4 nhinc=4 rw=1 rh=1",
         1},
        {"x-z plane, 5 x 3 graded filaments", "x=20 y=0 z=2", "x=0 y=0 z=2", true, "nwinc=5 nhinc=3 rw=3 rh=2",
         1},
    };
    const double self = 2 * bar_self(w, h, leg) + bar_self(w, h, gap);
    const double m_side = bar_mutual(Bar{w, h, 0, 0, 0, leg}, Bar{w, h, gap, 0, 0, leg});
    const double m_stacked = bar_mutual(Bar{w, h, 0, 0, 0, leg}, Bar{w, h, 0, gap, 0, leg});
    const double r_expected = bar_resistance(2 * leg + gap, sigma, w, h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const double l_ref = self - 2 * (c.stacked ? m_stacked : m_side);
        ScratchDir dir;
        const std::string input = std::string("U loop\n.units mm\n.default sigma=5.8e4 w=0.5 h=0.2 ") + c.division +
                                  "\nN1 x=0 y=0 z=0\nN2 x=20 y=0 z=0\nN3 " + c.n3 + "\nN4 " + c.n4 + "\n" +
                                  "E1 N1 N2\nE2 N2 N3\nE3 N3 N4\n.external N1 N4 loop\n" + freq_line(c.f, c.f) +
                                  ".end\n";
        Extraction e = extract(dir, input);
        ASSERT_EQ(e.result.blocks.size(), 1u);
        const Block& b = e.result.blocks[0];
        ASSERT_EQ(b.rows * b.cols, 1);
        const double omega = kTwoPi * c.f;
        EXPECT_NEAR(b.at(0, 0).imag() / omega, l_ref, 1e-4 * l_ref);
        EXPECT_NEAR(b.at(0, 0).real(), r_expected, print_rounding(r_expected));
        const MatRecord* y = ycond_record(e, 0);
        ASSERT_NE(y, nullptr);
        const cx z = 1.0 / y->at(0, 0);
        EXPECT_NEAR(z.imag() / omega, l_ref, 1e-4 * l_ref);
        EXPECT_NEAR(z.real(), r_expected, 1e-9 * r_expected);
        std::printf("[ measured ] %s: L = %.10g H, reference %.10g H, relative difference %.2e\n", c.why,
                    z.imag() / omega, l_ref, (z.imag() / omega - l_ref) / l_ref);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// 3. Two ports on two parallel bars: Z12 = Z21 = j omega M.

TEST(Extraction, TwoPortMutualImpedanceIsSymmetricAndEqualsPartialMutual)
{
    // Bar A: 10 mm along x from the origin. Bar B: 7 mm along x from x = 2 mm, displaced by `dy` across A's
    // width. Each bar has its own port across its ends; the only coupling is the partial mutual inductance, so
    //   Z = [[RA + j w LA, j w M], [j w M, RB + j w LB]]  (sign of M by the port orientations).
    // The offsets put the pair in the near field (D < 20 d, exact bar formula), the middle range (fourfil) and
    // the far field (D > 100 d, thin filaments), with d half the largest cross-section size (0.25 mm).
    const double w = 0.5e-3, h = 0.2e-3, sigma = 5.8e7, f = 1e5, omega = kTwoPi * f;
    struct Case {
        const char* why;
        double dy_mm;
        bool reversed;  // port of B from its end to its start
    } cases[] = {
        {"near field, 1 mm apart", 1, false},
        {"near field, 1 mm apart, port B reversed", 1, true},
        {"middle range, 8 mm apart", 8, false},
        {"far field, 40 mm apart", 40, false},
    };
    const double la = bar_self(w, h, 10e-3), lb = bar_self(w, h, 7e-3);
    const double ra = bar_resistance(10e-3, sigma, w, h), rb = bar_resistance(7e-3, sigma, w, h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const double m = bar_mutual(Bar{w, h, 0, 0, 0, 10e-3}, Bar{w, h, c.dy_mm * 1e-3, 0, 2e-3, 7e-3}) *
                         (c.reversed ? -1 : 1);
        char nodes[256];
        std::snprintf(nodes, sizeof nodes, "N1 x=0 y=0 z=0\nN2 x=10 y=0 z=0\nN3 x=2 y=%g z=0\nN4 x=9 y=%g z=0\n",
                      c.dy_mm, c.dy_mm);
        const std::string input = std::string("two bars\n.units mm\n.default sigma=5.8e4 w=0.5 h=0.2\n") + nodes +
                                  "E1 N1 N2\nE2 N3 N4\n.external N1 N2 pa\n" +
                                  (c.reversed ? ".external N4 N3 pb\n" : ".external N3 N4 pb\n") +
                                  freq_line(f, f) + ".end\n";
        ScratchDir dir;
        Extraction e = extract(dir, input);
        ASSERT_EQ(e.result.blocks.size(), 1u);
        const Block& b = e.result.blocks[0];
        ASSERT_EQ(b.rows, 2);
        ASSERT_EQ(b.cols, 2);
        // Printed matrix: symmetric, and each entry the reference to six digits and the tolerance.
        EXPECT_LE(std::abs(b.at(0, 1) - b.at(1, 0)), print_rounding(std::abs(b.at(0, 1))));
        EXPECT_NEAR(b.at(0, 1).imag() / omega, m, 1e-4 * std::fabs(m));
        EXPECT_NEAR(b.at(0, 0).imag() / omega, la, 1e-4 * la);
        EXPECT_NEAR(b.at(1, 1).imag() / omega, lb, 1e-4 * lb);
        EXPECT_NEAR(b.at(0, 0).real(), ra, print_rounding(ra));
        EXPECT_NEAR(b.at(1, 1).real(), rb, print_rounding(rb));
        // Full precision: Z = Y^-1 from the binary Y.
        const MatRecord* y = ycond_record(e, 0);
        ASSERT_NE(y, nullptr);
        ASSERT_EQ(y->rows, 2);
        ASSERT_EQ(y->cols, 2);
        const auto z = inverse({{y->at(0, 0), y->at(0, 1)}, {y->at(1, 0), y->at(1, 1)}});
        EXPECT_NEAR(std::abs(z[0][1] - z[1][0]), 0.0, 1e-12 * std::abs(z[0][1]));
        EXPECT_NEAR(z[0][1].imag() / omega, m, 1e-4 * std::fabs(m));
        EXPECT_LT(std::fabs(z[0][1].real()), 1e-9 * ra) << "no resistive coupling between separate bars";
        EXPECT_NEAR(z[0][0].real(), ra, 1e-9 * ra);
        EXPECT_NEAR(z[1][1].real(), rb, 1e-9 * rb);
        std::printf("[ measured ] %s: M = %.10g H, reference %.10g H, relative difference %.2e\n", c.why,
                    z[0][1].imag() / omega, m, (z[0][1].imag() / omega - m) / m);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// 4. Skin and proximity effect of a go-and-return pair.

// Two 20 mm bars of 0.5 mm x 0.5 mm, 1 mm apart centre to centre, joined at the far end by an equivalence of
// their end nodes; the port spans the near ends. `division` is the segment key text for the filaments.
std::string pair_input(const std::string& division, const std::string& freq)
{
    return "go and return pair\n.units mm\n.default sigma=5.8e4 w=0.5 h=0.5 " + division +
           "\nN1 x=0 y=0 z=0\nN2 x=20 y=0 z=0\nN3 x=20 y=1 z=0\nN4 x=0 y=1 z=0\n"
           "E1 N1 N2\nE2 N3 N4\n.equiv N2 N3\n.external N1 N4 pair\n" +
           freq + ".end\n";
}

TEST(Extraction, SkinEffectRaisesResistanceAndLowersInductanceWithFrequency)
{
    const double w = 0.5e-3, l = 20e-3, sigma = 5.8e7;
    const double r_dc = 2 * bar_resistance(l, sigma, w, w);
    // Uniform current (low frequency): the loop inductance of the two bars as wholes.
    const double l_dc = 2 * bar_self(w, w, l) - 2 * bar_mutual(Bar{w, w, 0, 0, 0, l}, Bar{w, w, 1e-3, 0, 0, l});
    ScratchDir dir;
    Extraction e = extract(dir, pair_input("nwinc=5 nhinc=5", freq_line(1e3, 1e9, 1)));
    const std::vector<Block>& b = e.result.blocks;
    ASSERT_EQ(b.size(), 7u);
    std::vector<double> r, ind;
    for (std::size_t k = 0; k < b.size(); k++) {
        EXPECT_NEAR(b[k].freq, 1e3 * std::pow(10.0, static_cast<double>(k)), 1e-5 * b[k].freq);
        ASSERT_EQ(b[k].rows * b[k].cols, 1);
        r.push_back(b[k].at(0, 0).real());
        ind.push_back(b[k].at(0, 0).imag() / (kTwoPi * b[k].freq));
    }
    for (std::size_t k = 0; k + 1 < r.size(); k++) {
        // Six printed digits: equal neighbours at the lowest frequencies are allowed, decreases are not.
        EXPECT_GE(r[k + 1], r[k]) << "R must not fall from " << b[k].freq << " to " << b[k + 1].freq;
        EXPECT_LE(ind[k + 1], ind[k] * (1 + 1e-5)) << "L must not rise from " << b[k].freq;
    }
    EXPECT_NEAR(r[0], r_dc, 1e-4 * r_dc) << "1 kHz is far below the skin-effect onset (skin depth 2 mm)";
    EXPECT_NEAR(ind[0], l_dc, 1e-4 * l_dc) << "current is uniform at 1 kHz";
    EXPECT_GT(r.back(), 2 * r_dc) << "at 1 GHz the current crowds into the outer filaments";
    EXPECT_LT(ind.back(), 0.95 * l_dc) << "internal inductance vanishes at high frequency";
    std::printf("[ measured ] 5x5 graded pair: R(1 kHz) = %g (DC %g), R(1 GHz) = %g ohm; L(1 kHz) = %g (ref %g), "
                "L(1 GHz) = %g H\n",
                r[0], r_dc, r.back(), ind[0], l_dc, ind.back());
}

TEST(Extraction, HighFrequencyResistanceConvergesWithFilamentRefinement)
{
    // At 100 kHz the skin depth (0.21 mm) is comparable to the bar size: refining the uniform filament grid
    // resolves the crowding better, so R rises towards a limit and the steps shrink.
    std::vector<double> r;
    for (int n : {1, 3, 5, 7}) {
        ScratchDir dir;
        const std::string div = "nwinc=" + std::to_string(n) + " nhinc=" + std::to_string(n) + " rw=1 rh=1";
        Extraction e = extract(dir, pair_input(div, freq_line(1e5, 1e5)));
        ASSERT_EQ(e.result.blocks.size(), 1u);
        r.push_back(e.result.blocks[0].at(0, 0).real());
    }
    const double r_dc = 2 * bar_resistance(20e-3, 5.8e7, 0.5e-3, 0.5e-3);
    EXPECT_NEAR(r[0], r_dc, print_rounding(r_dc)) << "one filament per bar cannot show the skin effect";
    for (std::size_t k = 1; k < r.size(); k++) EXPECT_GT(r[k], r[k - 1]);
    for (std::size_t k = 2; k < r.size(); k++)
        EXPECT_LT(r[k] - r[k - 1], 0.6 * (r[k - 1] - r[k - 2])) << "refinement step " << k;
    std::printf("[ measured ] R(100 kHz) for 1x1, 3x3, 5x5, 7x7: %g %g %g %g ohm\n", r[0], r[1], r[2], r[3]);
}

// ---------------------------------------------------------------------------------------------------------------
// 5. Admittance columns with -x.

TEST(Extraction, AdmittanceColumnsEqualColumnsOfInverseImpedance)
{
    // Three coupled bars, ports a, b and c; at 30 kHz omega L and R are of the same size, so Z is well
    // conditioned and its six printed digits give Z^-1 to about 1e-5.
    const std::string input =
        "three bars\n.units mm\n.default sigma=5.8e4 w=0.5 h=0.2\n"
        "N1 x=0 y=0 z=0\nN2 x=10 y=0 z=0\nN3 x=0 y=1 z=0\nN4 x=10 y=1 z=0\nN5 x=1 y=0 z=1\nN6 x=8 y=0 z=1\n"
        "E1 N1 N2\nE2 N3 N4 nwinc=2\nE3 N5 N6 w=0.3\n"
        ".external N1 N2 a\n.external N4 N3 b\n.external N5 N6 c\n" +
        freq_line(3e4, 3e5, 1) + ".end\n";
    ScratchDir full_dir, cols_dir;
    Extraction full = extract(full_dir, input);
    Extraction cols = extract(cols_dir, input, "-x c -x a");
    ASSERT_EQ(full.result.blocks.size(), 2u);
    ASSERT_EQ(cols.result.blocks.size(), 2u);

    const std::vector<std::string> rows = {"Row 3:  n5  to  n6, port name: c", "Row 2:  n4  to  n3, port name: b",
                                           "Row 1:  n1  to  n2, port name: a"};
    EXPECT_EQ(full.result.header, rows);
    std::vector<std::string> with_cols = rows;
    with_cols.push_back("Col 1: port name: c");
    with_cols.push_back("Col 2: port name: a");
    EXPECT_EQ(cols.result.header, with_cols);
    EXPECT_NE(cols.run.out.find("Number of columns:            2   (columns of matrix in Zc.mat)"),
              std::string::npos);

    const int port_of_column[2] = {2, 0};  // -x c -x a: column 0 is port c (row 3), column 1 port a (row 1)
    for (std::size_t k = 0; k < 2; k++) {
        const Block& z = full.result.blocks[k];
        const Block& y = cols.result.blocks[k];
        SCOPED_TRACE("frequency " + std::to_string(z.freq));
        EXPECT_EQ(z.kind, "Impedance");
        EXPECT_EQ(y.kind, "ADMITTANCE");
        EXPECT_EQ(y.freq, z.freq);
        ASSERT_EQ(z.rows, 3);
        ASSERT_EQ(z.cols, 3);
        ASSERT_EQ(y.rows, 3);
        ASSERT_EQ(y.cols, 2);
        std::vector<std::vector<cx>> zm(3, std::vector<cx>(3));
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) zm[i][j] = z.at(i, j);
        const auto yinv = inverse(zm);
        for (int c = 0; c < 2; c++) {
            double scale = 0;
            for (int i = 0; i < 3; i++) scale = std::max(scale, std::abs(yinv[i][port_of_column[c]]));
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(std::abs(y.at(i, c) - yinv[i][port_of_column[c]]), 0.0, 1e-4 * scale)
                    << "row " << i << " column " << c << ": " << y.at(i, c) << " vs "
                    << yinv[i][port_of_column[c]];
        }
    }
    // The header line of an admittance block names the full row count and the solved columns.
    EXPECT_NE(cols_dir.read("Zc.mat").find("ADMITTANCE matrix for frequency = 30000 3 x 2\n "), std::string::npos);
}

TEST(Extraction, AdmittanceColumnAtDcEqualsInverseOfHandResistanceMatrix)
{
    // The U loop of three bars with ports "loop" (across the open ends) and "mid" (across the closing bar E2).
    // At DC, with the other port open, Z = [[R1 + R2 + R3, R2], [R2, R2]] (both ports see E2 in the same sense),
    // so the "mid" column of Z^-1 is [-R2, R1 + R2 + R3] / (R2 (R1 + R3)). fmin = 0 takes the sparse path.
    const double sigma = 5.8e7, w = 0.5e-3, h = 0.2e-3;
    const double r1 = bar_resistance(20e-3, sigma, w, h), r2 = bar_resistance(2e-3, sigma, w, h), r3 = r1;
    const double det = r2 * (r1 + r3);
    const double expected[2] = {-r2 / det, (r1 + r2 + r3) / det};
    const std::string input = "U loop, two ports\n.units mm\n.default sigma=5.8e4 w=0.5 h=0.2\n"
                              "N1 x=0 y=0 z=0\nN2 x=20 y=0 z=0\nN3 x=20 y=2 z=0\nN4 x=0 y=2 z=0\n"
                              "E1 N1 N2 nwinc=2\nE2 N2 N3\nE3 N3 N4 nhinc=3\n"
                              ".external N1 N4 loop\n.external N2 N3 mid\n" +
                              freq_line(0, 0) + ".end\n";
    ScratchDir dir;
    Extraction e = extract(dir, input, "-x mid");
    EXPECT_EQ(e.result.header, (std::vector<std::string>{"Row 2:  n2  to  n3, port name: mid",
                                                         "Row 1:  n1  to  n4, port name: loop",
                                                         "Col 1: port name: mid"}));
    ASSERT_EQ(e.result.blocks.size(), 1u);
    const Block& y = e.result.blocks[0];
    EXPECT_EQ(y.kind, "ADMITTANCE");
    ASSERT_EQ(y.rows, 2);
    ASSERT_EQ(y.cols, 1);
    const MatRecord* yb = ycond_record(e, 0);
    ASSERT_NE(yb, nullptr);
    ASSERT_EQ(yb->rows, 2);
    ASSERT_EQ(yb->cols, 1);
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(y.at(i, 0).real(), expected[i], print_rounding(expected[i])) << "row " << i;
        EXPECT_EQ(y.at(i, 0).imag(), 0.0);
        EXPECT_NEAR(yb->at(i, 0).real(), expected[i], 1e-9 * std::fabs(expected[i])) << "row " << i;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// 6. The frequency sequence of the result file.

TEST(Extraction, ResultFileHoldsOneBlockPerSweepFrequency)
{
    struct Case {
        const char* why;
        double fmin, fmax, ndec;
        std::vector<double> expected;
    } cases[] = {
        {"one point per decade; the last point survives rounding", 1e3, 1e6, 1, {1e3, 1e4, 1e5, 1e6}},
        {"two points per decade", 1, 100, 2, {1, 3.16228, 10, 31.6228, 100}},
        {"fmin above 1.001 fmax: header only", 2e3, 1e3, 1, {}},
        {"fmin just inside 1.001 fmax runs once", 1.0005e3, 1e3, 1, {1000.5}},
        {"fmin = 0: a single DC block whatever fmax is", 0, 1e6, 1, {0}},
    };
    const std::string bar = "bar\n.units mm\nN1 x=0 y=0 z=0\nN2 x=10 y=0 z=0\nE1 N1 N2 w=1 h=1\n.external N1 N2\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        Extraction e = extract(dir, bar + freq_line(c.fmin, c.fmax, c.ndec) + ".end\n");
        EXPECT_EQ(e.result.header, std::vector<std::string>{"Row 1:  n1  to  n2"});
        ASSERT_EQ(e.result.blocks.size(), c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); k++)
            EXPECT_NEAR(e.result.blocks[k].freq, c.expected[k], 1e-6 * c.expected[k]) << "block " << k;
        // One "Frequency =" progress line per block, and the run always ends with its summary.
        std::size_t lines = 0;
        for (std::size_t at = e.run.out.find("Frequency = "); at != std::string::npos;
             at = e.run.out.find("Frequency = ", at + 1))
            lines++;
        EXPECT_EQ(lines, c.expected.size());
        EXPECT_NE(e.run.out.find("All impedance matrices dumped to file Zc.mat"), std::string::npos);
        EXPECT_NE(e.run.out.find("   Total:"), std::string::npos);
        const bool dc = c.fmin == 0;
        EXPECT_EQ(e.run.out.find("***First frequency is zero. Only the DC case will be run.***\n") !=
                      std::string::npos,
                  dc);
        EXPECT_EQ(e.run.out.find("Warning: First frequency is zero"), std::string::npos)
            << "-s ludecomp was given, so the DC run is already the sparse one";
        EXPECT_EQ(e.run.out.find("Factoring the sparse matrix...\n") != std::string::npos, dc);
        EXPECT_EQ(e.run.out.find("Performing LU Decomposition...\n") != std::string::npos,
                  !dc && !c.expected.empty());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// 7. Matlab files read back by scipy and compared with the text dumps and with each other.

// Checks run by /usr/bin/python3 in the run directory. Argument 1 is "dense" or "sparse"; "expect.txt" holds
// one line per filament (number, length, area, x0, y0, z0 of its first end point, in metres) and a last line
// "runs <frequencies> <ports>". Prints the first failure and exits 1; exits 3 without numpy/scipy.
const char* const kMatChecker = R"PY(import sys, glob
try:
    import numpy as np
    import scipy.io, scipy.sparse
except ImportError:
    sys.exit(3)

def fail(msg):
    print(msg)
    sys.exit(1)

def same(a, b, what, rtol, atol=0.0):
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        fail('%s: shapes %s and %s' % (what, a.shape, b.shape))
    bad = np.abs(a - b) > atol + rtol * np.abs(b)
    if bad.any():
        k = np.argwhere(bad)[0]
        fail('%s: entry %s is %r, expected %r' % (what, tuple(k), a[tuple(k)], b[tuple(k)]))

def text(name):
    # "%13.6lg " numbers, or "%13.6lg %+13.6lgj " complex pairs
    rows = []
    for line in open(name):
        t = line.split()
        if not t:
            continue
        if any(x.endswith('j') for x in t):
            rows.append([complex(float(t[k]), float(t[k + 1][:-1])) for k in range(0, len(t), 2)])
        else:
            rows.append([float(x) for x in t])
    return np.array(rows)

mode = sys.argv[1]
lines = [l.split() for l in open('expect.txt')]
nfreq, nports = int(lines[-1][1]), int(lines[-1][2])
fil = np.array([[float(x) for x in l] for l in lines[:-1]])
nf = len(fil)

# Every binary file loads (Zc.mat is the text result file).
loaded = {}
for name in sorted(glob.glob('*.mat')):
    if name == 'Zc.mat':
        continue
    try:
        loaded[name] = scipy.io.loadmat(name)
    except Exception as e:
        fail('%s does not load: %s' % (name, e))

def get(name, key):
    if name not in loaded:
        fail('%s was not written' % name)
    if key not in loaded[name]:
        fail('%s has no record %s (has %s)' % (name, key, [k for k in loaded[name] if not k.startswith('__')]))
    return loaded[name][key]

M = get('M.mat', 'M')
if M.shape[1] != 3:
    fail('M is %s, expected nnz x 3' % (M.shape,))
nm = int(M[:, 0].max())
Mfull = np.zeros((nm, nf))
for m, f, s in M:
    if s not in (1, -1):
        fail('M entry sign %r' % s)
    Mfull[int(m) - 1, int(f) - 1] += s
R = get('RL.mat', 'R')
same(R.shape, (1, nf), 'R shape', 0)
R = R[0]
same(get('RL.mat', 'areas')[:, 0], fil[:, 2], 'areas', 1e-12)
same(get('RL.mat', 'pos'), fil[:, 3:6], 'pos', 1e-12, 1e-15)

if mode == 'dense':
    same(M, text('M.dat'), 'M.mat against M.dat', 0)
    A = get('A.mat', 'A')
    same(A, text('A.dat'), 'A.mat against A.dat', 0)
    # Every filament meets each of its two end nodes once; the ground row is left out.
    for f in range(1, nf + 1):
        col = A[A[:, 1] == f]
        if not (len(col) == 1 or (len(col) == 2 and col[:, 2].sum() == 0)):
            fail('filament %d in A: %s' % (f, col))
    same(R, text('R.dat')[0], 'R against R.dat', 6e-6)
    L = get('RL.mat', 'L')
    same(L, text('L.dat'), 'L against L.dat', 6e-6, 1e-12 * np.abs(L).max())
    same(L, L.T, 'L symmetric', 0)
    Z = get('MZMt.mat', 'MZMt')
    if not np.iscomplexobj(Z):
        fail('MZMt is not complex')
    zt = text('MZMt.dat')
    tiny = 1e-12 * np.abs(Z).max()
    same(Z.real, zt.real, 'MZMt.mat against MZMt.dat (real)', 6e-6, tiny)
    same(Z.imag, zt.imag, 'MZMt.mat against MZMt.dat (imag)', 6e-6, tiny)
    # The first-frequency dump holds M R M^t + j M L M^t (omega not yet applied).
    ref = Mfull @ np.diag(R) @ Mfull.T + 1j * (Mfull @ L @ Mfull.T)
    same(Z, ref, 'MZMt against M (R + jL) M^t', 1e-10, tiny)
    b = {k: v for k, v in loaded.get('b.mat', {}).items() if not k.startswith('__')}
    names = sorted('b%d_%d' % (i, k) for i in range(nfreq) for k in range(nports))
    if sorted(b) != names:
        fail('b.mat records %s, expected %s' % (sorted(b), names))
    for name, v in b.items():
        same(v.shape, (1, nm), name + ' shape', 0)
        if np.any(v.imag != 0) or not set(np.unique(v.real)) <= {-1.0, 0.0, 1.0} or not v.any():
            fail('%s is not a port excitation: %s' % (name, v))
        same(v, b['b0_' + name.split('_')[1]], name + ' against the first frequency', 0)
    # The meshes picture: per mesh, both end points of each filament (in M's order), then a separator row
    # (0, 0, 0, -1) and a row of zeros; everything after the last mesh is zero.
    mesh = get('meshes.mat', 'meshes')
    same(mesh.shape, (5000, 4), 'meshes shape', 0)
    row = 0
    for m in range(1, nm + 1):
        for f in sorted(int(x) for x in M[M[:, 0] == m][:, 1]):
            same(mesh[row, :3], fil[f - 1, 3:6], 'meshes start of filament %d' % f, 1e-12, 1e-15)
            length = np.linalg.norm(mesh[row + 1, :3] - mesh[row, :3])
            same(length, fil[f - 1, 1], 'meshes length of filament %d' % f, 1e-12)
            same(mesh[row:row + 2, 3], [m, m], 'meshes number column', 0)
            row += 2
        same(mesh[row:row + 2], [[0, 0, 0, -1], [0, 0, 0, 0]], 'meshes separator after mesh %d' % m, 0)
        row += 2
    if np.any(mesh[row:] != 0):
        fail('meshes rows after the last mesh are not zero')
else:
    if 'L' in loaded['RL.mat']:
        fail('RL.mat holds L although L is not formed at fmin = 0')
    Z = get('MZMt.mat', 'MZMt')
    if not scipy.sparse.issparse(Z):
        fail('MZMt of the DC run is not a sparse record (%s)' % type(Z))
    same(Z.shape, (nm, nm), 'MZMt shape', 0)
    same(Z.toarray(), Mfull @ np.diag(R) @ Mfull.T, 'sparse MZMt against M R M^t', 1e-12, 1e-300)
print('ok', sorted(loaded))
)PY";

// A U loop of divided bars with a second port across the closing bar: every dump has something to show.
// E1 (along +x, width direction +y) has two width layers at y = +-w/4; E3 (along -x, width direction -y,
// height direction +z) two height layers at z = +-h/4.
struct DumpGeometry {
    std::string input(const std::string& freq) const
    {
        return "U loop with divided bars and two ports\n.units mm\n.default sigma=5.8e4 w=0.5 h=0.2\n"
               "N1 x=0 y=0 z=0\nN2 x=20 y=0 z=0\nN3 x=20 y=2 z=0\nN4 x=0 y=2 z=0\n"
               "E1 N1 N2 nwinc=2 rw=1\nE2 N2 N3\nE3 N3 N4 nhinc=2 rh=1\n"
               ".external N1 N4 loop\n.external N2 N3 mid\n" +
               freq + ".end\n";
    }
    // Filament table in filament-number order: number, length, area, start point (metres).
    // The 20 mm bars are longer than the deepest cube edge of the multipole hierarchy (3 levels over the 20 mm
    // box: 1.01 x 20 mm / 8 = 2.525 mm), so each is cut into trunc(20/2.525 + 1) = 8 pieces of 2.5 mm: E1 and E3
    // keep their filament numbers for their first piece, E1's seven further pieces follow (numbers 5-18), then
    // E3's (19-32).
    std::string expect(int nfreq) const
    {
        const double w = 0.5e-3, h = 0.2e-3, piece = 2.5e-3;
        struct Fil {
            double len, area, x, y, z;
        };
        std::vector<Fil> fils = {
            {piece, w * h / 2, 0, w / 4, 0},        {piece, w * h / 2, 0, -w / 4, 0},
            {2e-3, w * h, 20e-3, 0, 0},             {piece, w * h / 2, 20e-3, 2e-3, h / 4},
            {piece, w * h / 2, 20e-3, 2e-3, -h / 4},
        };
        for (int i = 1; i < 8; ++i) {
            fils.push_back({piece, w * h / 2, i * piece, w / 4, 0});
            fils.push_back({piece, w * h / 2, i * piece, -w / 4, 0});
        }
        for (int i = 1; i < 8; ++i) {
            fils.push_back({piece, w * h / 2, 20e-3 - i * piece, 2e-3, h / 4});
            fils.push_back({piece, w * h / 2, 20e-3 - i * piece, 2e-3, -h / 4});
        }
        std::string s;
        char buf[256];
        int k = 1;
        for (const Fil& f : fils) {
            std::snprintf(buf, sizeof buf, "%d %.17g %.17g %.17g %.17g %.17g\n", k++, f.len, f.area, f.x, f.y, f.z);
            s += buf;
        }
        return s + "runs " + std::to_string(nfreq) + " 2\n";
    }
};

// Runs the checker; returns false (with the reason) when scipy is not available.
bool run_mat_checker(const ScratchDir& dir, const std::string& mode, std::string& skip_reason)
{
    if (access("/usr/bin/python3", X_OK) != 0) {
        skip_reason = "/usr/bin/python3 is not installed";
        return false;
    }
    dir.write("check_mats.py", kMatChecker);
    const int status = korvane_test::run_shell(dir, "/usr/bin/python3 check_mats.py " + mode + " > .py_out 2>&1");
    if (status == 3) {
        skip_reason = "numpy/scipy are not installed for /usr/bin/python3";
        return false;
    }
    EXPECT_EQ(status, 0) << dir.read(".py_out");
    return true;
}

TEST(Extraction, MatlabDumpsLoadInScipyAndMatchTextDumps)
{
    const DumpGeometry geo;
    ScratchDir dir;
    dir.write("expect.txt", geo.expect(2));
    const KorvaneRun r = run_korvane(dir, geo.input(freq_line(1e4, 1e5)), "-s ludecomp -d on -d a -d meshes -k both");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("saving some files disk...\n"), std::string::npos);
    EXPECT_NE(r.out.find("Saving MZMt...\n"), std::string::npos);
    for (const char* f : {"M.mat", "M.dat", "A.mat", "A.dat", "RL.mat", "R.dat", "L.dat", "MZMt.mat", "MZMt.dat",
                          "b.mat", "meshes.mat"})
        EXPECT_TRUE(dir.exists(f)) << f;
    std::string skip;
    if (!run_mat_checker(dir, "dense", skip)) GTEST_SKIP() << skip;
}

TEST(Extraction, SparseMzmtOfDcRunLoadsInScipyAndEqualsMRMt)
{
    const DumpGeometry geo;
    ScratchDir dir;
    dir.write("expect.txt", geo.expect(1));
    const KorvaneRun r = run_korvane(dir, geo.input(freq_line(0, 1e5)), "-s ludecomp -d mzmt -d rl -d m");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("L matrix not dumped since L = 0 since fmin = 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("saving sparse MZMt to MZMt.mat...\n"), std::string::npos);
    EXPECT_EQ(r.err.find("saving sparse matrix failed"), std::string::npos);
    std::string skip;
    if (!run_mat_checker(dir, "sparse", skip)) GTEST_SKIP() << skip;
}

// ---------------------------------------------------------------------------------------------------------------
// 8. Exit paths of incomplete inputs.

TEST(Extraction, IncompleteInputsEndWithTheirMessageAndStatusOne)
{
    const std::string bar = "bar\nN1 x=0 y=0 z=0\nN2 x=0.01 y=0 z=0\nE1 N1 N2 w=1e-3 h=1e-3\n";
    {
        SCOPED_TRACE("no .external: the port-sized arrays are empty");
        ScratchDir dir;
        const KorvaneRun r = run_korvane(dir, bar + freq_line(1e3, 1e6) + ".end\n", "-s ludecomp");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(std::regex_search(r.err, std::regex("zero element request in file `[A-Za-z_]+' at line [0-9]+\n"
                                                        "PellAlloc: Couldn't get space. Needed 0\n")))
            << r.err;
        EXPECT_EQ(r.out.find("Frequency = "), std::string::npos) << "nothing is solved";
    }
    {
        SCOPED_TRACE("no .freq: stops after R and L are filled");
        ScratchDir dir;
        const KorvaneRun r = run_korvane(dir, bar + ".external N1 N2\n.end\n", "-s ludecomp");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::size_t filled = r.out.find("filling R and L...\n");
        const std::size_t stop = r.out.find("no frequency range data read!\n");
        ASSERT_NE(filled, std::string::npos) << r.out;
        ASSERT_NE(stop, std::string::npos) << r.out;
        EXPECT_LT(filled, stop);
        EXPECT_EQ(r.out.find("Frequency = "), std::string::npos);
        EXPECT_EQ(r.out.substr(stop), "no frequency range data read!\n") << "it is the last line of the run";
    }
}

}  // namespace
