// The octree over the placed Charges: grids, parents and kids, removal of cubes abandoned by the automatic level
// search, cube centres, depth-first numbering of cubes and Charges (every subtree's Charges are one contiguous
// stretch of q and p) and the exact/expanded decision of every cube.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "multipole_internal.h"

// Registers the cube in its level's grid under its cell key. The level's grid must already exist
// because it is indexed unchecked, and a cube already stored at that cell would lose its grid
// entry.
Cube* new_cube(MultipoleSystem& sys, int level, int ix, int iy, int iz)
{
    account(static_cast<long>(sizeof(Cube)), AMSC, KSITE("mulSetup"));
    Cube* c = &sys.cube_pool.emplace_back();
    c->level = level;
    c->ix = ix;
    c->iy = iy;
    c->iz = iz;
    CubeGrid& g = sys.cubes[static_cast<std::size_t>(level)];
    g.cells[grid_key(g.side, ix, iy, iz)] = c;
    return c;
}

// The side is taken from the number of grids before the new one is added, so the grid of level l
// has 2^l cells per edge: 1, 2, 4 and so on. Grids must therefore be added in level order.
void add_level_grid(MultipoleSystem& sys)
{
    CubeGrid g;
    g.side = 1 << static_cast<int>(sys.cubes.size());
    sys.cubes.push_back(std::move(g));
}

// Returns a snapshot sorted by cell key, so the order does not depend on how the map iterates, and
// link_cube_tree can erase cells of the level it is walking.
std::vector<Cube*> level_cubes(const MultipoleSystem& sys, int level)
{
    const CubeGrid& g = sys.cubes[static_cast<std::size_t>(level)];
    std::vector<std::pair<long long, Cube*>> keyed(g.cells.begin(), g.cells.end());
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Cube*> out;
    out.reserve(keyed.size());
    for (const auto& kc : keyed)
        out.push_back(kc.second);
    return out;
}

namespace {

// Numbers the subtree of `c` depth-first (kids in slot order); `next_charge` is the next Charge index.
void number_subtree(MultipoleSystem& sys, Cube* c, int& next_cube, int& next_charge)
{
    // Leaves alone take a cube index and hand out Charge indices. If next_charge is 4 and the leaf
    // holds 3 Charges, they become 4, 5 and 6, both slices start at entry 4 and the next leaf
    // starts at 7. The slices are raw pointers into q and p, so both vectors must already have
    // their final size.
    if (c->level == sys.depth) {
        c->index = next_cube++;
        c->q_slice = &sys.q[static_cast<std::size_t>(next_charge)];
        c->p_slice = &sys.p[static_cast<std::size_t>(next_charge)];
        for (Charge* ch : c->charges)
            ch->index = next_charge++;
        return;
    }
    for (Cube* kid : c->kids) {
        if (kid == nullptr)
            continue;
        number_subtree(sys, kid, next_cube, next_charge);
        if (c->q_slice == nullptr) {  // the subtree's stretch starts at its first non-empty kid's
            c->q_slice = kid->q_slice;
            c->p_slice = kid->p_slice;
        }
    }
}

}  // namespace

// Expects the leaves to be in the grid of level sys.depth and a grid for every coarser level. The
// steps depend on their order: pruning needs the parent and kid links, and numbering must see only
// the cubes that survive it.
void link_cube_tree(MultipoleSystem& sys)
{
    const int depth = sys.depth;
    // Parents and kids, from the deepest level up; missing parents are created empty.
    for (int l = depth; l >= 0; --l) {
        // Going upwards, a parent created at level l - 1 is in the grid before that level is
        // visited, so it gets its own kids and parent in turn.
        for (Cube* c : level_cubes(sys, l)) {
            if (l < depth) {
                c->num_kids = 8;
                // The bits of the slot number select the half along x, y and z, from high to low.
                // For cube (1, 0, 2), slot 5 (binary 101) is the kid at (3, 0, 5).
                for (int s = 0; s < 8; ++s)
                    c->kids[static_cast<std::size_t>(s)] =
                        find_cube(sys, l + 1, 2 * c->ix + (s >> 2), 2 * c->iy + ((s >> 1) & 1), 2 * c->iz + (s & 1));
            }
            if (l > 0) {
                // Integer halving inverts the slot formula: (3, 0, 5) leads back to (1, 0, 2). The
                // first sibling visited creates a missing parent and the others find it.
                Cube* parent = find_cube(sys, l - 1, c->ix / 2, c->iy / 2, c->iz / 2);
                c->parent = parent != nullptr ? parent : new_cube(sys, l - 1, c->ix / 2, c->iy / 2, c->iz / 2);
            }
        }
    }
    // Cubes left without kids by a rejected level of the automatic search.
    for (int l = depth - 1; l >= 0; --l) {
        // Removing a cube empties its slot in the parent, so a parent that loses its last kid this
        // way is itself removed on the next pass. Leaves are not tested, having no kids by nature.
        for (Cube* c : level_cubes(sys, l)) {
            if (std::any_of(c->kids.begin(), c->kids.end(), [](const Cube* k) { return k != nullptr; }))
                continue;
            if (c->parent != nullptr) {
                auto slot = std::find(c->parent->kids.begin(), c->parent->kids.end(), c);
                if (slot == c->parent->kids.end()) {
                    std::fflush(stdout);
                    std::fprintf(stderr, "Couldn't find kid in parent's list. Exiting\n");
                    std::exit(1);
                }
                *slot = nullptr;
            }
            // Only the grid entry goes; the Cube object stays in cube_pool.
            CubeGrid& g = sys.cubes[static_cast<std::size_t>(l)];
            g.cells.erase(grid_key(g.side, c->ix, c->iy, c->iz));
            std::fprintf(stderr, "Removing abandoned cube[%d][%d][%d][%d]\n", l, c->ix, c->iy, c->iz);
        }
    }
    // Centres.
    for (int l = 0; l <= depth; ++l) {
        // sys.length is the edge of a leaf cube, and each coarser level doubles it: with depth 3,
        // a level 1 cube is 4 leaf edges wide.
        const double edge = sys.length * std::ldexp(1.0, depth - l);
        for (auto& [key, c] : sys.cubes[static_cast<std::size_t>(l)].cells) {
            c->x = sys.minx + (c->ix + 0.5) * edge;
            c->y = sys.miny + (c->iy + 0.5) * edge;
            c->z = sys.minz + (c->iz + 0.5) * edge;
        }
    }
    // Depth-first numbering from the root.
    int next_cube = 1, next_charge = 1;
    // Numbering starts at 1, so entry 0 of q and p belongs to no Charge.
    if (Cube* root = find_cube(sys, 0, 0, 0, 0))
        number_subtree(sys, root, next_cube, next_charge);
}

