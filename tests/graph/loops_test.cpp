// Spanning trees, fundamental loops and the loop meshes of hand-built networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "graph_builder.h"

namespace {

using ::testing::ExitedWithCode;

// The go-and-return loop: three bars n1 -> n2 -> n3 -> n4 and a port from n1 to n4.
TEST(LoopMeshes, GoAndReturnBarsWithPortGiveOneMeshWithConsistentSigns)
{
    Net net;
    Node* n1 = net.node("n1", 0, 0, 0);
    Node* n2 = net.node("n2", 0.01, 0, 0);
    Node* n3 = net.node("n3", 0.01, 0.001, 0);
    Node* n4 = net.node("n4", 0, 0.001, 0);
    net.seg("s1", n1, n2);
    net.seg("s2", n2, n3);
    net.seg("s3", n3, n4);
    Port* port = net.port(n1, n4, "p");
    net.build();
    Problem& p = net.p;

    EXPECT_EQ(p.num_trees, 1);
    EXPECT_EQ(count_loops(p), 1);
    ASSERT_EQ(p.num_mesh, 1);
    auto elems = mesh_elements(p, 0);
    ASSERT_EQ(elems.size(), 3u);
    ASSERT_NE(port->meshes, nullptr);
    EXPECT_EQ(port->meshes->mesh, 0);
    EXPECT_EQ(port->meshes->next, nullptr);
    // The bars all point along the path from the port's first node to its second: a unit port voltage must
    // drive the same current direction through every bar, i.e. port sign times element sign is +1 for each.
    for (auto [fil, sign] : elems)
        EXPECT_EQ(port->meshes->sign * sign, 1) << "filament " << fil;
    EXPECT_TRUE(mesh_imbalance(p, 0).empty());

    // One mesh of impedance z: the admittance seen by the port is 1/z whatever the loop's orientation.
    const cx z{0.7, 0.2};
    std::vector<cx> b(1);
    set_port_rhs(*port, b);
    EXPECT_EQ(b[0], cx(port->meshes->sign, 0));
    std::vector<cx> x{b[0] / z};
    p.Y = PellAlloc<cx>(1, 1, KSITE("test"));
    store_y_column(p, *port, x);
    EXPECT_NEAR(std::abs(p.Y[0][0] - 1.0 / z), 0.0, 1e-15);
}

struct LadderCase {
    const char* why;
    int rungs;     // rungs of the first ladder (>= 1)
    int ladders;   // disconnected copies
    int parallel;  // extra bars in parallel with the first rail bar
};

class LadderLoops : public ::testing::TestWithParam<LadderCase> {};

// Cycle rank: a network of B branches, N vertices and C connected parts has B - N + C independent loops.
TEST_P(LadderLoops, LoopCountIsTheCycleRankAndEveryMeshIsClosedAndIndependent)
{
    const LadderCase c = GetParam();
    Net net;
    int branches = 0, vertices = 0;
    for (int l = 0; l < c.ladders; ++l) {
        std::vector<Node*> top, bottom;
        for (int k = 0; k <= c.rungs; ++k) {
            top.push_back(net.node("t" + std::to_string(l) + "_" + std::to_string(k), k * 0.01, 0, l));
            bottom.push_back(net.node("b" + std::to_string(l) + "_" + std::to_string(k), k * 0.01, 0.01, l));
            vertices += 2;
        }
        for (int k = 0; k < c.rungs; ++k) {
            net.seg("rt" + std::to_string(l) + std::to_string(k), top[k], top[k + 1]);
            net.seg("rb" + std::to_string(l) + std::to_string(k), bottom[k + 1], bottom[k]);
            branches += 2;
        }
        for (int k = 0; k <= c.rungs; ++k, ++branches)
            net.seg("r" + std::to_string(l) + std::to_string(k), top[k], bottom[k], 2, 1);
        for (int k = 0; k < c.parallel; ++k, ++branches)
            net.seg("par" + std::to_string(l) + std::to_string(k), top[1], top[0]);
    }
    net.build();
    Problem& p = net.p;
    const int expected = branches - vertices + c.ladders;
    EXPECT_EQ(count_loops(p), expected) << c.why;
    EXPECT_EQ(p.num_trees, c.ladders) << c.why;
    // Meshes: the loops, then one filament mesh per two-filament rung.
    const int fil_meshes = c.ladders * (c.rungs + 1);
    ASSERT_EQ(p.num_mesh, expected + fil_meshes) << c.why;
    for (int m = 0; m < p.num_mesh; ++m)
        EXPECT_TRUE(mesh_imbalance(p, m).empty()) << c.why << ": mesh " << m << " is not closed";
    EXPECT_EQ(mesh_rank(p), p.num_mesh) << c.why << ": meshes are not independent";
    // Each tree is rooted at its first node in creation order.
    for (Node* n = p.nodes; n != nullptr; n = n->next) {
        if (n->name.ends_with("_0") && n->name[0] == 't') {
            EXPECT_EQ(n->level, 0) << n->name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Networks, LadderLoops,
                         ::testing::Values(LadderCase{"one rung: a single loop", 1, 1, 0},
                                           LadderCase{"five rungs: five loops", 5, 1, 0},
                                           LadderCase{"two disconnected ladders: two trees", 3, 2, 0},
                                           LadderCase{"parallel bars each add a loop", 2, 1, 3}));

// Two bars in parallel between two nodes and a port across them: one tree and two loops, both closed. Which
// branch becomes the tree edge follows the incident-list order (newest first): with the port declared after the
// bars the port source is the tree edge and both loops cross it; declared before them, one loop runs through
// both bars and the other through a bar and the port.
TEST(LoopMeshes, ParallelBarsWithPortAcross)
{
    for (bool port_first : {false, true}) {
        Net net;
        Node* a = net.node("na", 0, 0, 0);
        Node* b = net.node("nb", 0.01, 0, 0);
        Port* port = port_first ? net.port(a, b) : nullptr;
        net.seg("s1", a, b);
        net.seg("s2", a, b);
        if (!port_first)
            port = net.port(a, b);
        net.build();
        Problem& p = net.p;
        EXPECT_EQ(p.num_trees, 1);
        ASSERT_EQ(count_loops(p), 2);
        ASSERT_EQ(p.num_mesh, 2);
        int port_meshes = 0;
        for (const PortMesh* pm = port->meshes; pm != nullptr; pm = pm->next, ++port_meshes) {
            auto elems = mesh_elements(p, pm->mesh);
            ASSERT_EQ(elems.size(), 1u);
            // Current from na to nb through the bar (its node 0 to node 1) is driven by the port's excitation.
            EXPECT_EQ(pm->sign * elems[0].second, 1);
        }
        EXPECT_EQ(port_meshes, port_first ? 1 : 2) << "port first: " << port_first;
        for (int m = 0; m < 2; ++m)
            EXPECT_TRUE(mesh_imbalance(p, m).empty());
        if (port_first) {
            auto both = mesh_elements(p, port->meshes->mesh == 0 ? 1 : 0);
            ASSERT_EQ(both.size(), 2u);
            EXPECT_EQ(both[0].second, -both[1].second);  // around the pair of parallel bars
        }
    }
}

// A bar whose two ends were joined by an equivalence closes a loop by itself.
TEST(LoopMeshes, BarWithEquivalencedEndsIsAOneElementLoop)
{
    Net net;
    Node* a = net.node("na", 0, 0, 0);
    Node* b = net.node("nb", 0.01, 0, 0);
    Segment* s = net.seg("s1", a, b);
    make_equiv(b, a);
    net.build();
    ASSERT_EQ(count_loops(net.p), 1);
    ASSERT_EQ(net.p.trees->loops->edges.size(), 1u);
    EXPECT_EQ(net.p.trees->loops->edges[0].ptr, s);
    EXPECT_EQ(mesh_elements(net.p, 0), (std::vector<std::pair<int, int>>{{0, 1}}));
}

// Loops read: Y's arrival edge, the tree path down to X, then the closing edge; the walk of make_mesh_from_path
// therefore visits every node of the loop once.
TEST(LoopMeshes, LoopIsAClosedWalkOfDistinctBranches)
{
    Net net;
    std::vector<Node*> ring;
    for (int k = 0; k < 6; ++k)
        ring.push_back(net.node("n" + std::to_string(k), std::cos(k), std::sin(k), 0));
    for (int k = 0; k < 6; ++k)
        net.seg("s" + std::to_string(k), ring[k], ring[(k + 1) % 6]);
    net.build();
    ASSERT_EQ(count_loops(net.p), 1);
    const EdgePath& loop = *net.p.trees->loops;
    ASSERT_EQ(loop.edges.size(), 6u);
    Node* cur = find_first_node(loop);
    Node* start = cur;
    for (const Edge& e : loop.edges)
        cur = getothernode(cur, e);
    EXPECT_EQ(cur, start);
}

// A port between two nodes joined only through another port: the loop has no conductor. It is reported, gives
// no mesh, and leaves no PortMesh entry naming the number that the next mesh receives.
TEST(LoopMeshes, LoopOfPortSourcesOnlyIsReportedAndGivesNoMesh)
{
    Net net;
    Node* a = net.node("na", 0, 0, 0);
    Node* b = net.node("nb", 0.01, 0, 0);
    Node* c = net.node("nc", 0.02, 0, 0);
    net.seg("s1", a, c);
    net.seg("s2", c, a);  // a real loop too, so that a mesh number is in use after the bad loop
    Port* p1 = net.port(a, b, "p1");
    Port* p2 = net.port(a, b, "p2");
    testing::internal::CaptureStderr();
    net.build();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("make_mesh_from_path: Possible loop of .external statements which is not allowed!\n"
                       " .external's (possibly equiv'ed nodes) which may make a loop:\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  na  nb\n"), std::string::npos) << err;
    EXPECT_EQ(count_loops(net.p), 2);
    EXPECT_EQ(net.p.num_mesh, 1);  // the conductor loop only
    // Each port crosses only the port loop, whose entries were taken back.
    EXPECT_EQ(p1->meshes, nullptr);
    EXPECT_EQ(p2->meshes, nullptr);
}

TEST(MeshMatrix, FilamentMeshesPairConsecutiveFilaments)
{
    Net net;
    Node* a = net.node("na", 0, 0, 0);
    Node* b = net.node("nb", 0.01, 0, 0);
    net.seg("s1", a, b, 2, 3);  // 6 filaments -> 5 filament meshes
    net.build();
    Problem& p = net.p;
    EXPECT_EQ(count_loops(p), 0);
    ASSERT_EQ(p.num_mesh, 5);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(mesh_elements(p, k), (std::vector<std::pair<int, int>>{{k, 1}, {k + 1, -1}}));
}

// The column lists are M transposed: every (mesh, sign) of every filament's list matches an element of that mesh,
// lists run by ascending mesh number, and the totals agree.
TEST(MeshMatrix, ColumnListsAreTheTransposeOfTheRows)
{
    Net net;
    Node* a = net.node("na", 0, 0, 0);
    Node* b = net.node("nb", 0.01, 0, 0);
    Node* c = net.node("nc", 0.01, 0.01, 0);
    net.seg("s1", a, b, 2, 1);
    net.seg("s2", b, c, 1, 3);
    net.seg("s3", c, a);
    net.seg("s4", a, c, 2, 2);
    net.build();
    Problem& p = net.p;
    int from_rows = 0, from_cols = 0;
    for (int m = 0; m < p.num_mesh; ++m)
        from_rows += static_cast<int>(mesh_elements(p, m).size());
    for (int f = 0; f < p.num_fils; ++f) {
        int last = -1;
        for (const MeshSign* cell = p.fil_meshes[f]; cell != nullptr; cell = cell->next, ++from_cols) {
            EXPECT_GT(cell->mesh, last);
            last = cell->mesh;
            auto elems = mesh_elements(p, cell->mesh);
            auto it = std::find(elems.begin(), elems.end(), std::make_pair(f, cell->sign));
            EXPECT_NE(it, elems.end()) << "filament " << f << " mesh " << cell->mesh;
        }
    }
    EXPECT_EQ(from_rows, from_cols);
}

TEST(MeshMatrix, SameFilamentTwiceInAMeshIsWarnedAbout)
{
    Net net;
    Node* a = net.node("na", 0, 0, 0);
    Node* b = net.node("nb", 0.01, 0, 0);
    net.seg("s1", a, b);
    net.assign_filaments();
    Problem& p = net.p;
    p.num_mesh = 1;
    Filament* f = &p.segments->filaments[0];
    MeshElement second{0, f, -1, nullptr};
    MeshElement first{0, f, 1, &second};
    p.meshes = {&first};
    testing::internal::CaptureStdout();
    build_fil_meshes(p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Internal Warning: Mesh 0 contains the same filament multiple times\n");
    int cells = 0;
    for (const MeshSign* c = p.fil_meshes[0]; c != nullptr; c = c->next)
        ++cells;
    EXPECT_EQ(cells, 2);
}

// M A^t = 0: every mesh of filaments is closed at every node row of the incidence matrix.
TEST(Incidence, MeshesAreOrthogonalToTheIncidenceRows)
{
    Net net;
    std::vector<Node*> n;
    for (int k = 0; k < 5; ++k)
        n.push_back(net.node("n" + std::to_string(k), k, k * k, 0));
    net.seg("s0", n[0], n[1], 2, 1);
    net.seg("s1", n[1], n[2]);
    net.seg("s2", n[2], n[0], 1, 2);
    net.seg("s3", n[2], n[3]);
    net.seg("s4", n[3], n[4]);
    net.seg("s5", n[4], n[2]);
    net.seg("s6", n[1], n[3]);
    net.build();
    Problem& p = net.p;
    testing::internal::CaptureStderr();
    form_incidence_matrix(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the row count matches
    std::vector<int> seen(static_cast<std::size_t>(p.num_fils), 0);
    for (std::size_t r = 0; r < p.incidence_rows.size(); ++r) {
        int last = -1;
        std::map<int, int> row;
        for (const IncidenceEntry* e = p.incidence_rows[r]; e != nullptr; e = e->next) {
            EXPECT_GE(e->fil_index, last);
            last = e->fil_index;
            row[e->fil_index] += e->sign;
            seen[e->fil_index] += 1;
        }
        if (r == 0)
            continue;  // the ground row
        for (int m = 0; m < p.num_mesh; ++m) {
            int dot = 0;
            for (auto [f, s] : mesh_elements(p, m))
                dot += s * (row.count(f) ? row[f] : 0);
            EXPECT_EQ(dot, 0) << "row " << r << " mesh " << m;
        }
    }
    for (int f = 0; f < p.num_fils; ++f)
        EXPECT_EQ(seen[f], 2) << "filament " << f << " must appear at both of its ends";
    EXPECT_EQ(getrealnode(p.trees->loops->edges[0].seg()->node[0])->index, 0);
}

// A tree without a loop has no ground node, so its nodes all get rows: the row count then differs from
// num_real_nodes - num_trees + 1, which is reported, and the rows beyond num_real_nodes are still kept.
TEST(Incidence, TreeWithoutLoopIsReportedAndKeepsAllRows)
{
    Net net;
    Node* a = net.node("na", 0, 0, 0);
    Node* b = net.node("nb", 1, 0, 0);
    net.seg("s1", a, b, 2, 1);
    net.build();
    Problem& p = net.p;
    testing::internal::CaptureStderr();
    form_incidence_matrix(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal error when forming A: counter 3 != num_real_nodes 2\n");
    ASSERT_EQ(p.incidence_rows.size(), 3u);
    EXPECT_EQ(p.incidence_rows[0], nullptr);
    EXPECT_EQ(a->index, 1);
    EXPECT_EQ(b->index, 2);
    for (int r = 1; r <= 2; ++r) {
        std::vector<std::pair<int, int>> row;
        for (const IncidenceEntry* e = p.incidence_rows[r]; e != nullptr; e = e->next)
            row.emplace_back(e->fil_index, e->sign);
        int sign = r == 1 ? 1 : -1;
        EXPECT_EQ(row, (std::vector<std::pair<int, int>>{{0, sign}, {1, sign}})) << r;
    }
}

// --- Internal traps ----------------------------------------------------------------------------------------

struct TrapCase {
    const char* why;
    std::function<void()> provoke;
    const char* message;
};

class GraphTraps : public ::testing::TestWithParam<TrapCase> {};

TEST_P(GraphTraps, EndTheRunWithTheirMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TrapCase& c = GetParam();
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            c.provoke();
        },
        ExitedWithCode(1), c.message)
        << c.why;
}

void strange_loop()
{
    Net net;
    Node* x = net.node("nx");
    Node* y = net.node("ny");
    Segment* s = net.seg("s", x, y);
    x->level = 1;
    y->level = 5;
    Tree t;
    make_loop(net.p, t, x, y, Edge{EDGE_SEGMENT, s});
}

void not_a_loop()
{
    Net net;
    Node* r = net.node("nr");
    Node* x = net.node("nx");
    Node* y = net.node("ny");
    Node* z = net.node("nz");
    Segment* rx = net.seg("rx", r, x);
    Segment* zy = net.seg("zy", z, y);
    Segment* xy = net.seg("xy", x, y);
    r->level = 0;
    z->level = 0;
    x->level = 1;
    x->arrival = Edge{EDGE_SEGMENT, rx};
    y->level = 1;
    y->arrival = Edge{EDGE_SEGMENT, zy};  // y hangs under another root
    Tree t;
    make_loop(net.p, t, x, y, Edge{EDGE_SEGMENT, xy});
}

void disconnected_first_branches()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    Node* c = net.node("nc");
    Node* d = net.node("nd");
    EdgePath loop;
    loop.edges = {Edge{EDGE_SEGMENT, net.seg("s1", a, b)}, Edge{EDGE_SEGMENT, net.seg("s2", c, d)}};
    find_first_node(loop);
}

void broken_walk()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    Node* c = net.node("nc");
    Node* d = net.node("nd");
    EdgePath loop;
    loop.edges = {Edge{EDGE_SEGMENT, net.seg("s1", a, b)}, Edge{EDGE_SEGMENT, net.seg("s2", b, c)},
                  Edge{EDGE_SEGMENT, net.seg("s3", d, a)}};
    net.assign_filaments();
    make_mesh_from_path(net.p, loop, 0);
}

void port_source_without_port()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    Segment* s = net.seg("s1", a, b);
    PseudoSegment* ps = create_pseudo_seg(net.p, b, a, PSEUDO_PORT);  // no Port record names it
    net.assign_filaments();
    EdgePath loop;
    loop.edges = {Edge{EDGE_SEGMENT, s}, Edge{EDGE_PSEUDO, ps}};
    make_mesh_from_path(net.p, loop, 0);
}

