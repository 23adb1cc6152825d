// Speed of the linear solution kernels.
//
// DenseLU/ludecomp and DenseLU/zgetrf factor the same random, diagonally dominant complex matrix (entries uniform
// in [-1, 1]², diagonal raised by n) with the blocked no-pivot elimination and with LAPACK's zgetrf (partial
// pivoting) of the same OpenBLAS, both with OMP_NUM_THREADS threads; the copy of the matrix into the factored
// storage is outside the timed region for both. SparseMesh factors and solves M·R·Mᵗ of a square grid of meshes
// (a ground-plane-like 5-point pattern) with KLU.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "solve.h"

extern "C" void zgetrf_(const int* m, const int* n, cx* a, const int* lda, int* ipiv, int* info);

namespace {

Dense<cx> random_dominant(int n)
{
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense<cx> a(static_cast<std::size_t>(n), std::vector<cx>(static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            a[i][j] = cx(u(gen), u(gen));
        a[i][i] += cx(n, 0.5 * n);
    }
    return a;
}

void BM_ludecomp(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Dense<cx> original = random_dominant(n);
    Dense<cx> a = original;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < n; ++i)
            std::copy(original[i].begin(), original[i].end(), a[i].begin());
        state.ResumeTiming();
        ludecomp(a, n);
        benchmark::DoNotOptimize(a[n - 1][n - 1]);
    }
    state.counters["GFlop/s"] = benchmark::Counter(8.0 * n * n * n / 3.0, benchmark::Counter::kIsIterationInvariantRate,
                                                   benchmark::Counter::kIs1000);
}

void BM_zgetrf(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Dense<cx> original = random_dominant(n);
    // Column-major copy (the transpose of the row storage; the factorization cost is the same).
    std::vector<cx> packed(static_cast<std::size_t>(n) * n), a(packed.size());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            packed[static_cast<std::size_t>(j) * n + i] = original[i][j];
    std::vector<int> ipiv(static_cast<std::size_t>(n));
    for (auto _ : state) {
        state.PauseTiming();
        a = packed;
        state.ResumeTiming();
        int info = 0;
        zgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
        benchmark::DoNotOptimize(a[a.size() - 1]);
    }
    state.counters["GFlop/s"] = benchmark::Counter(8.0 * n * n * n / 3.0, benchmark::Counter::kIsIterationInvariantRate,
                                                   benchmark::Counter::kIs1000);
}

// The direct product of GMRES, out = Z·x: the scalar complex loop it replaced (reference) against dense_product
// (zdotu per row, rows over the threads).
void BM_product_scalar(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Dense<cx> a = random_dominant(n);
    std::vector<cx> x(static_cast<std::size_t>(n), cx(1.0, -0.5)), y(x.size());
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            cx sum = 0;
            for (int j = 0; j < n; ++j)
                sum += a[i][j] * x[j];
            y[i] = sum;
        }
        benchmark::DoNotOptimize(y[0]);
    }
    state.counters["ns/madd"] = benchmark::Counter(1e-9 * n * n, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

void BM_dense_product(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Dense<cx> a = random_dominant(n);
    std::vector<cx> x(static_cast<std::size_t>(n), cx(1.0, -0.5)), y(x.size());
    for (auto _ : state) {
        dense_product(a, x.data(), y.data(), n);
        benchmark::DoNotOptimize(y[0]);
    }
    state.counters["ns/madd"] = benchmark::Counter(1e-9 * n * n, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

void BM_lu_solve(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Dense<cx> a = random_dominant(n);
    ludecomp(a, n);
    std::vector<cx> b(static_cast<std::size_t>(n), cx(1.0, 0.0)), x(b.size());
    for (auto _ : state) {
        lu_solve(a, x, b, n);
        benchmark::DoNotOptimize(x[0]);
    }
}

// Mesh-like sparse matrix: k × k grid meshes, each sharing one filament with each of its four neighbours.
void fill_grid(SparseMatrix& s, int k)
{
    auto id = [k](int i, int j) { return i * k + j + 1; };
    for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
            *sparse_entry(s, id(i, j), id(i, j)) += cx(4.0, 4e-3);
            const int di[4] = {-1, 1, 0, 0}, dj[4] = {0, 0, -1, 1};
            for (int d = 0; d < 4; ++d) {
                int a = i + di[d], b = j + dj[d];
                if (a >= 0 && a < k && b >= 0 && b < k)
                    *sparse_entry(s, id(i, j), id(a, b)) += cx(-1.0, -1e-3);
            }
        }
    }
}

void BM_sparse_factor(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    int err = 0;
    auto s = sparse_create(k * k, true, err);
    for (auto _ : state) {
        sparse_clear(*s);
        fill_grid(*s, k);
        if (sparse_factor(*s) != 0)
            state.SkipWithError("factor failed");
    }
    state.counters["fill-ins"] = sparse_fill_ins(*s);
}

void BM_sparse_solve(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    int err = 0;
    auto s = sparse_create(k * k, true, err);
    fill_grid(*s, k);
    sparse_factor(*s);
    std::vector<cx> x(static_cast<std::size_t>(k) * k, cx(1.0, 0.0));
    for (auto _ : state) {
        sparse_solve(*s, x, x);
        benchmark::DoNotOptimize(x[0]);
    }
}

}  // namespace

BENCHMARK(BM_ludecomp)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_zgetrf)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_product_scalar)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dense_product)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_lu_solve)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sparse_factor)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sparse_solve)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);
