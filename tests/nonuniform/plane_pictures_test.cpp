// Pictures and grid dumps of nonuniform planes from whole runs: the hierarchy picture "hier.qui" (one panel per
// leaf cell), the refined picture with the plane's segments, both rendered by vistrel and rasterised by
// Ghostscript, and the Grid lines of -d grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "dumps/program_run.h"

namespace {

using program_run::RunResult;
using program_run::run_in;
using test_support::ScratchDir;

// Lengths here are in mm, while the pictures and Grid lines hold metres, so the 8 mm side reads
// 0.008 below. The frequency range is 0 to 0, which is why the Grid test can demand zero imaginary
// parts.
const char* input =
    "* plane with a refined corner\n.units mm\n"
    "g1 x1=0 y1=0 z1=0 x2=8 y2=0 z2=0 x3=8 y3=4 z3=0 thick=0.1 file=cells.txt\n"
    "+ contact point (1,1,0,0.5,0.5)\n+ na (1,1,0) nb (7,3,0)\n"
    ".external na nb\n.freq fmin=0 fmax=0 ndec=1\n.end\n";

// North half (cell 2) and south half split east-west (cells 4 east, 5 west).
const char* cells = "5\n1 B NS 2 3\n2 NONE\n3 B EW 4 5\n4 NONE\n5 NONE\n";

int count_lines(const std::string& text, const char* prefix)
{
    std::istringstream in(text);
    int n = 0;
    // rfind from position 0 can match at the start of the line alone, so this is a starts-with
    // test whose bool result adds 1 or 0.
    for (std::string line; std::getline(in, line);)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// vistrel writes <picture without its extension>.ps.
void render(const ScratchDir& dir, const std::string& picture, const std::string& args)
{
    RunResult v = run_in(dir, "'" VISTREL_BIN "' " + picture + " " + args);
    // An ASSERT or GTEST_SKIP in this helper returns from render, not from the calling test, so
    // callers put render last. The vistrel checks come before the skip and still count where
    // Ghostscript is missing.
    ASSERT_EQ(v.status, 0) << v.out << v.err;
    // "hier.qui" gives "hier.ps"; "vistrelfile2" has no dot, so find returns npos and substr keeps
    // the whole name.
    const std::string ps = picture.substr(0, picture.find('.')) + ".ps";
    ASSERT_TRUE(dir.exists(ps)) << v.out << v.err;
    if (!program_run::have_command("gs"))
        GTEST_SKIP() << "Ghostscript (gs) is not installed; the PostScript was not rasterised";
    RunResult g = run_in(dir, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r30 -sOutputFile=" + picture +
                                  ".ppm " + ps);
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    program_run::Image img;
    ASSERT_TRUE(program_run::read_ppm(dir.file(picture + ".ppm"), img));
    auto dark = std::count_if(img.rgb.begin(), img.rgb.end(), [](unsigned char c) { return c < 128; });
    EXPECT_GT(dark, 0) << picture << " rendered as a blank page";
}

TEST(NonuniPictures, HierarchyPictureHasOneLocalPanelPerLeafAndStopsTheRun)
{
    ScratchDir dir;
    dir.write("in.inp", input);
    dir.write("cells.txt", cells);
    RunResult r = run_in(dir, "'" KORVANE_BIN "' in.inp -f hierarchy");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Scanning graph"), std::string::npos) << "-f hierarchy alone ends after reading";
    const std::string hier = dir.read("hier.qui");
    EXPECT_EQ(hier.rfind("0 A nonuniform plane hierarchy: hier.qui\n", 0), 0u) << hier;
    // The point contact splits the west quarter until the cell at (1, 1) mm is 0.5 mm: leaves 2, 4 and the
    // refined south-west quarter.
    int panels = count_lines(hier, "Q ");
    // The cell table alone has three leaves, 2, 4 and 5, so a fourth panel shows that the contact
    // point split something.
    EXPECT_GT(panels, 3);
    // Cell 2 spans x 0 to 8 mm and y 2 to 4 mm; its corners run counterclockwise from the
    // south-west one.
    EXPECT_NE(hier.find("Q 2  0 0.002 0  0.008 0.002 0  0.008 0.004 0  0 0.004 0\n"), std::string::npos) << hier;
    render(dir, "hier.qui", "");
}

TEST(NonuniPictures, RefinedPictureOfThePlaneSegmentsRenders)
{
    ScratchDir dir;
    dir.write("in.inp", input);
    dir.write("cells.txt", cells);
    RunResult r = run_in(dir, "'" KORVANE_BIN "' in.inp -f both -g thin");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(dir.exists("vistrelfile2")) << r.out;
    EXPECT_GT(count_lines(dir.read("vistrelfile2"), "Q "), 8);
    // With -q vistrel reads a shadings file named after the picture and fails without it, so
    // status 0 also shows that the run wrote one.
    render(dir, "vistrelfile2", "-q");
}

TEST(NonuniPictures, GridLinesCarryTheSegmentCurrents)
{
    ScratchDir dir;
    dir.write("in.inp", input);
    dir.write("cells.txt", cells);
    RunResult r = run_in(dir, "'" KORVANE_BIN "' in.inp -s ludecomp -d grids");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string grid;
    // Directory order is unspecified: with several matches the last one visited is used, and with
    // none grid stays empty and the assertion below ends the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("Grid", 0) == 0)
            grid = dir.read(entry.path().filename().string());
    ASSERT_FALSE(grid.empty()) << r.out;
    std::istringstream in(grid);
    int lines = 0;
    double total = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        double x, y, z, er, ei, nr, ni;
        // sscanf returns the number of converted fields. Demanding all 7 keeps the checks below
        // from reading variables that a malformed line left unset.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lg %lg %lg   %lg +j %lg    %lg +j %lg", &x, &y, &z, &er, &ei, &nr,
                              &ni),
                  7)
            << line;
        EXPECT_TRUE(x >= 0 && x <= 8e-3 && y >= 0 && y <= 4e-3) << line;
        EXPECT_EQ(z, 0) << line;
        EXPECT_EQ(ei, 0) << "DC currents are real: " << line;
        // Absolute values keep opposite currents from cancelling in the sum.
        total += std::fabs(er) + std::fabs(nr);
    }
    EXPECT_GT(lines, 6);
    EXPECT_GT(total, 0.5) << "the unit port current flows through the plane";
}

}  // namespace
