// Dense complex LU without pivoting: factors against a plain triple-loop elimination written here, solve
// residuals, the zero-pivot stop, and the copy variant.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "solve.h"
#include "support/child_check.h"

namespace {

Dense<cx> random_matrix(int n, unsigned seed, double dominance)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense<cx> a(static_cast<std::size_t>(n), std::vector<cx>(static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            a[i][j] = cx(u(gen), u(gen));
        a[i][i] += cx(dominance * n, 0.3 * dominance * n);
    }
    return a;
}

// The textbook elimination (k outer, rows j, columns c), with ordinary complex division.
void reference_lu(Dense<cx>& a, int n)
{
    for (int k = 0; k + 1 < n; ++k)
        for (int j = k + 1; j < n; ++j) {
            a[j][k] /= a[k][k];
            for (int c = k + 1; c < n; ++c)
                a[j][c] -= a[j][k] * a[k][c];
        }
}

// Orders chosen around the blocking: the unblocked path (< 96), exactly one panel (192), a panel plus a column
// (193), several panels with a ragged last one and more than one chunk of trailing rows (700).
class LuOrder : public ::testing::TestWithParam<int> {};

TEST_P(LuOrder, FactorsMatchPlainEliminationAndSolveLeavesSmallResidual)
{
    const int n = GetParam();
    const Dense<cx> original = random_matrix(n, 17u + n, 1.0);
    Dense<cx> a = original, ref = original;
    ASSERT_EQ(lu_factor(a, n), 0);
    reference_lu(ref, n);
    // L (strict lower triangle) and U (upper triangle) each against their own scale.
    double scale[2] = {0, 0}, worst[2] = {0, 0};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            int part = j < i ? 0 : 1;
            scale[part] = std::max(scale[part], std::abs(ref[i][j]));
            worst[part] = std::max(worst[part], std::abs(a[i][j] - ref[i][j]));
        }
    EXPECT_LE(worst[0], 1e-12 * scale[0]) << "multipliers of L";
    EXPECT_LE(worst[1], 1e-12 * scale[1]) << "U";

    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cx> b(static_cast<std::size_t>(n)), x(b.size());
    for (cx& v : b)
        v = cx(u(gen), u(gen));
    lu_solve(a, x, b, n);
    double rnorm = 0, bnorm = 0;
    for (int i = 0; i < n; ++i) {
        cx r = -b[i];
        for (int j = 0; j < n; ++j)
            r += original[i][j] * x[j];
        rnorm = std::max(rnorm, std::abs(r));
        bnorm = std::max(bnorm, std::abs(b[i]));
    }
    EXPECT_LT(rnorm, 1e-13 * bnorm);
}

INSTANTIATE_TEST_SUITE_P(Orders, LuOrder, ::testing::Values(2, 5, 95, 96, 192, 193, 700));

TEST(Lu, OrderOneLeavesMatrixUnchangedAndSolveDivides)
{
    Dense<cx> a{{cx(2.0, -1.0)}};
    ludecomp(a, 1);
    EXPECT_EQ(a[0][0], cx(2.0, -1.0));
    std::vector<cx> b{cx(1.0, 3.0)}, x(1);
    lu_solve(a, x, b, 1);
    EXPECT_NEAR(std::abs(x[0] - cx(1.0, 3.0) / cx(2.0, -1.0)), 0.0, 1e-15);
}

