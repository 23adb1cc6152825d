// Placement of the Charges in the cube hierarchy: the number of levels (given, or chosen from statistics this
// file works out by hand), segment division with its names, order and counts, the warnings of -a off, of
// indivisible plane segments and of identical centres, abandoned cubes, depth-first numbering and exactness.
#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "multipole_internal.h"
#include "tree_fixtures.h"

namespace {

using namespace tree_test;

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::string> segment_names(const Problem& p)
{
    std::vector<std::string> v;
    for (const Segment* s = p.segments; s != nullptr; s = s->next)
        v.push_back(s->name);
    return v;
}

std::vector<std::string> node_names(const Problem& p)
{
    std::vector<std::string> v;
    for (const Node* n = p.nodes; n != nullptr; n = n->next)
        v.push_back(n->name);
    return v;
}

// Every deepest-level cube holds exactly the Charges whose centres fall into its cell, trunc((x − minx)/G).
void expect_placed_by_cell(const MultipoleSystem& sys, const Problem& p)
{
    std::size_t placed = 0;
    for (const Cube* c = sys.leaf_list; c != nullptr; c = c->next_leaf) {
        placed += c->charges.size();
        for (const Charge* ch : c->charges) {
            EXPECT_EQ(c->ix, static_cast<int>((ch->x - sys.minx) / sys.length));
            EXPECT_EQ(c->iy, static_cast<int>((ch->y - sys.miny) / sys.length));
            EXPECT_EQ(c->iz, static_cast<int>((ch->z - sys.minz) / sys.length));
        }
    }
    EXPECT_EQ(placed, charge_list(p).size());
}

TEST(Placement, LevelZeroIsOneCubeHoldingEveryCharge)
{
    auto b = build(bus(4), multipole_options(0));
    const MultipoleSystem& sys = *b->sys;
    EXPECT_EQ(sys.depth, 0);
    ASSERT_NE(sys.leaf_list, nullptr);
    EXPECT_EQ(sys.leaf_list->next_leaf, nullptr);
    EXPECT_EQ(sys.leaf_list->num_charges, b->p.num_fils);
    EXPECT_EQ(b->p.num_fils, 7 * 2);  // nothing divided: the root cube is 1.01 times the box
    // Numbered in charge-list order from 1.
    int k = 1;
    for (const Charge* c = b->p.charges; c != nullptr; c = c->next)
        EXPECT_EQ(c->index, k++);
    EXPECT_NE(b->out.find("  Number of partitioning levels: 0\n"), std::string::npos) << b->out;
}

// The bus box is 10.05 mm along x (the cross bars' filaments sit at x = 10 ± 0.05 mm), so with -l 2 the deepest
// cube edge is G = 1.01 × 10.05 / 4 = 2.537625 mm and every 10 mm bar is cut into trunc(10/G + 1) = 4 pieces.
TEST(Placement, GivenLevelDividesLongSegmentsIntoNamedPiecesInListOrder)
{
    auto b = build(bus(4), multipole_options(2));
    const Problem& p = b->p;
    const MultipoleSystem& sys = *b->sys;
    ASSERT_EQ(sys.depth, 2);
    EXPECT_NEAR(sys.length, 1.01 * 10.05e-3 / 4, 1e-15);
    EXPECT_EQ(p.num_segs, 4 * 4 + 3);
    EXPECT_EQ(p.num_fils, 2 * (4 * 4 + 3));
    EXPECT_EQ(p.num_nodes, 8 + 4 * 3);
    EXPECT_NE(b->out.find("Total number of filaments before multipole refine: 14\n"), std::string::npos);
    EXPECT_NE(b->out.find("Total number of filaments after multipole refine: 38\n"), std::string::npos);

    const std::vector<std::string> segs = segment_names(p);
    const std::vector<std::string> first(segs.begin(), segs.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::string>{"e0", "e0_1", "e0_2", "e0_3", "e1"}));
    const std::vector<std::string> nodes = node_names(p);
    const std::vector<std::string> head(nodes.begin(), nodes.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"na0", "na0_0", "na0_1", "na0_2", "nb0", "na1"}));

    // The pieces run end to end from na0 to nb0 with a quarter of the length each; the first keeps the segment.
    const Segment* s = p.segments;
    const Node* from = s->node[0];
    for (int i = 0; i < 4; ++i, s = s->next) {
        EXPECT_EQ(s->node[0], from) << s->name;
        EXPECT_NEAR(s->length, 2.5e-3, 1e-15) << s->name;
        EXPECT_NEAR(s->node[1]->x - s->node[0]->x, 2.5e-3, 1e-15) << s->name;
        for (const Filament& f : s->filaments) {
            EXPECT_NEAR(f.length, 2.5e-3, 1e-15);
            EXPECT_NEAR(f.dir_vec[0], 2.5e-3, 1e-15);
            EXPECT_NEAR(f.charge->x, 0.5 * (f.x[0] + f.x[1]), 1e-15);
            EXPECT_EQ(f.charge->length, f.length);
        }
        from = s->node[1];
    }
    EXPECT_EQ(from->name, "nb0");
    // Filament numbers: e0 keeps 0 and 1, its new pieces continue after the 14 original filaments; the charge
    // list runs piece after piece.
    std::vector<int> listed;
    for (const Charge* c = p.charges; c != nullptr && listed.size() < 10; c = c->next)
        listed.push_back(c->fil->fil_index);
    EXPECT_EQ(listed, (std::vector<int>{0, 1, 14, 15, 16, 17, 18, 19, 2, 3}));
    expect_placed_by_cell(sys, p);
}

