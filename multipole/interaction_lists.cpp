// Neighbours, the per-level expansion lists and the interaction lists of the cube hierarchy. Neighbours of a cube
// are the cubes within two cube widths in every coordinate, widened to every cube that shares the cube's highest
// run of local-exact ancestors; the interaction list of a cube holds the neighbours' of its parent's that are
// not its own neighbours (kids of the parent's neighbours, or a parent's neighbour whole when it is two
// parent-cubes away), in the scheme of L. Greengard and V. Rokhlin, "A fast algorithm for particle simulations",
// J. Comput. Phys. 73 (1987), with the exact-cube shortcuts of the hierarchy. The neighbours and the interaction
// lists of one level are found on the threads, each cube's lists by one thread (they read only the grid and the
// lists of other levels or of the cube itself).
#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "multipole_internal.h"
#include "parallel.h"

namespace {

// Some thousand operations a cube (a box of about 125 grid look-ups, or a check of every kid of the parent's
// neighbours): a level of a thousand cubes or more is worth the threads.
bool worth_threads_for(const std::vector<Cube*>& cubes)
{
    return worth_threads(1000.0 * static_cast<double>(cubes.size()));
}

void find_neighbors(const MultipoleSystem& sys, int level, const std::vector<Cube*>& cubes)
{
    const int side = sys.cubes[static_cast<std::size_t>(level)].side;
    parallel_for(static_cast<long>(cubes.size()), 16, [&](long u) {
        Cube* c = cubes[static_cast<std::size_t>(u)];
        int d = 1;
        for (const Cube* a = c->parent; a != nullptr && a->local_exact; a = a->parent)
            d *= 2;
        int lo[3], hi[3];
        const int idx[3] = {c->ix, c->iy, c->iz};
        long long volume = 1;
        for (int k = 0; k < 3; ++k) {
            const int base = d * (idx[k] / d);
            lo[k] = std::max(std::min(base, idx[k] - 2), 0);
            hi[k] = std::min(std::max(base + d, idx[k] + 3) - 1, side - 1);
            volume *= hi[k] - lo[k] + 1;
        }
        c->neighbors.clear();
        auto inside = [&](const Cube* o) {
            return o != c && o->ix >= lo[0] && o->ix <= hi[0] && o->iy >= lo[1] && o->iy <= hi[1] &&
                   o->iz >= lo[2] && o->iz <= hi[2];
        };
        if (volume > static_cast<long long>(cubes.size())) {
            // A wide box over a sparse level: filter the level's cubes (already in grid order).
            for (Cube* o : cubes)
                if (inside(o))
                    c->neighbors.push_back(o);
        } else {
            for (int ix = lo[0]; ix <= hi[0]; ++ix)
                for (int iy = lo[1]; iy <= hi[1]; ++iy)
                    for (int iz = lo[2]; iz <= hi[2]; ++iz) {
                        Cube* o = find_cube(sys, level, ix, iy, iz);
                        if (o != nullptr && o != c)
                            c->neighbors.push_back(o);
                    }
        }
        c->num_neighbors = static_cast<int>(c->neighbors.size());
    }, worth_threads_for(cubes));
}

bool adjacent(const Cube* a, const Cube* b)
{
    return std::abs(a->ix - b->ix) <= 1 && std::abs(a->iy - b->iy) <= 1 && std::abs(a->iz - b->iz) <= 1;
}

// Whether k (a cube of c's level) is c or one of its neighbours, which are in grid order.
bool self_or_neighbor(const Cube* c, const Cube* k)
{
    if (k == c)
        return true;
    const auto at = [](const Cube* a) { return std::tuple(a->ix, a->iy, a->iz); };
    const auto it = std::lower_bound(c->neighbors.begin(), c->neighbors.end(), k,
                                     [&at](const Cube* a, const Cube* b) { return at(a) < at(b); });
    return it != c->neighbors.end() && *it == k;
}

void find_interactions(const MultipoleSystem& sys, const std::vector<Cube*>& cubes)
{
    parallel_for(static_cast<long>(cubes.size()), 16, [&](long u) {
        Cube* c = cubes[static_cast<std::size_t>(u)];
        c->inter.clear();
        Cube* parent = c->parent;
        for (Cube* q : parent->neighbors) {
            const bool some_near = std::any_of(q->kids.begin(), q->kids.end(), [c](const Cube* k) {
                return k != nullptr && self_or_neighbor(c, k);
            });
            if (some_near) {
                for (Cube* k : q->kids)
                    if (k != nullptr && !self_or_neighbor(c, k))
                        c->inter.push_back(k);
            } else if (c->level <= sys.mul_level && !adjacent(q, parent)) {
                c->inter.push_back(q);
            } else {
                for (Cube* k : q->kids)
                    if (k != nullptr)
                        c->inter.push_back(k);
            }
        }
        c->num_inter = static_cast<int>(c->inter.size());
    }, worth_threads_for(cubes));
}

}  // namespace

void build_interaction_lists(MultipoleSystem& sys)
{
    const int depth = sys.depth;
    const int terms = multerms(sys.order);
    std::vector<std::vector<Cube*>> by_level(static_cast<std::size_t>(depth) + 1);
    for (int l = 0; l <= depth; ++l)
        by_level[static_cast<std::size_t>(l)] = level_cubes(sys, l);
    for (int l = 1; l <= depth; ++l)
        find_neighbors(sys, l, by_level[static_cast<std::size_t>(l)]);

    sys.expanded_list.assign(static_cast<std::size_t>(depth) + 1, nullptr);
    sys.local_exp_list.assign(static_cast<std::size_t>(depth) + 1, nullptr);
    for (int l = 2; l <= depth; ++l) {
        Cube** exp_tail = &sys.expanded_list[static_cast<std::size_t>(l)];
        Cube** loc_tail = &sys.local_exp_list[static_cast<std::size_t>(l)];
        for (Cube* c : by_level[static_cast<std::size_t>(l)]) {
            if (!c->multi_exact) {
                c->multi = alloc_vector<double>(terms, AMSC, KSITE("mulSetup"));
                *exp_tail = c;
                exp_tail = &c->next_expanded;
            }
            if (!c->local_exact) {
                c->local = alloc_vector<double>(terms, AMSC, KSITE("mulSetup"));
                *loc_tail = c;
                loc_tail = &c->next_local_exp;
            }
        }
    }
    Cube** leaf_tail = &sys.leaf_list;
    int n = 0;
    for (Cube* c : by_level[static_cast<std::size_t>(depth)]) {
        c->near_index = ++n;
        *leaf_tail = c;
        leaf_tail = &c->next_leaf;
    }
    sys.num_leaves = n;

    for (int l = 2; l <= depth; ++l)
        find_interactions(sys, by_level[static_cast<std::size_t>(l)]);
}
