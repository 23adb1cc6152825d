// Ground-plane cell meshes, hole loops and routes through a plane, on hand-built uniform grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graph_builder.h"

namespace {

using ::testing::ExitedWithCode;
using Holes = std::set<std::pair<int, int>>;

// Branches minus vertices plus components of a plane's own graph (nodes that keep at least one segment).
int plane_cycle_rank(const GroundPlane& gp)
{
    int branches = 0;
    std::set<Node*> vertices;
    std::map<Node*, Node*> parent;
    auto find = [&](Node* n) {
        while (parent[n] != n)
            n = parent[n];
        return n;
    };
    auto add = [&](Segment* s) {
        if (s == nullptr)
            return;
        ++branches;
        for (Node* n : s->node)
            if (vertices.insert(n).second)
                parent[n] = n;
        parent[find(s->node[0])] = find(s->node[1]);
    };
    for (const auto& col : gp.grid_segs_a)
        for (Segment* s : col)
            add(s);
    for (const auto& col : gp.grid_segs_b)
        for (Segment* s : col)
            add(s);
    int components = 0;
    for (Node* n : vertices)
        components += find(n) == n;
    return branches - static_cast<int>(vertices.size()) + components;
}

struct PlaneCase {
    const char* why;
    int seg1, seg2;
    Holes holes;
    int cell_meshes;  // cells that keep all four segments
    int hole_loops;
};

class PlaneMeshes : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneMeshes, CellsPlusHoleLoopsSpanThePlane)
{
    const PlaneCase& c = GetParam();
    Net net;
    GroundPlane* gp = net.plane("g", c.seg1, c.seg2, c.holes);
    testing::internal::CaptureStdout();
    net.build();
    testing::internal::GetCapturedStdout();
    Problem& p = net.p;
    int hole_loops = count_loops(p);
    EXPECT_EQ(hole_loops, c.hole_loops) << c.why;
    EXPECT_EQ(p.num_trees, 0) << c.why << ": the hole tree is not counted";
    EXPECT_EQ(p.num_mesh, c.cell_meshes + c.hole_loops) << c.why;
    // Independently: the meshes must be exactly as many as the plane graph's independent loops, each closed, and
    // independent of each other.
    EXPECT_EQ(p.num_mesh, plane_cycle_rank(*gp)) << c.why;
    for (int m = 0; m < p.num_mesh; ++m)
        EXPECT_TRUE(mesh_imbalance(p, m).empty()) << c.why << ": mesh " << m;
    EXPECT_EQ(mesh_rank(p), p.num_mesh) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Grids, PlaneMeshes,
    ::testing::Values(PlaneCase{"2 x 3 cells, no hole: 6 cell meshes", 2, 3, {}, 6, 0},
                      PlaneCase{"point hole inside: 4 cells lost, one loop around it", 4, 4, {{2, 2}}, 12, 1},
                      PlaneCase{"2 x 2 node hole: 9 cells lost, one loop", 5, 5, {{2, 2}, {2, 3}, {3, 2}, {3, 3}}, 16, 1},
                      PlaneCase{"hole on the plane edge: no loop (nothing to circle)", 4, 4, {{0, 2}}, 14, 0},
                      PlaneCase{"diagonal hole nodes are one region", 5, 5, {{2, 2}, {3, 3}}, 18, 1},
                      PlaneCase{"two separate holes: a loop each", 6, 4, {{1, 2}, {4, 2}}, 16, 2},
                      // Regression: the first hole touches the edge, so its boundary scan takes the strip it shares
                      // with the second hole without closing a loop; those segments must be released for the
                      // second hole's loop (before, that hole got no loop and its circulating current was lost).
                      PlaneCase{"hole beside an edge hole still gets its loop", 6, 4, {{0, 2}, {2, 2}}, 18, 1}));

TEST(PlaneMeshes, CellMeshesRunJOuterWithTheirFourSigns)
{
    Net net;
    GroundPlane* gp = net.plane("g", 2, 3);
    net.build();
    Problem& p = net.p;
    ASSERT_EQ(p.num_mesh, 6);
    for (int m = 0; m < 6; ++m) {
        int i = m % 2, j = m / 2;
        std::vector<std::pair<int, int>> expected = {
            {gp->grid_segs_a[i][j]->filaments[0].fil_index, -1},
            {gp->grid_segs_b[i + 1][j]->filaments[0].fil_index, -1},
            {gp->grid_segs_a[i][j + 1]->filaments[0].fil_index, 1},
            {gp->grid_segs_b[i][j]->filaments[0].fil_index, 1},
        };
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(mesh_elements(p, m), expected) << "cell " << i << "," << j;
    }
}