struct AutoRefineOffCase {
    const char* why;
    int product;
    bool warned;
};

class AutoRefineOff : public testing::TestWithParam<AutoRefineOffCase> {};

// With -a off nothing is divided; the warning is printed once per division pass, and only with the multipole
// product.
TEST_P(AutoRefineOff, LeavesLongSegmentsAndWarnsWithTheMultipoleProduct)
{
    Options o = multipole_options(2);
    o.auto_refine = 0;
    o.mat_vect_prod = GetParam().product;
    auto b = build(bus(4), o);
    EXPECT_EQ(b->p.num_segs, 7);
    EXPECT_EQ(b->p.num_fils, 14);
    EXPECT_EQ(count_of(b->out, "Warning: couldn't refine segments as needed because auto_refine == OFF.\n"
                               " This will decrease multipole accuracy.\n"),
              GetParam().warned ? 1 : 0)
        << b->out;
    expect_placed_by_cell(*b->sys, b->p);
}

// -i 2 divides to a quarter of the root edge (1.01 × 10.05 mm / 4) before any level is chosen, even with -a off:
// each 10 mm bar into 4 pieces, without the -a off warning.
TEST(Placement, InitialRefinementDividesEvenWithAutoRefineOff)
{
    Options o = multipole_options(0);
    o.auto_refine = 0;
    o.initial_refine = 2;
    auto b = build(bus(4), o);
    EXPECT_EQ(b->p.num_segs, 4 * 4 + 3);
    EXPECT_NE(b->out.find("Total number of filaments before multipole refine: 38\n"), std::string::npos) << b->out;
    EXPECT_EQ(b->out.find("auto_refine == OFF"), std::string::npos) << b->out;
}

INSTANTIATE_TEST_SUITE_P(Placement, AutoRefineOff,
                         testing::Values(AutoRefineOffCase{"multipole", MULTIPOLE, true},
                                         AutoRefineOffCase{"direct", DIRECT, false}),
                         [](const auto& info) { return std::string(info.param.why); });

