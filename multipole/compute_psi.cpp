// The multipole matrix–vector product y = M (R + jωL̃) Mᵗ x (`compute_psi`) and the kernel product through the
// expansions (`capsolve`). The far part of L·I is 1e-7 Σ_d l_f,d Σ_g l_g,d I_g / |c_f − c_g| (μ0/4π = 1e-7,
// l the filament length vectors, c the midpoints): three 1/r kernel products, one per Cartesian component,
// each on the real and on the imaginary currents. The near part is applied exactly from the direct blocks and
// the exact evaluation blocks (henries).
//
// The passes are blocked: the six kernel passes run together on six interleaved vectors (entry i of vector k at
// 6i + k), and the two exact passes on two, so that each operator matrix is read from memory once per phase
// instead of once per pass. Every vector sees the same operations in the same order as a single pass would, so
// the results are those of the passes run one after the other. No allocation after the first product.
//
// The passes are shared among OpenMP threads (OMP_NUM_THREADS; by default every core the load leaves idle, see
// set_up_blocks) where the cubes are independent: the upward pass level by level (each cube writes only its own
// multipole from its kids), the downward pass level by level (each cube its own local expansion from its parent
// and interaction list), the evaluation and direct passes over the leaves (each writes only its own stretch of
// p), and the scatter of the currents to the Charges and the gather of their results, leaf by leaf; lists of
// fewer than kParallelCubes cubes run in one thread. Every entry is summed by one thread in the order of one
// thread, so the results do not depend on the thread count.
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "multipole_internal.h"
#include "solve.h"

void apply_operator(const OpMatrix& a, const double* x, double* y)
{
    const std::size_t rows = a.rows(), cols = a.cols();
    for (std::size_t r = 0; r < rows; ++r) {
        const double* row = a[r];
        double sum = 0;
        for (std::size_t c = 0; c < cols; ++c)
            sum += row[c] * x[c];
        y[r] += sum;
    }
}

