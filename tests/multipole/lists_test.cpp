// Neighbours, expansion lists, interaction lists and the shape of the operator lists: every source Charge reaches
// every target cube exactly once (directly, through an exact block, or through the expansions of one
// interaction cube of the target or of one of its ancestors), the coarse-cube shortcut, and the per-level
// messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "multipole_internal.h"
#include "tree_fixtures.h"

namespace {

using namespace tree_test;

// The leaves under `c` (c itself at the deepest level).
void leaves_under(const Cube* c, int depth, std::vector<const Cube*>& out)
{
    if (c->level == depth) {
        out.push_back(c);
        return;
    }
    for (const Cube* k : c->kids)
        if (k != nullptr)
            leaves_under(k, depth, out);
}

// For every leaf b: b, its neighbours and the interaction lists of b and of its ancestors down to level 2 hold,
// between them, every Charge of the structure exactly once.
void expect_every_pair_once(const MultipoleSystem& sys)
{
    for (const Cube* b = sys.leaf_list; b != nullptr; b = b->next_leaf) {
        std::map<const Charge*, int> seen;
        std::vector<const Cube*> sources = {b};
        sources.insert(sources.end(), b->neighbors.begin(), b->neighbors.end());
        for (const Cube* a = b; a != nullptr && a->level >= 2; a = a->parent)
            sources.insert(sources.end(), a->inter.begin(), a->inter.end());
        for (const Cube* s : sources) {
            std::vector<const Cube*> leaves;
            leaves_under(s, sys.depth, leaves);
            for (const Cube* l : leaves)
                for (const Charge* c : l->charges)
                    ++seen[c];
        }
        EXPECT_EQ(static_cast<int>(seen.size()), sys.num_charges) << "leaf " << b->index;
        for (const auto& [charge, times] : seen)
            ASSERT_EQ(times, 1) << "leaf " << b->index << " reaches charge " << charge->index << " " << times
                                << " times";
    }
}

struct ListCase {
    const char* name;
    std::string input;
    int level;
};

class InteractionLists : public testing::TestWithParam<ListCase> {};

TEST_P(InteractionLists, ReachEveryChargeExactlyOnce)
{
    auto b = build(GetParam().input, multipole_options(GetParam().level));
    ASSERT_GE(b->sys->depth, 2);
    expect_every_pair_once(*b->sys);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, InteractionLists,
    testing::Values(ListCase{"spiral_auto", spiral(6), -1},   // automatic levels
                    ListCase{"spiral_l4", spiral(6), 4},      // deeper than the statistics ask: exact runs widen
                    ListCase{"bus_l3", bus(8), 3},            // the neighbour boxes
                    ListCase{"bus_l5", bus(8, 10.0, 1), 5},   // sparse levels: the filtered neighbour search
                    ListCase{"plane_auto", plane(), -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Neighbours are the cubes within two in every coordinate, widened in each coordinate to the block of the cube's
// highest run of local-exact ancestors (d cubes of this level).
TEST(Lists, NeighboursAreTheCubesWithinTwoOrSharingTheExactAncestorBlock)
{
    for (int level : {3, 4, 5}) {
        auto b = build(bus(8, 10.0, 1), multipole_options(level));
        const MultipoleSystem& sys = *b->sys;
        for (int l = 1; l <= sys.depth; ++l) {
            const std::vector<Cube*> cubes = level_cubes(sys, l);
            for (const Cube* c : cubes) {
                int d = 1;
                for (const Cube* a = c->parent; a != nullptr && a->local_exact; a = a->parent)
                    d *= 2;
                std::vector<Cube*> expected;
                for (Cube* o : cubes) {
                    auto near = [d](int a, int b) { return std::abs(a - b) <= 2 || a / d == b / d; };
                    if (o != c && near(o->ix, c->ix) && near(o->iy, c->iy) && near(o->iz, c->iz))
                        expected.push_back(o);
                }
                EXPECT_EQ(c->neighbors, expected) << "level " << l << " cube " << c->ix << "," << c->iy << ","
                                                  << c->iz;
            }
        }
    }
}

// Eight bars along x, one per level-3 cell, of ten filaments each (so no cube is exact and no neighbour box is
// widened).
std::string chain(bool crossing_bar = false)
{
    std::ostringstream s;
    s << "chain\n.default w=0.1 h=0.1 sigma=5.8e7 nwinc=5 nhinc=2\n";
    for (int i = 0; i < 8; ++i)
        s << "na" << i << " x=" << i + 0.25 << " y=0 z=0\nnb" << i << " x=" << i + 0.75 << " y=0 z=0\ne" << i
          << " na" << i << " nb" << i << "\n";
    if (crossing_bar)  // along y in the last cell
        s << "nc0 x=7.5 y=-0.25 z=0\nnc1 x=7.5 y=0.25 z=0\nec nc0 nc1\n";
    s << ".end\n";
    return s.str();
}

// Cube 0 of level 3: its parent's neighbours are the level-2 cubes 1 and 2. Cube 1's kids are level-3 cubes 2 and
// 3, of which 2 is a neighbour of cube 0, so only 3 is taken; cube 2 lies two parent-cubes away and has no
// neighbour of cube 0 among its kids, so it is taken whole (one expansion from the coarser cube).
TEST(Lists, ParentNeighbourTwoParentCubesAwayIsTakenWhole)
{
    auto b = build(chain(), multipole_options(3));
    const MultipoleSystem& sys = *b->sys;
    const Cube* c = find_cube(sys, 3, 0, 0, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->num_inter, 2);
    EXPECT_EQ(c->inter[0], find_cube(sys, 3, 3, 0, 0));
    EXPECT_EQ(c->inter[1], find_cube(sys, 2, 2, 0, 0));
    EXPECT_EQ(c->inter[1]->level, 2);
    // The downward list of the level-3 cube: the parent's local (L2L) first, then one source per interaction cube.
    EXPECT_EQ(c->down_count, c->num_inter + 1);
    const Cube* level2 = find_cube(sys, 2, 0, 0, 0);
    EXPECT_EQ(level2->down_count, level2->num_inter);  // no parent term at level 2
    EXPECT_EQ(level2->down_ops.size(), static_cast<std::size_t>(level2->num_inter));
    expect_every_pair_once(sys);
}

// With few Charges per cube every cube is exact: no expansion lists, the messages of every level, and all far
// interactions are exact (kind 1) evaluation blocks. At depth ≤ 1 there are no evaluation lists at all.
TEST(Lists, AllExactCubesGiveExactEvaluationBlocksOnly)
{
    // Two bars of one filament: a level-2 cube (2.5 mm) holds at most five Charges.
    auto b = build(bus(2, 10.0, 1), multipole_options(3));
    const MultipoleSystem& sys = *b->sys;
    for (int l = 2; l <= sys.depth; ++l) {
        EXPECT_EQ(sys.expanded_list[static_cast<std::size_t>(l)], nullptr) << l;
        EXPECT_EQ(sys.local_exp_list[static_cast<std::size_t>(l)], nullptr) << l;
    }
    EXPECT_NE(b->out.find("No expansions at level 3 (lowest)\nNo expansions at level 2\n"), std::string::npos)
        << b->out;
    int exact_blocks = 0;
    for (const Cube* c = sys.leaf_list; c != nullptr; c = c->next_leaf)
        for (int kind : c->eval_kind) {
            EXPECT_EQ(kind, 1);
            ++exact_blocks;
        }
    EXPECT_GT(exact_blocks, 0);

    for (int level : {0, 1}) {
        auto shallow = build(bus(8, 10.0, 1), multipole_options(level));
        for (const Cube* c = shallow->sys->leaf_list; c != nullptr; c = c->next_leaf) {
            EXPECT_EQ(c->eval_count, 0);
            EXPECT_EQ(c->near_count, 1 + c->num_neighbors);
        }
        EXPECT_EQ(shallow->out.find("No expansions"), std::string::npos);
    }
}

// A lattice of 10 × 10 × 10 short bars, one per cube at -l 4: the direct blocks report their progress.
TEST(Lists, DirectBlocksOfAThousandCubesPrintTheirProgress)
{
    auto b = build(lattice(10, 1.6, 0.1, 0.01), multipole_options(4));
    ASSERT_EQ(b->sys->num_leaves, 1000);
    EXPECT_NE(b->out.find("Multiplying 1000 matrices... 10.0 20.0 30.0 40.0 50.0 60.0 70.0 80.0 90.0 100.0\n"),
              std::string::npos)
        << b->out.substr(0, 2000);
}

}  // namespace