// Plane segments are never divided: with -l 3 (edge 1.01 × 8 mm / 8 = 1.01 mm) the 4 mm and 3 mm cells of a 2 × 2
// plane stay whole, with the warning once for the pass, while the 6 mm trace is cut into trunc(6/1.01 + 1) = 6.
TEST(Placement, PlaneSegmentsAreIndivisibleAndWarnOncePerPass)
{
    auto b = build(plane(2, 2), multipole_options(3));
    const Problem& p = b->p;
    int plane_segs = 0, pieces = 0;
    for (const Segment* s = p.segments; s != nullptr; s = s->next) {
        if (s->type != 0)
            ++plane_segs;
        else if (s->name.rfind("e1", 0) == 0)
            ++pieces;
    }
    EXPECT_EQ(plane_segs, 2 * 3 + 3 * 2);
    EXPECT_EQ(pieces, 6);
    EXPECT_EQ(count_of(b->out, "DivideSegs: Warning: tried to divide an indivisable segment.\n"), 1) << b->out;
    EXPECT_NE(b->out.find("  Segment length: 0.004000,  maximum allowed length: 0.001010"
                          "  The segment is probably part of a ground plane.\n"
                          "  If so, decrease the partitioning level by 1 or refine the ground plane\n"),
              std::string::npos)
        << b->out;
}

TEST(Placement, CrossingFilamentsWithOneCentreWarnAndShareTheirCube)
{
    const std::string input = "crossing bars\nn1 x=-1 y=0 z=0\nn2 x=1 y=0 z=0\nn3 x=0 y=-1 z=0\nn4 x=0 y=1 z=0\n"
                              "e1 n1 n2 w=0.01 h=0.01\ne2 n3 n4 w=0.01 h=0.01\n.end\n";
    Options o = multipole_options(0);
    auto b = build(input, o);
    EXPECT_NE(b->err.find("placeq: Warning: filaments had identical centers.  This may correspond to a "
                          "nonphysical overlap.\n  Make sure they are perpendicular.\n"
                          "  center = (0 0 0). Filaments are from seg = `e1' and seg `e2'"),
              std::string::npos)
        << b->err;
    EXPECT_EQ(b->sys->leaf_list->num_charges, 2);
}

// A lattice of 5832 bars along x (lengths in eighths and sixteenths of a metre: every coordinate is written exactly
// in six digits and every midpoint is exact) with bars along y through
// the midpoints of three of them, in three different cubes, and a bar along z through the first: every Charge
// whose centre equals an earlier one's warns once per earlier Charge, from the latest back, in charge-list order
// (here 1 + 2 + 1 + 1 warnings), as a walk over the list finds them; the placement, checked cube by cube on the
// threads, prints the same text on 4 threads as on one.
TEST(Placement, IdenticalCentreWarningsComeInListOrderOnAnyThreadCount)
{
    const double s = 0.125, len = s / 2;
    std::string input = lattice(18, s, len, s / 8);
    input.erase(input.rfind(".end"));
    std::ostringstream extra;
    const int crossed[] = {0, 2000, 5831};  // lattice bar n = (i·18 + j)·18 + k
    for (const int n : crossed) {
        const int i = n / 324, j = n / 18 % 18, k = n % 18;
        const double cx = s * i + len / 2, cy = s * j, cz = s * k;
        extra << "nya" << n << " x=" << cx << " y=" << cy - len / 2 << " z=" << cz << "\nnyb" << n << " x=" << cx
              << " y=" << cy + len / 2 << " z=" << cz << "\ney" << n << " nya" << n << " nyb" << n << "\n";
    }
    extra << "nza x=" << len / 2 << " y=0 z=" << -len / 2 << "\nnzb x=" << len / 2 << " y=0 z=" << len / 2
          << "\nez nza nzb\n.end\n";
    input += extra.str();

    const int saved = omp_get_max_threads();
    const int saved_dynamic = omp_get_dynamic();
    omp_set_dynamic(0);
    omp_set_num_threads(1);
    auto one = build(input, multipole_options(3));
    omp_set_num_threads(4);
    auto four = build(input, multipole_options(3));
    omp_set_num_threads(saved);
    omp_set_dynamic(saved_dynamic);

    // The pairs (earlier, later) as a walk over the charge list meets them.
    std::vector<std::string> want;
    std::map<std::array<double, 3>, std::vector<const Charge*>> at;
    for (const Charge* c = one->p.charges; c != nullptr; c = c->next) {
        std::vector<const Charge*>& same = at[{c->x + 0.0, c->y + 0.0, c->z + 0.0}];
        for (auto it = same.rbegin(); it != same.rend(); ++it)
            want.push_back((*it)->fil->segment->name + " " + c->fil->segment->name);
        same.push_back(c);
    }
    std::vector<std::string> got;
    const std::regex pair("Filaments are from seg = `([^']*)' and seg `([^']*)'");
    for (auto m = std::sregex_iterator(one->err.begin(), one->err.end(), pair); m != std::sregex_iterator(); ++m)
        got.push_back((*m)[1].str() + " " + (*m)[2].str());
    EXPECT_EQ(want.size(), 5u);
    EXPECT_EQ(got, want) << one->err;
    EXPECT_EQ(one->err, four->err);
    EXPECT_GE(one->sys->num_charges, 5000);
}