namespace {

constexpr int kMaxBlock = 6;

// y[r·W + k] += Σ_c A[r][c]·x[c·W + k] for the W interleaved vectors k.
template <int W>
void apply_block(const OpMatrix& a, const double* x, double* y)
{
    const std::size_t rows = a.rows(), cols = a.cols();
    for (std::size_t r = 0; r < rows; ++r) {
        const double* row = a[r];
        double sum[W] = {};
        for (std::size_t c = 0; c < cols; ++c) {
            const double v = row[c];
            for (int k = 0; k < W; ++k)
                sum[k] += v * x[c * W + k];
        }
        for (int k = 0; k < W; ++k)
            y[r * W + k] += sum[k];
    }
}

template <int W>
const double* at(const BlockSource& s)
{
    return s.base + W * s.offset;
}

// Translates every operator list into the blocked layout (once, at the first product).
void set_up_blocks(MultipoleSystem& sys)
{
    const int terms = multerms(sys.order);
    sys.q_block.assign(static_cast<std::size_t>(kMaxBlock) * sys.q.size(), 0.0);
    sys.p_block.assign(static_cast<std::size_t>(kMaxBlock) * sys.p.size(), 0.0);
    account(static_cast<long>((sys.q_block.size() + sys.p_block.size()) * sizeof(double)), AMSC,
            KSITE("SetupComputePsi"));
    std::unordered_map<const double*, std::vector<double>*> expansion;  // multi/local → its blocked vector
    for (int l = 2; l <= sys.depth; ++l) {
        for (Cube* c = sys.expanded_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_expanded) {
            c->multi_block.assign(static_cast<std::size_t>(kMaxBlock * terms), 0.0);
            expansion[c->multi.data()] = &c->multi_block;
        }
        for (Cube* c = sys.local_exp_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_local_exp) {
            c->local_block.assign(static_cast<std::size_t>(kMaxBlock * terms), 0.0);
            expansion[c->local.data()] = &c->local_block;
        }
        account(static_cast<long>(2 * kMaxBlock * terms * sizeof(double)), AMSC, KSITE("SetupComputePsi"));
    }
    const double* q0 = sys.q.data();
    auto translate = [&](const std::vector<const double*>& sources, std::vector<BlockSource>& out) {
        out.clear();
        for (const double* s : sources) {
            if (s >= q0 && s < q0 + sys.q.size())
                out.push_back({sys.q_block.data(), static_cast<long>(s - q0)});
            else
                out.push_back({expansion.at(s)->data(), 0});
        }
        account(static_cast<long>(out.size() * sizeof(BlockSource)), AMSC, KSITE("SetupComputePsi"));
    };
    for (int l = 2; l <= sys.depth; ++l) {
        for (Cube* c = sys.expanded_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_expanded)
            translate(c->up_sources, c->up_block);
        for (Cube* c = sys.local_exp_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_local_exp)
            translate(c->down_sources, c->down_block);
    }
    for (Cube* b = sys.leaf_list; b != nullptr; b = b->next_leaf) {
        translate(b->eval_sources, b->eval_block);
    }
    // Without an explicit OMP_NUM_THREADS or OMP_DYNAMIC, the passes use every core that the load average leaves
    // idle (OpenMP's dynamic adjustment): on a machine already busy, threads that wait at the end of every level
    // for a descheduled one cost more than one thread alone.
    if (std::getenv("OMP_NUM_THREADS") == nullptr && std::getenv("OMP_DYNAMIC") == nullptr)
        omp_set_dynamic(1);
    const auto levels = static_cast<std::size_t>(sys.depth) + 1;
    sys.expanded_cubes.assign(levels, {});
    sys.local_exp_cubes.assign(levels, {});
    sys.leaf_cubes.clear();
    long listed = 0;
    for (std::size_t l = 0; l < levels; ++l) {
        for (Cube* c = sys.expanded_list[l]; c != nullptr; c = c->next_expanded)
            sys.expanded_cubes[l].push_back(c);
        for (Cube* c = sys.local_exp_list[l]; c != nullptr; c = c->next_local_exp)
            sys.local_exp_cubes[l].push_back(c);
        listed += static_cast<long>(sys.expanded_cubes[l].size() + sys.local_exp_cubes[l].size());
    }
    for (Cube* b = sys.leaf_list; b != nullptr; b = b->next_leaf)
        sys.leaf_cubes.push_back(b);
    listed += static_cast<long>(sys.leaf_cubes.size());
    account(listed * static_cast<long>(sizeof(Cube*)), AMSC, KSITE("SetupComputePsi"));
    sys.blocks_ready = true;
}

// Offset of a leaf's stretch of p in the blocked p.
long p_offset(const MultipoleSystem& sys, const Cube* b)
{
    return static_cast<long>(b->p_slice - sys.p.data());
}

// Fewest cubes of a list worth sharing among threads: below it the start and the barrier of a parallel loop cost
// more than the work (the coarse levels).
constexpr long kParallelCubes = 16;

// Runs body(cube) for every cube of `cubes`, shared among the threads when there are enough (cubes of very
// different work: taken in small chunks as threads come free).
template <class Body>
void for_each_cube(const std::vector<Cube*>& cubes, Body body)
{
    const long n = static_cast<long>(cubes.size());
#pragma omp parallel for schedule(dynamic, 4) if (n >= kParallelCubes)
    for (long i = 0; i < n; ++i)
        body(cubes[static_cast<std::size_t>(i)]);
}

template <int W>
void upward_pass(MultipoleSystem& sys)
{
    for (int l = sys.depth; l >= 2; --l)
        for_each_cube(sys.expanded_cubes[static_cast<std::size_t>(l)], [](Cube* c) {
            std::fill(c->multi_block.begin(), c->multi_block.begin() + W * static_cast<long>(c->multi.size()), 0.0);
            for (std::size_t k = 0; k < c->up_ops.size(); ++k)
                apply_block<W>(*c->up_ops[k], at<W>(c->up_block[k]), c->multi_block.data());
        });
}

template <int W>
void downward_pass(MultipoleSystem& sys)
{
    for (int l = 2; l <= sys.depth; ++l)
        for_each_cube(sys.local_exp_cubes[static_cast<std::size_t>(l)], [](Cube* c) {
            std::fill(c->local_block.begin(), c->local_block.begin() + W * static_cast<long>(c->local.size()), 0.0);
            for (std::size_t k = 0; k < c->down_ops.size(); ++k)
                apply_block<W>(*c->down_ops[k], at<W>(c->down_block[k]), c->local_block.data());
        });
}

// The evaluation blocks of one phase into leaf b's stretch of p.
template <int W>
void evaluate_leaf(MultipoleSystem& sys, Cube* b)
{
    double* target = sys.p_block.data() + W * p_offset(sys, b);
    for (std::size_t k = 0; k < b->eval_ops.size(); ++k)
        if (b->eval_kind[k] == sys.phase)
            apply_block<W>(*b->eval_ops[k], at<W>(b->eval_block[k]), target);
}

template <int W>
void evaluation_pass(MultipoleSystem& sys)
{
    for_each_cube(sys.leaf_cubes, [&sys](Cube* b) { evaluate_leaf<W>(sys, b); });
}

// The direct blocks, then the exact evaluation blocks, of each leaf: every entry of p sums its direct terms before
// its evaluation terms, as a direct pass over all leaves followed by an evaluation pass would.
template <int W>
void direct_and_evaluation_pass(MultipoleSystem& sys)
{
    for_each_cube(sys.leaf_cubes, [&sys](Cube* b) {
        double* target = sys.p_block.data() + W * p_offset(sys, b);
        for (std::size_t k = 0; k < b->near_ops.size(); ++k)
            apply_block<W>(*b->near_ops[k], sys.q_block.data() + W * (b->near_sources[k] - sys.q.data()), target);
        evaluate_leaf<W>(sys, b);
    });
}

// The kernel product of the W interleaved vectors in q_block into p_block (zeroed first).
template <int W>
void kernel_passes(MultipoleSystem& sys, int n)
{
    std::fill(sys.p_block.begin(), sys.p_block.begin() + W * static_cast<long>(n + 1), 0.0);
    if (sys.depth <= 1)
        return;
    upward_pass<W>(sys);
    downward_pass<W>(sys);
    evaluation_pass<W>(sys);
}

template <int W>
void exact_passes(MultipoleSystem& sys, int n)
{
    std::fill(sys.p_block.begin(), sys.p_block.begin() + W * static_cast<long>(n + 1), 0.0);
    direct_and_evaluation_pass<W>(sys);
}

// The product of `count` current vectors: kernel passes on 3·count vectors, exact passes on `count`. The currents
// are scattered to the Charges and the results gathered back leaf by leaf, shared among the threads: every Charge
// belongs to one leaf and carries its own filament, so each entry of q and of the voltages is written by one thread.
template <int Count>
void L_product(MultipoleSystem& sys, const double* const* current, double* const* voltage)
{
    constexpr int K = 3 * Count;
    const int n = sys.num_charges;
    sys.phase = 0;
    for_each_cube(sys.leaf_cubes, [&sys, current](const Cube* b) {
        for (const Charge* c : b->charges) {
            const std::size_t f = static_cast<std::size_t>(c->fil->fil_index);
            double* q = sys.q_block.data() + K * static_cast<long>(c->index);
            for (int v = 0; v < Count; ++v)
                for (int d = 0; d < 3; ++d)
                    q[v * 3 + d] = current[v][f] * c->fil->dir_vec[static_cast<std::size_t>(d)];
        }
    });
    kernel_passes<K>(sys, n);
    sys.phase = 1;
    for_each_cube(sys.leaf_cubes, [&sys, current, voltage](const Cube* b) {
        for (const Charge* c : b->charges) {
            const std::size_t f = static_cast<std::size_t>(c->fil->fil_index);
            const double* p = sys.p_block.data() + K * static_cast<long>(c->index);
            for (int v = 0; v < Count; ++v)
                for (int d = 0; d < 3; ++d)
                    voltage[v][f] += p[v * 3 + d] * c->fil->dir_vec[static_cast<std::size_t>(d)] * 1e-7;
            for (int v = 0; v < Count; ++v)
                sys.q_block[static_cast<std::size_t>(Count * c->index + v)] = current[v][f];
        }
    });
    exact_passes<Count>(sys, n);
    for_each_cube(sys.leaf_cubes, [&sys, voltage](const Cube* b) {
        for (const Charge* c : b->charges) {
            const std::size_t f = static_cast<std::size_t>(c->fil->fil_index);
            for (int v = 0; v < Count; ++v)
                voltage[v][f] += sys.p_block[static_cast<std::size_t>(Count * c->index + v)];
        }
    });
}

}  // namespace

