// Allocation failure injected at every counted allocation of a small whole run (korvane in this process's forked
// child): for k = 1, 2, ... the k-th request fails, and each such run must end with the allocator's out-of-memory
// report and exit status 1 (never a crash, an uncaught exception or a success), until k passes the number of
// requests the run makes and it succeeds.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "alloc.h"
#include "driver.h"
#include "support/scratch_dir.h"

namespace {

using test_support::ScratchDir;

// Two bars of two filaments each to a small plane with a point hole, solved by dense LU at two frequencies, with
// the incidence and mesh dumps: the reader, filaments, graph scan with a hole loop, mesh matrix, R and L, dumps and
// the sweep all allocate.
const char* const deck =
    "allocation failure deck\n"
    ".units mm\n"
    "g1 x1=2 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=2 z3=0 thick=0.1 seg1=4 seg2=4\n"
    "+ hole point (1,1,0)\n"
    "+ nga (0.25,0.25,0) ngb (1.75,1.75,0)\n"
    "n1 x=0.25 y=0.25 z=1\nn2 x=1.75 y=0.25 z=1\nn3 x=1.75 y=1.75 z=1\n"
    "e1 n1 n2 w=0.2 h=0.1 nwinc=2\ne2 n2 n3 w=0.2 h=0.1 nwinc=2\n"
    ".equiv ngb n3\n"
    ".external n1 nga\n"
    ".freq fmin=1e3 fmax=1e4 ndec=1\n"
    ".end\n";

struct ChildRun {
    int status = -1;  // exit status; -1 when ended by a signal
    std::string err;
};

// Runs korvane on the deck in `dir` in a forked child with the k-th counted request failing (k = 0: none).
ChildRun run_failing_at(const ScratchDir& dir, long k)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0 || std::freopen(".out", "w", stdout) == nullptr ||
            std::freopen(".err", "w", stderr) == nullptr)
            _exit(99);
        char prog[] = "korvane", file[] = "in.inp", s[] = "-s", lu[] = "ludecomp", d[] = "-d", a[] = "a";
        char* argv[] = {prog, file, s, lu, d, a, nullptr};
        alloc_fail_at(k);
        const int rc = run_korvane(6, argv);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(rc);
    }
    ChildRun r;
    int raw = 0;
    if (pid < 0 || waitpid(pid, &raw, 0) != pid)
        return r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = dir.read(".err");
    return r;
}

TEST(AllocationFailure, EveryCountedRequestOfASmallRunEndsWithTheReport)
{
    ScratchDir dir;
    dir.write("in.inp", deck);
    ChildRun clean = run_failing_at(dir, 0);
    ASSERT_EQ(clean.status, 0) << clean.err;

    long k = 1;
    for (; k < 100000; ++k) {
        ChildRun r = run_failing_at(dir, k);
        if (r.status == 0)
            break;
        ASSERT_EQ(r.status, 1) << "request " << k << "\n" << r.err;
        EXPECT_NE(r.err.find("\nkorvane: out of memory in file `"), std::string::npos) << "request " << k << "\n" << r.err;
        EXPECT_NE(r.err.find(" byte request)\n"), std::string::npos) << "request " << k;
        EXPECT_NE(r.err.find(" Total memory (check w/above): "), std::string::npos) << "request " << k;
    }
    // The run makes many counted requests (records, filaments, matrices); each was failed once.
    EXPECT_GT(k, 50);
    EXPECT_LT(k, 100000);
}

}  // namespace