// Eighteen short bars along z: one at x = 0, one at x = 1 m, and a cluster of sixteen, eight with x in
// [0.27, 0.298] and eight in [0.33, 0.358]. The root edge is 1.01 m.
//   Level 3 (edge 0.12625): cells x = 0, 2 (all sixteen), 7. The threshold is trunc(√3 · 9) = 15, so 2 of 3 cubes
//   are exact (66.7 % < 90 %), and no filament is longer than half the edge (ratio 0): not good enough.
//   Direct cost 1·17 + 16·17 + 1·1 = 290; each b_c is half the weights (2 per filament) within one cell:
//   1, 16, 1, so the estimate is 1 + 4096 + 1 = 4098.
//   Level 4 (edge 0.063125): cells 0, 4, 5 (eight each), 15: all exact, the search stops at depth 4.
std::string cluster_input()
{
    std::ostringstream s;
    s << "cluster\n.default w=0.001 h=0.001 sigma=5.8e7\n";
    std::vector<double> xs = {0.0, 1.0};
    for (int i = 0; i < 8; ++i) {
        xs.push_back(0.27 + 0.004 * i);
        xs.push_back(0.33 + 0.004 * i);
    }
    for (std::size_t i = 0; i < xs.size(); ++i)
        s << "np" << i << " x=" << xs[i] << " y=0 z=0\nnq" << i << " x=" << xs[i] << " y=0 z=0.01\ne" << i << " np"
          << i << " nq" << i << "\n";
    s << ".end\n";
    return s.str();
}

TEST(Placement, AutomaticLevelsFollowTheExactShareAndReportTheStatistics)
{
    Options o = multipole_options(-1);
    o.debug = 1;
    auto b = build(cluster_input(), o);
    EXPECT_EQ(b->sys->depth, 4);
    EXPECT_EQ(b->sys->mul_level, 4);
    char buf[256];
    std::snprintf(buf, sizeof buf, "Level 3, %g%% exact\nPreconditioner Cost Estimate: %lg,  Average Matrix: %lg\n"
                  "totalq: 18  #cubes: 3  Direct_Cost: 290\n", 100.0 * 2 / 3, 4098.0, std::cbrt(4098.0 / 3));
    EXPECT_NE(b->out.find(buf), std::string::npos) << b->out;
    EXPECT_NE(b->out.find("To be broken ratio: 0\n"), std::string::npos) << b->out;
    EXPECT_NE(b->out.find("Level 4, 100% exact\n"), std::string::npos) << b->out;
}

