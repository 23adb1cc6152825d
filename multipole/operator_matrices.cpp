// The operator matrices of every cube, built once by `SetupMulti` (-m multi) in the order direct, upward,
// downward, evaluation, so that each product is a fixed sequence of dense matrix–vector products on slices of
// q and p. The translations depend only on the offset of the two centres: the M2M matrices are shared per kid
// slot and level, and likewise the L2L (per slot) and M2L (per offset) matrices.
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "expansion_internal.h"
#include "multipole_internal.h"

const OpMatrix* keep_operator(MultipoleSystem& sys, OpMatrix&& op)
{
    return &sys.op_pool.emplace_back(std::move(op));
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

// A copy of the Q2P block `a` transposed (targets and sources exchanged), counted as Q2P.
OpMatrix transposed(const OpMatrix& a)
{
    const std::size_t rows = a.rows(), cols = a.cols();
    OpMatrix t = alloc_op(static_cast<long>(cols), static_cast<long>(rows), AQ2P, KSITE("direct"));
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            t[c][r] = a[r][c];
    return t;
}

void direct_matrices(MultipoleSystem& sys)
{
    const int count = sys.num_leaves;
    const int m = count / 10;
    int k = 0;
    for (Cube* c = sys.leaf_list; c != nullptr; c = c->next_leaf) {
        ++k;
        c->near_count = 1 + c->num_neighbors;
        c->near_sources.assign(static_cast<std::size_t>(c->near_count), nullptr);
        c->near_sizes.assign(static_cast<std::size_t>(c->near_count), 0);
        c->near_ops.assign(static_cast<std::size_t>(c->near_count), nullptr);
        c->near_sources[0] = c->q_slice;
        c->near_sizes[0] = c->num_charges;
        c->near_ops[0] = keep_operator(sys, Q2PD(charges_of(c)));
        if (count >= 1000) {
            if (k == 1) {
                std::printf("Multiplying %d matrices...", count);
                std::fflush(stdout);
            } else if (m > 0 && k % m == 0) {
                std::printf(" %.1f", 10.0 * k / m);
                if (k == 10 * m)
                    std::printf("\n");
                std::fflush(stdout);
            }
        }
        for (int j = 0; j < c->num_neighbors; ++j) {
            Cube* n = c->neighbors[static_cast<std::size_t>(j)];
            if (n->up_count <= 0)
                mul_panic("mulMats", __LINE__);
            const std::size_t e = static_cast<std::size_t>(j) + 1;
            c->near_sources[e] = n->q_slice;
            c->near_sizes[e] = n->num_charges;
            // The exact inductances are symmetric: a neighbour built earlier already holds this pair of cubes
            // the other way round, and its block transposed is this one.
            const int back = n->near_index < c->near_index ? neighbor_slot(n, c) : -1;
            if (back >= 0)
                c->near_ops[e] = keep_operator(sys, transposed(*n->near_ops[static_cast<std::size_t>(back) + 1]));
            else
                c->near_ops[e] = keep_operator(sys, Q2P(charges_of(n), charges_of(c)));
        }
    }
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

void upward_matrices(MultipoleSystem& sys)
{
    const int depth = sys.depth;
    const int p = sys.order;
    for (Cube* c = sys.expanded_list[static_cast<std::size_t>(depth)]; c != nullptr; c = c->next_expanded) {
        c->up_count = 1;
        c->up_sources = {c->q_slice};
        c->up_sizes = {c->num_charges};
        c->up_ops = {keep_operator(sys, Q2M(charges_of(c), centre(c), p))};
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
                    c->up_ops.push_back(keep_operator(sys, Q2M(charges_of(kid), centre(c), p)));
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

void downward_matrices(MultipoleSystem& sys)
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
                    c->down_ops.push_back(keep_operator(sys, Q2L(charges_of(in), centre(c), p)));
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

void evaluation_matrices(MultipoleSystem& sys)
{
    const int p = sys.order;
    for (Cube* b = sys.leaf_list; b != nullptr; b = b->next_leaf) {
        if (b->level != sys.depth || b->up_count <= 0)
            mul_panic("mulMats", __LINE__);
        b->eval_sources.clear();
        b->eval_sizes.clear();
        b->eval_ops.clear();
        b->eval_kind.clear();
        const std::span<Charge* const> targets = charges_of(b);
        Cube* at = b;
        while (at != nullptr && at->level >= 2) {
            if (!at->local_exact) {
                b->eval_sources.push_back(at->local.data());
                b->eval_sizes.push_back(multerms(p));
                b->eval_ops.push_back(keep_operator(sys, L2P(centre(at), targets, p)));
                b->eval_kind.push_back(0);
                break;
            }
            for (Cube* in : at->inter) {
                if (in->multi_exact) {
                    b->eval_sources.push_back(in->q_slice);
                    b->eval_sizes.push_back(in->num_charges);
                    b->eval_ops.push_back(keep_operator(sys, Q2P(charges_of(in), targets)));
                    b->eval_kind.push_back(1);
                } else {
                    b->eval_sources.push_back(in->multi.data());
                    b->eval_sizes.push_back(multerms(p));
                    b->eval_ops.push_back(keep_operator(sys, M2P(centre(in), targets, p)));
                    b->eval_kind.push_back(0);
                }
            }
            at = at->parent;
        }
        b->eval_count = static_cast<int>(b->eval_ops.size());
    }
}

}  // namespace

void build_operator_matrices(MultipoleSystem& sys)
{
    direct_matrices(sys);
    if (sys.depth <= 1)
        return;
    upward_matrices(sys);
    downward_matrices(sys);
    evaluation_matrices(sys);
}
