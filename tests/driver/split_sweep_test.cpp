// A sweep split over runs: korvane --freq-index FIRST:LAST and zcmerge. The parts, run through GNU parallel or
// one by one, joined by zcmerge, give the single run's Zc.mat byte for byte: split by frequencies, by port columns
// (-x), on both solution paths. Bad ranges and bad merges are refused with their messages and status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_korvane.h"

namespace {

using korvane_test::run_shell;
using korvane_test::ScratchDir;

#ifndef ZCMERGE_BIN
#error "ZCMERGE_BIN must name the zcmerge program"
#endif

// Three ports and seven frequencies, so a full run prints 3 x 3 blocks and the valid frequency
// indices are 0 to 6; the ranges in the tests below rest on both numbers.
const std::string BUS = korvane_test::THREE_PORT_BUS;

const std::string K = std::string("'") + KORVANE_BIN + "'";
const std::string Z = std::string("'") + ZCMERGE_BIN + "'";

// Runs korvane in the subdirectory `sub` of dir on ../in.inp; returns the exit status.
int korvane_in(const ScratchDir& dir, const std::string& sub, const std::string& args)
{
    // Each run gets its own directory because korvane writes Zc.mat into the working directory;
    // out and err land there too. The input is shared one level up, so in.inp has to be written to
    // dir before the first call.
    return run_shell(dir, "mkdir -p " + sub + " && cd " + sub + " && " + K + " ../in.inp " + args +
                              " < /dev/null > out 2> err");
}

TEST(SplitSweep, PartsThroughGnuParallelJoinIntoTheSingleRun)
{
    // A missing parallel fails the test instead of skipping it.
    ASSERT_EQ(std::system("command -v parallel > /dev/null"), 0)
        << "GNU parallel is missing: scripts/install-deps.sh installs it";
    struct Case {
        const char* why;
        const char* solver;
    } cases[] = {
        {"dense LU", "-s ludecomp"},
        {"GMRES with the direct product and the seg preconditioner", "-s iterative -m direct -p seg"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("in.inp", BUS);
        ASSERT_EQ(korvane_in(dir, "whole", c.solver), 0) << c.why;
        // Four parts of the seven frequencies, as the README's recipe runs them.
        dir.write("ranges", "0:1\n2:3\n4:5\n6:6\n");
        // GNU parallel replaces {} by a line of the ranges file and {#} by the job's number
        // counted from 1, so "2:3" runs in part2. The separate directories keep the four
        // simultaneous jobs from overwriting each other's Zc.mat.
        const std::string job = "mkdir -p part{#} && cd part{#} && " + K + " ../in.inp " + c.solver +
                                " --freq-index {} > out 2> err";
        ASSERT_EQ(run_shell(dir, "parallel --will-cite -j 4 '" + job + "' :::: ranges"), 0) << c.why;
        // The parts are handed over out of order, so the merged file can match only if zcmerge
        // puts the blocks in frequency order.
        ASSERT_EQ(run_shell(dir, Z + " -o Zc.mat part4/Zc.mat part2/Zc.mat part1/Zc.mat part3/Zc.mat 2> merge_err"),
                  0)
            << c.why << ": " << dir.read("merge_err");
        const std::string whole = dir.read("whole/Zc.mat");
        // Makes sure the reference run reached the last frequency; without this, two equally short
        // files would pass the comparison.
        ASSERT_NE(whole.find("Impedance matrix for frequency = 1e+09 3 x 3"), std::string::npos) << c.why;
        EXPECT_TRUE(dir.read("Zc.mat") == whole) << c.why << "\n" << dir.read("Zc.mat");
        // A part's own blocks are those of the single run.
        EXPECT_NE(whole.find(dir.read("part2/Zc.mat").substr(dir.read("part2/Zc.mat").find("Impedance"),
                                                              200)),
                  std::string::npos)
            << c.why;
    }
}

TEST(SplitSweep, PortColumnPartsJoin)
{
    ScratchDir dir;
    dir.write("in.inp", BUS);
    ASSERT_EQ(korvane_in(dir, "whole", "-s ludecomp"), 0);
    ASSERT_EQ(korvane_in(dir, "x23", "-s ludecomp -x p2 -x p3"), 0);
    // Two outcomes are covered. Parts whose columns together make up all 3 ports give the
    // impedance file of the whole run; parts that each solve the same two ports give the
    // admittance file of the matching -x run. The second case names p3 before p2, so a column's
    // place in a part must not decide its place in the result.
    struct Case {
        const char* why;
        std::vector<std::string> runs;  // korvane arguments of each part
        const char* expected;           // file of the single run to compare with
    } cases[] = {
        {"columns of p1 and of p2, p3 over the whole sweep: the impedance file",
         {"-x p1 --freq-index 0:6", "-x p2 -x p3 --freq-index 0:6"}, "whole/Zc.mat"},
        {"columns and frequencies split at once",
         {"-x p1 --freq-index 0:3", "-x p1 --freq-index 4:6", "-x p3 -x p2 --freq-index 0:6"}, "whole/Zc.mat"},
        {"the same columns in every part: that -x run's admittance file",
         {"-x p2 -x p3 --freq-index 0:2", "-x p2 -x p3 --freq-index 3:6"}, "x23/Zc.mat"},
    };
    // Counts on across the cases, so the parts get p0 and p1, then p2 to p4, then p5 and p6, and
    // no run reuses another's directory.
    int n = 0;
    for (const Case& c : cases) {
        std::string parts;
        for (const std::string& args : c.runs) {
            const std::string sub = "p" + std::to_string(n++);
            ASSERT_EQ(korvane_in(dir, sub, "-s ludecomp " + args), 0) << c.why << ": " << args;
            parts += " " + sub + "/Zc.mat";
        }
        ASSERT_EQ(run_shell(dir, Z + " -o merged.mat" + parts + " 2> merge_err"), 0)
            << c.why << ": " << dir.read("merge_err");
        EXPECT_TRUE(dir.read("merged.mat") == dir.read(c.expected)) << c.why << "\n" << dir.read("merged.mat");
    }
}

TEST(SplitSweep, FreqIndexRangesAndErrors)
{
    ScratchDir dir;
    dir.write("in.inp", BUS);
    // FIRST:LAST includes both ends: 2:4 covers indices 2, 3 and 4 and gives 3 blocks. For refused
    // ranges the blocks value is a filler, since the loop moves on before reading it.
    struct Case {
        const char* why;
        const char* args;
        int status;
        const char* message;  // on standard error; empty for a good run
        int blocks;           // frequency blocks in Zc.mat of a good run
    } cases[] = {
        {"first frequency only", "--freq-index 0:0", 0, "", 1},
        {"last frequency only (index 6 of 7)", "--freq-index 6:6", 0, "", 1},
        {"the = form", "--freq-index=2:4", 0, "", 3},
        {"one past the end", "--freq-index 5:7", 1, "--freq-index 5:7: the sweep has 7 frequencies, indices 0 to 6\n",
         0},
        {"reversed", "--freq-index 4:3", 1, "--freq-index 4:3: the first index is above the last\n", 0},
        {"no colon", "--freq-index 3", 1,
         "--freq-index: the range must be FIRST:LAST, two frequency indices counted from 0 (got \"3\")\n", 0},
        {"negative", "--freq-index -1:2", 1,
         "--freq-index: the range must be FIRST:LAST, two frequency indices counted from 0 (got \"-1:2\")\n", 0},
        {"missing value", "--freq-index", 1, "--freq-index needs a range FIRST:LAST\n", 0},
        {"given twice", "--freq-index 0:1 --freq-index 2:3", 1, "--freq-index given twice\n", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string sub = "r" + std::to_string(n++);
        EXPECT_EQ(korvane_in(dir, sub, std::string("-s ludecomp ") + c.args), c.status) << c.why;
        if (c.status != 0) {
            // A refused range must leave exactly this message on standard error; the result file
            // is not looked at.
            EXPECT_EQ(dir.read(sub + "/err"), c.message) << c.why;
            continue;
        }
        const std::string zc = dir.read(sub + "/Zc.mat");
        // Counts the block headers; the search resumes one character past the last match, so the
        // same header is not found twice.
        int blocks = 0;
        for (std::size_t at = zc.find("Impedance matrix"); at != std::string::npos;
             at = zc.find("Impedance matrix", at + 1))
            ++blocks;
        EXPECT_EQ(blocks, c.blocks) << c.why;
        // The closing line is expected even in a part that covers a single frequency.
        EXPECT_NE(zc.find("End of sweep part\n"), std::string::npos) << c.why;
    }
}

TEST(SplitSweep, BadMergesAreRefused)
{
    ScratchDir dir;
    dir.write("in.inp", BUS);
    // A different structure: the same ports, one bar wider.
    std::string other = BUS;
    // Replaces the 8 characters of the element line by a version with its own w. Ports and
    // frequencies are unchanged, so zcmerge cannot tell the two structures apart from the port
    // list alone.
    other.replace(other.find("E4 N8 N7"), 8, "E4 N8 N7 w=0.3");
    dir.write("other.inp", other);
    // The ranges are set against a (0 to 3): b shares frequency 3, c continues at 4, and d starts
    // at 5 and so leaves 4 uncovered.
    ASSERT_EQ(korvane_in(dir, "a", "-s ludecomp --freq-index 0:3"), 0);
    ASSERT_EQ(korvane_in(dir, "b", "-s ludecomp --freq-index 3:6"), 0);
    ASSERT_EQ(korvane_in(dir, "c", "-s ludecomp --freq-index 4:6"), 0);
    ASSERT_EQ(korvane_in(dir, "d", "-s ludecomp --freq-index 5:6"), 0);
    // Together these two runs solve p1 and p2 and leave p3 out.
    ASSERT_EQ(korvane_in(dir, "x1", "-s ludecomp -x p1 --freq-index 0:6"), 0);
    ASSERT_EQ(korvane_in(dir, "x2", "-s ludecomp -x p2 --freq-index 0:6"), 0);
    ASSERT_EQ(korvane_in(dir, "whole", "-s ludecomp"), 0);
    // Same structure and frequencies as c, so the solution settings are what differs.
    ASSERT_EQ(korvane_in(dir, "g", "-s iterative -m direct -p seg --freq-index 4:6"), 0);
    // Spelled out because korvane_in reads in.inp, and this run needs other.inp.
    ASSERT_EQ(run_shell(dir, "mkdir -p o && cd o && " + K + " ../other.inp -s ludecomp --freq-index 4:6 > out"), 0);
    // A part cut short, as by a run that was stopped.
    const std::string c = dir.read("c/Zc.mat");
    // Keeps what comes before frequency 5 in a part whose range is 4 to 6.
    dir.write("cut.mat", c.substr(0, c.find("Frequency 5 ")));

    struct Case {
        const char* why;
        const char* parts;
        const char* message;
    } cases[] = {
        {"overlapping frequency 3", "a/Zc.mat b/Zc.mat",
         "zcmerge: a/Zc.mat and b/Zc.mat overlap: both hold frequency 3 of the same port column\n"},
        {"frequency 4 missing", "a/Zc.mat d/Zc.mat", "zcmerge: frequency 4 of the sweep is in none of the parts\n"},
        {"different structure (same ports and counts, one bar wider)", "a/Zc.mat o/Zc.mat",
         "zcmerge: a/Zc.mat and o/Zc.mat are not parts of one sweep (different structures or solution settings)\n"},
        {"different solution settings", "a/Zc.mat g/Zc.mat",
         "zcmerge: a/Zc.mat and g/Zc.mat are not parts of one sweep (different structures or solution settings)\n"},
        {"a result file of a run without --freq-index", "whole/Zc.mat",
         "zcmerge: whole/Zc.mat holds no sweep part record (was it written by korvane --freq-index?)\n"},
        {"an incomplete part", "a/Zc.mat cut.mat",
         "zcmerge: cut.mat is incomplete: a frequency of its range is missing\n"},
        {"columns of two ports out of three", "x1/Zc.mat x2/Zc.mat",
         "zcmerge: the parts solve different port columns that together are not all 3 ports; only a merge into the "
         "full impedance matrix can join columns of different parts\n"},
        {"a port's columns at some frequencies only", "x1/Zc.mat a/Zc.mat c/Zc.mat",
         "zcmerge: x1/Zc.mat and a/Zc.mat overlap: both hold frequency 0 of the same port column\n"},
        {"a file that does not exist", "a/Zc.mat nowhere.mat", "zcmerge: nowhere.mat cannot be read\n"},
    };
    for (const Case& k : cases) {
        // Removed before each case, so that finding the file afterwards can only mean that this
        // refused merge wrote it.
        std::remove(dir.file("merged.mat").c_str());
        EXPECT_EQ(run_shell(dir, Z + " -o merged.mat " + k.parts + " 2> merge_err"), 1) << k.why;
        EXPECT_EQ(dir.read("merge_err"), k.message) << k.why;
        EXPECT_FALSE(std::ifstream(dir.file("merged.mat")).good()) << k.why << ": no output on a refusal";
    }
    // A fragment of the usage text is enough here, while the refusals above are compared in full.
    EXPECT_EQ(run_shell(dir, Z + " a/Zc.mat 2> merge_err"), 1) << "no -o";
    EXPECT_NE(dir.read("merge_err").find("Usage: zcmerge -o"), std::string::npos);
}

}  // namespace