// -e changes only the statistic and the level choice: with 20 the sixteen-filament cube counts as exact and the
// search stops at 3, but the cube itself is still expanded (16 > (order+1)² = 9).
TEST(Placement, ExactLimitChangesTheLevelChoiceButNotTheExactCubes)
{
    Options o = multipole_options(-1);
    o.limit = 20;
    auto b = build(cluster_input(), o);
    ASSERT_EQ(b->sys->depth, 3);
    const Cube* cluster = find_cube(*b->sys, 3, 2, 0, 0);
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(cluster->num_charges, 16);
    EXPECT_EQ(cluster->multi_exact, 0);
    EXPECT_EQ(cluster->local_exact, 0);
}

// -p loc refines for the local-inversion preconditioner: a lattice of 16³ short bars over a 1 m box puts one to
// eight filaments into each level-3 cube (100 % exact, good enough), but the average block of a cube and its
// neighbours holds about 190 filaments (> 110), so the search marks level 3 as the partitioning level and goes on;
// at level 4 (about one filament per cube, average block about 25) it stops.
TEST(Placement, LocalInversionRefinesBelowThePartitioningLevel)
{
    Options o = multipole_options(-1);
    o.mat_vect_prod = DIRECT;  // placement only
    o.precond = PRECOND_LOC;
    auto b = build(lattice(16, 1 / 15.0, 0.001, 0.001), o);
    const MultipoleSystem& sys = *b->sys;
    EXPECT_EQ(sys.mul_level, 3);
    EXPECT_EQ(sys.depth, 4);
    EXPECT_NE(b->out.find("  Number of partitioning levels: 3\n  Number of levels for Preconditioner: 4\n"),
              std::string::npos)
        << b->out;
    for (const Cube* c = sys.leaf_list; c != nullptr; c = c->next_leaf)
        EXPECT_TRUE(c->multi_exact && c->local_exact);  // deeper than the partitioning level
}

// Regression: with -p loc, a structure whose local matrices stay large at every level (eight long parallel bars,
// 2 x 2 filaments per 25 um piece) used to refine level after level until the level limit ended the run. The
// refinement for the preconditioner now ends after level 5 (depth 6 here).
TEST(Placement, LocalInversionRefinementEndsAfterLevelFive)
{
    std::ostringstream deck;
    deck << "bus\n.units um\n.default sigma=5.8e1 w=5 h=2 nwinc=2 nhinc=2\n";
    const int bars = 8, pieces = 62;
    for (int b = 0; b < bars; ++b) {
        for (int i = 0; i <= pieces; ++i)
            deck << "n" << b << "_" << i << " x=" << 25 * i << " y=" << 15 * b << " z=0\n";
        for (int i = 0; i < pieces; ++i)
            deck << "e" << b << "_" << i << " n" << b << "_" << i << " n" << b << "_" << i + 1 << "\n";
    }
    deck << ".end\n";
    Options o = multipole_options(-1);
    o.mat_vect_prod = DIRECT;  // placement only
    o.precond = PRECOND_LOC;
    auto b = build(deck.str(), o);
    EXPECT_EQ(b->sys->depth, 6);
    EXPECT_LT(b->sys->mul_level, b->sys->depth);
    expect_placed_by_cell(*b->sys, b->p);
}

TEST(Placement, AutomaticSearchNeverStopsAboveThreeLevels)
{
    const std::string two = "two bars\nn1 x=0 y=0 z=0\nn2 x=0.001 y=0 z=0\nn3 x=0 y=0.01 z=0\n"
                            "n4 x=0.001 y=0.01 z=0\ne1 n1 n2 w=1e-4 h=1e-4\ne2 n3 n4 w=1e-4 h=1e-4\n.end\n";
    auto b = build(two, multipole_options(-1));
    EXPECT_EQ(b->sys->depth, 3);
}

