// The sparse matrix layer: assembly rules (duplicates, recalls, rehashing, bucket sizing), KLU solutions against
// the dense LU and against direct residuals, the lossless mode, status codes, and the M·R·Mᵗ fill.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "solve.h"
#include "support/child_check.h"

namespace {

using Triplets = std::map<std::pair<int, int>, cx>;  // (row, col) 1-based → value

// A random sparse pattern with every diagonal entry present and dominant, plus `per_col` off-diagonal entries
// per column on average; real when `complex_values` is false.
Triplets random_system(int n, int per_col, bool complex_values, unsigned seed)
{
    // The engine is seeded explicitly, so a given seed rebuilds the same system on each run. The
    // row draws may repeat or hit the diagonal; += merges such draws into one entry, so the map
    // can hold fewer than n·(per_col + 1) positions.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(1, n);
    Triplets t;
    for (int c = 1; c <= n; ++c)
        for (int k = 0; k < per_col; ++k)
            t[{pick(gen), c}] += cx(u(gen), complex_values ? u(gen) : 0.0);
    // Strict column dominance makes the matrix nonsingular. The per_col draws of a column add up
    // to at most √2·per_col in magnitude, below the 2·per_col + 2 put on the diagonal: for per_col
    // = 3 that is about 4.24 against 8, even when draws land on the diagonal itself.
    for (int i = 1; i <= n; ++i)
        t[{i, i}] += cx(2.0 * per_col + 2.0, complex_values ? per_col + 1.0 : 0.0);
    return t;
}

// Adds every value in two halves, in a shuffled order, so that every entry is found once more after creation.
void assemble(SparseMatrix& s, const Triplets& t, unsigned seed)
{
    // Halving and adding a binary floating-point value back to itself is exact at these
    // magnitudes, so the assembled entries equal those in t and can be compared without a
    // tolerance.
    std::vector<std::pair<std::pair<int, int>, cx>> items;
    for (const auto& [pos, v] : t) {
        items.push_back({pos, 0.5 * v});
        items.push_back({pos, 0.5 * v});
    }
    // After the shuffle the two halves of an entry are usually apart, so the second half has to be
    // found among entries created in between. The positions must lie inside the matrix, because
    // sparse_entry returns null for others and the result is dereferenced at once.
    std::shuffle(items.begin(), items.end(), std::mt19937(seed));
    for (const auto& [pos, v] : items)
        *sparse_entry(s, pos.first, pos.second) += v;
}

// Computes y = T·x straight from the triplets, independently of the storage under test, so a
// residual also exposes assembly mistakes. The result takes its length from x, which fits square
// systems only.
std::vector<cx> multiply(const Triplets& t, const std::vector<cx>& x)
{
    std::vector<cx> y(x.size());
    for (const auto& [pos, v] : t)
        y[pos.first - 1] += v * x[pos.second - 1];
    return y;
}

// Largest absolute difference between components. The length of a sets the loop, so b must be at
// least as long; two empty vectors give 0.
double max_diff(const std::vector<cx>& a, const std::vector<cx>& b)
{
    double m = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Builds a matrix for tests that expect creation to succeed. The check is an EXPECT because a
// fatal gtest assertion returns without a value and cannot stand in a function that returns one.
std::unique_ptr<SparseMatrix> create(int n, bool complex_values)
{
    int err = -1;
    auto s = sparse_create(n, complex_values, err);
    EXPECT_EQ(err, SPARSE_OK);
    return s;
}

// per_col counts random draws per column, not distinct entries, and why is the text printed when a
// comparison fails.
struct SystemCase {
    int n, per_col;
    bool complex_values;
    const char* why;
};

class SparseVsDense : public ::testing::TestWithParam<SystemCase> {};

// Checks one solution in two independent ways: against a dense factorization of the same values,
// and by multiplying it back through the triplets.
TEST_P(SparseVsDense, KluSolutionMatchesDenseLuAndLeavesSmallResidual)
{
    const SystemCase c = GetParam();
    const Triplets t = random_system(c.n, c.per_col, c.complex_values, 7u * c.n + c.per_col);
    auto s = create(c.n, c.complex_values);
    assemble(*s, t, 3u);
    // The first half of each value creates its entry and the second half finds it again, so
    // entries and recalls both equal the number of distinct positions.
    EXPECT_EQ(sparse_entry_count(*s), static_cast<int>(t.size()));
    EXPECT_EQ(sparse_recalls(*s), static_cast<long>(t.size()));
    ASSERT_EQ(sparse_factor(*s), 0);

    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The right-hand side is complex for the real systems too, so those cases also cover a complex
    // vector solved with real factors.
    std::vector<cx> b(static_cast<std::size_t>(c.n));
    for (cx& v : b)
        v = cx(u(gen), u(gen));

    std::vector<cx> x(b.size());
    ASSERT_EQ(sparse_solve(*s, b, x), SPARSE_OK);

    // The dense copy is indexed [row][column] from 0, hence the −1 on both indices of the
    // triplets.
    Dense<cx> dense(c.n, std::vector<cx>(c.n));
    for (const auto& [pos, v] : t)
        dense[pos.first - 1][pos.second - 1] = v;
    ASSERT_EQ(lu_factor(dense, c.n), 0);
    std::vector<cx> xd(b.size());
    // The argument order differs from sparse_solve: here the solution comes before the right-hand
    // side.
    lu_solve(dense, xd, b, c.n);

    EXPECT_LT(max_diff(x, xd), 1e-12) << c.why;
    EXPECT_LT(max_diff(multiply(t, x), b), 1e-12) << c.why;

    std::vector<cx> y = b;  // in place
    ASSERT_EQ(sparse_solve(*s, y, y), SPARSE_OK);
    // Exact equality is required: passing one vector as both input and output must not change a
    // single component.
    EXPECT_EQ(max_diff(x, y), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, SparseVsDense,
    ::testing::Values(SystemCase{1, 1, true, "order 1"}, SystemCase{6, 2, false, "small real"},
                      SystemCase{6, 2, true, "small complex"}, SystemCase{300, 3, false, "real, mesh-like density"},
                      SystemCase{300, 3, true, "complex, mesh-like density"},
                      SystemCase{120, 40, true, "dense columns: several rehashes per column"}));

// Covers the rule that looking up a missing position creates it with value zero, while looking up
// an existing one counts as a recall.
TEST(Sparse, RepeatedAdditionSumsAndCountsOneRecall)
{
    auto s = create(4, true);
    *sparse_entry(*s, 2, 3) += cx(1.0, 2.0);
    *sparse_entry(*s, 2, 3) += cx(0.5, -1.0);
    // This read creates (3, 2). Of the three lookups so far two made new entries and one was a
    // recall, which gives the counts 2 and 1 below.
    EXPECT_EQ(*sparse_entry(*s, 3, 2), cx(0.0, 0.0)) << "(3, 2) is a different entry";
    EXPECT_EQ(sparse_entry_count(*s), 2);
    EXPECT_EQ(sparse_recalls(*s), 1);
    EXPECT_EQ(*sparse_entry(*s, 2, 3), cx(1.5, 1.0));
    // The read in the line above was itself a lookup of an existing entry, so the count went from
    // 1 to 2.
    EXPECT_EQ(sparse_recalls(*s), 2);
}

TEST(Sparse, InitialBucketsFollowTheOrder)
{
    // The expected sizes follow one rule: 32 buckets, or the smallest power of two not below n/500
    // when that is larger. For n = 16500, 33 exceeds 32 and gives 64. The mask is the bucket count
    // minus one, which is all ones in binary.
    struct Case {
        int n;
        unsigned mask;
        const char* why;
    } cases[] = {
        {10, 31, "n < 1000"},
        {999, 31, "n < 1000"},
        {1000, 31, "b = 2 < 32"},
        {16000, 31, "n/500 = 32: b = 32"},
        {16500, 63, "n/500 = 33: b = 64"},
        {50000, 127, "n/500 = 100: b = 128"},
    };
    for (const Case& c : cases) {
        auto s = create(c.n, false);
        EXPECT_EQ(s->columns[0].mask, c.mask) << c.why;
        EXPECT_EQ(s->columns[0].buckets.size(), c.mask + 1) << c.why;
    }
}

TEST(Sparse, FullColumnIsRehashedAndEveryEntryStillFound)
{
    // 400 entries in column 1: 192/32 > 5 doubles to 64 buckets, 384/64 > 5 to 128.
    auto s = create(500, false);
    // Each row stores its own number, so an entry lost or mixed up with another while the buckets
    // are rebuilt shows as a wrong value in the loop below.
    for (int r = 1; r <= 400; ++r)
        *sparse_entry(*s, r, 1) = cx(r, 0.0);
    EXPECT_EQ(s->columns[0].mask, 127u);
    // Growth is per column: column 2 received nothing and keeps the initial 32 buckets.
    EXPECT_EQ(s->columns[1].mask, 31u);
    for (int r = 1; r <= 400; ++r)
        ASSERT_EQ(*sparse_entry(*s, r, 1), cx(r, 0.0)) << r;
    EXPECT_EQ(sparse_entry_count(*s), 400);
    // All recalls come from the reading loop, one per row; the filling loop met 400 new positions.
    EXPECT_EQ(sparse_recalls(*s), 400);
}

TEST(Sparse, PoolSpansSeveralChunks)
{
    // One diagonal entry per row gives 2 chunks + 10 entries, so two chunks are full and a third
    // is started.
    const int n = 2 * SPARSE_POOL_CHUNK + 10;
    auto s = create(n, false);
    for (int i = 1; i <= n; ++i)
        *sparse_entry(*s, i, i) = cx(i, 0.0);
    EXPECT_EQ(s->pool.size(), 3u);
    ASSERT_EQ(sparse_factor(*s), 0);
    // With diag(1, 2, …, n) and a right-hand side of ones the solution is known in closed form:
    // x_i = 1/i. This also runs the overload for real vectors.
    std::vector<double> b(n, 1.0), x(n);
    ASSERT_EQ(sparse_solve(*s, b, x), SPARSE_OK);
    for (int i = 1; i <= n; ++i)
        ASSERT_DOUBLE_EQ(x[i - 1], 1.0 / i);
}

TEST(Sparse, AddRowSumsIntoColumnAndCanKeepTheLowerPart)
{
    auto s = create(4, true);
    // Index 2 appears twice, so its values must be summed: 2.0 + 0.5 = 2.5. Each item's index is
    // the matrix row, and the argument passed before the items is the column.
    const SparseItem items[] = {{1, cx(1.0, 0.0)}, {2, cx(2.0, 0.0)}, {4, cx(4.0, 1.0)}, {2, cx(0.5, 0.0)}};
    ASSERT_EQ(sparse_add_row(*s, 2, items), SPARSE_OK);
    EXPECT_EQ(*sparse_entry(*s, 1, 2), cx(1.0, 0.0));
    EXPECT_EQ(*sparse_entry(*s, 2, 2), cx(2.5, 0.0));
    EXPECT_EQ(*sparse_entry(*s, 4, 2), cx(4.0, 1.0));

    auto t = create(4, true);
    ASSERT_EQ(sparse_add_row(*t, 2, items, true), SPARSE_OK);
    // Counted before any lookup, since reading an absent position would create it. Rows 2 and 4
    // remain, with the two items for row 2 merged.
    EXPECT_EQ(sparse_entry_count(*t), 2) << "index 1 < j = 2 is left out";
    EXPECT_EQ(*sparse_entry(*t, 2, 2), cx(2.5, 0.0));

    // Index 5 exceeds the order 4 but follows a valid item, so the check on (1, 2) below shows
    // that items ahead of the bad one leave no value behind either.
    const SparseItem bad[] = {{1, cx(1.0)}, {5, cx(1.0)}};
    EXPECT_EQ(sparse_add_row(*t, 2, bad), SPARSE_BAD_INDEX);
    EXPECT_EQ(sparse_add_row(*t, 0, items), SPARSE_BAD_INDEX);
    EXPECT_EQ(*sparse_entry(*t, 1, 2), cx(0.0)) << "a rejected row adds nothing";
}

TEST(Sparse, LosslessModeSolvesThePurelyImaginaryMatrix)
{
    // S = j·B with B real, symmetric and dominant (like ω·M·L·Mᵗ of a superconducting structure).
    const int n = 40;
    Triplets t = random_system(n, 3, false, 21u);
    // Forms j·(B + Bᵗ)/2: half of each value goes to its own position and half to the mirrored
    // one. A diagonal position receives both halves and keeps its full value.
    Triplets sym;
    for (const auto& [pos, v] : t) {
        sym[pos] += cx(0.0, 0.5 * v.real());
        sym[{pos.second, pos.first}] += cx(0.0, 0.5 * v.real());
    }
    auto s = create(n, true);
    assemble(*s, sym, 5u);
    // The matrix is created and filled as complex, and the switch comes between filling and
    // factoring. Afterwards is_complex is false, since only the imaginary parts are factored.
    sparse_set_lossless(*s);
    EXPECT_FALSE(s->is_complex);
    EXPECT_TRUE(s->lossless);
    ASSERT_EQ(sparse_factor(*s), 0);

    std::vector<cx> real_b(n), complex_b(n);
    for (int i = 0; i < n; ++i) {
        real_b[i] = cx(std::cos(i), 0.0);
        complex_b[i] = cx(std::cos(i), std::sin(2.0 * i));
    }
    std::vector<cx> x(n);
    // From (j·B)·x = b follows x = −j·B⁻¹·b, so a real b leaves nothing in the real part of x. The
    // test asks for exact zeros there, not just small values.
    ASSERT_EQ(sparse_solve(*s, real_b, x), SPARSE_OK);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(x[i].real(), 0.0) << "a real right-hand side gives a purely imaginary solution";
    EXPECT_LT(max_diff(multiply(sym, x), real_b), 1e-12);

    // With a complex b the imaginary part of b supplies the real part of x, so both halves of the
    // solution are exercised with the same factors.
    ASSERT_EQ(sparse_solve(*s, complex_b, x), SPARSE_OK);
    EXPECT_LT(max_diff(multiply(sym, x), complex_b), 1e-12) << "S·x = b for a complex b as well";
}

TEST(Sparse, RealMatrixSolvesRealAndComplexVectors)
{
    const int n = 50;
    const Triplets t = random_system(n, 4, false, 2u);
    auto s = create(n, false);
    assemble(*s, t, 1u);
    ASSERT_EQ(sparse_factor(*s), 0);
    std::vector<cx> b(n);
    std::vector<double> br(n);
    // br is the real part of b. A real matrix does not mix real and imaginary parts, so the real
    // solve must reproduce the real part of the complex one.
    for (int i = 0; i < n; ++i) {
        b[i] = cx(1.0 + i, -0.5 * i);
        br[i] = b[i].real();
    }
    std::vector<cx> x(n);
    ASSERT_EQ(sparse_solve(*s, b, x), SPARSE_OK);
    EXPECT_LT(max_diff(multiply(t, x), b), 1e-11);
    std::vector<double> xr(n);
    ASSERT_EQ(sparse_solve(*s, br, xr), SPARSE_OK);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(xr[i], x[i].real(), 1e-14);
}

// Solves of many right-hand sides with one factorization, on `threads` threads at once, each thread with its own
// SparseSolveWork (in place for odd k, out of place for even k), against the ordinary solve one after the other.
// Returns what differs (empty when every solution has the same bits and solves S·x = b).
std::string compare_concurrent_solves(const Triplets& t, bool complex_matrix, bool lossless, int threads)
{
    // The map is ordered by row first and these systems have every diagonal entry, so the last key
    // lies in row n. An empty t, or one with an empty last row, would break this.
    const int n = static_cast<int>(t.rbegin()->first.first);
    auto s = create(n, complex_matrix);
    assemble(*s, t, 9u);
    if (lossless)
        sparse_set_lossless(*s);
    // Factoring happens once, before the threads start; inside the parallel region they share the
    // matrix through a const reference.
    if (sparse_factor(*s) != 0)
        return "factorization failed";
    const int rhs = 24;
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // serial and concurrent are copied while b is still all zeros, which only gives them their
    // size; the loop below fills b alone.
    std::vector<std::vector<cx>> b(rhs, std::vector<cx>(static_cast<std::size_t>(n))), serial = b, concurrent = b;
    for (auto& v : b)
        for (cx& z : v)
            z = cx(u(gen), u(gen));
    for (int k = 0; k < rhs; ++k)
        if (sparse_solve(*s, b[k], serial[k]) != SPARSE_OK)
            return "serial solve failed";
    // With the || reduction each thread works on its own flag, starting at false, and the flags
    // are joined at the end of the region, so no locking is needed.
    bool failed = false;
#pragma omp parallel num_threads(threads) reduction(|| : failed)
    {
        // Declared inside the parallel region but outside the loop: one workspace per thread,
        // reused for all the solves that thread takes.
        SparseSolveWork w;
#pragma omp for schedule(dynamic, 1)
        for (int k = 0; k < rhs; ++k) {
            std::vector<cx>& x = concurrent[k];
            if (k % 2 == 1)
                x = b[k];
            // For odd k the input is the output vector itself, preloaded with b[k]; for even k
            // they are separate vectors. b[k] stays untouched, as the residual check needs it
            // later.
            const std::vector<cx>& in = k % 2 == 1 ? x : b[k];
            // The short circuit makes a thread skip its remaining solves after a failure. The KLU
            // status is read from the workspace, as the threads share the matrix.
            failed = failed || sparse_solve(static_cast<const SparseMatrix&>(*s), w, in, x) != SPARSE_OK ||
                     w.klu_status != KLU_OK;
        }
    }
    if (failed)
        return "a concurrent solve failed";
    std::string why;
    for (int k = 0; k < rhs; ++k) {
        // memcmp compares representations, so it is stricter than ==: 0.0 and −0.0 would count as
        // different.
        if (std::memcmp(serial[k].data(), concurrent[k].data(), serial[k].size() * sizeof(cx)) != 0)
            why += "solution " + std::to_string(k) + " differs from the serial solve\n";
        // Agreement alone would also hold if both solves were wrong in the same way, so the
        // residual is checked on its own.
        if (max_diff(multiply(t, concurrent[k]), b[k]) > 1e-11)
            why += "solution " + std::to_string(k) + " does not solve S x = b\n";
    }
    return why;
}

TEST(Sparse, ConcurrentSolvesWithPrivateWorkspacesMatchTheSerialSolveBitForBit)
{
    // Without private workspaces, concurrent KLU solves on one factorization share its Xwork array and the
    // solutions of different threads mix.
    const Triplets complex_system = random_system(400, 3, true, 31u);
    const Triplets real_system = random_system(400, 3, false, 32u);
    // Same pattern and dominance as the real system, with the values moved to the imaginary part
    // as the lossless mode expects.
    Triplets imaginary_system;  // S = j·B, B the real system
    for (const auto& [pos, v] : real_system)
        imaginary_system[pos] = cx(0.0, v.real());
    struct Case {
        const Triplets* system;
        bool complex_matrix, lossless;
        int threads;
        const char* why;
    } cases[] = {
        {&complex_system, true, false, 4, "complex KLU (the sweep's sparse LU and preconditioner)"},
        {&complex_system, true, false, 7, "more threads than cores may have, dynamic order of solves"},
        {&real_system, false, false, 4, "real KLU: the two-column solve of a complex vector"},
        {&imaginary_system, true, true, 4, "lossless mode: real factors of the imaginary parts"},
    };
    // The lambda may hold c by reference because the check runs before the helper returns. In the
    // threadsafe style the child runs this test again from its start, and the fixed seeds rebuild
    // the same systems there.
    for (const Case& c : cases)
        test_support::expect_passes_in_child(
            [&c] { return compare_concurrent_solves(*c.system, c.complex_matrix, c.lossless, c.threads); }, c.why);
}

TEST(Sparse, PrivateWorkspaceFollowsARefactorizationOfAnotherOrder)
{
    // One workspace serves every frequency: after a larger system is factored it must grow, not overrun.
    SparseSolveWork w;
    // The orders go up and then down: 500 needs more room than 30 left behind, and 60 runs in a
    // workspace larger than it needs.
    for (int n : {30, 500, 60}) {
        const Triplets t = random_system(n, 3, true, static_cast<unsigned>(n));
        auto s = create(n, true);
        assemble(*s, t, 4u);
        ASSERT_EQ(sparse_factor(*s), 0);
        std::vector<cx> b(static_cast<std::size_t>(n), cx(1.0, -0.5)), x(b.size()), y(b.size());
        ASSERT_EQ(sparse_solve(*s, b, x), SPARSE_OK);
        ASSERT_EQ(sparse_solve(static_cast<const SparseMatrix&>(*s), w, b, y), SPARSE_OK);
        EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(cx)), 0) << "order " << n;
        // xwork is counted in doubles, two per complex value, so 4n complex entries are 8n
        // elements: 4000 for n = 500.
        EXPECT_GE(w.xwork.size(), 8u * static_cast<std::size_t>(n)) << "4n complex entries at least";
    }
    // The workspace has just served successful solves; the matrix still decides, so an unfactored
    // one is refused.
    auto unfactored = create(5, true);
    std::vector<cx> b(5), x(5);
    EXPECT_EQ(sparse_solve(static_cast<const SparseMatrix&>(*unfactored), w, b, x), SPARSE_NOT_FACTORED);
}

TEST(Sparse, ClearAndRefillReplacesTheSystem)
{
    const int n = 30;
    auto s = create(n, true);
    assemble(*s, random_system(n, 2, true, 1u), 1u);
    ASSERT_EQ(sparse_factor(*s), 0);
    ASSERT_EQ(sparse_factor(*s), 0) << "factoring again without a new fill reuses the compressed arrays";

    const Triplets second = random_system(n, 3, true, 2u);
    // Without the clear, the second system would be added to the first, since assemble uses +=.
    // The residual at the end is taken against the second system alone.
    sparse_clear(*s);
    EXPECT_EQ(sparse_entry_count(*s), 0);
    assemble(*s, second, 2u);
    ASSERT_EQ(sparse_factor(*s), 0);
    std::vector<cx> b(n, cx(1.0, 1.0)), x(n);
    ASSERT_EQ(sparse_solve(*s, b, x), SPARSE_OK);
    EXPECT_LT(max_diff(multiply(second, x), b), 1e-12);
}

TEST(Sparse, StatusCodes)
{
    int err = 0;
    EXPECT_EQ(sparse_create(0, true, err), nullptr);
    EXPECT_EQ(err, SPARSE_BAD_ORDER);

    auto s = create(3, true);
    // Indices run from 1 to the order, so row 0 and column 4 both lie outside this 3 × 3 matrix.
    EXPECT_EQ(sparse_entry(*s, 0, 1), nullptr);
    EXPECT_EQ(sparse_entry(*s, 1, 4), nullptr);
    std::vector<cx> b(3, cx(1.0)), x(3);
    EXPECT_EQ(sparse_solve(*s, b, x), SPARSE_NOT_FACTORED);

    // In the second case elimination leaves 2 − 1·2 = 0 as pivot although both columns are full.
    // In the third the zero is stored as an entry, so the pattern is complete and only the value
    // is singular.
    struct Case {
        Triplets t;
        const char* why;
    } singular[] = {
        {{{{1, 1}, 1.0}, {{2, 2}, 1.0}}, "structurally singular: column 3 empty"},
        {{{{1, 1}, 1.0}, {{2, 1}, 1.0}, {{1, 2}, 2.0}, {{2, 2}, 2.0}, {{3, 3}, 1.0}},
         "numerically singular: column 2 = 2·column 1"},
        {{{{1, 1}, 1.0}, {{2, 2}, 0.0}, {{3, 3}, 1.0}}, "an exactly zero diagonal entry"},
    };
    // One matrix object goes through all the cases, so each also shows that a failed factorization
    // does not stop the matrix from being cleared and filled again.
    for (const Case& c : singular) {
        sparse_clear(*s);
        assemble(*s, c.t, 1u);
        EXPECT_EQ(sparse_factor(*s), SPARSE_FACTOR_FAILED) << c.why;
        EXPECT_EQ(s->klu_status, KLU_SINGULAR) << c.why;
        EXPECT_EQ(sparse_solve(*s, b, x), SPARSE_NOT_FACTORED) << c.why;
    }

    auto c = create(3, true);
    assemble(*c, {{{1, 1}, 1.0}, {{2, 2}, 1.0}, {{3, 3}, 1.0}}, 1u);
    ASSERT_EQ(sparse_factor_tol(*c, 0.5), 0);
    std::vector<double> br(3, 1.0), xr(3);
    EXPECT_EQ(sparse_solve(*c, br, xr), SPARSE_BAD_VECTOR) << "real vectors cannot hold a complex solution";
    // Two components against order 3: the vector length is checked against the matrix, even though
    // x has the right length.
    std::vector<cx> short_b(2);
    EXPECT_EQ(sparse_solve(*c, short_b, x), SPARSE_BAD_VECTOR);
}

TEST(Sparse, FillInsOfTheFactorization)
{
    // Tridiagonal: no fill in any ordering. A 4-cycle (1-2-3-4-1) with dominant diagonal: eliminating any node
    // first joins its two neighbours, one symmetric pair of fill entries, and the rest is a triangle.
    auto tri = create(6, false);
    for (int i = 1; i <= 6; ++i) {
        *sparse_entry(*tri, i, i) = 4.0;
        if (i > 1) {
            *sparse_entry(*tri, i, i - 1) = -1.0;
            *sparse_entry(*tri, i - 1, i) = -1.0;
        }
    }
    EXPECT_EQ(sparse_fill_ins(*tri), 0) << "before factoring";
    ASSERT_EQ(sparse_factor(*tri), 0);
    EXPECT_EQ(sparse_fill_ins(*tri), 0);

    auto cycle = create(4, false);
    for (int i = 1; i <= 4; ++i) {
        // Successor on the ring: 1→2, 2→3, 3→4 and 4→1, so the last step closes the cycle.
        int j = i % 4 + 1;
        *sparse_entry(*cycle, i, i) = 4.0;
        *sparse_entry(*cycle, i, j) = -1.0;
        *sparse_entry(*cycle, j, i) = -1.0;
    }
    ASSERT_EQ(sparse_factor(*cycle), 0);
    // Fill-ins count single entries, not symmetric pairs, so the one new connection between two
    // neighbours counts as 2.
    EXPECT_EQ(sparse_fill_ins(*cycle), 2);
}

// Three meshes over four filaments:
//   mesh 0: f0 (+1), f1 (−1);  mesh 1: f1 (+1), f2 (+1);  mesh 2: f0 (−1), f3 (+1).
struct MeshFixture : public ::testing::Test {
    Problem p;
    // Rows are meshes and columns are filaments. Both list forms in the Problem are built from
    // this table, and it also gives the expected product.
    const int M[3][4] = {{1, -1, 0, 0}, {0, 1, 1, 0}, {-1, 0, 0, 1}};

