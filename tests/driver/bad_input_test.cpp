// Whole-program runs of korvane on bad, extreme or degenerate input. Each must end with its message and a nonzero
// exit status before any heavy work (no result file written, a "Zc.mat" already in the directory left as it
// was), or, where the input is legal, with a finite result. A run that is killed, hangs (the test's time), or
// exits 0 with NaN in its result is the fault these cases pin down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "driver.h"
#include "geometry.h"
#include "run_korvane.h"

namespace {

using korvane_test::KorvaneRun;
using korvane_test::parse_result_file;
using korvane_test::ResultFile;
using korvane_test::run_korvane;
using korvane_test::ScratchDir;

// Two bars in an L (1 m each, 0.1 m x 0.1 m) between n1 and n3; `extra` comes after them.
std::string l_deck(const std::string& bars, const std::string& extra, const std::string& freq = ".freq fmin=1e3 fmax=1e3")
{
    return "two bars\nn1 x=0 y=0 z=0\nn2 x=1 y=0 z=0\nn3 x=1 y=1 z=0\n" + bars + extra + freq + "\n.end\n";
}
const std::string two_bars = "e1 n1 n2 w=0.1 h=0.1\ne2 n2 n3 w=0.1 h=0.1\n";
const std::string port13 = ".external n1 n3 p1\n";

// An 4 mm x 4 mm plane of 8 x 8 cells with reference points na and nb in opposite corners.
std::string plane_deck(const std::string& pieces, const std::string& extra = ".external na nb\n")
{
    return "plane\n.units mm\ng1 x1=4 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=4 z3=0 thick=0.1 seg1=8 seg2=8\n" + pieces +
           "+ na (0.5,0.5,0) nb (3.5,3.5,0)\n" + extra + ".freq fmin=1e3 fmax=1e3\n.end\n";
}

// A chain of `n` bars along x with `per_bar` extra keys, a port across the whole chain.
std::string chain_deck(int n, const std::string& per_bar, const std::string& freq)
{
    std::string s = "chain\nn0 x=0 y=0 z=0\n";
    for (int i = 1; i <= n; ++i)
        s += "n" + std::to_string(i) + " x=" + std::to_string(i) + " y=0 z=0\n";
    for (int i = 1; i <= n; ++i)
        s += "e" + std::to_string(i) + " n" + std::to_string(i - 1) + " n" + std::to_string(i) + " w=0.1 h=0.1 " +
             per_bar + "\n";
    return s + ".external n0 n" + std::to_string(n) + "\n" + freq + "\n.end\n";
}

struct BadCase {
    const char* why;
    std::string input;
    const char* args;
    const char* message;  // expected on standard output or standard error
};

const std::string user_result = "the user's own Zc.mat\n";

const BadCase bad_cases[] = {
    // Frequency lists.
    {"ndec so large the log step never advances the sweep", l_deck(two_bars, port13, ".freq fmin=1e3 fmax=1e3 ndec=1e300"),
     "-s ludecomp", "Error: .freq asks for 4.34e+296 frequencies, more than 1000000"},
    {"1.8 million points: longer than any sweep", l_deck(two_bars, port13, ".freq fmin=1 fmax=1e9 ndec=2e5"),
     "-s ludecomp", "Error: .freq asks for 1.8e+06 frequencies"},
    // Sizes: refused with what is needed before anything large is allocated.
    {"1e10 filaments in one bar (bad_alloc before)",
     l_deck("e1 n1 n2 w=0.1 h=0.1 nwinc=100000 nhinc=100000\ne2 n2 n3 w=0.1 h=0.1\n", port13), "-s ludecomp",
     "Error: nhinc x nwinc = 10000000000 filaments is more than 1000000 for seg: e1"},
    {"plane of 20000 x 20000 cells: its grid alone is hundreds of GB",
     "big plane\ng1 x1=1 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=1 z3=0 thick=0.01 seg1=20000 seg2=20000\n.end\n",
     "-s ludecomp", "Error: plane g1 (seg1 = 20000, seg2 = 20000) needs"},
    {"1e5 bars of 2 filaments with dense LU: 320 GB of L", chain_deck(100000, "nwinc=2", ".freq fmin=1e3 fmax=1e3"),
     "-s ludecomp", "Use -s iterative -m multi"},
    {"the same chain at DC without -s ludecomp: the sparse path is named", chain_deck(100000, "nwinc=2", ".freq fmin=0 fmax=0"),
     "-s iterative -m direct -p off", "At zero frequency -s ludecomp solves a sparse system"},
    // Ports.
    {"two ports on the same node pair short each other",
     l_deck(two_bars, ".external n1 n3 p1\n.external n3 n1 p2\n"), "-s ludecomp",
     "Error: ports p1 and p2 are both between n1 and n3"},
    {"a port to a node no conductor reaches",
     l_deck(two_bars, "n4 x=5 y=5 z=5\n.external n1 n3 p1\n.external n1 n4 p2\n"), "-s ludecomp",
     "Error: port p2 between n1 and n4 is open: no conductor connects its nodes"},
    {"a port across a plane cut in two by a hole", plane_deck("+ hole rect (0,1.9,0,4,2.1,0)\n"), "-s ludecomp",
     "Error: port (unnamed) between na and nb is open"},
    {"a circle hole far larger than its plane (hung) removes the whole plane",
     plane_deck("+ hole circle (2,2,0,1e6)\n"), "-s ludecomp", "Error: port (unnamed) between na and nb is open"},
    {"-x p1 twice ('Huh? columns calculated' after the whole run)",
     l_deck(two_bars, ".external n1 n3 p1\n.external n1 n2 p2\n"), "-s ludecomp -x p1 -x p1",
     "Error: port p1 is given twice with -x"},
    {"three ports in a triangle: each fixes the others' voltages (NaN impedances before)",
     l_deck(two_bars, ".external n1 n2 a\n.external n2 n3 b\n.external n1 n3 c\n"), "-s ludecomp",
     "Error: port c between n1 and n3 closes a loop of ports"},
    {"port nodes joined by a later .equiv", l_deck(two_bars, ".external n1 n3 p1\n.equiv n1 n3\n"), "-s ludecomp",
     "Error: port p1 between n1 and n3 is shorted"},
    // Materials and shapes.
    {"sigma = 0 on a normal conductor", l_deck("e1 n1 n2 w=0.1 h=0.1 sigma=0\ne2 n2 n3 w=0.1 h=0.1\n", port13),
     "-s ludecomp", "Error: sigma = 0 for seg e1, which is not a superconductor (lambda = 0)"},
    {"negative sigma", l_deck("e1 n1 n2 w=0.1 h=0.1 sigma=-1\ne2 n2 n3 w=0.1 h=0.1\n", port13), "-s ludecomp",
     "Error: sigma, rho and lambda must not be negative for seg: e1"},
    {"negative rho", l_deck("e1 n1 n2 w=0.1 h=0.1\ne2 n2 n3 w=0.1 h=0.1 rho=-1e-8\n", port13), "-s ludecomp",
     "Error: sigma, rho and lambda must not be negative for seg: e2"},
    {"negative lambda", l_deck("e1 n1 n2 w=0.1 h=0.1 lambda=-1e-7\ne2 n2 n3 w=0.1 h=0.1\n", port13), "-s ludecomp",
     "Error: sigma, rho and lambda must not be negative for seg: e1"},
    {"negative plane sigma", plane_deck("+ sigma=-5\n"), "-s ludecomp",
     "Error: sigma, rho and lambda must not be negative for plane g1"},
    {"width direction along the bar", l_deck("e1 n1 n2 w=0.1 h=0.1 wx=2 wy=0 wz=0\ne2 n2 n3 w=0.1 h=0.1\n", port13),
     "-s ludecomp", "Error: width direction of seg e1 is along the segment"},
    {"width direction 1e-6 rad off the bar",
     l_deck("e1 n1 n2 w=0.1 h=0.1 wx=1 wy=1e-6 wz=0\ne2 n2 n3 w=0.1 h=0.1\n", port13), "-s ludecomp",
     "Error: width direction of seg e1 is along the segment"},
    {"rw huge: r^(n/2) overflows", l_deck("e1 n1 n2 w=0.1 h=0.1 nwinc=5 rw=1e300\ne2 n2 n3 w=0.1 h=0.1\n", port13),
     "-s ludecomp", "Error: ratio of adjacent fils too large for the number of filaments of seg: e1"},
    {"rh = 2 over 100 filaments: the middle ones 1e15 times thinner",
     l_deck("e1 n1 n2 w=0.1 h=0.1 nhinc=100 rh=2\ne2 n2 n3 w=0.1 h=0.1\n", port13), "-s ludecomp",
     "Error: ratio of adjacent fils too large for the number of filaments of seg: e1"},
    {"a 1e-30 m wide bar", l_deck("e1 n1 n2 w=1e-30 h=0.1\ne2 n2 n3 w=0.1 h=0.1\n", port13), "-s ludecomp",
     "Error: width and height of seg e1 must be between 1e-12 m and 1e+09 m"},
    {"a node at 1e300 m", l_deck(two_bars, "n4 x=1e300 y=0 z=0\n" + port13), "-s ludecomp",
     "Error: node n4 lies farther than 1e+09 m from the origin"},
    {"a parallelogram plane (reference points were reported off-plane)",
     "p\ng1 x1=4 y1=0 z1=0 x2=0 y2=0 z2=0 x3=1 y3=4 z3=0 thick=0.1 seg1=8 seg2=8\n.end\n", "-s ludecomp",
     "Error: corners of plane g1 are not a rectangle (angle at corner 2 is 104.036 degrees)"},
    {"a circle hole of negative radius ('k_up or k_down of the wrong sign')",
     plane_deck("+ hole circle (2,2,0,-1)\n"), "-s ludecomp", "The radius of a circular hole must not be negative."},
    {"a unit word that is none", l_deck(two_bars, ".units furlongs\n" + port13), "-s ludecomp",
     "unrecognizable unit name furlongs"},
    // Superconductors at zero frequency ('Error on factor: 1').
    {"a loop of superconductors at DC",
     l_deck("e1 n1 n2 w=0.1 h=0.1 sigma=0 lambda=1e-7\ne2 n2 n3 w=0.1 h=0.1 lambda=1e-7\n", port13,
            ".freq fmin=0 fmax=0"),
     "-s ludecomp", "Error: at zero frequency the superconductor e2 (lambda > 0) closes a loop without resistance"},
    {"the same with a reduced model", l_deck("e1 n1 n2 w=0.1 h=0.1 sigma=0 lambda=1e-7\ne2 n2 n3 w=0.1 h=0.1 lambda=1e-7\n",
                                              port13, ".freq fmin=0 fmax=0"),
     "-s ludecomp -r 2", "closes a loop without resistance"},
    {"a superconducting bar of two filaments at DC (a lossless filament loop)",
     l_deck("e1 n1 n2 w=0.1 h=0.1 lambda=1e-7 nwinc=2\ne2 n2 n3 w=0.1 h=0.1\n", port13, ".freq fmin=0 fmax=0"),
     "-s ludecomp", "the superconductor e1 (lambda > 0) closes a loop without resistance"},
    // Model files that cannot be written ('No open fROM' and exit 0).
    {"-r 2 -M with a model file that cannot be opened", l_deck(two_bars, port13), "-s ludecomp -r 2 -M -S /no/such/dir",
     "No open fROM"},
};

class BadInput : public testing::TestWithParam<BadCase> {};

TEST_P(BadInput, EndsWithItsMessageAndLeavesTheUsersFiles)
{
    const BadCase& c = GetParam();
    ScratchDir dir;
    dir.write("Zc.mat", user_result);
    KorvaneRun r = run_korvane(dir, c.input, c.args);
    EXPECT_EQ(r.status, 1) << c.why << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.why << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
    EXPECT_EQ(dir.read("Zc.mat"), user_result) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Korvane, BadInput, testing::ValuesIn(bad_cases));

// Legal but extreme input: the run succeeds and every number of the result is finite, checked against the DC
// resistance R = l / (sigma w h) where the case allows it (DC impedance of a bar, Ohm's law) (sigma 5.8e7 S/m, 1 m bars of 0.1 m x 0.1 m:
// 1 / 5.8e5 ohm each).
struct LegalCase {
    const char* why;
    std::string input;
    const char* args;
    double dc_resistance;  // expected real part of Z at the first frequency (0: not checked)
};

constexpr double bar_r = 1.0 / (5.8e7 * 0.01);

const LegalCase legal_cases[] = {
    {"-c 2147483647: histories sized by the iterations GMRES can do (48 GB before)",
     l_deck(two_bars, port13, ".freq fmin=0 fmax=0"), "-s iterative -m direct -p off -c 2147483647", 2 * bar_r},
    {"-c 2147483647 with LU", l_deck(two_bars, port13, ".freq fmin=0 fmax=0"), "-s ludecomp -c 2147483647", 2 * bar_r},
    {"a superconductor in series with a normal bar at DC: only the normal bar's resistance",
     l_deck("e1 n1 n2 w=0.1 h=0.1 sigma=0 lambda=1e-7\ne2 n2 n3 w=0.1 h=0.1\n", port13, ".freq fmin=0 fmax=0"),
     "-s ludecomp", bar_r},
    {"a circle hole reaching beyond the plane's edge from its corner: the rest of the plane carries the port",
     plane_deck("+ hole circle (4,0,0,1.5)\n"), "-s ludecomp", 0},
    {"a width direction 0.1 rad off the bar", l_deck("e1 n1 n2 w=0.1 h=0.1 wx=1 wy=0.1 wz=0\ne2 n2 n3 w=0.1 h=0.1\n", port13),
     "-s ludecomp", 0},
};

class LegalExtreme : public testing::TestWithParam<LegalCase> {};

TEST_P(LegalExtreme, GivesAFiniteResult)
{
    const LegalCase& c = GetParam();
    ScratchDir dir;
    KorvaneRun r = run_korvane(dir, c.input, c.args);
    ASSERT_EQ(r.status, 0) << c.why << "\n" << r.out << r.err;
    ResultFile res = parse_result_file(dir.read("Zc.mat"));
    ASSERT_FALSE(res.blocks.empty()) << c.why;
    for (const auto& b : res.blocks)
        for (const auto& v : b.v)
            EXPECT_TRUE(std::isfinite(v.real()) && std::isfinite(v.imag())) << c.why;
    if (c.dc_resistance > 0) {
        EXPECT_NEAR(res.blocks[0].at(0, 0).real(), c.dc_resistance, 1e-5 * c.dc_resistance)  // 6 digits printed
            << c.why;
    }
}

INSTANTIATE_TEST_SUITE_P(Korvane, LegalExtreme, testing::ValuesIn(legal_cases));

}  // namespace

