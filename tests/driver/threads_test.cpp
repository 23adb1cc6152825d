// Threads do not change results: the same structure run with 1 and with 4 threads (OMP_NUM_THREADS) writes the
// same Zc.mat byte for byte, the same standard output apart from the timing figures and the same standard error
// (warnings, the memory report of -D), on both solution paths; ports solved at the same time (several ports,
// several threads) write every file and every line as the one-thread run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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
    // Prefixes are matched from the first column, so their leading spaces count. Times: has to be
    // listed because it holds neither of the two words the loop searches for: its T is a capital,
    // and an s, not a space, follows the e.
    static const char* const timed[] = {"  Date: ", "Times:", "        Multipole setup", "        Scanning graph",
                                        "        Form A M and Z", "        form M'ZM", "        Form precond",
                                        "        GMRES time", "   Total:"};
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line)) {
        // A line with either word anywhere in it is dropped whole, so a difference between runs on
        // such a line goes unseen; text to be compared must not contain them.
        bool drop = line.find("time") != std::string::npos || line.find("Time ") != std::string::npos;
        for (const char* t : timed)
            drop = drop || line.rfind(t, 0) == 0;
        // getline removes the line end and this puts one back, also after an unfinished last line,
        // so a missing final newline does not count as a difference.
        if (!drop)
            kept += line + "\n";
    }
    return kept;
}

struct ThreadedRun {
    int status;
    std::string out, err, zc;
};

// Runs the program on dir's in.inp, which the caller must have written before, inside a
// subdirectory named after the thread count. Runs with 1 and 4 threads thus use t1 and t4 and do
// not overwrite each other's Zc.mat.
ThreadedRun run_with_threads(const ScratchDir& dir, int threads, const std::string& args)
{
    const std::string sub = "t" + std::to_string(threads);
    run_shell(dir, "mkdir -p " + sub);
    ThreadedRun r;
    // Both runs name the input ../in.inp, so an echoed path cannot differ between them. The
    // OMP_NUM_THREADS setting holds for this one command, and /dev/null as input gives end of file
    // instead of waiting at a terminal.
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
    // An ifstream that cannot open the example leaves the text empty, and the plane cases then run
    // on an empty deck.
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
        // Status is checked first because two runs that fail alike could leave equal results and
        // pass the comparisons below.
        ASSERT_EQ(one.status, 0) << c.why << "\n" << one.out;
        ASSERT_EQ(four.status, 0) << c.why << "\n" << four.out;
        // Two empty files would also compare equal; finding the heading in one run is enough,
        // since the next check ties the other run to it.
        EXPECT_NE(one.zc.find("Impedance matrix"), std::string::npos) << c.why;
        EXPECT_TRUE(one.zc == four.zc) << c.why << "\n--- 1 thread\n" << one.zc << "--- 4 threads\n" << four.zc;
        EXPECT_EQ(without_timings(one.out), without_timings(four.out)) << c.why;
        EXPECT_EQ(one.err, four.err) << c.why;
    }
}

// Five ports on a bus of six copper bars 10 mm long, 2 x 2 filaments each, 0.5 mm apart, joined at the far end;
// the sixth bar is the common return of every port.
std::string five_port_bus(const std::string& freq)
{
    std::string deck = "five ports on a bus\n.units mm\n.default sigma=5.8e4 w=0.2 h=0.05 nwinc=2 nhinc=2\n";
    std::string far_ends;
    for (int bar = 0; bar < 6; ++bar) {
        // Bars count from 0: the near end gets the odd number and the far end the next even one.
        // Bar 5 gives N11 and N12 at y = 2.5, and N11 is the return named in the .external lines.
        const std::string near = "N" + std::to_string(2 * bar + 1), far = "N" + std::to_string(2 * bar + 2);
        const std::string y = std::to_string(0.5 * bar);
        deck += near + " x=0 y=" + y + " z=0\n" + far + " x=10 y=" + y + " z=0\nE" + std::to_string(bar + 1) + " " +
                near + " " + far + "\n";
        far_ends += " " + far;
    }
    deck += ".equiv" + far_ends + "\n";
    for (int port = 0; port < 5; ++port)
        deck += ".external N" + std::to_string(2 * port + 1) + " N11 p" + std::to_string(port + 1) + "\n";
    // freq has to end with a newline, otherwise .end would join its last line.
    return deck + freq + ".end\n";
}

// Four traces over a coarse uniform plane, each joined to the plane at its far end, a port at each near end.
constexpr const char* FOUR_TRACES_OVER_A_PLANE = R"(four traces over a plane
.units mm
g1 x1=10 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=6 z3=0
+ thick=0.1 seg1=10 seg2=6 sigma=5.8e4
+ nin1 (1,1,0) nout1 (9,1,0) nin2 (1,2,0) nout2 (9,2,0)
+ nin3 (1,4,0) nout3 (9,4,0) nin4 (1,5,0) nout4 (9,5,0)
.default w=0.4 h=0.05 sigma=5.8e4
na1 x=1 y=1 z=1
nb1 x=9 y=1 z=1
nc1 x=9 y=1 z=0.05
na2 x=1 y=2 z=1
nb2 x=9 y=2 z=1
nc2 x=9 y=2 z=0.05
na3 x=1 y=4 z=1
nb3 x=9 y=4 z=1
nc3 x=9 y=4 z=0.05
na4 x=1 y=5 z=1
nb4 x=9 y=5 z=1
nc4 x=9 y=5 z=0.05
e1 na1 nb1 nwinc=2
e11 nb1 nc1
e2 na2 nb2 nwinc=2
e12 nb2 nc2
e3 na3 nb3 nwinc=2
e13 nb3 nc3
e4 na4 nb4 nwinc=2
e14 nb4 nc4
.equiv nc1 nout1
.equiv nc2 nout2
.equiv nc3 nout3
.equiv nc4 nout4
.external na1 nin1 t1
.external na2 nin2 t2
.external na3 nin3 t3
.external na4 nin4 t4
.freq fmin=1e6 fmax=1e8 ndec=1
.end
)";

