// Command-line conventions of both programs and the advice korvane prints before solving: --help and --version,
// progress visible through a pipe, the per-frequency time under -v, the empty-sweep warning, the conductivity
// plausibility warning and the skin-depth meshing warning (checked against the skin depth computed here).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <string>

#include "input_advice.h"
#include "options.h"
#include "run_korvane.h"

namespace {

using korvane_test::run_korvane;
using korvane_test::run_shell;
using korvane_test::ScratchDir;

constexpr double pi = 3.141592653589793;

struct Captured {
    int status;
    std::string out, err;
};

Captured run_program(const std::string& program, const std::string& args)
{
    ScratchDir dir;
    Captured c;
    c.status = run_shell(dir, "'" + program + "' " + args + " < /dev/null > .out 2> .err");
    c.out = dir.read(".out");
    c.err = dir.read(".err");
    return c;
}

std::string bar_deck(const std::string& units, const std::string& seg_keys, const std::string& freq)
{
    return "a bar\n.units " + units + "\nn1 x=0 y=0 z=0\nn2 x=10 y=0 z=0\ne1 n1 n2 " + seg_keys +
           "\n.external n1 n2 p\n.freq " + freq + "\n.end\n";
}

}  // namespace

// --help and --version on standard output with status 0; the single letters keep their meaning (vistrel's:
// tests/renderer/options_test.cpp).
TEST(CommandLine, HelpAndVersion)
{
    struct Case {
        const char* program;
        const char* args;
        int status;
        const char* out_regex;  // whole standard output
        bool err_empty;
        const char* why;
    };
    const Case cases[] = {
        {KORVANE_BIN, "--version", 0, "korvane " KORVANE_VERSION " \\(" KORVANE_DISTRIBUTION "\\)\n", true,
         "one line, nothing else"},
        {KORVANE_BIN, "in.inp -s ludecomp --version", 0, "korvane [^\n]*\n", true, "wins wherever it stands"},
        {KORVANE_BIN, "--help", 0, "Usage: [^\n]* \\[<input file>\\] \\[<Options>\\]\n(.|\n)*--touchstone-z0 R(.|\n)*",
         true, "the usage text and the long options"},
        {KORVANE_BIN, "-h", 1, "", false, "-h still prints the usage on standard error with status 1"},
        {KORVANE_BIN, "--v", 0, KORVANE_VERSION "\n", true, "the old version switch alone"},
    };
    for (const Case& c : cases) {
        Captured r = run_program(c.program, c.args);
        EXPECT_EQ(r.status, c.status) << c.why;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out_regex))) << c.why << "\n" << r.out;
        EXPECT_EQ(r.err.empty(), c.err_empty) << c.why << "\n" << r.err;
    }
}

// The reference impedance must be a positive number of ohms.
TEST(CommandLineDeath, BadReferenceImpedance)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
        const char* why;
    };
    const Case cases[] = {
        {{"--touchstone-z0", "0"}, "Bad reference impedance for --touchstone-z0: 0\n", "zero ohms"},
        {{"--touchstone-z0=-50"}, "Bad reference impedance for --touchstone-z0: -50\n", "negative"},
        {{"--touchstone-z0", "fifty"}, "Bad reference impedance for --touchstone-z0: fifty\n", "not a number"},
        {{"--touchstone-z0"}, "No more arguments for option --touchstone-z0\n", "value missing"},
        {{"--touchstone-zero"}, "Unknown option: -\n", "other long words stay unknown options"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "korv");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EXIT(gather_opts(static_cast<int>(args.size()), argv.data()), ::testing::ExitedWithCode(1),
                    std::regex_replace(c.message, std::regex(R"([\-\[\]().+*?^$\\])"), R"(\$&)"))
            << c.why;
    }
}