    void SetUp() override
    {
        p.num_fils = 4;
        p.num_mesh = 3;
        p.R = {1.0, 2.0, 3.5, 4.0};
        p.meshes.assign(3, nullptr);
        // Elements are pushed at the head of each list, so running f downwards leaves every mesh
        // list in ascending filament order. The lists point into the pool, whose elements must
        // therefore stay in place as it grows.
        for (int m = 2; m >= 0; --m)
            for (int f = 3; f >= 0; --f)
                if (M[m][f] != 0) {
                    MeshElement* e = &p.mesh_element_pool.emplace_back();
                    e->fil_index = f;
                    e->sign = M[m][f];
                    e->next = p.meshes[m];
                    p.meshes[m] = e;
                }
    }
    // Builds the same matrix by columns: for each filament, the meshes that contain it. It is kept
    // out of SetUp so that a test can leave fil_meshes empty.
    void build_columns()
    {
        p.fil_meshes.assign(4, nullptr);
        for (int f = 3; f >= 0; --f)
            for (int m = 2; m >= 0; --m)
                if (M[m][f] != 0) {
                    MeshSign* c = &p.mesh_sign_pool.emplace_back();
                    c->mesh = m;
                    c->sign = M[m][f];
                    c->next = p.fil_meshes[f];
                    p.fil_meshes[f] = c;
                }
    }
    // Compares with the dense sum over filaments of M[a][f]·R[f]·M[b][f]. For example (1, 1) is
    // 1.0 + 2.0 = 3 and (1, 2) is −2.0 through the shared filament 1. Looking up (2, 3) creates
    // it, so entry counts must be checked before this call.
    void expect_mrmt(SparseMatrix& s)
    {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                double expected = 0;
                for (int f = 0; f < 4; ++f)
                    expected += M[a][f] * p.R[f] * M[b][f];
                EXPECT_EQ(*sparse_entry(s, a + 1, b + 1), cx(expected, 0.0)) << a << "," << b;
            }
    }
};

