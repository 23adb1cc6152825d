// Uniform ground planes and holes: the plane statement, its grid, reference points and holes, read through the
// input reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "graph.h"
#include "read_helper.h"

namespace {

// The plane of the example: corner 2 = (1,0,0) is the right-angle corner, direction 1 runs towards corner 1 =
// (0,0,0) (spacing 0.5 for seg1 = 2) and direction 2 towards corner 3 = (1,1,0) (spacing 0.25 for seg2 = 4).
const char* const unit_plane = "gp x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=0.01 seg1=2 seg2=4";

// Wraps a body in what the reader expects around it: a free-text first line and the closing .end.
// The body has to end in its own newline, otherwise .end would run on from the last statement.
std::string input(const std::string& body) { return "plane test\n" + body + ".end\n"; }

// Walks the linked list instead of trusting num_nodes, so a test can compare the two and notice a
// node that was counted but not linked, or linked but not counted.
int count_nodes(const Problem& p)
{
    int n = 0;
    for (const Node* x = p.nodes; x != nullptr; x = x->next)
        ++n;
    return n;
}

// Counts the entries that still hold a segment. A segment removed by a hole leaves a null pointer
// in its place, so the size of the grid says nothing about how many segments are left.
int count_grid(const std::vector<std::vector<Segment*>>& grid)
{
    int n = 0;
    for (const auto& column : grid)
        for (const Segment* s : column)
            n += s != nullptr;
    return n;
}

// Cells whose four edges all exist (the cells that can carry a mesh).
int complete_cells(const GroundPlane& gp)
{
    int n = 0;
    // Cell (i, j) lies between the direction-1 segments of rows j and j + 1 and the direction-2
    // segments of columns i and i + 1. The strict bounds keep both + 1 indices inside: grid_segs_a
    // has seg2 + 1 rows and grid_segs_b has seg1 + 1 columns.
    for (int j = 0; j < gp.seg2; ++j)
        for (int i = 0; i < gp.seg1; ++i)
            n += gp.grid_segs_a[i][j] && gp.grid_segs_a[i][j + 1] && gp.grid_segs_b[i][j] && gp.grid_segs_b[i + 1][j];
    return n;
}

// Collects the (i, j) of the marked nodes as a set, so a test can compare the whole pattern with
// == whatever the order of marking. Nodes are dereferenced without a check: a hole changes the
// type of a grid node but leaves the node in place, unlike the segments.
std::set<std::pair<int, int>> hole_nodes(const GroundPlane& gp)
{
    std::set<std::pair<int, int>> out;
    // Both bounds are inclusive because a row of seg1 cells has seg1 + 1 nodes, and likewise for
    // seg2.
    for (int i = 0; i <= gp.seg1; ++i)
        for (int j = 0; j <= gp.seg2; ++j)
            if (gp.grid_nodes[i][j]->type == NODE_HOLE)
                out.insert({i, j});
    return out;
}

void expect_at(const Node* n, double x, double y, double z)
{
    // The assertion leaves this helper but not the calling test: a null node is recorded as a
    // failure and the caller carries on with its next line.
    ASSERT_NE(n, nullptr);
    // The tolerance is absolute and amounts to a few rounding steps for coordinates near 1, so it
    // suits planes of about a metre or less.
    EXPECT_NEAR(n->x, x, 1e-15) << n->name;
    EXPECT_NEAR(n->y, y, 1e-15) << n->name;
    EXPECT_NEAR(n->z, z, 1e-15) << n->name;
}

// Checks one small plane completely: counts, positions, derived lengths, and the order and content
// of both linked lists. The counts follow from seg1 = 2 and seg2 = 4: 3 x 5 = 15 nodes, 2 x 5 + 3
// x 4 = 22 segments and 2 x 4 = 8 cells.
TEST(Planes, UniformGridOfTheExamplePlane)
{
    Problem p;
    ReadResult r = read_text(p, input(std::string(unit_plane) + "\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(p.planes, nullptr);
    GroundPlane& gp = *p.planes;
    EXPECT_EQ(p.num_planes, 1);
    EXPECT_EQ(gp.name, "gp");
    EXPECT_EQ(gp.problem, &p);
    EXPECT_EQ(count_nodes(p), 15);
    EXPECT_EQ(p.num_nodes, 15);
    EXPECT_EQ(count_grid(gp.grid_segs_a), 2 * 5);
    EXPECT_EQ(count_grid(gp.grid_segs_b), 3 * 4);
    EXPECT_EQ(p.num_segs, 22);
    EXPECT_EQ(gp.num_mesh, 8);
    EXPECT_EQ(complete_cells(gp), 8);
    EXPECT_EQ(gp.num_nodes1, 3);
    EXPECT_EQ(gp.num_nodes2, 5);

    // Node (i, j) lies at corner 2 + i * 0.5 * (-1, 0, 0) + j * 0.25 * (0, 1, 0). Node (1, 3) is
    // therefore at (1 - 0.5, 0.75, 0).
    expect_at(gp.grid_nodes[0][0], 1, 0, 0);  // corner 2
    expect_at(gp.grid_nodes[2][0], 0, 0, 0);  // corner 1
    expect_at(gp.grid_nodes[0][4], 1, 1, 0);  // corner 3
    expect_at(gp.grid_nodes[2][4], 0, 1, 0);  // corner 4
    expect_at(gp.grid_nodes[1][3], 0.5, 0.75, 0);
    // Index 3 is the fourth corner, which the statement does not give. It follows as corner 1 +
    // corner 3 - corner 2 = (0, 0) + (1, 1) - (1, 0) = (0, 1).
    EXPECT_DOUBLE_EQ(gp.x[3], 0);
    EXPECT_DOUBLE_EQ(gp.y[3], 1);
    EXPECT_DOUBLE_EQ(gp.spacing_a, 0.5);
    EXPECT_DOUBLE_EQ(gp.spacing_b, 0.25);
    // The diagonal of one cell, sqrt(0.5² + 0.25²) = 0.559. Half of it is the distance beyond
    // which a reference point is reported as off the plane, see PointsOffThePlaneWarn.
    EXPECT_DOUBLE_EQ(gp.diag, std::sqrt(0.25 + 0.0625));
    EXPECT_DOUBLE_EQ(gp.length1, 1);
    EXPECT_DOUBLE_EQ(gp.length2, 1);
    // Unit vectors start at corner 2: direction 1 runs from x = 1 to x = 0, hence the minus sign,
    // and direction 2 runs from y = 0 to y = 1.
    EXPECT_DOUBLE_EQ(gp.ux1, -1);
    EXPECT_DOUBLE_EQ(gp.uy2, 1);

    // Nodes in creation order: j outer, i inner; generated names; plane nodes are not in the name table.
    const Node* n = p.nodes;
    // The list cursor n moves in the header of the inner loop, so list and grid are compared in
    // step. Swapping the two loops would test a different creation order.
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 2; ++i, n = n->next) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->name, "ngp" + std::to_string(i) + "_" + std::to_string(j));
            EXPECT_EQ(n, gp.grid_nodes[i][j]);
            EXPECT_EQ(n->type, NODE_PLANE);
            // Plane nodes begin with visited set. The nodes that reference points denote carry 0
            // instead, which ReferencePointsBecomeAliasesLinkedByPseudoSegs checks.
            EXPECT_EQ(n->visited, 1);
            EXPECT_EQ(n->gp, &gp);
            EXPECT_EQ(n->i, i);
            EXPECT_EQ(n->j, j);
        }
    EXPECT_EQ(find_node(p, "ngp0_0"), nullptr);