// Standard output is line-buffered into a pipe: the "Reading from stdin" line arrives while korvane still waits
// for its input, before any input is written.
TEST(CommandLine, ProgressLinesReachAPipeWhileTheRunWaits)
{
    int out_pipe[2], in_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    ASSERT_EQ(pipe(in_pipe), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        close(in_pipe[1]);
        close(out_pipe[0]);
        execl(KORVANE_BIN, KORVANE_BIN, "-", "-s", "ludecomp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    std::string seen;
    // A hang guard, not a speed measure: a fully buffered stdout would never show the line before the input ends.
    for (int waited = 0; seen.find("Reading from stdin...\n") == std::string::npos && waited < 300; ++waited) {
        pollfd pfd{out_pipe[0], POLLIN, 0};
        if (poll(&pfd, 1, 100) > 0) {
            char buf[4096];
            ssize_t got = read(out_pipe[0], buf, sizeof buf);
            if (got <= 0)
                break;
            seen.append(buf, static_cast<std::size_t>(got));
        }
    }
    EXPECT_NE(seen.find("Reading from stdin...\n"), std::string::npos) << seen;
    close(in_pipe[1]);  // end of input: the run stops with "Unexpected end of file"
    int raw = 0;
    waitpid(pid, &raw, 0);
    close(out_pipe[0]);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
}

// -v adds one time line per frequency; a sweep with fmin above fmax warns that nothing runs.
TEST(CommandLine, FrequencyTimesAndEmptySweep)
{
    ScratchDir dir;
    auto r = run_korvane(dir, bar_deck("mm", "w=1 h=1 sigma=5.8e4", "fmin=1e3 fmax=1e6 ndec=1"), "-s ludecomp -v");
    ASSERT_EQ(r.status, 0) << r.err;
    std::regex line(R"(Time for frequency (\S+): [0-9.e+-]+ s\n)");
    std::vector<std::string> freqs;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
        freqs.push_back((*it)[1]);
    EXPECT_EQ(freqs, (std::vector<std::string>{"1000", "10000", "100000", "1e+06"}));

    auto none = run_korvane(dir, bar_deck("mm", "w=1 h=1 sigma=5.8e4", "fmin=1e6 fmax=1e3"), "-s ludecomp");
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.err.find("Warning: fmin = 1e+06 Hz is above fmax = 1000 Hz, so no frequency of the sweep "
                            "runs\n"),
              std::string::npos)
        << none.err;
    EXPECT_EQ(none.out.find("Frequency ="), std::string::npos);
}

// A conductivity above any metal's is the sign of S/m written under .units mm.
TEST(InputAdvice, ImplausibleConductivity)
{
    struct Case {
        std::string deck;
        bool warns;
        const char* why;
    };
    const std::string plane = "a plane\n.units mm\ng1 x1=1 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=1 z3=0 thick=0.1 "
                              "seg1=2 seg2=2 ";
    const Case cases[] = {
        {bar_deck("mm", "w=1 h=1 sigma=5.8e7", "fmin=1e3 fmax=1e3"), true, "S/m under mm: 5.8e10 S/m"},
        {bar_deck("mm", "w=1 h=1 sigma=5.8e4", "fmin=1e3 fmax=1e3"), false, "copper per mm"},
        {bar_deck("m", "w=1e-3 h=1e-3 sigma=6.3e7", "fmin=1e3 fmax=1e3"), false, "silver itself"},
        {bar_deck("mm", "w=1 h=1 rho=1.7e-11", "fmin=1e3 fmax=1e3"), true, "rho in ohm m under mm"},
        {plane + "sigma=5.8e7\n+ na (0,0,0) nb (1,0,0)\n.external na nb\n.freq fmin=1e3 fmax=1e3\n.end\n", true,
         "planes too"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        auto r = run_korvane(dir, c.deck, "-s ludecomp");
        EXPECT_EQ(r.err.find("more than any metal's (silver: 6.3e+07 S/m).\n  sigma is read per input length unit: "
                             "under .units mm copper is sigma=5.8e4.\n") != std::string::npos,
                  c.warns)
            << c.why << "\n" << r.err;
    }
}

// The filament division rule: the innermost layer is the thickest (examples of the division: 3 layers with
// ratio 2 are 1/4, 1/2, 1/4; 2 layers with ratio 1 are halves).
TEST(InputAdvice, LargestLayerAndTheDivisionThatResolves)
{
    EXPECT_DOUBLE_EQ(largest_layer(1.0, 1, 2.0), 1.0);
    EXPECT_DOUBLE_EQ(largest_layer(1.0, 2, 1.0), 0.5);
    EXPECT_DOUBLE_EQ(largest_layer(1.0, 3, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(largest_layer(1.0, 4, 2.0), 2.0 / 6.0);  // layers 1/6, 2/6, 2/6, 1/6
    double ratio = 0;
    EXPECT_EQ(layers_to_resolve(1.0, 2.0, 0.4, ratio), 4);  // 3 layers leave 1/2
    EXPECT_EQ(ratio, 2.0);
    // Graded by 2 the layers never fall below a quarter of the size: ratio 1 is needed.
    EXPECT_EQ(layers_to_resolve(1.0, 2.0, 0.2, ratio), 5);
    EXPECT_EQ(ratio, 1.0);
}

// The skin-depth warning: a 1 mm copper bar at 1 GHz with one filament warns with delta computed here and the
// smallest uniform division with filaments within 2 delta; fine enough grids stay silent.
TEST(InputAdvice, SkinDepthWarning)
{
    const double delta = 1 / std::sqrt(pi * 1e9 * 4e-7 * pi * 5.8e7);  // 2.09 um
    const int needed = static_cast<int>(std::ceil(1e-3 / (2 * delta)));
    ASSERT_GT(1e-3 / (needed - 1), 2 * delta);  // one filament fewer would not do
    ASSERT_LE(1e-3 / needed, 2 * delta);
    char expected[400];
    std::snprintf(expected, sizeof expected,
                  "Warning: segment e1: the skin depth at fmax = 1e+09 Hz is %lg m, but its largest filament is "
                  "0.001 m wide and 0.001 m thick.\n"
                  "  Filaments within twice the skin depth need nwinc=%d rw=1 nhinc=%d rh=1.\n",
                  delta, needed, needed);
    {
        ScratchDir dir;
        auto r = run_korvane(dir, bar_deck("mm", "w=1 h=1 sigma=5.8e4", "fmin=1e9 fmax=1e9"), "-s ludecomp");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
    struct Case {
        std::string keys;
        bool warns;
        const char* why;
    };
    // A 20 um bar: 5 uniform filaments are 4 um wide, within 2 delta = 4.18 um; 4 are 5 um.
    const Case cases[] = {
        {"w=0.02 h=0.02 nwinc=5 nhinc=5 rw=1 rh=1", false, "4 um filaments"},
        {"w=0.02 h=0.02 nwinc=4 nhinc=5 rw=1 rh=1", true, "5 um wide"},
        {"w=0.02 h=0.02 nwinc=5 nhinc=4 rw=1 rh=1", true, "5 um thick"},
        {"w=0.02 h=0.02 lambda=1e-4", false, "a superconductor has no skin depth"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        auto r = run_korvane(dir, bar_deck("mm", c.keys, "fmin=1e9 fmax=1e9"), "-s ludecomp");
        EXPECT_EQ(r.status, 0) << c.why << r.err;
        EXPECT_EQ(r.err.find("skin depth") != std::string::npos, c.warns) << c.why << "\n" << r.err;
    }
}

// The 1 mm bar divided 240 x 240 (too many filaments for a whole run in a test) is fine enough; 239 x 239 is not.
TEST(InputAdvice, SkinDepthWarningForTheFineGridOfTheMillimetreBar)
{
    const double delta = 1 / std::sqrt(pi * 1e9 * 4e-7 * pi * 5.8e7);
    for (int n : {239, 240}) {
        Problem p;
        p.fmax = 1e9;
        Segment s;
        s.name = "e1";
        s.width = s.height = 1e-3;
        s.sigma = 5.8e7;
        s.nwinc = s.nhinc = n;
        s.rw = s.rh = 1;
        s.filaments.resize(static_cast<std::size_t>(n) * n);
        for (Filament& f : s.filaments) {
            f.width = largest_layer(1e-3, n, 1.0);
            f.height = f.width;
        }
        p.segments = &s;
        testing::internal::CaptureStderr();
        warn_coarse_filaments(p);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(!err.empty(), 1e-3 / n > 2 * delta) << n << "\n" << err;
    }
}

// Ground planes are checked through their thickness, with the plane's nhinc and rh as advice.
TEST(InputAdvice, SkinDepthWarningForAPlane)
{
    ScratchDir dir;
    const std::string deck = "a plane\n.units mm\ng1 x1=1 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=1 z3=0 thick=0.1 "
                             "seg1=2 seg2=2 sigma=5.8e4\n+ na (0,0,0) nb (1,0,0)\n.external na nb\n"
                             ".freq fmin=1e9 fmax=1e9\n.end\n";
    auto r = run_korvane(dir, deck, "-s ludecomp");
    EXPECT_EQ(r.status, 0) << r.err;
    const double delta = 1 / std::sqrt(pi * 1e9 * 4e-7 * pi * 5.8e7);
    char expected[400];
    std::snprintf(expected, sizeof expected,
                  "Warning: ground plane g1: the skin depth at fmax = 1e+09 Hz is %lg m, but its filaments are up "
                  "to 0.0001 m thick.\n  Filaments within twice the skin depth need nhinc=%d rh=1 on the plane "
                  "statement.\n",
                  delta, static_cast<int>(std::ceil(1e-4 / (2 * delta))));
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
}