void capsolve(MultipoleSystem& sys, std::vector<double>& q, std::vector<double>& p, int n)
{
    if (&q != &sys.q || &p != &sys.p)
        mul_panic("capsolve", __LINE__);
    if (!sys.blocks_ready)
        set_up_blocks(sys);
    const int saved = sys.phase;
    sys.phase = 0;
    std::copy(q.begin(), q.begin() + n + 1, sys.q_block.begin());
    kernel_passes<1>(sys, n);
    std::copy(sys.p_block.begin(), sys.p_block.begin() + n + 1, p.begin());
    sys.phase = saved;
}

void multipole_L_product(MultipoleSystem& sys, Charge* /*charges: reached through the leaves*/,
                         const double* const* current, double* const* voltage, int count)
{
    if (!sys.operators_built || count < 1 || count > 2)
        mul_panic("SetupComputePsi", __LINE__);
    if (!sys.blocks_ready)
        set_up_blocks(sys);
    if (count == 1)
        L_product<1>(sys, current, voltage);
    else
        L_product<2>(sys, current, voltage);
}

void compute_psi(std::vector<cx>& y, MultipoleSystem& sys, std::vector<cx>& x, int size, Charge* charges,
                 double omega, const std::vector<double>& R, Problem& problem)
{
    const std::size_t nf = static_cast<std::size_t>(problem.num_fils);
    if (!sys.work_ready) {
        sys.Ib = alloc_vector<cx>(problem.num_fils, AMSC, KSITE("SetupComputePsi"));
        sys.Vb = alloc_vector<cx>(problem.num_fils, AMSC, KSITE("SetupComputePsi"));
        sys.mesh_work = alloc_vector<cx>(problem.num_mesh, AMSC, KSITE("SetupComputePsi"));
        sys.part_current = alloc_vector<double>(2 * problem.num_fils, AMSC, KSITE("SetupComputePsi"));
        sys.part_voltage = alloc_vector<double>(2 * problem.num_fils, AMSC, KSITE("SetupComputePsi"));
        sys.work_ready = true;
    }
    if (size != problem.num_mesh || !sys.operators_built)
        mul_panic("SetupComputePsi", __LINE__);

    if (problem.precond_kind == 2) {
        precond_apply(problem, x, sys.mesh_work);
        std::copy(sys.mesh_work.begin(), sys.mesh_work.begin() + size, x.begin());
    } else if (problem.precond_kind == 3) {
        if (sparse_solve(*problem.sparse_matrix, x, x) != SPARSE_OK)
            mul_panic("SetupComputePsi", __LINE__);
    }

    // Ib = Mᵗ x; the real and imaginary parts go through the passes as two vectors.
    double* re_i = sys.part_current.data();
    double* im_i = re_i + nf;
    for (std::size_t f = 0; f < nf; ++f) {
        cx sum = 0;
        for (const MeshSign* m = problem.fil_meshes[f]; m != nullptr; m = m->next) {
            if (m->sign == 1)
                sum += x[static_cast<std::size_t>(m->mesh)];
            else
                sum -= x[static_cast<std::size_t>(m->mesh)];
        }
        sys.Ib[f] = sum;
        re_i[f] = sum.real();
        im_i[f] = sum.imag();
    }
    std::fill(sys.part_voltage.begin(), sys.part_voltage.end(), 0.0);
    double* re_v = sys.part_voltage.data();
    double* im_v = re_v + nf;
    const double* currents[2] = {re_i, im_i};
    double* voltages[2] = {re_v, im_v};
    multipole_L_product(sys, charges, currents, voltages, 2);
    for (std::size_t f = 0; f < nf; ++f)
        sys.Vb[f] = cx(re_v[f], im_v[f]);

    for (int m = 0; m < size; ++m) {
        cx lsum = 0, rsum = 0;
        for (const MeshElement* e = problem.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next) {
            const std::size_t f = static_cast<std::size_t>(e->fil_index);
            const double s = e->sign;
            lsum += s * sys.Vb[f];
            rsum += s * R[f] * sys.Ib[f];
        }
        y[static_cast<std::size_t>(m)] = cx(0, omega) * lsum + rsum;
    }
}
