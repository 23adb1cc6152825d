// Speed and memory of one multipole product.
//
// Product/<kind>/<filaments> times one compute_psi (six kernel passes, two exact passes) on a structure written by
// gen_structures.py and set up as a run does (-s iterative -m multi, automatic levels, order 2). Counters: the
// filament and mesh counts, the bytes per filament of the hierarchy (all multipole memory classes) and of each
// operator class. Dense/<kind>/<filaments> times the direct product with the dense M (R + jωL) Mᵗ of the same
// structure (sizes where the dense L fits). The growth exponent of the product time between 1e4 and 1e5
// filaments is log(t₂/t₁)/log(n₂/n₁) of the two Product rows. The third argument is the thread count of the
// product passes (0: every core, omp_get_num_procs), so one thread and all threads are measured in the same run.
//
// SetUp/<kind>/<filaments>/<threads> times SetupMulti itself (placement, segment division, tree, lists and every
// operator matrix) on the same structures, read afresh before each iteration (untimed), with the given thread
// count (0: every core): the set-up's scaling with threads against its one-thread row.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "graph.h"
#include "support/mesh_pipeline.h"
#include "impedance.h"
#include "multipole.h"
#include "options.h"
#include "parallel.h"

namespace {

const char* const kinds[] = {"spiral", "bus", "plane"};

struct Setup {
    Options opts;
    Problem p;
    std::unique_ptr<MultipoleSystem> sys;
    std::array<long, NUM_MEM_KINDS> memory{};
};

// The input deck of gen_structures.py for `kind` and `filaments`, generated once per process ("" on failure).
const std::string& deck(const std::string& kind, int filaments)
{
    static std::map<std::pair<std::string, int>, std::string> decks;
    const auto [it, fresh] = decks.try_emplace({kind, filaments});
    if (fresh) {
        const std::string command = std::string("python3 '") + GEN_STRUCTURES + "' " + kind + " " +
                                    std::to_string(filaments);
        if (std::FILE* in = popen(command.c_str(), "r")) {
            char buf[65536];
            for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, in)) > 0;)
                it->second.append(buf, got);
            if (pclose(in) != 0)
                it->second.clear();
        }
    }
    return it->second;
}

