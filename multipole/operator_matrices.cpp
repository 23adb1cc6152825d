// The operator matrices of every cube, built once by `SetupMulti` (-m multi) in the order direct, upward,
// downward, evaluation, so that each product is a fixed sequence of dense matrix–vector products on slices of
// q and p. The translations depend only on the offset of the two centres: the M2M matrices are shared per kid
// slot and level, and likewise the L2L (per slot) and M2L (per offset) matrices. Every block of one cube (the exact
// blocks: direct, and the evaluation blocks from exact cubes; the charge operators Q2M, Q2L, M2P, L2P) is allocated
// in the serial walk, in its order, and filled afterwards on all threads, with the results and statistics of the
// one-thread run; the few shared translations (M2M, L2L, M2L) are built in the walk.
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>

#include "expansion_internal.h"
#include "impedance_internal.h"
#include "multipole_internal.h"
#include "parallel.h"

namespace {

// keep_operator for a block still to be filled.
OpMatrix* keep_mutable(MultipoleSystem& sys, OpMatrix&& op)
{
    return &sys.op_pool.emplace_back(std::move(op));
}

}  // namespace

const OpMatrix* keep_operator(MultipoleSystem& sys, OpMatrix&& op)
{
    return keep_mutable(sys, std::move(op));
}

namespace {

std::span<Charge* const> charges_of(const Cube* c)
{
    return {c->charges.data(), c->charges.size()};
}

Point3 centre(const Cube* c)
{
    return {c->x, c->y, c->z};
}

// Position of `c` in the neighbour list of `n`, or −1.
int neighbor_slot(const Cube* n, const Cube* c)
{
    for (int j = 0; j < n->num_neighbors; ++j)
        if (n->neighbors[static_cast<std::size_t>(j)] == c)
            return j;
    return -1;
}

// t = aᵗ (t allocated cols × rows of a).
void transpose_into(const OpMatrix& a, OpMatrix& t)
{
    const std::size_t rows = a.rows(), cols = a.cols();
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            t[c][r] = a[r][c];
}

// Slot of c's block toward neighbour n (slot j of c) in n's list when n, built earlier, holds that pair of cubes the
// other way round: the exact inductances are symmetric, so c's block is then n's transposed. −1 otherwise.
int transposed_slot(const Cube* c, const Cube* n)
{
    return n->near_index < c->near_index ? neighbor_slot(n, c) : -1;
}

// "Multiplying %d matrices..." and the tenths of the leaves done, from the calling thread.
class DirectProgress {
public:
    explicit DirectProgress(int count) : count_(count), tenth_(count / 10)
    {
        if (count_ >= 1000) {
            std::printf("Multiplying %d matrices...", count_);
            std::fflush(stdout);
        }
    }
    void show(int done)
    {
        if (count_ < 1000)
            return;
        while (shown_ < 10 * tenth_ && shown_ + tenth_ <= done) {
            shown_ += tenth_;
            std::printf(" %.1f", 10.0 * shown_ / tenth_);
            if (shown_ == 10 * tenth_)
                std::printf("\n");
            std::fflush(stdout);
        }
    }

private:
    int count_, tenth_, shown_ = 0;
};

// A block of exact inductances to fill: Q2P (targets × sources), or with `own` the Q2PD block of one cube's
// Charges (sources = targets).
struct ExactBlock {
    OpMatrix* m;
    std::span<Charge* const> sources, targets;
    bool own;
};

// Fills the blocks of every unit (units[u], its blocks in their serial order) in parallel, a unit whole on one
// thread, through the lookup table's ordered fill in the order of the serial walk (units in order; in a unit its
// blocks in order, rows, columns), so that every value and every statistics count equals the one-thread run's.
// progress(units done) is called on the calling thread as units finish, last with the unit count.
template <class Progress>
void fill_exact_blocks(const std::vector<std::vector<ExactBlock>>& units, Progress&& progress)
{
    const std::size_t count = units.size();
    std::vector<long> first_rows;  // per unit, then the total: a block of r targets takes r rows
    first_rows.reserve(count + 1);
    long rows = 0;
    double pairs = 0;
    for (const std::vector<ExactBlock>& unit : units) {
        first_rows.push_back(rows);
        for (const ExactBlock& b : unit) {
            rows += static_cast<long>(b.targets.size());
            pairs += static_cast<double>(b.targets.size()) * static_cast<double>(b.sources.size()) * (b.own ? 0.5 : 1.0);
        }
    }
    first_rows.push_back(rows);

    // Places in the fill's order are (row, column) numbers of 31 and 30 bits; past that (far beyond any memory)
    // the units are filled serially without it.
    const bool ordered = rows <= std::numeric_limits<int>::max() &&
                         lookup_begin_ordered_fill(std::vector<int>(first_rows.begin(), first_rows.end()));
    std::atomic<int> done{0};
    const int master = omp_get_thread_num();
    parallel_for_scoped<MutualStatsScope>(static_cast<long>(count), 1, [&](long u, MutualStatsScope&) {
        const std::size_t k = static_cast<std::size_t>(u);
        long row = first_rows[k];
        for (const ExactBlock& b : units[k]) {
            const int first_row = ordered ? static_cast<int>(row) : -1;
            if (b.own)
                fill_Q2PD(*b.m, b.targets, first_row);
            else
                fill_Q2P(*b.m, b.sources, b.targets, first_row);
            row += static_cast<long>(b.targets.size());
        }
        lookup_clear_place();
        if (ordered)
            lookup_unit_done(static_cast<int>(u));
        const int finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
        if (omp_get_thread_num() == master)
            progress(finished);
    }, ordered && worth_threads(50.0 * pairs));
    progress(static_cast<int>(count));
    if (!ordered)
        return;

    for (const LookupFixup& f : lookup_end_ordered_fill()) {
        double v;
        if (!lookup_fixup_value(f, v))
            continue;
        const std::size_t k = static_cast<std::size_t>(
            std::upper_bound(first_rows.begin(), first_rows.end(), static_cast<long>(f.row)) - first_rows.begin() - 1);
        std::size_t r = static_cast<std::size_t>(f.row - first_rows[k]);
        const std::size_t i = static_cast<std::size_t>(f.col);
        for (const ExactBlock& b : units[k]) {
            if (r >= b.targets.size()) {
                r -= b.targets.size();
                continue;
            }
            (*b.m)[r][i] = v;
            if (b.own)
                (*b.m)[i][r] = v;  // Q2PD holds each pair twice
            break;
        }
    }
}

// A charge operator allocated in the serial walk and filled afterwards (fill_charge_blocks).
struct ChargeBlock {
    OpMatrix* m;
    ChargeOp op;
    std::span<Charge* const> charges;
    Point3 centre;
};

// The charge operator `op` over `charges` about `c`: allocated now and kept in the operator pool, to be filled with
// the other blocks of `pending`.
const OpMatrix* defer_charge_op(MultipoleSystem& sys, std::vector<ChargeBlock>& pending, ChargeOp op,
                                std::span<Charge* const> charges, Point3 c)
{
    OpMatrix* m = keep_mutable(sys, alloc_charge_op(op, charges.size(), sys.order, &sys.op_arena));
    if (!m->empty())
        pending.push_back({m, op, charges, c});
    return m;
}

// Fills every block of `pending` on all threads, a block whole on one thread (each writes only its own matrix).
void fill_charge_blocks(const std::vector<ChargeBlock>& pending, int p)
{
    double work = 0;  // about 4 operations per entry, and a square root and an arc tangent per charge
    for (const ChargeBlock& b : pending)
        work += static_cast<double>(b.charges.size()) * (4.0 * multerms(p) + 40.0);
    parallel_for_scoped<ChargeOpScratch>(static_cast<long>(pending.size()), 16,
                                         [&](long k, ChargeOpScratch& scratch) {
                                             const ChargeBlock& b = pending[static_cast<std::size_t>(k)];
                                             fill_charge_op(b.op, *b.m, b.charges, b.centre, p, scratch);
                                         },
                                         worth_threads(work));
}

// The direct blocks of every leaf: Q2PD of its own Charges, Q2P from each neighbour's. All blocks are allocated
// first, in the serial order of the leaves (the same memory accounting and operator pool); then the leaves are
// filled in parallel (fill_exact_blocks); then the blocks taken as the transpose of a neighbour's.
void direct_matrices(MultipoleSystem& sys)
{
    const int count = sys.num_leaves;
    std::vector<Cube*> leaves;
    std::vector<std::vector<OpMatrix*>> blocks;  // per leaf, as near_ops
    std::vector<std::vector<ExactBlock>> units;  // per leaf, the blocks computed
    leaves.reserve(static_cast<std::size_t>(count));
    blocks.reserve(static_cast<std::size_t>(count));
    units.reserve(static_cast<std::size_t>(count));
    double transposed_entries = 0;
    for (Cube* c = sys.leaf_list; c != nullptr; c = c->next_leaf) {
        const long nc = static_cast<long>(c->charges.size());
        c->near_count = 1 + c->num_neighbors;
        c->near_sources.assign(static_cast<std::size_t>(c->near_count), nullptr);
        c->near_sizes.assign(static_cast<std::size_t>(c->near_count), 0);
        c->near_ops.assign(static_cast<std::size_t>(c->near_count), nullptr);
        std::vector<OpMatrix*>& own = blocks.emplace_back(static_cast<std::size_t>(c->near_count), nullptr);
        std::vector<ExactBlock>& unit = units.emplace_back();
        c->near_sources[0] = c->q_slice;
        c->near_sizes[0] = c->num_charges;
        own[0] = keep_mutable(sys, alloc_op(nc, nc, AQ2PD, KSITE("direct"), &sys.op_arena));
        unit.push_back({own[0], charges_of(c), charges_of(c), true});
        for (int j = 0; j < c->num_neighbors; ++j) {
            Cube* n = c->neighbors[static_cast<std::size_t>(j)];
            if (n->up_count <= 0)
                mul_panic("mulMats", __LINE__);
            const std::size_t e = static_cast<std::size_t>(j) + 1;
            c->near_sources[e] = n->q_slice;
            c->near_sizes[e] = n->num_charges;
            own[e] = keep_mutable(sys, alloc_op(nc, static_cast<long>(n->charges.size()), AQ2P, KSITE("direct"),
                                                &sys.op_arena));
            if (transposed_slot(c, n) < 0)
                unit.push_back({own[e], charges_of(n), charges_of(c), false});
            else
                transposed_entries += static_cast<double>(own[e]->rows()) * static_cast<double>(own[e]->cols());
        }
        for (std::size_t e = 0; e < own.size(); ++e)
            c->near_ops[e] = own[e];
        leaves.push_back(c);
    }

    DirectProgress progress(count);
    fill_exact_blocks(units, [&progress](int done) { progress.show(done); });

    parallel_for(count, 1, [&](long u) {
        const std::size_t k = static_cast<std::size_t>(u);
        const Cube* c = leaves[k];
        for (int j = 0; j < c->num_neighbors; ++j) {
            const Cube* n = c->neighbors[static_cast<std::size_t>(j)];
            const int back = transposed_slot(c, n);
            if (back >= 0)
                transpose_into(*n->near_ops[static_cast<std::size_t>(back) + 1],
                               *blocks[k][static_cast<std::size_t>(j) + 1]);
        }
    }, worth_threads(transposed_entries));
}

void expansion_messages(const MultipoleSystem& sys)
{
    const int depth = sys.depth;
    const bool exp_lowest = sys.expanded_list[static_cast<std::size_t>(depth)] != nullptr;
    const bool loc_lowest = sys.local_exp_list[static_cast<std::size_t>(depth)] != nullptr;
    if (!loc_lowest) {
        if (exp_lowest)
            std::printf("No local expansions at level %d (lowest)\n", depth);
        else
            std::printf("No expansions at level %d (lowest)\n", depth);
    } else if (!exp_lowest) {
        std::printf("No multipole expansions at level %d (lowest)\n", depth);
    }
}

void upward_matrices(MultipoleSystem& sys, std::vector<ChargeBlock>& pending)
{
    const int depth = sys.depth;
    const int p = sys.order;
    for (Cube* c = sys.expanded_list[static_cast<std::size_t>(depth)]; c != nullptr; c = c->next_expanded) {
        c->up_count = 1;
        c->up_sources = {c->q_slice};
        c->up_sizes = {c->num_charges};
        c->up_ops = {defer_charge_op(sys, pending, ChargeOp::Q2M, charges_of(c), centre(c))};
    }
    expansion_messages(sys);
    for (int l = depth - 1; l >= 2; --l) {
        const bool has_exp = sys.expanded_list[static_cast<std::size_t>(l)] != nullptr;
        const bool has_loc = sys.local_exp_list[static_cast<std::size_t>(l)] != nullptr;
        if (has_loc && !has_exp)
            std::printf("No multipole expansions at level %d\n", l);
        else if (has_exp && !has_loc)
            std::printf("No local expansions at level %d\n", l);
        else if (!has_exp && !has_loc)
            std::printf("No expansions at level %d\n", l);
        // One M2M per kid slot of this level: the kid's centre relative to its parent's is the same for all.
        std::array<const OpMatrix*, 8> shared{};
        const double kid_edge = sys.length * std::ldexp(1.0, depth - l - 1);
        for (Cube* c = sys.expanded_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_expanded) {
            c->up_sources.clear();
            c->up_sizes.clear();
            c->up_ops.clear();
            for (int s = 0; s < 8; ++s) {
                Cube* kid = c->kids[static_cast<std::size_t>(s)];
                if (kid == nullptr)
                    continue;
                if (kid->multi_exact) {
                    c->up_sources.push_back(kid->q_slice);
                    c->up_sizes.push_back(kid->num_charges);
                    c->up_ops.push_back(defer_charge_op(sys, pending, ChargeOp::Q2M, charges_of(kid), centre(c)));
                } else {
                    if (shared[static_cast<std::size_t>(s)] == nullptr) {
                        const Point3 parent = centre(c);
                        const Point3 child{parent.x + ((s >> 2) ? 0.5 : -0.5) * kid_edge,
                                           parent.y + (((s >> 1) & 1) ? 0.5 : -0.5) * kid_edge,
                                           parent.z + ((s & 1) ? 0.5 : -0.5) * kid_edge};
                        shared[static_cast<std::size_t>(s)] = keep_operator(sys, M2M(child, parent, p));
                    }
                    c->up_sources.push_back(kid->multi.data());
                    c->up_sizes.push_back(multerms(p));
                    c->up_ops.push_back(shared[static_cast<std::size_t>(s)]);
                }
            }
            c->up_count = static_cast<int>(c->up_ops.size());
        }
    }
}

// Translations depend only on the offset between the two centres, which at one level takes few values (kid slots
// for L2L; offsets of at most three cubes for M2L), so one matrix per offset and level serves every cube.
struct OffsetKey {
    int source_level, target_level, dx, dy, dz;  // offset in half edges of the target level
    auto operator<=>(const OffsetKey&) const = default;
};

OffsetKey offset_key(const Cube* source, const Cube* target, double half_edge)
{
    return {source->level, target->level, static_cast<int>(std::lround((source->x - target->x) / half_edge)),
            static_cast<int>(std::lround((source->y - target->y) / half_edge)),
            static_cast<int>(std::lround((source->z - target->z) / half_edge))};
}

void downward_matrices(MultipoleSystem& sys, std::vector<ChargeBlock>& pending)
{
    const int p = sys.order;
    for (int l = 2; l <= sys.depth; ++l) {
        const double half_edge = 0.5 * sys.length * std::ldexp(1.0, sys.depth - l);
        std::map<OffsetKey, const OpMatrix*> l2l, m2l;
        for (Cube* c = sys.local_exp_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_local_exp) {
            c->down_count = c->num_inter + (l > 2 ? 1 : 0);
            c->down_sources.clear();
            c->down_sizes.clear();
            c->down_ops.clear();
            if (l > 2) {
                Cube* parent = c->parent;
                if (parent->local_exact)
                    mul_panic("mulMats", __LINE__);
                const OpMatrix*& op = l2l[offset_key(parent, c, half_edge)];
                if (op == nullptr)
                    op = keep_operator(sys, L2L(centre(parent), centre(c), p));
                c->down_sources.push_back(parent->local.data());
                c->down_sizes.push_back(multerms(p));
                c->down_ops.push_back(op);
            }
            for (Cube* in : c->inter) {
                if (in->multi_exact) {
                    c->down_sources.push_back(in->q_slice);
                    c->down_sizes.push_back(in->num_charges);
                    c->down_ops.push_back(defer_charge_op(sys, pending, ChargeOp::Q2L, charges_of(in), centre(c)));
                } else {
                    const OpMatrix*& op = m2l[offset_key(in, c, half_edge)];
                    if (op == nullptr)
                        op = keep_operator(sys, M2L(centre(in), centre(c), p));
                    c->down_sources.push_back(in->multi.data());
                    c->down_sizes.push_back(multerms(p));
                    c->down_ops.push_back(op);
                }
            }
        }
    }
}

// The evaluation blocks of every leaf, allocated in the serial walk: the expansion blocks (L2P, M2P) go to
// `pending`; the exact ones (Q2P from the Charges of exact interaction cubes) are filled at the end in parallel, a
// leaf a unit (fill_exact_blocks).
void evaluation_matrices(MultipoleSystem& sys, std::vector<ChargeBlock>& pending)
{
    const int p = sys.order;
    std::vector<std::vector<ExactBlock>> units;
    units.reserve(static_cast<std::size_t>(sys.num_leaves));
    for (Cube* b = sys.leaf_list; b != nullptr; b = b->next_leaf) {
        if (b->level != sys.depth || b->up_count <= 0)
            mul_panic("mulMats", __LINE__);
        b->eval_sources.clear();
        b->eval_sizes.clear();
        b->eval_ops.clear();
        b->eval_kind.clear();
        const std::span<Charge* const> targets = charges_of(b);
        std::vector<ExactBlock>& unit = units.emplace_back();
        Cube* at = b;
        while (at != nullptr && at->level >= 2) {
            if (!at->local_exact) {
                b->eval_sources.push_back(at->local.data());
                b->eval_sizes.push_back(multerms(p));
                b->eval_ops.push_back(defer_charge_op(sys, pending, ChargeOp::L2P, targets, centre(at)));
                b->eval_kind.push_back(0);
                break;
            }
            for (Cube* in : at->inter) {
                if (in->multi_exact) {
                    b->eval_sources.push_back(in->q_slice);
                    b->eval_sizes.push_back(in->num_charges);
                    OpMatrix* m = keep_mutable(sys, alloc_op(static_cast<long>(targets.size()),
                                                             static_cast<long>(in->charges.size()), AQ2P,
                                                             KSITE("direct"), &sys.op_arena));
                    unit.push_back({m, charges_of(in), targets, false});
                    b->eval_ops.push_back(m);
                    b->eval_kind.push_back(1);
                } else {
                    b->eval_sources.push_back(in->multi.data());
                    b->eval_sizes.push_back(multerms(p));
                    b->eval_ops.push_back(defer_charge_op(sys, pending, ChargeOp::M2P, targets, centre(in)));
                    b->eval_kind.push_back(0);
                }
            }
            at = at->parent;
        }
        b->eval_count = static_cast<int>(b->eval_ops.size());
    }
    fill_exact_blocks(units, [](int) {});
}

}  // namespace

void build_operator_matrices(MultipoleSystem& sys)
{
    direct_matrices(sys);
    if (sys.depth <= 1)
        return;
    std::vector<ChargeBlock> pending;
    upward_matrices(sys, pending);
    downward_matrices(sys, pending);
    evaluation_matrices(sys, pending);
    fill_charge_blocks(pending, sys.order);
}