TEST(Lu, SolveInPlaceEqualsSolveIntoOtherArray)
{
    const int n = 150;
    Dense<cx> a = random_matrix(n, 3u, 2.0);
    ludecomp(a, n);
    std::vector<cx> b(static_cast<std::size_t>(n)), x(b.size());
    for (int i = 0; i < n; ++i)
        b[i] = cx(std::sin(i), std::cos(3.0 * i));
    lu_solve(a, x, b, n);
    std::vector<cx> y = b;
    lu_solve(a, y, y, n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(y[i], x[i]) << i;
}

TEST(Lu, CopyVariantLeavesInputAndMatchesInPlace)
{
    const int n = 120;
    const Dense<cx> original = random_matrix(n, 9u, 1.0);
    Dense<cx> input = original;
    Dense<cx> copy = ludecomp_copy(input, n);
    EXPECT_EQ(input, original);
    Dense<cx> in_place = original;
    ludecomp(in_place, n);
    EXPECT_EQ(copy, in_place);
}

// A matrix L·U with small integer factors and U[k][k] = 0 at one position: every intermediate value is an
// integer, so the elimination meets an exact zero pivot there and must report that position, in either path.
Dense<cx> singular_at(int n, int k)
{
    Dense<cx> L(n, std::vector<cx>(n)), U(n, std::vector<cx>(n)), a(n, std::vector<cx>(n));
    for (int i = 0; i < n; ++i) {
        L[i][i] = 1.0;
        if (i > 0)
            L[i][i - 1] = cx(1.0, (i % 3) - 1.0);
        if (i > 5)
            L[i][i - 6] = cx(-1.0, 0.0);
        U[i][i] = i == k ? cx(0.0, 0.0) : cx(2.0 + i % 2, 1.0);
        if (i + 1 < n)
            U[i][i + 1] = cx(1.0, -1.0);
        if (i + 4 < n)
            U[i][i + 4] = cx(0.0, 2.0);
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int m = 0; m < n; ++m)
                a[i][j] += L[i][m] * U[m][j];
    return a;
}

TEST(Lu, ZeroPivotPositionIsReported)
{
    struct Case {
        int n, k;
        const char* why;
    } cases[] = {
        {8, 3, "unblocked path"},
        {8, 7, "last pivot: the matrix is singular even though no multiplier divides by it"},
        {300, 250, "blocked path, second panel"},
        {300, 192, "first column of a panel"},
    };
    for (const Case& c : cases) {
        Dense<cx> a = singular_at(c.n, c.k);
        EXPECT_EQ(lu_factor(a, c.n), c.k + 1) << c.why;
    }
}

// The factorization on the separate rows (taken when the contiguous copy cannot be allocated) against the one on
// the contiguous copy: the same elimination, the same zero-pivot reports.
TEST(Lu, RowPathAgreesWithContiguousPath)
{
    const int n = 300;
    const Dense<cx> original = random_matrix(n, 23u, 1.0);
    Dense<cx> block = original, rows = original;
    ASSERT_EQ(lu_factor(block, n), 0);
    lu_set_block_limit(0);
    ASSERT_EQ(lu_factor(rows, n), 0);
    double worst = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            worst = std::max(worst, std::abs(rows[i][j] - block[i][j]) / std::max(1.0, std::abs(block[i][j])));
    EXPECT_LT(worst, 1e-12);
    Dense<cx> singular = singular_at(300, 250);
    EXPECT_EQ(lu_factor(singular, 300), 251);
    lu_set_block_limit(-1);
}

// The threaded updates (order above 1024) give the factors of the one-thread run bit for bit. In a child process,
// so that its threads end with it (see ParallelFill).
TEST(Lu, FactorsDoNotDependOnTheThreadCount)
{
    const int n = 1100;
    const Dense<cx> original = random_matrix(n, 31u, 1.0);
    test_support::expect_passes_in_child(
        [&]() -> std::string {
            Dense<cx> one = original;
            Dense<cx> four = original;
            omp_set_num_threads(1);
            const int s1 = lu_factor(one, n);
            omp_set_num_threads(4);
            const int s4 = lu_factor(four, n);
            return s1 == 0 && s4 == 0 && one == four ? "" : "the factors differ on 1 and 4 threads\n";
        },
        "1100 x 1100, tiled LU");
}

TEST(LuDeath, ZeroLeadingEntryStopsEvenThoughARowExchangeWouldDo)
{
    Dense<cx> a{{cx(0.0, 0.0), cx(1.0, 0.0)}, {cx(1.0, 0.0), cx(0.0, 0.0)}};
    EXPECT_EXIT(ludecomp(a, 2), ::testing::ExitedWithCode(1), "^ludecomp: zero pivot\n$");
}

TEST(LuDeath, CopyOfEmptyMatrixIsAZeroRequest)
{
    Dense<cx> a;
    EXPECT_EXIT(ludecomp_copy(a, 0), ::testing::ExitedWithCode(1),
                "zero element request in file `cx_ludecomp' at line [0-9]+\nPellAlloc: Couldn't get space. Needed 0\n");
}

}  // namespace