// Every file a run wrote (name → bytes), with its standard output reduced to the lines without timings. `env`
// adds settings of the environment; a run that waits forever is ended after five minutes (status 124).
std::map<std::string, std::string> run_files(const ScratchDir& dir, int threads, const std::string& args,
                                             const std::string& env = "")
{
    const std::string sub = "t" + std::to_string(threads);
    // env stands before OMP_NUM_THREADS as further NAME=value words, so it must be empty or in
    // that form, and the thread count wins if both set it. The && chain makes the status that of
    // timeout, which passes on the program's own unless the time runs out.
    const int status = run_shell(dir, "mkdir -p " + sub + " && cd " + sub + " && " + env + " OMP_NUM_THREADS=" +
                                          std::to_string(threads) + " timeout 300 '" + KORVANE_BIN + "' ../in.inp " +
                                          args + " < /dev/null > out 2> err");
    std::map<std::string, std::string> files;
    // out and err lie in the same directory and so enter the map too. Directory order is
    // unspecified; the map sorts by name, which lets two runs be compared entry by entry.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/" + sub))
        files[e.path().filename().string()] = dir.read(sub + "/" + e.path().filename().string());
    files["out"] = without_timings(files["out"]);
    // Stored like a file, so the comparison of contents covers the exit status as well; a file
    // named status written by the run would be replaced here.
    files["status"] = std::to_string(status);
    return files;
}

TEST(Threads, PortsSolvedAtOnceWriteWhatTheOneThreadRunWrites)
{
    const std::string bus = five_port_bus(".freq fmin=1e3 fmax=1e9 ndec=1\n");
    struct Case {
        const char* why;
        std::string input;
        const char* args;
        std::string env = "";
    } cases[] = {
        {"GMRES, direct product, sparse cube preconditioner (-p on)", bus, "-s iterative -m direct -p on"},
        {"-p sparse: the same preconditioner by its other name", bus, "-s iterative -m direct -p sparse"},
        {"-p cube", bus, "-s iterative -m direct -p cube"},
        {"-p shells", bus, "-s iterative -m direct -p shells"},
        {"-p loc: local inversion applied through each solve's own work vector", bus,
         "-s iterative -m direct -p loc"},
        {"-p posdef (the loc rule with the direct product, warned)", bus, "-s iterative -m direct -p posdef"},
        {"-p diag", bus, "-s iterative -m direct -p diag"},
        {"-p seg, with -D: GMRES's debug lines, Ycond and Ytemp", bus, "-s iterative -m direct -p seg -D on"},
        {"-p off: no preconditioner, more iterations per port", bus, "-s iterative -m direct -p off"},
        {"dense LU: back substitutions at once", bus, "-s ludecomp"},
        {"zero frequency: sparse LU, KLU solves at once", five_port_bus(".freq fmin=0 fmax=0 ndec=1\n"),
         "-s ludecomp"},
        {"default run: multipole product (ports one after the other, the product threaded)", bus, ""},
        {"two of five columns: two ports at once, their products gathered and made on all threads (nested)", bus,
         "-s iterative -m direct -p seg -x p2 -x p4"},
        {"two of five columns by dense LU: each back substitution with half the threads", bus,
         "-s ludecomp -x p2 -x p4"},
        {"plane: dumps of -d on, current densities and grids per port, right-hand sides, -D files",
         FOUR_TRACES_OVER_A_PLANE, "-s iterative -m direct -p seg -D on -d on -d grids"},
        {"a team smaller than the ports asked for (OMP_THREAD_LIMIT=2): the solves that share a thread do not "
         "wait for each other's products", bus, "-s iterative -m direct -p seg", "OMP_THREAD_LIMIT=2"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("in.inp", c.input);
        // The one-thread run is the reference and gets the same env, so the runs differ in thread
        // count alone.
        const auto one = run_files(dir, 1, c.args, c.env);
        ASSERT_EQ(one.at("status"), "0") << c.why << "\n" << one.at("out") << one.at("err");
        ASSERT_NE(one.at("Zc.mat").find("matrix for frequency"), std::string::npos) << c.why;
        // Neither 3 nor 4 divides the five ports of the bus, so these teams cannot share them out
        // evenly.
        for (int threads : {3, 4}) {
            const auto many = run_files(dir, threads, c.args, c.env);
            std::vector<std::string> names_one, names_many;
            for (const auto& [name, bytes] : one)
                names_one.push_back(name);
            for (const auto& [name, bytes] : many)
                names_many.push_back(name);
            // Checked before the contents: the loop below walks the names of the one-thread run,
            // so it would miss an extra file, and at() would throw on an absent one.
            ASSERT_EQ(names_one, names_many) << c.why << " (" << threads << " threads): the same files";
            // Takes in out, err and status too, so a threaded run that ends with another status
            // fails here.
            for (const auto& [name, bytes] : one)
                EXPECT_TRUE(bytes == many.at(name)) << c.why << " (" << threads << " threads): " << name
                                                    << " differs\n--- 1 thread\n" << bytes << "\n--- " << threads
                                                    << " threads\n" << many.at(name);
        }
    }
}

}  // namespace