// Standard output to /dev/null while one lives (the set-up's messages).
class Quiet {
public:
    Quiet() : saved_(dup(STDOUT_FILENO)), quiet_(open("/dev/null", O_WRONLY))
    {
        std::fflush(stdout);
        dup2(quiet_, STDOUT_FILENO);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(quiet_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int saved_, quiet_;
};

// Reads the generated structure and assigns its filaments, as a run does before SetupMulti (the lookup table
// started); null when the structure cannot be generated or read.
std::unique_ptr<Setup> read_structure(const std::string& kind, int filaments)
{
    const std::string& text = deck(kind, filaments);
    if (text.empty())
        return nullptr;
    auto s = std::make_unique<Setup>();
    s->opts.soln_technique = ITERATIVE;
    s->opts.mat_vect_prod = MULTIPOLE;
    s->opts.precond = PRECOND_OFF;
    Problem& p = s->p;
    p.opts = &s->opts;
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const bool ok = in != nullptr && readGeom(in, p) == 0;
    if (in != nullptr)
        std::fclose(in);
    if (!ok)
        return nullptr;
    gauss_setup(3);
    lookup_init();
    assign_filaments(p);
    set_conductor_coeffs(p, TWO_PI * p.fmin);
    return s;
}

// Reads the generated structure and builds what a multipole run has before its first product (with `dense`,
// also L and M Z Mᵗ). The set-up's messages go to /dev/null.
std::unique_ptr<Setup> set_up(const std::string& kind, int filaments, bool dense)
{
    const Quiet quiet;
    std::unique_ptr<Setup> s = read_structure(kind, filaments);
    if (s) {
        Problem& p = s->p;
        const std::array<long, NUM_MEM_KINDS> before = mem_by_kind;
        s->sys = SetupMulti(p.charges, p);
        for (int k = 0; k < NUM_MEM_KINDS; ++k)
            s->memory[static_cast<std::size_t>(k)] =
                mem_by_kind[static_cast<std::size_t>(k)] - before[static_cast<std::size_t>(k)];
        test_support::scan_and_fill_meshes(p);
        if (dense)
            p.L = PellAlloc<double>(p.num_fils, p.num_fils, KSITE("induct"));
        fill_R_and_L(p);
        if (dense) {
            p.MZMt = PellAlloc<cx>(p.num_mesh, p.num_mesh, KSITE("induct"));
            form_MZMt(p);
            put_in_frequency(p, TWO_PI * p.fmin);
        }
        lookup_release();
    }
    return s;
}

// The thread count of argument `arg` (0: every core).
int thread_count(long arg)
{
    return arg > 0 ? static_cast<int>(arg) : omp_get_num_procs();
}

std::vector<cx> test_vector(int n)
{
    std::vector<cx> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] = cx(1.0 + 0.001 * (i % 97), -0.5 + 0.002 * (i % 89));
    return x;
}

void BM_Product(benchmark::State& state)
{
    const std::string kind = kinds[state.range(0)];
    std::unique_ptr<Setup> s = set_up(kind, static_cast<int>(state.range(1)), false);
    if (!s) {
        state.SkipWithError("the structure could not be generated or read");
        return;
    }
    Problem& p = s->p;
    std::vector<cx> x = test_vector(p.num_mesh), y(x.size());
    const double omega = TWO_PI * p.fmin;
    {
        std::vector<cx> in = x;  // the first product sets up the blocked layout (and the default thread policy)
        compute_psi(y, *s->sys, in, p.num_mesh, p.charges, omega, p.R, p);
    }
    const int threads = thread_count(state.range(2));
    const int saved = omp_get_max_threads(), saved_dynamic = omp_get_dynamic();
    omp_set_dynamic(0);  // exactly `threads`, whatever the machine's load
    omp_set_num_threads(threads);
    for (auto _ : state) {
        std::vector<cx> in = x;
        compute_psi(y, *s->sys, in, p.num_mesh, p.charges, omega, p.R, p);
        benchmark::DoNotOptimize(y.data());
    }
    omp_set_num_threads(saved);
    omp_set_dynamic(saved_dynamic);
    state.counters["threads"] = threads;
    state.counters["filaments"] = p.num_fils;
    state.counters["meshes"] = p.num_mesh;
    long total = 0;
    const char* names[] = {"Q2M", "Q2L", "Q2P", "L2L", "M2M", "M2L", "M2P", "L2P", "Q2PD", "Misc"};
    for (int k = 0; k <= AMSC; ++k) {
        total += s->memory[static_cast<std::size_t>(k)];
        state.counters[std::string("B/fil ") + names[k]] =
            static_cast<double>(s->memory[static_cast<std::size_t>(k)]) / p.num_fils;
    }
    state.counters["B/fil all"] = static_cast<double>(total) / p.num_fils;
    state.SetLabel(kind);
}

void BM_SetUp(benchmark::State& state)
{
    const std::string kind = kinds[state.range(0)];
    const int threads = thread_count(state.range(2));
    const int saved = omp_get_max_threads(), saved_dynamic = omp_get_dynamic();
    omp_set_dynamic(0);
    omp_set_num_threads(threads);
    int filaments = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Setup> s;
        {
            const Quiet quiet;
            const OneThread reading;  // the reading is not what is measured
            s = read_structure(kind, static_cast<int>(state.range(1)));
        }
        if (!s) {
            state.SkipWithError("the structure could not be generated or read");
            break;
        }
        {
            const Quiet quiet;
            state.ResumeTiming();
            s->sys = SetupMulti(s->p.charges, s->p);
            state.PauseTiming();
        }
        filaments = s->p.num_fils;
        lookup_release();
        s.reset();
        state.ResumeTiming();
    }
    omp_set_num_threads(saved);
    omp_set_dynamic(saved_dynamic);
    state.counters["threads"] = threads;
    state.counters["filaments"] = filaments;
    state.SetLabel(kind);
}

void BM_Dense(benchmark::State& state)
{
    const std::string kind = kinds[state.range(0)];
    std::unique_ptr<Setup> s = set_up(kind, static_cast<int>(state.range(1)), true);
    if (!s) {
        state.SkipWithError("the structure could not be generated or read");
        return;
    }
    const Problem& p = s->p;
    const std::vector<cx> x = test_vector(p.num_mesh);
    std::vector<cx> y(x.size());
    for (auto _ : state) {
        for (int i = 0; i < p.num_mesh; ++i) {
            const std::vector<cx>& row = p.MZMt[static_cast<std::size_t>(i)];
            cx sum = 0;
            for (int j = 0; j < p.num_mesh; ++j)
                sum += row[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
            y[static_cast<std::size_t>(i)] = sum;
        }
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["filaments"] = p.num_fils;
    state.counters["meshes"] = p.num_mesh;
    state.SetLabel(kind);
}

}  // namespace

BENCHMARK(BM_Product)
    ->ArgsProduct({{0, 1, 2}, {1000, 3000, 10000, 30000, 100000}, {1, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_SetUp)
    ->ArgsProduct({{0, 1}, {100000}, {1, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_Dense)->ArgsProduct({{0, 1, 2}, {1000, 3000}})->Unit(benchmark::kMillisecond)->Iterations(5);
