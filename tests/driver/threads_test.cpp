// Threads do not change results: the same structure run with 1 and with 4 threads (OMP_NUM_THREADS) writes the
// same Zc.mat byte for byte and the same standard output apart from the timing figures, on both solution paths.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "run_korvane.h"

namespace {

using korvane_test::run_shell;
using korvane_test::ScratchDir;

// Three ports on a bus of four bars of 2 × 2 filaments joined at the far end.
const char* BUS = R"(three ports on a bus
.units mm
.default sigma=5.8e4 w=0.2 h=0.05 nwinc=2 nhinc=2
N1 x=0 y=0 z=0
N2 x=10 y=0 z=0
N3 x=0 y=0.5 z=0
N4 x=10 y=0.5 z=0
N5 x=0 y=1 z=0
N6 x=10 y=1 z=0
N7 x=10 y=1.5 z=0
N8 x=0 y=1.5 z=0
E1 N1 N2
E2 N3 N4
E3 N5 N6
E4 N8 N7
.equiv N2 N4 N6 N7
.external N1 N8 p1
.external N3 N8 p2
.external N5 N8 p3
.freq fmin=1e3 fmax=1e9 ndec=1
.end
)";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard output without the lines that carry wall-clock figures or the date.
std::string without_timings(const std::string& out)
{
    static const char* const timed[] = {"  Date: ", "Times:", "        Multipole setup", "        Scanning graph",
                                        "        Form A M and Z", "        form M'ZM", "        Form precond",
                                        "        GMRES time", "   Total:"};
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line)) {
        bool drop = line.find("time") != std::string::npos || line.find("Time ") != std::string::npos;
        for (const char* t : timed)
            drop = drop || line.rfind(t, 0) == 0;
        if (!drop)
            kept += line + "\n";
    }
    return kept;
}

struct ThreadedRun {
    int status;
    std::string out, zc;
};

ThreadedRun run_with_threads(const ScratchDir& dir, int threads, const std::string& args)
{
    const std::string sub = "t" + std::to_string(threads);
    run_shell(dir, "mkdir -p " + sub);
    ThreadedRun r;
    r.status = run_shell(dir, "cd " + sub + " && OMP_NUM_THREADS=" + std::to_string(threads) + " '" + KORVANE_BIN +
                                  "' ../in.inp " + args + " < /dev/null > out 2> err");
    r.out = read_file(dir.file(sub + "/out"));
    r.zc = read_file(dir.file(sub + "/Zc.mat"));
    return r;
}

TEST(Threads, OneAndFourThreadsWriteTheSameResults)
{
    const std::string plane = read_file(std::string(SOURCE_DIR) + "/examples/plane_uniform.inp");
    struct Case {
        const char* why;
        std::string input;
        const char* args;
    } cases[] = {
        {"bus, dense LU, statistics and lookup-table figures under -D", BUS, "-s ludecomp -D on"},
        {"bus, GMRES with the direct product and the seg preconditioner", BUS, "-s iterative -m direct -p seg"},
        {"plane of 517 filaments (threaded fill, many table hits), dense LU", plane, "-s ludecomp -D on"},
        {"plane, GMRES with the diag preconditioner", plane, "-s iterative -m direct -p diag"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("in.inp", c.input);
        const ThreadedRun one = run_with_threads(dir, 1, c.args);
        const ThreadedRun four = run_with_threads(dir, 4, c.args);
        ASSERT_EQ(one.status, 0) << c.why << "\n" << one.out;
        ASSERT_EQ(four.status, 0) << c.why << "\n" << four.out;
        EXPECT_NE(one.zc.find("Impedance matrix"), std::string::npos) << c.why;
        EXPECT_TRUE(one.zc == four.zc) << c.why << "\n--- 1 thread\n" << one.zc << "--- 4 threads\n" << four.zc;
        EXPECT_EQ(without_timings(one.out), without_timings(four.out)) << c.why;
    }
}

}  // namespace