// Works from the leaves up because a cube's count and flags derive from those of its kids, so the
// tree must be linked first.
void mark_exact_cubes(MultipoleSystem& sys)
{
    const int limit = multerms(sys.order);
    const int terms = multerms(sys.order);
    for (int l = sys.depth; l >= 1; --l) {
        int mulexact = 0, locexact = 0;
        for (Cube* c : level_cubes(sys, l)) {
            const bool below_mul = l > sys.mul_level;
            if (l == sys.depth) {
                if (c->num_charges <= 0)
                    mul_panic("mulSetup", __LINE__);
                c->up_count = 1;
                // With no more Charges than expansion terms, an expansion would save nothing, so
                // the Charges themselves stand in for it. If multerms gave 9, a leaf of 9 Charges
                // would be exact and one of 10 would get 9 coefficients. Levels deeper than
                // mul_level are exact whatever their count.
                const bool exact = c->num_charges <= limit || below_mul;
                c->multi_exact = c->local_exact = exact ? 1 : 0;
                c->multi_len = c->local_len = exact ? c->num_charges : terms;
                sys.max_charges_leaf = std::max(sys.max_charges_leaf, c->num_charges);
            } else {
                int total = 0, kids = 0;
                bool kids_mexact = true, kids_lexact = true;
                for (const Cube* k : c->kids) {
                    if (k == nullptr)
                        continue;
                    ++kids;
                    total += k->num_charges;
                    kids_mexact = kids_mexact && k->multi_exact;
                    kids_lexact = kids_lexact && k->local_exact;
                }
                c->num_charges = total;
                c->up_count = kids;
                // With a limit of 9, exact kids of 4 and 5 Charges give an exact parent of length
                // 9, while 4 and 6 give an expanded one.
                c->multi_exact = below_mul || (kids_mexact && total <= limit) ? 1 : 0;
                c->local_exact = below_mul || (kids_lexact && total <= limit) ? 1 : 0;
                c->multi_len = c->multi_exact ? total : terms;
                c->local_len = c->local_exact ? total : terms;
                if (c->multi_exact) {
                    c->up_count = 1;
                    // Every kid is exact here too, so its list is already filled. Joining the
                    // lists in slot order follows the depth-first numbering, which keeps the
                    // Charges in index order from q_slice on.
                    c->charges.clear();
                    for (const Cube* k : c->kids)
                        if (k != nullptr)
                            c->charges.insert(c->charges.end(), k->charges.begin(), k->charges.end());
                }
            }
            if (c->multi_exact || c->local_exact)
                sys.max_charges_exact = std::max(sys.max_charges_exact, c->num_charges);
            mulexact += c->multi_exact;
            locexact += c->local_exact;
        }
        if (sys.debug)
            std::printf("level %d, #mulexact %d, #locexact %d\n", l, mulexact, locexact);
    }
    // The root's Charge count (used by nothing but the statistics) completes the picture.
    if (Cube* root = find_cube(sys, 0, 0, 0, 0); root != nullptr && sys.depth > 0) {
        int total = 0;
        for (const Cube* k : root->kids)
            if (k != nullptr)
                total += k->num_charges;
        root->num_charges = total;
    }
}
