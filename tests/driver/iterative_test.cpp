// The iterative solution: GMRES with the direct or the multipole product and every preconditioner setting gives
// the LU answer; the preconditioners' messages and fallbacks.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "run_korvane.h"

namespace {

using namespace korvane_test;

// Two go-and-return loops side by side (two ports), graded filaments, over three decades.
const char* const two_loops =
    "two coupled loops\n"
    ".units mm\n"
    ".default sigma=5.8e4 w=0.4 h=0.1 nwinc=3 nhinc=2\n"
    "na1 x=0 y=0 z=0\nna2 x=10 y=0 z=0\nna3 x=10 y=1 z=0\nna4 x=0 y=1 z=0\n"
    "ea1 na1 na2\nea2 na2 na3\nea3 na3 na4\n"
    "nb1 x=0 y=2 z=0\nnb2 x=10 y=2 z=0\nnb3 x=10 y=3 z=0\nnb4 x=0 y=3 z=0\n"
    "eb1 nb1 nb2\neb2 nb2 nb3\neb3 nb3 nb4\n"
    ".external na1 na4 a\n.external nb1 nb4 b\n"
    ".freq fmin=1e4 fmax=1e8 ndec=0.5\n"
    ".end\n";

// The multipole product with an expansion order high enough that every cube of the three levels is exact: the
// product then holds only exact partial inductances and GMRES must reach the LU answer itself.
const char* const kMulti = "multi -l 3 -o 8";

struct IterativeCase {
    const char* product;
    const char* precond;
};

std::ostream& operator<<(std::ostream& os, const IterativeCase& c) { return os << c.product << " -p " << c.precond; }

class IterativeVsLu : public testing::TestWithParam<IterativeCase> {};

// The LU impedances of `two_loops`, computed once.
const ResultFile& lu_reference()
{
    static const ResultFile ref = [] {
        ScratchDir dir;
        KorvaneRun lu = run_korvane(dir, two_loops, "-s ludecomp");
        EXPECT_EQ(lu.status, 0) << lu.out << lu.err;
        return parse_result_file(dir.read("Zc.mat"));
    }();
    return ref;
}

// Every preconditioner setting with either product gives the LU answer.
TEST_P(IterativeVsLu, GmresMatchesLu)
{
    const IterativeCase c = GetParam();
    ScratchDir it_dir;
    KorvaneRun it = run_korvane(it_dir, two_loops,
                                std::string("-s iterative -m ") + c.product + " -t 1e-9 -b 1e-9 -p " + c.precond);
    ASSERT_EQ(it.status, 0) << it.out << it.err;
    EXPECT_NE(it.out.find("Calling gmres...\n"), std::string::npos);
    EXPECT_EQ(it.out.find("Warning: Convergence not reached"), std::string::npos);
    const ResultFile& a = lu_reference();
    ResultFile b = parse_result_file(it_dir.read("Zc.mat"));
    ASSERT_EQ(a.blocks.size(), 3u);
    ASSERT_EQ(b.blocks.size(), a.blocks.size());
    for (std::size_t k = 0; k < a.blocks.size(); ++k) {
        ASSERT_EQ(b.blocks[k].rows, 2);
        ASSERT_EQ(b.blocks[k].cols, 2);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                cx za = a.blocks[k].at(i, j), zb = b.blocks[k].at(i, j);
                // Both are printed to six digits; the GMRES tolerance is far below that.
                EXPECT_NEAR(std::abs(za - zb), 0.0, 2e-6 * std::abs(a.blocks[k].at(i, i)))
                    << "f=" << a.blocks[k].freq << " (" << i << "," << j << ")";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Iterative, IterativeVsLu,
    testing::Values(IterativeCase{"direct", "off"}, IterativeCase{"direct", "on"}, IterativeCase{"direct", "sparse"},
                    IterativeCase{"direct", "cube"}, IterativeCase{"direct", "loc"}, IterativeCase{"direct", "posdef"},
                    IterativeCase{"direct", "diag"}, IterativeCase{"direct", "seg"}, IterativeCase{"direct", "shells"},
                    IterativeCase{kMulti, "off"}, IterativeCase{kMulti, "on"}, IterativeCase{kMulti, "sparse"},
                    IterativeCase{kMulti, "cube"}, IterativeCase{kMulti, "loc"}, IterativeCase{kMulti, "posdef"},
                    IterativeCase{kMulti, "diag"}, IterativeCase{kMulti, "seg"}, IterativeCase{kMulti, "shells"}));

// With expansions (the default order 2) the product approximates L; every preconditioner must still give the
// unpreconditioned answer of the same product, to the GMRES tolerance.
class MultipolePreconditioners : public testing::TestWithParam<const char*> {};

TEST_P(MultipolePreconditioners, GiveTheUnpreconditionedAnswer)
{
    static const ResultFile plain = [] {
        ScratchDir dir;
        KorvaneRun r = run_korvane(dir, two_loops, "-p off -t 1e-10 -b 1e-10");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return parse_result_file(dir.read("Zc.mat"));
    }();
    ScratchDir dir;
    KorvaneRun r = run_korvane(dir, two_loops, std::string("-t 1e-10 -b 1e-10 -p ") + GetParam());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Warning: Convergence not reached"), std::string::npos);
    ResultFile got = parse_result_file(dir.read("Zc.mat"));
    ASSERT_EQ(got.blocks.size(), plain.blocks.size());
    ASSERT_EQ(got.blocks.size(), 3u);
    for (std::size_t k = 0; k < got.blocks.size(); ++k)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_NEAR(std::abs(got.blocks[k].at(i, j) - plain.blocks[k].at(i, j)), 0.0,
                            2e-6 * std::abs(plain.blocks[k].at(i, i)))
                    << "f=" << plain.blocks[k].freq << " (" << i << "," << j << ")";
}

INSTANTIATE_TEST_SUITE_P(Iterative, MultipolePreconditioners,
                         testing::Values("on", "cube", "loc", "posdef", "diag", "seg", "shells"));

TEST(Iterative, SparsePreconditionerIsFormedEveryFrequencyAndFactoredOnce)
{
    ScratchDir dir;
    KorvaneRun r = run_korvane(dir, two_loops, "-s iterative -m direct -p seg");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto count = [&r](const std::string& what) {
        int n = 0;
        for (std::size_t at = r.out.find(what); at != std::string::npos; at = r.out.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Forming sparse matrix preconditioner.\n"), 3);
    EXPECT_EQ(count("Reorder and factor time "), 1);  // reported for the first frequency only
}

TEST(Iterative, PreconditionerMessagesAndFallbacks)
{
    struct Case {
        const char* args;
        const char* out;  // expected on standard output
        const char* err;  // expected on standard error ("" for none)
        const char* why;
    } cases[] = {
        {"", "Forming sparse matrix preconditioner.\n", "", "the defaults -s iterative -m multi -p on"},
        {"-m direct -p posdef", "Forming local inversion preconditioner.\n",
         "Warning: -pposdef not supported with direct matrix\n vector products.  POSDEF option ignored.\n",
         "posdef needs the hierarchy blocks and falls back to loc"},
        {"-p loc -l 3 -o 8", "Block A runtime=", "", "the multipole local inversion reports its build"},
        {"-p shells -l 3 -o 8", "Block A runtime=", "", "shells reports both blocks"},
        {"-p off -l 3 -o 8", "Calling gmres...\n", "", "no preconditioner: nothing formed"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        KorvaneRun r = run_korvane(dir, two_loops, c.args);
        ASSERT_EQ(r.status, 0) << c.why << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.why << "\n" << r.out;
        if (*c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.why << "\n" << r.err;
        }
        if (std::string(c.args).rfind("-p off", 0) == 0) {
            EXPECT_EQ(r.out.find("Forming"), std::string::npos) << c.why;
        }
    }
}

TEST(Iterative, PreDumpOfTheOneCubeLocalInversionIsTheInverseOfZm)
{
    // -l 0: one cube holds every filament, so loc with the direct product gives P = Z_m^-1. The Pre file holds the
    // last frequency's P; MZMt.mat holds R + jL of the first frequency (the factor omega not yet applied).
    ScratchDir dir;
    KorvaneRun r = run_korvane(dir, two_loops, "-s iterative -m direct -p loc -l 0 -d pre -d mzmt");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Dumping Preconditioner...\nDone\n"), std::string::npos);
    std::vector<MatRecord> pre = read_mat4(dir.read("Pre.mat"));
    std::vector<MatRecord> zm = read_mat4(dir.read("MZMt.mat"));
    ASSERT_EQ(pre.size(), 1u);
    ASSERT_EQ(zm.size(), 1u);
    EXPECT_EQ(pre[0].name, "Pre");
    ASSERT_TRUE(pre[0].imag);
    const int n = zm[0].rows;
    ASSERT_EQ(pre[0].rows, n);
    ASSERT_EQ(pre[0].cols, n);
    const double omega = 6.283185307179586 * 1e8;  // the last of 1e4, 1e6, 1e8
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            cx s = 0;
            for (int k = 0; k < n; ++k) {
                const cx z = zm[0].at(k, j);
                s += pre[0].at(i, k) * cx(z.real(), omega * z.imag());
            }
            EXPECT_NEAR(std::abs(s - cx(i == j ? 1 : 0, 0)), 0.0, 1e-8) << i << "," << j;
        }
}

TEST(Iterative, LsDumpListsEveryCouplingOfTheOneCube)
{
    ScratchDir dir;
    KorvaneRun r = run_korvane(dir, two_loops, "-s iterative -m direct -p cube -l 0 -d ls");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream in(dir.read("Ls.mat"));
    std::map<std::pair<int, int>, double> l;
    int f = 0, g = 0, fils = 0;
    double v = 0;
    while (in >> f >> g >> v) {
        l[{f, g}] = v;
        fils = std::max(fils, f);
    }
    ASSERT_GT(fils, 0);
    for (const auto& [fg, value] : l) {
        const auto mirror = l.find(std::make_pair(fg.second, fg.first));
        ASSERT_NE(mirror, l.end()) << "partial inductances are symmetric";
        EXPECT_EQ(value, mirror->second);
        if (fg.first == fg.second) {
            EXPECT_GT(value, 0.0);
        }
    }
    // Parallel filaments couple, so every pair of the one cube is listed except perpendicular ones.
    EXPECT_GE(static_cast<int>(l.size()), fils * fils / 2);
}

TEST(Iterative, AllSuperconductorStructureUsesTheLosslessMode)
{
    std::string deck = two_loops;
    deck.replace(deck.find("sigma=5.8e4"), 11, "sigma=0 lambda=5e-5");  // lengths in mm: 50 nm
    ScratchDir lu_dir, it_dir;
    KorvaneRun lu = run_korvane(lu_dir, deck, "-s ludecomp");
    KorvaneRun it = run_korvane(it_dir, deck, "-s iterative -m direct -p on -t 1e-9 -b 1e-9");
    ASSERT_EQ(lu.status, 0) << lu.out << lu.err;
    ASSERT_EQ(it.status, 0) << it.out << it.err;
    EXPECT_NE(it.out.find("All segments are lossless superconductors.\n"), std::string::npos);
    ResultFile a = parse_result_file(lu_dir.read("Zc.mat"));
    ResultFile b = parse_result_file(it_dir.read("Zc.mat"));
    ASSERT_EQ(b.blocks.size(), a.blocks.size());
    for (std::size_t k = 0; k < a.blocks.size(); ++k)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_NEAR(std::abs(a.blocks[k].at(i, j) - b.blocks[k].at(i, j)), 0.0,
                            2e-6 * std::abs(a.blocks[k].at(i, i)));
}

}  // namespace
