// Threads do not change results: the same structure run with 1 and with 4 threads (OMP_NUM_THREADS) writes the
// same Zc.mat byte for byte, the same standard output apart from the timing figures and the same standard error
// (warnings, the memory report of -D), on both solution paths.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "run_korvane.h"

namespace {

using korvane_test::run_shell;
using korvane_test::ScratchDir;
using korvane_test::THREE_PORT_BUS;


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
    std::string out, err, zc;
};

ThreadedRun run_with_threads(const ScratchDir& dir, int threads, const std::string& args)
{
    const std::string sub = "t" + std::to_string(threads);
    run_shell(dir, "mkdir -p " + sub);
    ThreadedRun r;
    r.status = run_shell(dir, "cd " + sub + " && OMP_NUM_THREADS=" + std::to_string(threads) + " '" + KORVANE_BIN +
                                  "' ../in.inp " + args + " < /dev/null > out 2> err");
    r.out = dir.read(sub + "/out");
    r.err = dir.read(sub + "/err");
    r.zc = dir.read(sub + "/Zc.mat");
    return r;
}

TEST(Threads, OneAndFourThreadsWriteTheSameResults)
{
    std::ostringstream plane_text;
    plane_text << std::ifstream(std::string(SOURCE_DIR) + "/examples/plane_uniform.inp").rdbuf();
    const std::string plane = plane_text.str();
    struct Case {
        const char* why;
        std::string input;
        const char* args;
    } cases[] = {
        {"bus, dense LU, statistics and lookup-table figures under -D", THREE_PORT_BUS, "-s ludecomp -D on"},
        {"bus, GMRES with the direct product and the seg preconditioner", THREE_PORT_BUS,
         "-s iterative -m direct -p seg"},
        {"plane of 517 filaments (threaded fill, many table hits), dense LU", plane, "-s ludecomp -D on"},
        {"plane, GMRES with the diag preconditioner", plane, "-s iterative -m direct -p diag"},
        {"plane, the default method: GMRES with the multipole product and its preconditioner", plane, ""},
        {"plane, the multipole product under -D: its set-up statistics and memory report", plane,
         "-m multi -p seg -D on"},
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
        EXPECT_EQ(one.err, four.err) << c.why;
    }
}

}  // namespace
