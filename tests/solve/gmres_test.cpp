/*
 * Runs the GMRES solver on random dense systems and checks its solution, iteration count, recorded
 * history and printed text. One object supplies both the matrix and the product callback, so the
 * iterative solve and the reference it is compared with use the same entries. References are a
 * dense LU solution, a second GMRES run with another workspace or output stream, or a residual
 * computed directly. Standard output is captured around the solver calls, since progress text goes
 * there unless a stream is passed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "solve.h"

namespace {

// A dense complex system with a dominant diagonal (GMRES converges in few iterations) and its product.
struct System {
    int n;
    Dense<cx> a;
    // Dividing by n bounds the off-diagonal moduli of a row by √2·(n−1)/n in total, whatever the
    // order. With dominance 1.5 the diagonal is at least |1.5 + 0.3i| − √2/n, about 1.53 − √2/n,
    // so each row is strictly dominant and the matrix nonsingular. Values such as 0.2 give no such
    // guarantee and serve to make the solver iterate longer.
    explicit System(int order, unsigned seed, double dominance) : n(order), a(order, std::vector<cx>(order))
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                a[i][j] = cx(u(gen), u(gen)) / static_cast<double>(n) + (i == j ? cx(dominance, 0.3) : cx(0));
    }
    MatVec product() const
    {
        // The callback holds a pointer to this object, so the System must outlive it. The output
        // must already have n entries and must be a different vector from the input, because
        // out[i] is stored while later rows still read all of in.
        return [this](std::vector<cx>& out, std::vector<cx>& in) {
            for (int i = 0; i < n; ++i) {
                cx s = 0;
                for (int j = 0; j < n; ++j)
                    s += a[i][j] * in[j];
                out[i] = s;
            }
        };
    }
};

std::vector<cx> random_vector(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<cx> v(n);
    for (cx& z : v)
        z = cx(u(gen), u(gen));
    return v;
}

TEST(Gmres, MatchesTheDirectSolveAtTheRequestedTolerance)
{
    for (int n : {1, 5, 40, 120}) {
        System sys(n, 7u + n, 1.5);
        std::vector<cx> b = random_vector(n, 3u + n);
        std::vector<cx> x(n);
        GmresWorkspace ws;
        testing::internal::CaptureStdout();
        // The limit n + 2 lies above the order: in exact arithmetic GMRES finishes within n steps,
        // so the tolerance and not the limit should end the solve.
        int iters = gmres(b, x, gmres_inner, sys.product(), n, n + 2, 1e-10, 1e-10, false, ws, nullptr, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_GE(iters, 1);
        // Reference: dense LU of the same matrix.
        Dense<cx> lu = sys.a;
        // The factors replace the matrix, hence the copy taken from the system.
        ludecomp(lu, n);
        std::vector<cx> ref(n);
        lu_solve(lu, ref, b, n);
        // The tolerance of 1e-10 passed to the solver is not a bound on each entry of x, so the
        // comparison allows 1e-8 relative error. The added 1e-12 keeps the bound usable for
        // entries near zero.
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR(std::abs(x[k] - ref[k]), 0.0, 1e-8 * std::abs(ref[k]) + 1e-12) << n << " " << k;
    }
}

// The workspace is kept from solve to solve (ports, frequencies) and its Krylov basis grows as the iterations
// reach further; a reused workspace must give the same bits as a fresh one in every case below.
TEST(Gmres, ReusedWorkspaceGivesTheSameBitsAsAFreshOne)
{
    struct Solve {
        int n, m;
        double dominance;
        const char* why;
    };
    // The order of the rows matters: each case depends on what the previous one left in the kept
    // workspace. Order 12 is smaller only because 30 came before it, and 50 then exceeds the
    // lengths used so far.
    const Solve sequence[] = {
        {30, 25, 0.4, "first solve: the basis grows from nothing"},
        {30, 25, 1.5, "fewer iterations: the kept vectors hold the previous solve's basis"},
        {30, 40, 0.3, "higher limit and more iterations than before: the basis grows past what was kept"},
        {12, 40, 0.5, "smaller order: kept vectors are longer than n"},
        {50, 10, 0.2, "larger order: the kept vectors are too short and the basis starts again"},
    };
    GmresWorkspace kept;
    unsigned seed = 1;
    for (const Solve& c : sequence) {
        System sys(c.n, seed, c.dominance);
        const std::vector<cx> b = random_vector(c.n, seed + 100);
        ++seed;
        // Both runs start from the same nonzero guess, so the workspace is the only thing that
        // differs between them.
        std::vector<cx> x_kept(c.n, cx(0.1, -0.2)), x_fresh = x_kept;
        GmresWorkspace fresh;
        testing::internal::CaptureStdout();
        const int it_kept = gmres(b, x_kept, gmres_inner, sys.product(), c.n, c.m, 1e-9, 1e-9, false, kept, nullptr, 0);
        const int it_fresh = gmres(b, x_fresh, gmres_inner, sys.product(), c.n, c.m, 1e-9, 1e-9, false, fresh, nullptr,
                                   0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(it_kept, it_fresh) << c.why;
        // A solve that stopped after one step would hardly use the stored basis, and the case
        // would prove little.
        EXPECT_GT(it_kept, 1) << c.why;
        for (int k = 0; k < c.n; ++k) {
            EXPECT_EQ(x_kept[k].real(), x_fresh[k].real()) << c.why << " entry " << k;
            EXPECT_EQ(x_kept[k].imag(), x_fresh[k].imag()) << c.why << " entry " << k;
        }
    }
}

TEST(Gmres, ZeroRightHandSideDoesNoIteration)
{
    System sys(6, 1, 2.0);
    std::vector<cx> b(6), x(6);
    GmresWorkspace ws;
    Dense<double> r(1, std::vector<double>(8)), rr = r, ri = r;
    // The 99 is a marker: the value expected below can only appear if the solver writes it.
    std::vector<double> niters(1, 99);
    GmresHistory hist{&r, &rr, &ri, &niters};
    testing::internal::CaptureStdout();
    int iters = gmres(b, x, gmres_inner, sys.product(), 6, 8, 1e-3, 1e-2, true, ws, &hist, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iters, 0);
    // The history holds the index of the last iteration, not the count: no iteration gives -1, and
    // a single one gives 0, as the next test expects.
    EXPECT_EQ(niters[0], -1.0);
    EXPECT_EQ(out, "zeta=0 (initial rnorm)\nTotal GMRES iters = 0\n");
    for (const cx& z : x)
        EXPECT_EQ(z, cx(0));
}

TEST(Gmres, IterationLimitWarnsAndRecordsHistory)
{
    System sys(30, 5, 0.2);  // weak diagonal: not converged in one iteration
    std::vector<cx> b = random_vector(30, 9), x(30);
    GmresWorkspace ws;
    // Two rows, with the solve recorded under index 1, show that the last integer argument selects
    // the row of the history.
    Dense<double> r(2, std::vector<double>(4)), rr = r, ri = r;
    std::vector<double> niters(2, 0);
    GmresHistory hist{&r, &rr, &ri, &niters};
    testing::internal::CaptureStdout();
    int iters = gmres(b, x, gmres_inner, sys.product(), 30, 1, 1e-12, 1e-2, false, ws, &hist, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iters, 1);
    EXPECT_EQ(out, "1 Warning: Convergence not reached. Stopping iteration...\n\n");
    EXPECT_EQ(niters[1], 0.0);
    EXPECT_GT(r[1][0], 0.0);
    // The residual estimate equals the true residual norm of the returned iterate (Givens bookkeeping).
    std::vector<cx> ax(30), xin = x;
    sys.product()(ax, xin);
    // std::norm is the squared modulus (3 + 4i gives 25), so the root of the sum is the Euclidean
    // norm of the residual.
    double res = 0;
    for (int k = 0; k < 30; ++k)
        res += std::norm(b[k] - ax[k]);
    EXPECT_NEAR(std::sqrt(res), r[1][0], 1e-10 * r[1][0]);
}

TEST(Gmres, PrintsItsProgressOnTheGivenStreamOnly)
{
    // Ports solved at the same time keep each solve's text apart and write it in port order: nothing may reach
    // standard output directly, and the kept text must be what standard output would have received.
    for (const bool debug : {false, true}) {
        System sys(12, 4, 1.5);
        const std::vector<cx> b = random_vector(12, 5);
        std::vector<cx> x_out(12), x_kept(12);
        GmresWorkspace ws_out, ws_kept;
        testing::internal::CaptureStdout();
        gmres(b, x_out, gmres_inner, sys.product(), 12, 14, 1e-8, 1e-8, debug, ws_out, nullptr, 0);
        const std::string on_stdout = testing::internal::GetCapturedStdout();

        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* sink = open_memstream(&text, &size);
        ASSERT_NE(sink, nullptr);
        testing::internal::CaptureStdout();
        gmres(b, x_kept, gmres_inner, sys.product(), 12, 14, 1e-8, 1e-8, debug, ws_kept, nullptr, 0, sink);
        const std::string leaked = testing::internal::GetCapturedStdout();
        // The buffer pointer and size of a memory stream are only dependable after a flush or
        // close, so the stream is closed before the text is read. The buffer belongs to the
        // caller, who copies it into a string and then frees it.
        std::fclose(sink);
        const std::string kept(text, size);
        std::free(text);

        EXPECT_EQ(leaked, "") << "debug " << debug;
        EXPECT_EQ(kept, on_stdout) << "debug " << debug;
        // Two empty texts would also compare equal, so a known fragment is required. Without debug
        // it is the running iteration count, which needs at least two iterations to show "1 2 ".
        EXPECT_NE(kept.find(debug ? "Total GMRES iters" : "1 2 "), std::string::npos) << kept;
        EXPECT_EQ(x_out, x_kept);
    }
}

}  // namespace
