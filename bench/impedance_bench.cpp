// Cost of the partial inductance formulas (ns per call) and of filling L for regular buses of filaments, with
// and without the mutual inductance lookup table, on one thread and on many (parallel efficiency of the fill).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <string>

#include "geometry.h"
#include "impedance.h"
#include "impedance_internal.h"

namespace {

struct Bench {
    Problem p;
    Charge head;
    Charge* tail = &head;
    int count = 0;
    const Filament& bar(Vec3 a, Vec3 b, double w, double h, std::optional<std::array<double, 3>> wd = std::nullopt)
    {
        const int k = p.num_nodes;
        Node* n0 = create_node(p, "n" + std::to_string(k), k, a.x, a.y, a.z, NODE_NORMAL);
        Node* n1 = create_node(p, "n" + std::to_string(k + 1), k + 1, b.x, b.y, b.z, NODE_NORMAL);
        Segment* s = create_segment(p, "s", n0, n1, h, w, 5.8e7, 0, 0, 1, 1, 1, 1, wd, p.num_segs, 0);
        tail = assignfil(p, s, count, tail);
        p.num_fils = count;
        return s->filaments[0];
    }
};

void BM_self_term(benchmark::State& st)
{
    Bench b;
    const Filament& f = b.bar({0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3);
    for (auto _ : st)
        benchmark::DoNotOptimize(self_inductance(f));
}
BENCHMARK(BM_self_term);

// Two bars given by their end points and square cross-sections of side `side` (metres); side2, when given, is the
// second bar's.
struct PairGeometry {
    Vec3 a0, a1, b0, b1;
    double side;
    double side2 = 0;
};

// Neumann's formula for a pair of thin filaments, by their relative position.
void BM_mutualfil(benchmark::State& st, PairGeometry g)
{
    Bench b;
    const Filament& f1 = b.bar(g.a0, g.a1, g.side, g.side);
    const Filament& f2 = b.bar(g.b0, g.b1, g.side, g.side);
    for (auto _ : st)
        benchmark::DoNotOptimize(mutualfil(f1, f2));
}
BENCHMARK_CAPTURE(BM_mutualfil, parallel, PairGeometry{{0, 0, 0}, {1, 0, 0}, {0.2, 0.05, 0}, {1.1, 0.05, 0}, 1e-3});
BENCHMARK_CAPTURE(BM_mutualfil, parallel_far,
                  PairGeometry{{0, 0, 0}, {1e-3, 0, 0}, {0.2, 0.05, 0}, {0.201, 0.05, 0}, 1e-4});
BENCHMARK_CAPTURE(BM_mutualfil, skew, PairGeometry{{0, 0, 0}, {1, 0, 0}, {0.3, 0.2, 0.1}, {0.9, 0.8, 0.4}, 1e-3});
BENCHMARK_CAPTURE(BM_mutualfil, skew_far,
                  PairGeometry{{0, 0, 0}, {1e-3, 0, 0}, {0.2, 0.05, 0}, {0.2006, 0.0508, 0.0003}, 1e-4});

void BM_fourfil(benchmark::State& st)
{
    Bench b;
    const Filament& f1 = b.bar({0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3);
    const Filament& f2 = b.bar({0, 15e-3, 0}, {1, 15e-3, 0}, 1e-3, 1e-3);
    for (auto _ : st)
        benchmark::DoNotOptimize(fourfil(f1, f2));
}
BENCHMARK(BM_fourfil);

// The exact formula for two aligned parallel bars: long and short bars side by side (equal sections and lengths,
// faces in line: the common pairs of buses and planes), and short bars of different sections and lengths offset
// along all three axes (no two corner coordinates alike).
void BM_exact_mutual(benchmark::State& st, PairGeometry g)
{
    Bench b;
    const double side2 = g.side2 > 0 ? g.side2 : g.side;
    const Filament& f1 = b.bar(g.a0, g.a1, g.side, g.side);
    const Filament& f2 = b.bar(g.b0, g.b1, side2, side2);
    Vec3 u_w, u_h;
    fil_frame(f1, u_w, u_h);
    for (auto _ : st)
        benchmark::DoNotOptimize(exact_mutual(f1, f2, ORIENT_ALIGNED, u_w, u_h, 0, 0));
}
BENCHMARK_CAPTURE(BM_exact_mutual, long_bars, PairGeometry{{0, 0, 0}, {1, 0, 0}, {0, 5e-3, 0}, {1, 5e-3, 0}, 1e-3});
BENCHMARK_CAPTURE(BM_exact_mutual, short_bars,
                  PairGeometry{{0, 0, 0}, {2e-3, 0, 0}, {0, 2e-3, 0}, {2e-3, 2e-3, 0}, 1e-3});
BENCHMARK_CAPTURE(BM_exact_mutual, offset_bars,
                  PairGeometry{{0, 0, 0}, {3e-3, 0, 0}, {0.6e-3, 1.3e-3, 0.9e-3}, {3.1e-3, 1.3e-3, 0.9e-3}, 1e-3, 0.7e-3});

void BM_tape_brick(benchmark::State& st)
{
    Bench b;
    const Filament& tape = b.bar({0, 0, 0}, {0.2, 0, 0}, 2e-3, 0);
    const Filament& brick = b.bar({0.01, 3e-3, 1e-3}, {0.16, 3e-3, 1e-3}, 1e-3, 0.5e-3);
    Vec3 u_w, u_h;
    fil_frame(tape, u_w, u_h);
    gauss_setup(3);
    for (auto _ : st)
        benchmark::DoNotOptimize(compute_degenerate(tape, brick, ORIENT_ALIGNED, u_w, u_h, 1, 0));
}
BENCHMARK(BM_tape_brick);

// The whole choice of formula for one pair (distance and parallel tests, then the formula), by its position.
void BM_mutual_inductance(benchmark::State& st, PairGeometry g)
{
    Bench b;
    const Filament& f1 = b.bar(g.a0, g.a1, g.side, g.side);
    const Filament& f2 = b.bar(g.b0, g.b1, g.side, g.side);
    for (auto _ : st)
        benchmark::DoNotOptimize(mutual_inductance(f1, f2));
}
BENCHMARK_CAPTURE(BM_mutual_inductance, far_parallel,
                  PairGeometry{{0, 0, 0}, {1e-3, 0, 0}, {0.2, 0.05, 0}, {0.201, 0.05, 0}, 1e-4});
BENCHMARK_CAPTURE(BM_mutual_inductance, far_skew,
                  PairGeometry{{0, 0, 0}, {1e-3, 0, 0}, {0.2, 0.05, 0}, {0.2006, 0.0508, 0.0003}, 1e-4});

// Fill of L for an nx × ny bus of parallel bars (0.1 mm square, 1 cm long, pitch 0.2 mm); arg 2 = table on;
// arg 3 = threads (0: every core, OMP_NUM_THREADS). The counter ns/pair is the wall time per filament pair.
void BM_fill_bus(benchmark::State& st)
{
    const int nx = static_cast<int>(st.range(0)), ny = static_cast<int>(st.range(1));
    const bool table = st.range(2) != 0;
    const int saved = omp_get_max_threads();
    if (st.range(3) > 0)
        omp_set_num_threads(static_cast<int>(st.range(3)));
    Bench b;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            b.bar({0, 2e-4 * i, 2e-4 * j}, {0.01, 2e-4 * i, 2e-4 * j}, 1e-4, 1e-4);
    b.p.L = PellAlloc<double>(b.p.num_fils, b.p.num_fils, KSITE("induct"));
    set_conductor_coeffs(b.p, 0);
    lookup_set_enabled(table);
    for (auto _ : st) {
        lookup_init();
        fill_R_and_L(b.p);
        lookup_release();
    }
    lookup_set_enabled(true);
    omp_set_num_threads(saved);
    const double pairs = 0.5 * b.p.num_fils * (b.p.num_fils - 1.0);
    st.counters["filaments"] = b.p.num_fils;
    st.counters["threads"] = st.range(3) > 0 ? static_cast<double>(st.range(3)) : saved;
    st.counters["ns/pair"] = benchmark::Counter(pairs * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_fill_bus)
    ->Args({30, 30, 1, 1})
    ->Args({30, 30, 0, 1})
    ->Args({30, 30, 1, 4})
    ->Args({30, 30, 0, 4})
    ->Args({60, 50, 1, 1})
    ->Args({60, 50, 1, 8})
    ->Args({60, 50, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// A row of 4000 bars 0.8 m wide: 99 % of the pairs are far (thin-filament formula), as in long buses and large
// structures, where the 3-D bus above is dominated by table lookups of near pairs.
BENCHMARK(BM_fill_bus)
    ->Args({4000, 1, 1, 1})
    ->Args({4000, 1, 1, 8})
    ->Args({4000, 1, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
