// The iterative solution: GMRES with the direct product, unpreconditioned or with the diag or seg sparse-matrix
// preconditioner, gives the LU answer; the settings this version cannot solve stop with a clear message.
#include <gtest/gtest.h>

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

class IterativeVsLu : public testing::TestWithParam<const char*> {};

// Every available preconditioner setting gives the LU answer.
TEST_P(IterativeVsLu, GmresWithTheDirectProductMatchesLu)
{
    ScratchDir lu_dir, it_dir;
    KorvaneRun lu = run_korvane(lu_dir, two_loops, "-s ludecomp");
    KorvaneRun it = run_korvane(it_dir, two_loops, std::string("-s iterative -m direct -t 1e-9 -b 1e-9 -p ") + GetParam());
    ASSERT_EQ(lu.status, 0) << lu.out << lu.err;
    ASSERT_EQ(it.status, 0) << it.out << it.err;
    EXPECT_NE(it.out.find("Calling gmres...\n"), std::string::npos);
    EXPECT_EQ(it.out.find("Warning: Convergence not reached"), std::string::npos);
    ResultFile a = parse_result_file(lu_dir.read("Zc.mat"));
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

INSTANTIATE_TEST_SUITE_P(Iterative, IterativeVsLu, testing::Values("off", "diag", "seg"));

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

TEST(Iterative, SettingsThisVersionCannotSolveStopWithAMessage)
{
    // The cube-based preconditioners, with either product (the default -p on among them).
    for (const char* args : {"", "-s iterative -m direct", "-p loc", "-m direct -p loc", "-m direct -p cube",
                             "-p shells"}) {
        ScratchDir dir;
        KorvaneRun r = run_korvane(dir, two_loops, args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.out.find("This version of korvane solves iteratively only with the preconditioners off, diag "
                             "or seg: the\n"),
                  std::string::npos)
            << args << "\n"
            << r.out;
        EXPECT_FALSE(dir.exists("Zc.mat")) << args;
    }
}

}  // namespace