namespace {

// Rank of a small dense integer matrix by Gaussian elimination in doubles (entries 0, +1, -1).
int matrix_rank(std::vector<std::vector<double>> a)
{
    int rank = 0;
    const std::size_t cols = a.empty() ? 0 : a[0].size();
    for (std::size_t c = 0; c < cols && rank < static_cast<int>(a.size()); ++c) {
        std::size_t pivot = rank;
        for (std::size_t r = rank; r < a.size(); ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        if (std::fabs(a[pivot][c]) < 1e-9)
            continue;
        std::swap(a[pivot], a[rank]);
        for (std::size_t r = 0; r < a.size(); ++r) {
            if (r == static_cast<std::size_t>(rank) || a[r][c] == 0)
                continue;
            const double f = a[r][c] / a[rank][c];
            for (std::size_t k = c; k < cols; ++k)
                a[r][k] -= f * a[rank][k];
        }
        ++rank;
    }
    return rank;
}

// The -d a dump of a plane with holes: 'Internal error when forming A' (and a second ground inside the plane,
// which dropped an independent row), or 'huh? index == 0 in pick_ground_node' when the hole's loop starts at the
// plane tree's ground. A 9 x 9 node plane with a point hole has 80 nodes that carry segments, all one connected
// part: the reduced incidence matrix has 80 - 1 = 79 independent rows, and every filament appears once with +1
// and once with -1 except at the one ground node, whose row is left out.
struct HoleCase {
    const char* why;
    const char* hole;
};

const HoleCase hole_cases[] = {
    {"hole in the middle: a second ground dropped a row", "+ hole point (2,2,0)\n"},
    {"hole next to the port's node: both trees picked the same ground ('huh? index == 0')", "+ hole point (1,1,0)\n"},
};

class IncidenceDump : public testing::TestWithParam<HoleCase> {};

TEST_P(IncidenceDump, PlaneWithAHoleGivesAFullRankReducedIncidenceMatrix)
{
    const HoleCase& c = GetParam();
    ScratchDir dir;
    KorvaneRun r = run_korvane(dir, plane_deck(c.hole), "-s ludecomp -d a -k text");
    ASSERT_EQ(r.status, 0) << c.why << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("Internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("huh?"), std::string::npos) << r.err;
    std::istringstream in(dir.read("A.dat"));
    int row, col, sign, max_row = 0, max_col = 0;
    std::vector<std::tuple<int, int, int>> entries;
    while (in >> row >> col >> sign) {
        entries.emplace_back(row, col, sign);
        max_row = std::max(max_row, row);
        max_col = std::max(max_col, col);
    }
    ASSERT_EQ(max_row, 79);
    std::vector<std::vector<double>> a(static_cast<std::size_t>(max_row), std::vector<double>(max_col, 0.0));
    for (auto [i, j, s] : entries)
        a[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] += s;
    int grounded_ends = 0;
    for (int j = 0; j < max_col; ++j) {
        int plus = 0, minus = 0;
        for (int i = 0; i < max_row; ++i) {
            plus += a[i][j] == 1;
            minus += a[i][j] == -1;
        }
        EXPECT_LE(plus, 1) << "filament " << j + 1;
        EXPECT_LE(minus, 1) << "filament " << j + 1;
        EXPECT_GE(plus + minus, 1) << "filament " << j + 1;
        grounded_ends += 2 - plus - minus;
    }
    EXPECT_GT(grounded_ends, 0);
    EXPECT_EQ(matrix_rank(a), 79);
}

INSTANTIATE_TEST_SUITE_P(Korvane, IncidenceDump, testing::ValuesIn(hole_cases));

TEST(IncidenceDumpExample, BundledPlaneWithHolesRunsWithoutInternalError)
{
    ScratchDir dir;
    std::ifstream in(std::string(SOURCE_DIR) + "/examples/plane_holes.inp");
    std::ostringstream deck;
    deck << in.rdbuf();
    KorvaneRun r = run_korvane(dir, deck.str(), "-s ludecomp -d a -k text");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("huh?"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The last guard before a result block is written: a non-finite entry (row 1, column 0 here) ends the run with
// status 1 instead of being printed.
TEST(ResultGuardDeath, NonFiniteBlockIsNotWritten)
{
    Problem p;
    p.num_extern = 2;
    p.num_cols = 1;
    p.Y = Dense<cx>{{cx(1.0, 0.0)}, {cx(0.0, std::nan(""))}};
    EXPECT_EXIT(require_finite_block(p, 1e3), testing::ExitedWithCode(1),
                "Error: the port matrix at frequency 1000 is not finite \\(row 1, column 0\\)");
    p.Y[1][0] = cx(0.0, 1.0);
    require_finite_block(p, 1e3);  // returns
}

}  // namespace