TEST_F(MeshFixture, FillFromColumnListsIsMRMt)
{
    build_columns();
    auto s = create(3, true);
    ASSERT_EQ(sparse_fill_MRMt(p, *s), SPARSE_OK);
    EXPECT_EQ(sparse_entry_count(*s), 7) << "(1,3), (3,1) share a filament; (2,3), (3,2) do not";
    expect_mrmt(*s);
}

TEST_F(MeshFixture, FillFromMeshRowsWhenColumnListsAreMissing)
{
    // build_columns is not called, so the fill has to work from the mesh lists alone and must give
    // the same product.
    auto s = create(3, false);
    ASSERT_EQ(sparse_fill_MRMt(p, *s), SPARSE_OK);
    expect_mrmt(*s);
}

TEST_F(MeshFixture, MeshNumberOutsideTheMatrixIsReported)
{
    build_columns();
    // The Problem has three meshes but the matrix only order 2, so the entries of the third mesh
    // have no place.
    auto s = create(2, true);
    EXPECT_EQ(sparse_fill_MRMt(p, *s), SPARSE_BAD_INDEX);
}

TEST_F(MeshFixture, ProblemKeepsItsSparseMatrix)
{
    int err = -1;
    // Unlike sparse_create, this call also records the matrix in the Problem, and the returned
    // pointer must be that same object.
    SparseMatrix* s = sparse_create_for(p, 3, true, err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(err, SPARSE_OK);
    EXPECT_EQ(p.sparse_matrix, s);
    EXPECT_EQ(sparse_order(*p.sparse_matrix), 3);
}

}  // namespace