void unknown_pseudo_type()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    Segment* s = net.seg("s1", a, b);
    PseudoSegment* ps = create_pseudo_seg(net.p, b, a, 7);
    net.assign_filaments();
    EdgePath loop;
    loop.edges = {Edge{EDGE_SEGMENT, s}, Edge{EDGE_PSEUDO, ps}};
    make_mesh_from_path(net.p, loop, 0);
}

void bad_edge_kind_in_mesh()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    Segment* s = net.seg("s1", a, b);
    net.assign_filaments();
    EdgePath loop;
    loop.edges = {Edge{1, s}};
    make_mesh_from_path(net.p, loop, 0);
}

void bad_edge_kind_in_scan()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    net.seg("s1", a, b);
    a->connected->edge.kind = 5;
    find_loops(net.p);
}

void estimate_too_small()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    net.seg("s1", a, b, 3, 1);
    net.assign_filaments();
    find_loops(net.p);
    net.p.num_mesh = 1;  // two filament meshes will come
    net.p.meshes = alloc_vector<MeshElement*>(1, IND, KSITE("test"));
    fill_M(net.p);
}

void extra_meshes_too_small()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    net.seg("s1", a, b);
    net.seg("s2", b, a);
    net.assign_filaments();
    find_loops(net.p);
    net.p.num_mesh = 4;
    net.p.extra_meshes = 0;
    fill_M(net.p);
}