TEST(HoleLoops, LoopRunsAroundTheHoleBoundaryAndComesFirst)
{
    Net net;
    GroundPlane* gp = net.plane("g", 4, 4, {{2, 2}});
    net.build();
    Problem& p = net.p;
    ASSERT_NE(p.trees, nullptr);
    ASSERT_EQ(p.trees->num_loops, 1);
    // Mesh 0 is the hole loop: the 8 segments of the ring of nodes around (2, 2).
    auto elems = mesh_elements(p, 0);
    ASSERT_EQ(elems.size(), 8u);
    for (auto [f, s] : elems) {
        Segment* seg = nullptr;
        for (Segment* t = p.segments; t != nullptr; t = t->next)
            if (t->filaments[0].fil_index == f)
                seg = t;
        ASSERT_NE(seg, nullptr);
        for (Node* n : seg->node)
            EXPECT_TRUE(std::abs(n->i - 2) <= 1 && std::abs(n->j - 2) <= 1 && !(n->i == 2 && n->j == 2))
                << n->name;
    }
    EXPECT_EQ(gp->grid_nodes[2][2]->type, NODE_HOLE);
}

TEST(HoleLoops, IsolatedIslandGivesTheMultipleBoundariesWarning)
{
    // A ring of hole nodes around a 2 x 2 island of conductor: the region has an outer and an inner boundary.
    Holes ring;
    for (int i = 3; i <= 6; ++i)
        for (int j = 3; j <= 6; ++j)
            if (!(i >= 4 && i <= 5 && j >= 4 && j <= 5))
                ring.insert({i, j});
    Net net;
    net.plane("g", 9, 9, ring);
    testing::internal::CaptureStdout();
    net.build();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Warning: Multiple boundaries found around one hole region\n"
                   "  possibly due to an isolated or nearly isolated region of conductor.\n"
                   "  This may lead to no unique solution.\n");
    EXPECT_EQ(count_loops(net.p), 2);
}

// --- Routes through a plane ------------------------------------------------------------------------------------

void expect_route(GroundPlane* gp, Node* a, Node* b, const std::vector<Segment*>& route)
{
    Node* at = a;
    std::set<Node*> seen{a};
    for (Segment* s : route) {
        ASSERT_TRUE(s->node[0] == at || s->node[1] == at) << "route breaks at " << at->name;
        at = s->node[0] == at ? s->node[1] : s->node[0];
        EXPECT_TRUE(seen.insert(at).second) << "route revisits " << at->name;
        EXPECT_EQ(at->gp, gp);
    }
    EXPECT_EQ(at, b);
}

TEST(PlaneRoute, SameRowIsTheStraightRun)
{
    Net net;
    GroundPlane* gp = net.plane("g", 6, 4);
    net.assign_filaments();
    auto route = path_though_gp(gp->grid_nodes[1][2], gp->grid_nodes[5][2], gp);
    ASSERT_EQ(route.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(route[k], gp->grid_segs_a[1 + k][2]);
    auto back = path_though_gp(gp->grid_nodes[3][4], gp->grid_nodes[3][0], gp);
    ASSERT_EQ(back.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(back[k], gp->grid_segs_b[3][3 - k]);
}

TEST(PlaneRoute, DiagonalIsAShortestStaircase)
{
    Net net;
    GroundPlane* gp = net.plane("g", 5, 5);
    auto route = path_though_gp(gp->grid_nodes[0][0], gp->grid_nodes[4][3], gp);
    EXPECT_EQ(route.size(), 7u);
    expect_route(gp, gp->grid_nodes[0][0], gp->grid_nodes[4][3], route);
}

TEST(PlaneRoute, WalksAroundAWall)
{
    // A wall of hole nodes across column i = 3 except at the top row: the route must go over it.
    Holes wall;
    for (int j = 0; j < 5; ++j)
        wall.insert({3, j});
    Net net;
    GroundPlane* gp = net.plane("g", 6, 5, wall);
    auto route = path_though_gp(gp->grid_nodes[1][0], gp->grid_nodes[5][0], gp);
    expect_route(gp, gp->grid_nodes[1][0], gp->grid_nodes[5][0], route);
    EXPECT_EQ(route.size(), 4u + 2u * 5u);  // 4 steps across, 5 up and 5 down
}

void route_into_hole()
{
    Net net;
    GroundPlane* gp = net.plane("g", 4, 4, {{2, 2}});
    path_though_gp(gp->grid_nodes[0][0], gp->grid_nodes[2][2], gp);
}

void route_off_plane()
{
    Net net;
    GroundPlane* gp = net.plane("g", 2, 2);
    Node* n = net.node("nx");
    path_though_gp(gp->grid_nodes[0][0], n, gp);
}

TEST(PlaneRouteDeath, FailuresEndTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(route_into_hole(), ExitedWithCode(1),
                "Error: Couldn't find a path from node ng0_0 to ng2_2.\nThis may be due to \n  1\\) an isolated "
                "section of conductor in the ground plane formed\n     with multiple HOLE directives,\n  2\\) a "
                ".external statement which uses a node which is within a hole,\n  3\\) or a bug.\n");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            route_off_plane();
        },
        ExitedWithCode(1), "path_though_gp: nodes not in the groundplane !! \n");
}

