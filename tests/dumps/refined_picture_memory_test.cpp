// Regression: `-f refined` allocated the dense partial inductance matrix L (8·N² bytes) although the picture
// needs only the filaments and meshes; a 100 × 100 plane (20 202 filaments) took 3.2 GB to draw its picture.
// The run now ends after the picture without L: its peak memory stays far below the size of L.
#include <gtest/gtest.h>

#include <string>

#include "program_run.h"

namespace {

using program_run::ScratchDir;

TEST(RefinedPicture, NeedsNoInductanceMatrix)
{
    ScratchDir dir;
    dir.write("in.inp",
              "plane of 100 x 100 cells\n.units mm\n"
              "g1 x1=10 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=10 z3=0\n"
              "+ thick=0.035 seg1=100 seg2=100 sigma=5.8e4\n"
              "+ nin (1,5,0) nout (9,5,0)\n"
              "n1 x=1 y=5 z=0.5\nn2 x=9 y=5 z=0.5\nn3 x=9 y=5 z=0.0175\n"
              "e1 n1 n2 w=0.2 h=0.035\ne2 n2 n3 w=0.2 h=0.035\n"
              ".equiv n3 nout\n.external n1 nin trace\n.freq fmin=1e8 fmax=1e8 ndec=1\n.end\n");
    // The peak resident memory of korvane as the kernel counts it (kilobytes), printed by a Python parent.
    const std::string measure = "python3 -c \"import resource, subprocess, sys; "
                                "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode; "
                                "print(r, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\" '" KORVANE_BIN
                                "' in.inp -f refined";
    const program_run::RunResult r = program_run::run_in(dir, measure);
    ASSERT_EQ(r.status, 0) << r.err;
    int status = -1;
    long peak_kb = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %ld", &status, &peak_kb), 2) << r.out;
    EXPECT_EQ(status, 0);
    EXPECT_NE(dir.read("vistrelfile2").find("\nQ "), std::string::npos) << "the refined picture has its panels";
    const double l_bytes = 8.0 * 20202 * 20202;  // what L would take
    EXPECT_LT(peak_kb * 1024.0, l_bytes / 4) << "peak " << peak_kb << " kB";
}

}  // namespace