    // Segments: all first-direction ones (j outer, i inner), then the second-direction ones.
    const Segment* s = p.segments;
    // The cursor s is not reset between this loop and the next, which is how the test shows that
    // the second-direction segments follow the first-direction ones in the list.
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i < 2; ++i, s = s->next) {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->name, "e1gp" + std::to_string(i) + "_" + std::to_string(j));
            EXPECT_EQ(s, gp.grid_segs_a[i][j]);
            EXPECT_EQ(s->node[0], gp.grid_nodes[i][j]);
            EXPECT_EQ(s->node[1], gp.grid_nodes[i + 1][j]);
            EXPECT_DOUBLE_EQ(s->width, 0.25);  // separation of neighbouring direction-1 segments
            ASSERT_TRUE(s->width_dir.has_value());
            EXPECT_DOUBLE_EQ((*s->width_dir)[1], 1);  // from corner 2 towards corner 3
            EXPECT_DOUBLE_EQ(s->length, 0.5);
        }
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i <= 2; ++i, s = s->next) {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->name, "e2gp" + std::to_string(i) + "_" + std::to_string(j));
            EXPECT_EQ(s, gp.grid_segs_b[i][j]);
            EXPECT_EQ(s->node[0], gp.grid_nodes[i][j]);
            EXPECT_EQ(s->node[1], gp.grid_nodes[i][j + 1]);
            // No segwid2 was given, so the width is the distance between neighbouring direction-2
            // segments, which is spacing_a = 0.5. The widths therefore cross over: each direction
            // takes the spacing of the other.
            EXPECT_DOUBLE_EQ(s->width, 0.5);
            ASSERT_TRUE(s->width_dir.has_value());
            EXPECT_DOUBLE_EQ((*s->width_dir)[0], 1);  // from corner 1 towards corner 2
            EXPECT_DOUBLE_EQ(s->length, 0.25);
        }
    // The list must end here. Together with the two loops this shows that it holds exactly the 10
    // + 12 segments of the grid.
    EXPECT_EQ(s, nullptr);
    // The statement names no material or filament key, so every segment must carry the defaults,
    // apart from the height, which is the thick of the plane.
    for (const Segment* t = p.segments; t != nullptr; t = t->next) {
        EXPECT_EQ(t->type, 1);
        EXPECT_DOUBLE_EQ(t->height, 0.01);
        EXPECT_DOUBLE_EQ(t->sigma, 5.8e7);
        EXPECT_EQ(t->nhinc, 1);
        EXPECT_EQ(t->nwinc, 1);
        EXPECT_DOUBLE_EQ(t->rh, 2.0);
        EXPECT_DOUBLE_EQ(t->rw, 2.0);
    }
}