// --- Loops that cross a plane --------------------------------------------------------------------------------

// A bar above a plane, joined to it at both ends: a port from the bar's start to reference node r1, the bar
// n1 -> n2, a drop n2 -> r2, and the plane's connection r2 - r1. The mesh returns through the plane's row.
struct CrossingNet : Net {
    GroundPlane* gp;
    Node *r1, *r2, *n1, *n2;
    Port* the_port;
    CrossingNet(bool third_ref = false)
    {
        gp = plane("g", 6, 2);
        r1 = ref(gp, 0, 1);
        Node* mid = third_ref ? ref(gp, 3, 1, r1) : nullptr;
        r2 = ref(gp, 6, 1, third_ref ? mid : r1);
        n1 = node("n1", 0, 1e-3, 1e-3);
        n2 = node("n2", 6e-3, 1e-3, 1e-3);
        seg("bar", n1, n2);
        seg("drop", n2, r2);
        the_port = port(n1, r1, "p");
    }
};

TEST(PlaneCrossing, LoopReturnsThroughThePlaneRow)
{
    CrossingNet net;
    net.build();
    Problem& p = net.p;
    ASSERT_EQ(count_loops(p), 1);
    ASSERT_EQ(p.num_mesh, 1 + 12);
    auto elems = mesh_elements(p, 0);
    ASSERT_EQ(elems.size(), 2u + 6u);  // bar, drop, and the six row segments r2 -> r1
    EXPECT_TRUE(mesh_imbalance(p, 0).empty());
    // Around the loop the bar runs n1 -> n2 (along its own orientation) while the return runs r2 -> r1 (against
    // the row segments' orientation, i increasing): in any consistent orientation the row carries the bar's
    // opposite sign.
    int bar_sign = 0;
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        if (s->name == "bar")
            for (auto [f, sign] : elems)
                if (f == s->filaments[0].fil_index)
                    bar_sign = sign;
    ASSERT_NE(bar_sign, 0);
    for (int i = 0; i < 6; ++i) {
        int f = net.gp->grid_segs_a[i][1]->filaments[0].fil_index;
        auto it = std::find_if(elems.begin(), elems.end(), [f](auto e) { return e.first == f; });
        ASSERT_NE(it, elems.end()) << "row segment " << i;
        EXPECT_EQ(it->second, -bar_sign);
    }
    ASSERT_NE(net.the_port->meshes, nullptr);
    EXPECT_EQ(net.the_port->meshes->sign * bar_sign, 1);
    EXPECT_EQ(mesh_rank(p), p.num_mesh);
}

TEST(PlaneCrossing, ConsecutiveConnectionsMergeIntoOneRoute)
{
    CrossingNet net(true);
    net.opts.debug = 1;
    testing::internal::CaptureStdout();
    net.build();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Fixing extra long gp mesh in gp g, mesh 0.\n");
    Problem& p = net.p;
    ASSERT_EQ(p.num_mesh, 1 + 12);
    EXPECT_EQ(mesh_elements(p, 0).size(), 8u);
    EXPECT_TRUE(mesh_imbalance(p, 0).empty());
}

// The nonuniform plane hook: the graph code calls the supplied route and walks it by grid node.
struct FakeNonuni {
    static inline std::vector<Edge> route;
    static std::vector<Edge> path(Node*, Node*, GroundPlane*) { return route; }
};

void nonuniform_route_broken()
{
    CrossingNet net;
    net.gp->nonuni = reinterpret_cast<NonuniPlane*>(net.gp);  // any non-null marks the plane nonuniform
    for (const auto& col : net.gp->grid_nodes)
        for (Node* n : col)
            n->gp_node = reinterpret_cast<GridNode*>(n);
    FakeNonuni::route = {Edge{EDGE_SEGMENT, net.gp->grid_segs_a[0][0]}};  // does not touch r2's grid node
    net.p.nonuni_ops.path = &FakeNonuni::path;
    net.assign_filaments();
    find_loops(net.p);
    make_mesh_from_path(net.p, *net.p.trees->loops, 0);
}

void nonuniform_without_routes()
{
    CrossingNet net;
    net.gp->nonuni = reinterpret_cast<NonuniPlane*>(net.gp);
    net.assign_filaments();
    find_loops(net.p);
    make_mesh_from_path(net.p, *net.p.trees->loops, 0);
}

TEST(PlaneCrossingDeath, NonuniformRouteMustConnect)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            nonuniform_route_broken();
        },
        ExitedWithCode(1), "Hey, path_through_gp made nonconnected path!");
    EXPECT_EXIT(nonuniform_without_routes(), ExitedWithCode(1), "Internal error in nonuniform plane code: ");
}

}  // namespace
