// Cost of the expansion operators. Building: one matrix per call at order p (2, the default, and 6), the charge
// operators over a cube of 16 charges. Applying: the M2L matrix–vector product between two cubes against the
// direct sum Σ q_i/|r_t − r_i| over their charges, which it replaces (from charges to potentials at the target
// charges, the direct sum costs n_s·n_t reciprocal distances; the expansion route costs Q2M, M2L and L2P
// products of sizes (p+1)²·n_s, (p+1)⁴ and n_t·(p+1)², all prebuilt as they are in a run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "multipole.h"

namespace {

// n charges uniformly in a cube of edge `edge` centred at c (fixed seed).
struct Cloud {
    std::deque<Charge> store;
    std::vector<Charge*> ptrs;
    Cloud(Point3 c, double edge, int n, unsigned seed)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-0.5 * edge, 0.5 * edge);
        for (int i = 0; i < n; ++i) {
            Charge& q = store.emplace_back();
            q.x = c.x + u(gen);
            q.y = c.y + u(gen);
            q.z = c.z + u(gen);
            ptrs.push_back(&q);
        }
    }
    std::span<Charge* const> span() const { return ptrs; }
};

const Point3 kSource{0.5, 0.5, 0.5}, kTarget{2.5, 0.5, 1.5}, kKid{0.25, 0.75, 0.25};

void matvec(const OpMatrix& M, const double* x, double* y)
{
    for (std::size_t r = 0; r < M.rows(); ++r) {
        double s = 0;
        const double* row = M[r];
        for (std::size_t c = 0; c < M.cols(); ++c)
            s += row[c] * x[c];
        y[r] = s;
    }
}

template <class Build>
void build_bench(benchmark::State& st, Build build)
{
    const int p = static_cast<int>(st.range(0));
    Cloud cloud(kSource, 1.0, 16, 1);
    for (auto _ : st) {
        OpMatrix M = build(cloud.span(), p);
        benchmark::DoNotOptimize(M.data());
    }
}

void BM_build_Q2M(benchmark::State& st) { build_bench(st, [](auto c, int p) { return Q2M(c, kSource, p); }); }
void BM_build_M2P(benchmark::State& st) { build_bench(st, [](auto c, int p) { return M2P(kTarget, c, p); }); }
void BM_build_Q2L(benchmark::State& st) { build_bench(st, [](auto c, int p) { return Q2L(c, kTarget, p); }); }
void BM_build_L2P(benchmark::State& st) { build_bench(st, [](auto c, int p) { return L2P(kSource, c, p); }); }
void BM_build_M2M(benchmark::State& st) { build_bench(st, [](auto, int p) { return M2M(kKid, kSource, p); }); }
void BM_build_L2L(benchmark::State& st) { build_bench(st, [](auto, int p) { return L2L(kSource, kKid, p); }); }
void BM_build_M2L(benchmark::State& st) { build_bench(st, [](auto, int p) { return M2L(kSource, kTarget, p); }); }
BENCHMARK(BM_build_Q2M)->Arg(2)->Arg(6);
BENCHMARK(BM_build_M2P)->Arg(2)->Arg(6);
BENCHMARK(BM_build_Q2L)->Arg(2)->Arg(6);
BENCHMARK(BM_build_L2P)->Arg(2)->Arg(6);
BENCHMARK(BM_build_M2M)->Arg(2)->Arg(6);
BENCHMARK(BM_build_L2L)->Arg(2)->Arg(6);
BENCHMARK(BM_build_M2L)->Arg(2)->Arg(6);

// One M2L product (the per-interaction cost of a product pass), arguments: order.
void BM_apply_M2L(benchmark::State& st)
{
    const int p = static_cast<int>(st.range(0));
    const OpMatrix M = M2L(kSource, kTarget, p);
    std::vector<double> x(static_cast<std::size_t>(multerms(p)), 0.5), y(x.size());
    for (auto _ : st) {
        matvec(M, x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_apply_M2L)->Arg(2)->Arg(6);

// Charges of one cube to potentials at another's through Q2M, M2L, L2P (prebuilt), arguments: order, charges
// per cube.
void BM_apply_expansion_route(benchmark::State& st)
{
    const int p = static_cast<int>(st.range(0)), n = static_cast<int>(st.range(1));
    Cloud src(kSource, 1.0, n, 2), tgt(kTarget, 1.0, n, 3);
    const OpMatrix qm = Q2M(src.span(), kSource, p), ml = M2L(kSource, kTarget, p), lp = L2P(kTarget, tgt.span(), p);
    std::vector<double> q(static_cast<std::size_t>(n), 0.5), pot(q.size());
    std::vector<double> multi(static_cast<std::size_t>(multerms(p))), local(multi.size());
    for (auto _ : st) {
        matvec(qm, q.data(), multi.data());
        matvec(ml, multi.data(), local.data());
        matvec(lp, local.data(), pot.data());
        benchmark::DoNotOptimize(pot.data());
    }
}
BENCHMARK(BM_apply_expansion_route)->Args({2, 16})->Args({2, 64})->Args({6, 16})->Args({6, 64});

// The direct sum the route replaces, arguments: charges per cube.
void BM_apply_direct_sum(benchmark::State& st)
{
    const int n = static_cast<int>(st.range(0));
    Cloud src(kSource, 1.0, n, 2), tgt(kTarget, 1.0, n, 3);
    std::vector<double> q(static_cast<std::size_t>(n), 0.5), pot(q.size());
    for (auto _ : st) {
        for (int t = 0; t < n; ++t) {
            const Charge& a = *tgt.ptrs[static_cast<std::size_t>(t)];
            double s = 0;
            for (int i = 0; i < n; ++i) {
                const Charge& b = *src.ptrs[static_cast<std::size_t>(i)];
                const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
                s += q[static_cast<std::size_t>(i)] / std::sqrt(dx * dx + dy * dy + dz * dz);
            }
            pot[static_cast<std::size_t>(t)] = s;
        }
        benchmark::DoNotOptimize(pot.data());
    }
}
BENCHMARK(BM_apply_direct_sum)->Arg(16)->Arg(64);

}  // namespace