// A level-1 cube left without kids (as a rejected level of the search leaves them) is removed with its message.
TEST(Placement, AbandonedCubeIsRemovedWithItsMessage)
{
    MultipoleSystem sys;
    sys.depth = 2;
    sys.length = 1;
    for (int l = 0; l <= 2; ++l)
        add_level_grid(sys);
    std::vector<Charge> charges(3);
    sys.q.assign(4, 0.0);
    sys.p.assign(4, 0.0);
    Cube* leaf = new_cube(sys, 2, 0, 0, 0);
    for (Charge& c : charges)
        leaf->charges.push_back(&c);
    leaf->num_charges = 3;
    new_cube(sys, 1, 1, 1, 1);
    testing::internal::CaptureStderr();
    link_cube_tree(sys);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Removing abandoned cube[1][1][1][1]\n");
    EXPECT_EQ(find_cube(sys, 1, 1, 1, 1), nullptr);
    ASSERT_NE(find_cube(sys, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(find_cube(sys, 1, 0, 0, 0)->kids[0], leaf);
    EXPECT_EQ(find_cube(sys, 0, 0, 0, 0)->kids[7], nullptr);
    EXPECT_EQ(charges[2].index, 3);
}

// Subtrees of every level are contiguous stretches of q; exactness follows the (order+1)² rule from the leaves up.
TEST(Placement, NumberingIsDepthFirstAndExactnessFollowsTheChargeCounts)
{
    for (const std::string& input : {spiral(5), bus(6), plane()}) {
        auto b = build(input, multipole_options(-1));
        const MultipoleSystem& sys = *b->sys;
        const int limit = multerms(sys.order);
        int next_charge = 1;
        for (const Cube* c = sys.leaf_list; c != nullptr; c = c->next_leaf) {
            ASSERT_FALSE(c->charges.empty());
            const int first = c->charges.front()->index;
            EXPECT_EQ(c->q_slice, &sys.q[static_cast<std::size_t>(first)]);
            for (std::size_t k = 0; k < c->charges.size(); ++k)
                EXPECT_EQ(c->charges[k]->index, first + static_cast<int>(k));
            EXPECT_EQ(c->multi_exact, c->num_charges <= limit ? 1 : 0);
        }
        // Depth-first: leaves in index order cover 1..n without gaps.
        std::vector<const Cube*> by_index(static_cast<std::size_t>(sys.num_leaves) + 1, nullptr);
        for (const Cube* c = sys.leaf_list; c != nullptr; c = c->next_leaf)
            by_index.at(static_cast<std::size_t>(c->index)) = c;
        for (int i = 1; i <= sys.num_leaves; ++i) {
            ASSERT_NE(by_index[static_cast<std::size_t>(i)], nullptr);
            EXPECT_EQ(by_index[static_cast<std::size_t>(i)]->charges.front()->index, next_charge);
            next_charge += by_index[static_cast<std::size_t>(i)]->num_charges;
        }
        EXPECT_EQ(next_charge, sys.num_charges + 1);
        // Higher cubes: the stretch of the subtree, and exact exactly when every kid is and the total is small.
        for (int l = 1; l < sys.depth; ++l)
            for (const Cube* c : level_cubes(sys, l)) {
                int total = 0;
                bool kids_exact = true;
                const double* first_slice = nullptr;
                for (const Cube* k : c->kids)
                    if (k != nullptr) {
                        total += k->num_charges;
                        kids_exact = kids_exact && k->multi_exact;
                        if (first_slice == nullptr)
                            first_slice = k->q_slice;
                    }
                EXPECT_EQ(c->num_charges, total);
                EXPECT_EQ(c->q_slice, first_slice);
                EXPECT_EQ(c->multi_exact, kids_exact && total <= limit ? 1 : 0) << l;
                if (c->multi_exact) {
                    ASSERT_EQ(static_cast<int>(c->charges.size()), total);
                    for (int k = 0; k < total; ++k)
                        EXPECT_EQ(&sys.q[static_cast<std::size_t>(c->charges[static_cast<std::size_t>(k)]->index)],
                                  c->q_slice + k);
                }
            }
        expect_placed_by_cell(sys, b->p);
    }
}

}  // namespace