// Checks which keys are scaled by .units and that plane keys reach the segments. The spacings are
// 2 / 4 = 0.5 mm and 4 / 2 = 2 mm, so both given widths fit and neither is narrowed.
TEST(Planes, MaterialKeysUnitsAndWidths)
{
    Problem p;
    ReadResult r = read_text(p, input(".units mm\n"
                                      "gq x1=0 y1=0 z1=0 x2=2 y2=0 z2=0 x3=2 y3=4 z3=0 thick=0.1 seg1=4 seg2=2\n"
                                      "+ rho=2e-5 nhinc=3 rh=1.5 segwid1=0.5 segwid2=0.25 tau=0.5\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    const GroundPlane& gp = *p.planes;
    EXPECT_DOUBLE_EQ(gp.thick, 1e-4);
    // A resistivity is given per length unit: 1 / 2e-5 = 5e4 per mm, and dividing by 1e-3 m per mm
    // gives 5e7 per metre.
    EXPECT_DOUBLE_EQ(gp.sigma, 1.0 / 2e-5 / 1e-3);
    // The value stays as written although the units are millimetres, so tau is not treated as a
    // length.
    EXPECT_DOUBLE_EQ(gp.tau, 0.5);
    EXPECT_EQ(gp.hinc, 3);
    EXPECT_DOUBLE_EQ(gp.segwid1, 5e-4);
    EXPECT_DOUBLE_EQ(gp.segwid2, 2.5e-4);
    const Segment* s = gp.grid_segs_a[0][0];
    EXPECT_EQ(s->nhinc, 3);
    EXPECT_DOUBLE_EQ(s->rh, 1.5);
    EXPECT_DOUBLE_EQ(s->width, 5e-4);
    // Node (4, 2) is the corner that the statement leaves out: (0, 0) + (2, 4) - (2, 0) = (0, 4)
    // mm.
    expect_at(gp.grid_nodes[4][2], 0, 0.004, 0);
}

// Material defaults: lambda from the defaults statement suppresses the default sigma unless one was given.
TEST(Planes, MaterialDefaults)
{
    struct Case {
        const char* why;
        const char* defaults;
        double sigma, lambda;
    } cases[] = {
        {"nothing given", "", 5.8e7, 0},
        {"default lambda only: a superconducting plane", ".default lambda=1e-7\n", 0, 1e-7},
        {"default lambda and sigma", ".default lambda=1e-7 sigma=1e6\n", 1e6, 1e-7},
        {"default sigma", ".default sigma=3e7\n", 3e7, 0},
    };
    // Every case reads into a new Problem, so p.planes is the plane of that case and not one left
    // over from the previous case.
    for (const Case& c : cases) {
        Problem p;
        ReadResult r = read_text(p, input(std::string(c.defaults) + unit_plane + "\n"));
        ASSERT_EQ(r.status, 0) << c.why << r.out;
        EXPECT_DOUBLE_EQ(p.planes->sigma, c.sigma) << c.why;
        EXPECT_DOUBLE_EQ(p.planes->lambda, c.lambda) << c.why;
    }
}

// segwid1 is limited by the separation of direction-1 segments, which is the spacing in direction
// 2: 0.3 becomes 0.25. segwid2 is limited by the spacing in direction 1: 0.7 becomes 0.5. The read
// still succeeds.
TEST(Planes, TooWideSegmentsAreNarrowedWithAWarning)
{
    Problem p;
    ReadResult r = read_text(p, input(std::string(unit_plane) + " segwid1=0.3 segwid2=0.7\n"));
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Warning: segwid1 greater than segment separation for plane gp\n Using segwid1 = 0.25\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Warning: segwid2 greater than segment separation for plane gp\n Using segwid2 = 0.5\n"),
              std::string::npos);
    EXPECT_DOUBLE_EQ(p.planes->segwid1, 0.25);
    // The narrowed value has to reach the segments as well as the plane, so the limit must be
    // applied before the segments are made.
    EXPECT_DOUBLE_EQ(p.planes->grid_segs_b[0][0]->width, 0.5);
}

// A plane whose edges meet at 75 degrees at corner 2 (the other two corners have 52.5 degrees) is a
// parallelogram: it used to be accepted with the separations carrying sin(75 deg), and its reference points were
// then reported off the plane. It is rejected at its statement; a rotated rectangle written to 17 digits is not.
TEST(Planes, ParallelogramIsRejectedAtItsStatement)
{
    struct Corner3 {
        double degrees;  // angle at corner 2
        int status;
    };
    // The values probe both sides of the tolerance. At 89.99 degrees the cosine is about 1.7e-4
    // and must be refused; at 90 degrees cos(M_PI / 2) comes out near 6e-17 instead of 0 and must
    // be accepted.
    for (Corner3 c : {Corner3{75, 1}, Corner3{89.99, 1}, Corner3{90, 0}}) {
        Problem p;
        const double theta = c.degrees * M_PI / 180;
        char line[256];
        // Seventeen significant digits bring a double back unchanged when it is read, so the text
        // adds no error of its own to the angle. Corner 2 is the origin and both edges have length
        // 1.
        std::snprintf(line, sizeof line,
                      "gs x1=1 y1=0 z1=0 x2=0 y2=0 z2=0 x3=%.17g y3=%.17g z3=0 thick=0.01 seg1=4 seg2=2\n",
                      std::cos(theta), std::sin(theta));
        ReadResult r = read_text(p, input(line));
        EXPECT_EQ(r.status, c.status) << c.degrees << "\n" << r.out;
        // Both sides are truth values, so this checks two things at once: the message appears when
        // the plane is refused and is absent when it is accepted.
        EXPECT_EQ(r.out.find("Error: corners of plane gs are not a rectangle") != std::string::npos, c.status == 1)
            << r.out;
    }
}

// Follows three reference points from the statement to the grid: each name becomes an alias of a
// grid node, and each point after the first is linked to the nearest earlier one, so three points
// need two links.
TEST(Planes, ReferencePointsBecomeAliasesLinkedByPseudoSegs)
{
    Problem p;
    ReadResult r = read_text(p, input(std::string(unit_plane) +
                                      " na (0.5,,0) nb (1,1,0)\n"
                                      "+ nc (0.9,0.55,) relz=0\n"
                                      "n1 x=0.5 y=0 z=1\n"
                                      "n2 x=1 y=1 z=1\n"
                                      "e1 n1 n2 w=0.1 h=0.1\n"
                                      ".equiv n1 na\n"
                                      ".external n2 nb\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    GroundPlane& gp = *p.planes;

    // Positions as written (y = 0 for the empty coordinate); the aliases denote the nearest grid nodes.
    ASSERT_NE(gp.refpoints, nullptr);
    // Reference points keep the order in which they were written, unlike the list of holes and the
    // list of links, which start with the newest.
    EXPECT_EQ(gp.refpoints->name, "na");
    EXPECT_DOUBLE_EQ(gp.refpoints->x, 0.5);
    EXPECT_DOUBLE_EQ(gp.refpoints->y, 0);
    EXPECT_DOUBLE_EQ(gp.refpoints->z, 0);
    EXPECT_EQ(gp.refpoints->next->next->name, "nc");
    // The nearest node comes from rounding the distance to corner 2 in steps. For nc (0.9, 0.55)
    // that is 0.1 / 0.5 = 0.2 in direction 1 and 0.55 / 0.25 = 2.2 in direction 2, hence node (0,
    // 2).
    Node* a = gp.grid_nodes[1][0];
    Node* b = gp.grid_nodes[0][4];
    Node* c = gp.grid_nodes[0][2];
    EXPECT_EQ(find_node(p, "nb"), b);
    EXPECT_EQ(find_node(p, "nc"), c);
    for (const Node* x : {a, b, c})
        EXPECT_EQ(x->visited, 0) << x->name;
    EXPECT_EQ(gp.grid_nodes[1][1]->visited, 1);

    // na was joined to n1 by the .equiv; the port was made on nb's node.
    EXPECT_EQ(getrealnode(find_node(p, "n1")), getrealnode(a));
    ASSERT_NE(p.externals, nullptr);
    EXPECT_EQ(p.externals->source->node[1], b);

    // Two type-1 links: nb to na (the only earlier one), then nc to the nearer of the two: nc's grid node
    // (1, 0.5, 0) is 0.5 from nb's (1, 1, 0) and sqrt(0.5) from na's (0.5, 0, 0).
    std::vector<PseudoSegment*> links;
    for (EdgeCell* e = gp.ref_links; e != nullptr; e = e->next) {
        EXPECT_EQ(e->edge.kind, EDGE_PSEUDO);
        links.push_back(e->edge.pseudo());
    }
    // Has to be an assertion that ends the test, because the lines below index the vector.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]->node[0], c);  // newest first
    EXPECT_EQ(links[0]->node[1], b);
    EXPECT_EQ(links[1]->node[0], b);
    EXPECT_EQ(links[1]->node[1], a);
    for (PseudoSegment* l : links)
        EXPECT_EQ(l->type, PSEUDO_PLANE_REF);
    EXPECT_EQ(gp.ref_nodes.size(), 3u);
}

// relx and rely stand after the reference point and still move it, so reference points are
// resolved when the whole statement has been read. Holes differ: they take the offset in force
// where they stand, see OffsetInForceWhenTheHoleIsRead.
TEST(Planes, ReferencePointsUseTheUnitsAndTheFinalOffset)
{
    Problem p;
    ReadResult r = read_text(p, input(".units cm\n"
                                      "gp x1=0 y1=0 z1=0 x2=100 y2=0 z2=0 x3=100 y3=100 z3=0 thick=1 seg1=2 seg2=4\n"
                                      "+ na (0,,0) relx=100 rely=50\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const GroundPlane& gp = *p.planes;
    EXPECT_DOUBLE_EQ(gp.refpoints->x, 0);  // stored without the offset
    // (0,0,0) + (1 m, 0.5 m, 0) lies on grid node (0, 2).
    EXPECT_EQ(find_node(p, "na"), gp.grid_nodes[0][2]);
    // An empty error stream shows that the offset was added before the distance check as well;
    // otherwise the point would not lie on the node it is matched with.
    EXPECT_EQ(r.err, "");
}

// nb lies (1 - 0.55) / 0.5 = 0.9 steps along direction 1 and 0.05 / 0.25 = 0.2 along direction 2,
// which rounds to node (1, 0), the node of na. Both names stay usable, but no link is made, as it
// would join the node to itself.
TEST(Planes, CoincidentReferencePointsShareTheirNode)
{
    Problem p;
    ReadResult r = read_text(p, input(std::string(unit_plane) + " na (0.5,0,0) nb (0.55,0.05,0)\n"));
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Warning: ground plane node nb coincident with another node\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(find_node(p, "na"), p.planes->grid_nodes[1][0]);
    EXPECT_EQ(find_node(p, "nb"), p.planes->grid_nodes[1][0]);
    EXPECT_EQ(p.planes->ref_links, nullptr);
    EXPECT_EQ(p.planes->ref_nodes.size(), 1u);
}

TEST(Planes, DebugAnnouncesReferenceNodes)
{
    // Declared before the Problem that points to it, so it is destroyed after it.
    Options opts;
    opts.debug = 1;
    Problem p;
    p.opts = &opts;
    ReadResult r = read_text(p, input(std::string(unit_plane) + " na (0.5,0,0) nb (1,1,0)\n"));
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("adding reference nodes...\n"), std::string::npos);
    // The first and the last occurrence coincide, so the line is printed once for the plane and
    // not once for each of its two points.
    EXPECT_EQ(r.out.find("adding reference nodes...\n"), r.out.rfind("adding reference nodes...\n"));
}

// The point is 0.5 above the plane and the limit is half a cell diagonal, 0.559 / 2 = 0.2795. This
// is only a warning: the name still denotes the nearest node, here (1, 0).
TEST(Planes, PointsOffThePlaneWarn)
{
    Problem p;
    ReadResult r = read_text(p, input(std::string(unit_plane) + " na (0.5,0,0.5)\n"));
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Warning: (0.5, 0, 0.5) is more than half a cell away from plane gp\n"
                         "  0.5 > 0.279508.  Is the point really on the plane?\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("not perpendicular"), std::string::npos);
    EXPECT_EQ(find_node(p, "na"), p.planes->grid_nodes[1][0]);
}

// In contrast to the statements in reject_cases, the second plane is built and linked before the
// read fails, so the counts include it: 2 planes and 2 x 15 = 30 nodes.
TEST(Planes, DuplicatePlaneNameIsRejectedButLinked)
{
    Problem p;
    ReadResult r = read_text(p, input(std::string(unit_plane) + "\n" + unit_plane + "\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Two ground planes with the name: gp\n"), std::string::npos);
    ASSERT_NE(p.planes, nullptr);
    EXPECT_EQ(p.planes->next, p.last_plane);
    EXPECT_EQ(p.num_planes, 2);
    EXPECT_EQ(p.num_nodes, 30);
}

// Statements that are rejected (the read fails at its end) with the message shown, and leave nothing behind.
struct RejectCase {
    const char* why;
    // The plane statement without its newline, which the test adds.
    const char* line;
    // It is searched for inside the output, so a part of the full text is enough.
    const char* message;  // on standard output
};

// The corners (0,0), (1,0) and (1,1) form a right angle at corner 2, so a row fails for the reason
// it names and not for its geometry. A new row should likewise change one thing. In the row with
// 100000 divisions each way the grid would have about 2e10 segments, more than a 32-bit int can
// count.
const RejectCase reject_cases[] = {
    {"x3 missing", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 y3=1 z3=0 thick=1 seg1=1 seg2=1",
     " x coordinate not given for plane\nx-coordinate, point 0: 0\nx-coordinate, point 1: 1\n"
     "x-coordinate, point 2: 0\n"},
    {"x1 twice does not make up for x3", "g1 x1=0 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 y3=1 z3=0 thick=1 seg1=1 seg2=1",
     " x coordinate not given for plane\n"},
    {"z missing entirely", "g1 x1=0 y1=0 x2=1 y2=0 x3=1 y3=1 thick=1 seg1=1 seg2=1",
     " z coordinate not given for plane\nz-coordinate, point 0: 0\n"},
    {"no thickness", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 seg1=1 seg2=1",
     "Thickness not given for plane g1\n"},
    {"no seg1", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg2=1",
     "Segments (seg1) not given for plane g1\n"},
    {"no seg2", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1",
     "Segments (seg2) not given for plane g1\n"},
    {"filament ratio below one", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 rh=0.5",
     "Error: ratio of adjacent fils less than one for plane g1\n"},
    {"unknown piece", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 colour=red",
     "don't know which piece this is in groundplane g1: colour=red\n"},
    {"a name without coordinates is no reference point",
     "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 na nb",
     "don't know which piece this is in groundplane g1: na nb\n"},
    {"both discretizations", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 file=none",
     "Can't specify both uniform plane discretization (seg1,seg2) and nonuniform discretization file none\n"},
    {"hierarchy file missing", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 file=/nonexistent/h.txt",
     "Couldn't open nonuniform hierarchy file /nonexistent/h.txt for plane g1\n"},
    {"nonuniform plane", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 file=none",
     "nonuniform ground planes are not available"},
    {"contacts", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 contact point (0,0,0,1,1)",
     "Contacts refine nonuniform ground planes"},
    {"zero thickness", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=0 seg1=1 seg2=1",
     "Error: thickness of plane g1 must be greater than 0\n"},
    {"zero divisions", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=0 seg2=1",
     "Error: seg1 and seg2 must be at least 1 for plane g1\n"},
    {"zero filaments", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 nhinc=0",
     "Error: nhinc must be at least 1 for plane g1\n"},
    {"negative width", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 segwid1=-1",
     "Error: segwid1 and segwid2 must be greater than 0 for plane g1\n"},
    {"zero resistivity", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 rho=0",
     "Error: conductivity of plane g1 is not finite (rho = 0?)\n"},
    {"grid too large to count", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=100000 seg2=100000",
     "Error: plane g1 has too many segments (seg1 = 100000, seg2 = 100000)\n"},
    {"reference name of an existing node",
     "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 n0 (0,0,0)",
     "Error: reference point name n0 of plane g1 is already used for another node\n"},
    {"one reference name twice",
     "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 na (0,0,0) na (1,1,0)",
     "Error: reference point name na of plane g1 is already used for another node\n"},
};

class PlaneReject : public testing::TestWithParam<RejectCase> {};

// The statement must be refused before any of its nodes or segments are linked into the problem,
// whichever check refuses it.
TEST_P(PlaneReject, IsReportedAndLeavesNoTrace)
{
    const RejectCase& c = GetParam();
    Problem p;
    // The node n0 has two uses: the row about the name of an existing node collides with it, and
    // it gives the node count a known value of 1 that must not change.
    ReadResult r = read_text(p, input(std::string("n0 x=0 y=0 z=0\n") + c.line + "\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(p.planes, nullptr);
    EXPECT_EQ(p.num_planes, 0);
    EXPECT_EQ(p.num_nodes, 1);
    EXPECT_EQ(p.num_segs, 0);
}

// No name generator is passed, so the cases are named by their index in the table, and a row
// inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(Planes, PlaneReject, testing::ValuesIn(reject_cases));

// Reads with standard output sent to the error stream, so that a death test sees messages of either stream.
int read_to_stderr(const std::string& text)
{
    // EXPECT_EXIT runs its statement in a child process, so the redirection ends with that
    // process. Called directly from a test, this function would redirect the output of the whole
    // test program.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    Problem p;
    return read_uncaptured(p, text);
}

// One statement that must end the process, used for planes and for holes. The regex is matched
// against the error stream, so parentheses, dots and question marks meant literally need a
// backslash, written twice in a C++ string.
struct DeathCase {
    const char* why;
    const char* line;
    const char* regex;
};

// The first row has 45 degrees at corner 2 and ends the run at once, whereas the 75 degrees of
// ParallelogramIsRejectedAtItsStatement are only reported. In the last row (3, 0, 0) is (1 - 3) /
// 0.5 = -4 steps along direction 1, before the first node.
const DeathCase death_cases[] = {
    {"corner 2 is not the right angle", "g1 x1=1 y1=0 z1=0 x2=0 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1",
     "coordinates not set up correctly\\.\\.\\. not perpendicular"},
    {"coincident corners", "g1 x1=0 y1=0 z1=0 x2=0 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1",
     "not perpendicular"},
    {"blank inside the coordinates", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 na (0, 0,0)",
     "Error: coordinates do not match correctly \\(0,\\.\n  Are there spaces in the string\\?"},
    {"two empty coordinates", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=1 seg2=1 na (,,0)",
     "Error: coordinates do not match correctly \\(,,0\\)\\."},
    {"reference point outside the grid", "g1 x1=0 y1=0 z1=0 x2=1 y2=0 z2=0 x3=1 y3=1 z3=0 thick=1 seg1=2 seg2=2 na (3,0,0)",
     "find_nearest_gpnode: point \\(3,0,0\\) is outside of gp g1\n"},
};

class PlaneDeath : public testing::TestWithParam<DeathCase> {};

TEST_P(PlaneDeath, EndsTheRun)
{
    const DeathCase& c = GetParam();
    // Passes when the child exits with code 1 and its error stream matches. A read that returns
    // normally, even with status 1, fails the test because the child did not exit.
    EXPECT_EXIT(read_to_stderr(input(std::string(c.line) + "\n")), testing::ExitedWithCode(1), c.regex);
}

INSTANTIATE_TEST_SUITE_P(Planes, PlaneDeath, testing::ValuesIn(death_cases));

// --- Holes ------------------------------------------------------------------------------------------------------

// A 4 mm x 4 mm plane in millimetres with 0.5 mm spacing; corner 2 at the origin, so that grid node (i, j)
// lies at (0.5 i, 0.5 j, 0) mm.
std::string mm_plane(const std::string& pieces)
{
    // The pieces become part of the plane statement itself and are read from left to right after
    // its corners and divisions, which matters for pieces such as relx.
    return input(".units mm\ngh x1=4 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=4 z3=0 thick=0.1 seg1=8 seg2=8 " + pieces +
                 "\n");
}

// The edges of the rectangle belong to the hole: 1 mm / 0.5 mm = 2 up to 2 mm / 0.5 mm = 4 in both
// directions, which makes 9 nodes.
TEST(Holes, RectMarksABlockAndRemovesItsSegments)
{
    Problem p;
    ReadResult r = read_text(p, mm_plane("hole rect (1,1,0,2,2,0)"));
    ASSERT_EQ(r.status, 0) << r.err;
    const GroundPlane& gp = *p.planes;
    std::set<std::pair<int, int>> expect;
    for (int i = 2; i <= 4; ++i)
        for (int j = 2; j <= 4; ++j)
            expect.insert({i, j});
    EXPECT_EQ(hole_nodes(gp), expect);
    ASSERT_NE(gp.holes, nullptr);
    EXPECT_EQ(gp.holes->name, "rect");
    EXPECT_EQ(gp.holes->numvals, 6);
    EXPECT_DOUBLE_EQ(gp.holes->vals[3], 2);  // as written
    EXPECT_DOUBLE_EQ(gp.holes->units, 1e-3);
    // A 3 x 3 block of nodes: its 2 x 3 + 3 x 2 inner segments and the 12 segments leaving it vanish; the 4 cells
    // inside it and the 12 around it lose a segment.
    EXPECT_EQ(count_grid(gp.grid_segs_a), 8 * 9 - 3 * 4);
    EXPECT_EQ(count_grid(gp.grid_segs_b), 9 * 8 - 3 * 4);
    EXPECT_EQ(complete_cells(gp), 64 - 16);
    EXPECT_EQ(gp.num_mesh, 64);  // the estimate before holes
    // One marked end is enough to remove a segment: this one joins (1, 2) to the marked node (2,
    // 2). Its neighbour on the next line joins (0, 2) to (1, 2), both unmarked, and stays.
    EXPECT_EQ(gp.grid_segs_a[1][2], nullptr);
    EXPECT_NE(gp.grid_segs_a[0][2], nullptr);
}

// The hole begins on the rim of the grid, where there is no neighbour on two sides. Node (2, 2) at
// 1 mm is the last one marked, while node (3, 0) at 1.5 mm is outside.
TEST(Holes, TheExampleRectAtTheCornerMarksThreeByThree)
{
    Problem p;
    ReadResult r = read_text(p, mm_plane("hole rect (0,0,0,1,1,0)"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(hole_nodes(*p.planes).size(), 9u);
    EXPECT_EQ(p.planes->grid_nodes[2][2]->type, NODE_HOLE);
    EXPECT_EQ(p.planes->grid_nodes[3][0]->type, NODE_PLANE);
}

// The spacing is 1 / 4 = 0.25 mm, so the point falls on node (2, 2). The grid starts with 2 x 4 x
// 5 = 40 segments and 16 cells; the node takes 4 of each with it.
TEST(Holes, PointMarksOneNodeAndItsFourSegments)
{
    Problem p;
    ReadResult r = read_text(p, input(".units mm\n"
                                      "gh x1=1 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=1 z3=0 thick=0.1 seg1=4 seg2=4\n"
                                      "+ hole point (0.5,0.5,0)\n"));
    ASSERT_EQ(r.status, 0);
    const GroundPlane& gp = *p.planes;
    EXPECT_EQ(hole_nodes(gp), (std::set<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(count_grid(gp.grid_segs_a) + count_grid(gp.grid_segs_b), 40 - 4);
    EXPECT_EQ(complete_cells(gp), 16 - 4);
    EXPECT_EQ(gp.grid_nodes[2][2]->visited, 1);  // hole nodes stay finished for the tree scan
}

// A circle marks exactly the grid nodes closer to its centre than its radius (no node lies on the circle here).
TEST(Holes, CircleMarksTheNodesInsideIt)
{
    // The centres lie on a node, off the nodes and in the middle of a cell, and the last three
    // circles reach past the edge of the plane, where marking must stop at the rim.
    struct Case {
        double cx, cy, radius;
    } cases[] = {{2, 2, 1.3}, {2.1, 1.8, 0.8}, {0.3, 0.2, 1.1}, {3.9, 2.2, 0.6}, {2.25, 2.25, 2.2}};
    for (const Case& c : cases) {
        Problem p;
        char piece[128];
        std::snprintf(piece, sizeof piece, "hole circle (%g, %g, 0, %g)", c.cx, c.cy, c.radius);
        ReadResult r = read_text(p, mm_plane(piece));
        ASSERT_EQ(r.status, 0) << piece;
        const GroundPlane& gp = *p.planes;
        std::set<std::pair<int, int>> expect;
        for (int i = 0; i <= 8; ++i)
            for (int j = 0; j <= 8; ++j) {
                // Distances are taken in millimetres, the unit of the statement; the expected set
                // is computed from the definition and independently of the reader.
                double dx = 0.5 * i - c.cx, dy = 0.5 * j - c.cy;
                if (dx * dx + dy * dy < c.radius * c.radius)
                    expect.insert({i, j});
            }
        EXPECT_EQ(hole_nodes(gp), expect) << piece;
        EXPECT_EQ(r.err, "") << piece;
    }
}

// The centre is the middle of a cell, so the nearest nodes are sqrt(2) * 0.25 = 0.354 mm away,
// outside the radius of 0.1 mm. The warning prints the radius as written and not in metres.
TEST(Holes, CircleSmallerThanTheGridOnlyWarns)
{
    Problem p;
    ReadResult r = read_text(p, mm_plane("hole circle (0.25,0.25,0,0.1)"));
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Warning: Discretization too coarse for circle of radius 0.100000.\n No circlular hole made.\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(hole_nodes(*p.planes).empty());
}

// The type word may carry more text after user and its digit, and blanks are accepted inside the
// parentheses of a hole, though not inside those of a reference point.
TEST(Holes, UserTypesAreAcceptedAndChangeNothing)
{
    Problem p;
    ReadResult r = read_text(p, mm_plane("hole user3 (1,2) hole user7abc ( 1 , 2 , 3 )"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(hole_nodes(*p.planes).empty());
    ASSERT_NE(p.planes->holes, nullptr);
    EXPECT_EQ(p.planes->holes->name, "user7abc");  // last hole first
    EXPECT_EQ(p.planes->holes->numvals, 3);
    EXPECT_EQ(p.planes->holes->next->name, "user3");
}

// The offset keys read before a hole piece move it; those after it do not.
TEST(Holes, OffsetInForceWhenTheHoleIsRead)
{
    Problem p;
    // An offset key replaces the earlier value and does not add to it: the second hole is moved by
    // 2 mm, not by 1 + 2 = 3 mm. The rely at the end comes too late; applied to the holes it would
    // shift them to j = 6.
    ReadResult r = read_text(p, mm_plane("relx=1 hole point (0,0,0) relx=2 hole point (0,0,0) rely=3"));
    ASSERT_EQ(r.status, 0);
    // x = 1 mm is i = 2, x = 2 mm is i = 4.
    EXPECT_EQ(hole_nodes(*p.planes), (std::set<std::pair<int, int>>{{2, 0}, {4, 0}}));
}

TEST(Holes, ReferencePointInAHoleWarns)
{
    Problem p;
    ReadResult r = read_text(p, mm_plane("hole point (1,1,0) na (1,1,0)"));
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Warning: ground plane node na is in a hole.\n This could lead to an \"isolated section of "
                         "conductor\" error if this \n node is referenced later.\n"),
              std::string::npos)
        << r.err;
    // The name is still bound to the node although the hole took the node's segments away, which
    // is why the reader warns about later references.
    EXPECT_EQ(find_node(p, "na"), p.planes->grid_nodes[2][2]);
}

// The sample inputs read cleanly; the holes example marks the nodes its three holes cover.
TEST(Holes, ExampleInputs)
{
    for (const char* name : {"plane_uniform.inp", "plane_holes.inp"}) {
        std::string path = std::string(SOURCE_DIR) + "/examples/" + name;
        std::FILE* in = std::fopen(path.c_str(), "r");
        ASSERT_NE(in, nullptr) << path;
        Problem p;
        // Both captures are ended before the first assertion that can leave the test, because an
        // early return would leave the output of the following tests captured.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = readGeom(in, p);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // Closed before the status is asserted, so a failing read does not leave the file open.
        std::fclose(in);
        ASSERT_EQ(status, 0) << name << out << err;
        EXPECT_EQ(err, "") << name;
        if (std::string(name) != "plane_holes.inp")
            continue;
        // 8 mm square, 0.25 mm spacing, corner 2 at the origin: node (i, j) at (0.25 i, 0.25 j) mm.
        std::set<std::pair<int, int>> expect;
        for (int i = 0; i <= 32; ++i)
            for (int j = 0; j <= 32; ++j) {
                double x = 0.25 * i, y = 0.25 * j;
                bool in_rect = i >= 4 && i <= 12 && j >= 4 && j <= 8;  // (1, 1) to (3, 2) mm
                bool in_circle = (x - 6) * (x - 6) + (y - 6) * (y - 6) < 1.2 * 1.2;
                bool at_point = i == 8 && j == 20;  // (-2, 5) mm moved by relx = 4 mm
                if (in_rect || in_circle || at_point)
                    expect.insert({i, j});
            }
        EXPECT_EQ(hole_nodes(*p.planes), expect);
        // The grid contributes 33 x 33 nodes, marked ones included, because a hole keeps its
        // nodes. The other 3 are not grid nodes.
        EXPECT_EQ(p.num_nodes, 33 * 33 + 3);
        ASSERT_NE(p.externals, nullptr);
        // na is 0.5 / 0.25 = 2 steps from corner 2 in both directions, outside the rectangle that
        // begins at index 4.
        EXPECT_EQ(p.externals->source->node[1], p.planes->grid_nodes[2][2]);  // na at (0.5, 0.5) mm
    }
}

// Hole format and type errors: the four-line report on the error stream, status 1.
const DeathCase hole_death_cases[] = {
    {"five numbers for a rect", "hole rect (0,0,0,1,1)",
     "While reading in a rect hole:\nExactly 6 values required for a square hole\\.\nThe hole format is 'hole "
     "<type> \\(val1,val2,\\.\\.\\.\\)'\nWhere type is a string, and valn is a floating point value\n"},
    {"two numbers for a point", "hole point (0,0)", "While reading in a point hole:\nExactly 3 values required"},
    {"three numbers for a circle", "hole circle (0,0,0)",
     "While reading in a circle hole:\nExactly 4 values required for a circular hole\\.\n\\(x,y,z,radius\\)The hole"},
    {"unknown type", "hole square (0,0,0,1,1,0)", "While reading in a square hole:\nUnknown type of hole\nThe hole"},
    {"no parenthesis", "hole rect 0,0,0,1,1,0", "While reading in a rect hole:\nValues for hole must start with "
                                                "'\\('\n0,0,0,1,1,0\n"},
    {"no closing parenthesis", "hole rect (0,0,0,1,1,0", "Hole values did not end with '\\)'"},
    {"a value that is not a number", "hole rect (0,0,a,1,1,0)", "Couldn't read value starting at:\na,1,1,0\\)"},
    {"values without commas", "hole point (0 0 0)", "Couldn't read value starting at:\n0 0\\)"},
    {"type word longer than 19 characters", "hole abcdefghijklmnopqrstuvw (1,2)",
     "While reading in a abcdefghijklmnopqrs hole:\nValues for hole must start with '\\('\ntuvw \\(1,2\\)"},
    {"not the word hole", "holes rect (0,0,0,1,1,0)", "Internal Error:  holes is not the word 'hole'\n"},
    {"hole point outside the grid", "hole point (9,0,0)", "find_nearest_gpnode: point \\(0\\.009,0,0\\) is outside"},
};

// Here the line of a DeathCase holds just the hole piece, to which mm_plane adds the plane. In the
// row with the long type word, 19 characters are kept and the rest, tuvw, is taken for the start
// of the values, so the missing parenthesis is reported. The row outside the grid shows 9 mm as
// 0.009, since that message prints metres.
class HoleDeath : public testing::TestWithParam<DeathCase> {};

TEST_P(HoleDeath, EndsTheRunWithTheHoleReport)
{
    const DeathCase& c = GetParam();
    EXPECT_EXIT(read_to_stderr(mm_plane(c.line)), testing::ExitedWithCode(1), c.regex);
}

INSTANTIATE_TEST_SUITE_P(Holes, HoleDeath, testing::ValuesIn(hole_death_cases));

}  // namespace