void plane_mesh_count_too_small()
{
    Net net;
    GroundPlane* gp = net.plane("g", 2, 2);
    gp->num_mesh = 3;
    net.assign_filaments();
    find_loops(net.p);
    net.p.num_mesh = 10;
    fill_M(net.p);
}

void ground_node_picked_twice()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    net.seg("s1", a, b);
    net.seg("s2", b, a);
    net.build();
    pick_ground_node(net.p);
    pick_ground_node(net.p);
}

void unknown_port_name()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    net.seg("s1", a, b);
    net.port(a, b, "p1");
    choose_port_columns(net.p, {"p1", "p9"});
}

void empty_port_name_never_matches()
{
    Net net;
    Node* a = net.node("na");
    Node* b = net.node("nb");
    net.seg("s1", a, b);
    net.port(a, b);  // unnamed
    choose_port_columns(net.p, {""});
}

INSTANTIATE_TEST_SUITE_P(
    Traps, GraphTraps,
    ::testing::Values(
        TrapCase{"Y deeper than X", strange_loop, "make_loop:  strange loop. count < 0\\?"},
        TrapCase{"ends on different tree paths", not_a_loop, "make_loop: Hey, these don't make a loop!"},
        TrapCase{"first two branches share no node", disconnected_first_branches,
                 "find_first_node: first seg not connected to second"},
        TrapCase{"third branch leaves the walk", broken_walk, "make_mesh_from_path: segments don't connect at node nc"},
        TrapCase{"port source with no Port", port_source_without_port, "Hey, supposed external segment isn't in list"},
        TrapCase{"pseudo_seg type 7", unknown_pseudo_type, "make_mesh_from_path: unknown pseudo_seg 7"},
        TrapCase{"Edge kind 1 in a loop", bad_edge_kind_in_mesh, "find_first_node: bad seg type: 1"},
        TrapCase{"Edge kind 5 in an incident list", bad_edge_kind_in_scan, "is_marked: unknown seg type: 5"},
        TrapCase{"mesh estimate below the count", estimate_too_small, "uh oh, mesh > num_mesh"},
        TrapCase{"loop meshes above extra_meshes", extra_meshes_too_small,
                 "Internal Error: Bad estimate for extra_meshes\n   One solution is to change FILS_PER_MESH to 1"},
        TrapCase{"plane cells above its num_mesh", plane_mesh_count_too_small,
                 "something wrong with meshes, numesh != counter"},
        TrapCase{"ground node already indexed", ground_node_picked_twice, "huh\\? index == 0 in pick_ground_node"},
        TrapCase{"-x names no port", unknown_port_name, "Error: unknown portname p9"},
        TrapCase{"-x with an empty name", empty_port_name_never_matches, "Error: unknown portname \n"}));

}  // namespace
