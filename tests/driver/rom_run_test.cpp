// The reduced-order model of a whole run: the SPICE subcircuit korvane writes, simulated by ngspice, gives the
// port impedance that the full LU solution of the same run writes to Zc.mat.
#include <gtest/gtest.h>

#include "run_korvane.h"

namespace {

using namespace korvane_test;

const char* const loop =
    "go-and-return loop\n"
    ".units mm\n"
    ".default sigma=5.8e4 w=0.5 h=0.2 nwinc=2 nhinc=2\n"
    "n1 x=0 y=0 z=0\nn2 x=20 y=0 z=0\nn3 x=20 y=2 z=0\nn4 x=0 y=2 z=0\n"
    "e1 n1 n2\ne2 n2 n3\ne3 n3 n4\n"
    ".external n1 n4 loop\n"
    ".freq fmin=1e2 fmax=1e8 ndec=1\n"
    ".end\n";

TEST(ReducedModelRun, SpiceSubcircuitReproducesTheFullSolution)
{
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ngspice not installed (Debian package ngspice)";
    ScratchDir dir;
    // 12 filaments - 3 segments + 1 loop = 10 meshes; order 9 is the largest below the full order.
    KorvaneRun r = run_korvane(dir, loop, "-s ludecomp -r 9");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(dir.exists("equiv_circuitROM.spice"));
    EXPECT_FALSE(dir.exists("rom.m")) << "the Matlab script is written only with -D on";
    ResultFile full = parse_result_file(dir.read("Zc.mat"));
    ASSERT_EQ(full.blocks.size(), 7u);

    dir.write("net.cir", "loop model\n"
                         ".include equiv_circuitROM.spice\n"
                         "X0 a 0 ROMequiv\n"
                         "Va a 0 DC 0 AC 1\n"
                         ".control\n"
                         "ac dec 1 1e2 1e8\n"
                         "wrdata out.txt i(va)\n"
                         ".endc\n"
                         ".end\n");
    [[maybe_unused]] int rc = run_shell(dir, "ngspice -b net.cir > log.txt 2>&1");
    ASSERT_TRUE(dir.exists("out.txt")) << dir.read("log.txt");
    std::istringstream out(dir.read("out.txt"));
    std::string line;
    std::size_t k = 0;
    while (std::getline(out, line)) {
        std::istringstream nums(line);
        double f, re, im;
        ASSERT_TRUE(nums >> f >> re >> im) << line;
        ASSERT_LT(k, full.blocks.size());
        EXPECT_NEAR(f, full.blocks[k].freq, 1e-9 * f);
        cx z_model = -1.0 / cx(re, im);  // the source current flows into the + node
        cx z_full = full.blocks[k].at(0, 0);
        // SPICE element values carry six digits.
        EXPECT_NEAR(std::abs(z_model - z_full), 0.0, 1e-4 * std::abs(z_full)) << "f=" << f;
        ++k;
    }
    EXPECT_EQ(k, full.blocks.size());
}

TEST(ReducedModelRun, RomOnlyStopsAfterTheModelFiles)
{
    ScratchDir dir;
    KorvaneRun r = run_korvane(dir, loop, "-s ludecomp -r 2 -M -D on");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(dir.exists("equiv_circuitROM.spice"));
    EXPECT_TRUE(dir.exists("rom.m"));
    EXPECT_FALSE(dir.exists("Zc.mat"));
    EXPECT_EQ(r.out.find("Frequency ="), std::string::npos);
}

}  // namespace
