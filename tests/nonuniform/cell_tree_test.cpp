// The cell tree of nonuniform planes: hierarchy files (counts and every refusal), grid nodes and adjacency,
// plane segments and cell meshes, routes, and the contacts' refinements and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geometry/read_helper.h"
#include "support/scratch_dir.h"
#include "graph.h"
#include "nonuniform.h"

namespace {

using testing::ExitedWithCode;

// A 4 x 2 (units) plane: x along corner 1 -> 2, y along corner 2 -> 3, so local and model coordinates agree.
const char* plane_line(const std::string& file) {
    static std::string s;
    s = "g1 x1=0 y1=0 z1=0 x2=4 y2=0 z2=0 x3=4 y3=2 z3=0 thick=0.1 file=" + file;
    return s.c_str();
}

// Builds a plane of `extra` pieces on file=none through the input reader.
struct Built {
    Problem p;
    ReadResult r;
    GroundPlane* gp = nullptr;
    NonuniPlane* np = nullptr;
};

std::unique_ptr<Built> build(const std::string& pieces, const std::string& tail = "")
{
    auto b = std::make_unique<Built>();
    install_nonuni_ops(b->p);
    b->r = read_text(b->p, "title\n" + std::string(plane_line("none")) + " " + pieces + "\n" + tail + ".end\n");
    b->gp = b->p.planes;
    b->np = b->gp != nullptr ? b->gp->nonuni : nullptr;
    return b;
}

// The plane of a hierarchy file given as text, processed directly (the file never touches the disk).
struct FromFile {
    Problem p;
    GroundPlane gp;
    int status = 0;
    std::string err;
};

std::unique_ptr<FromFile> from_file(const std::string& text)
{
    auto f = std::make_unique<FromFile>();
    install_nonuni_ops(f->p);
    GroundPlane& gp = f->gp;
    gp.name = "g1";
    gp.x = {0, 4, 4, 0};
    gp.y = {0, 0, 2, 2};
    gp.length1 = 4;
    gp.length2 = 2;
    gp.thick = 0.1;
    gp.sigma = 1;
    gp.problem = &f->p;
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    testing::internal::CaptureStderr();
    f->status = process_nonuni_plane(gp, in, "cells.txt", f->p);
    f->err = testing::internal::GetCapturedStderr();
    std::fclose(in);
    return f;
}

int count_nodes(const NonuniPlane& np)
{
    int n = 0;
    for (GridNode* g = np.gnodes; g != nullptr; g = g->next)
        ++n;
    return n;
}

GridNode* node_at(const NonuniPlane& np, double x, double y)
{
    for (GridNode* g = np.gnodes; g != nullptr; g = g->next)
        if (g->x == x && g->y == y)
            return g;
    return nullptr;
}

std::vector<MeshElement*> meshes(GroundPlane* gp)
{
    // Meshes need filament 0 of every plane segment.
    for (Segment* s = gp->problem->segments; s != nullptr; s = s->next)
        if (s->filaments.empty()) {
            s->filaments.resize(1);
            s->filaments[0].fil_index = s->number;
            s->filaments[0].segment = s;
        }
    std::vector<MeshElement*> rows(static_cast<std::size_t>(gp->num_mesh) + 4);
    int made = make_nonuni_Mlist(gp, rows);
    rows.resize(static_cast<std::size_t>(made));
    return rows;
}

int length(const MeshElement* m)
{
    int n = 0;
    for (; m != nullptr; m = m->next)
        ++n;
    return n;
}

TEST(NonuniPlane, NoneIsOneCellWithFourQuarterInSegments)
{
    auto b = build("");
    ASSERT_EQ(b->r.status, 0) << b->r.out << b->r.err;
    ASSERT_NE(b->np, nullptr);
    EXPECT_EQ(b->np->num_leaves, 1);
    EXPECT_EQ(count_nodes(*b->np), 4);
    // Numbered ne, se, sw, nw.
    Cell* root = b->np->root;
    EXPECT_EQ(root->ne->number, 1);
    EXPECT_EQ(root->se->number, 2);
    EXPECT_EQ(root->sw->number, 3);
    EXPECT_EQ(root->nw->number, 4);
    EXPECT_EQ(root->ne->x, 4);
    EXPECT_EQ(root->ne->y, 2);
    ASSERT_EQ(b->np->num_segs, 4);
    EXPECT_EQ(b->gp->num_mesh, 1);
    // Each segment is half the cell wide and lies a quarter cell in from its edge, in the mid-plane z = 0.
    for (Segment* s = b->p.segments; s != nullptr; s = s->next) {
        bool north = s->node[0]->x == s->node[1]->x;
        double across = north ? s->node[0]->x : s->node[0]->y;
        double cell = north ? 4 : 2;
        EXPECT_DOUBLE_EQ(s->width, cell / 2) << s->name;
        EXPECT_TRUE(std::fabs(across - cell / 4) < 1e-12 || std::fabs(across - 3 * cell / 4) < 1e-12) << s->name;
        EXPECT_DOUBLE_EQ(s->node[0]->z, 0) << s->name;
        EXPECT_DOUBLE_EQ(s->height, 0.1);
    }
    auto m = meshes(b->gp);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(length(m[0]), 4);
}

TEST(NonuniPlane, NorthSouthSplitMergesTheSharedEdge)
{
    auto f = from_file("3\n1 B NS 2 3\n2 NONE\n3 NONE\n");
    ASSERT_EQ(f->status, 0) << f->err;
    NonuniPlane& np = *f->gp.nonuni;
    EXPECT_EQ(np.num_leaves, 2);
    EXPECT_EQ(count_nodes(np), 6);
    Cell* north = np.root->kids[0];
    Cell* south = np.root->kids[1];
    EXPECT_EQ(north->number, 2);
    EXPECT_EQ(south->number, 3);
    EXPECT_EQ(north->y0, 1);
    EXPECT_EQ(south->y1, 1);
    EXPECT_EQ(north->se, south->ne);  // merged
    EXPECT_EQ(north->sw, south->nw);
    EXPECT_EQ(f->gp.num_mesh, 2);
    // 2 + 2 north segments, 3 east segments.
    EXPECT_EQ(np.num_segs, 7);
}

TEST(NonuniPlane, FiveFieldNoneLineIsALeaf)
{
    auto f = from_file("3\n1 B EW 2 3\n2 NONE NONE 2 3\n3 NONE\n");
    ASSERT_EQ(f->status, 0) << f->err;
    EXPECT_EQ(f->gp.nonuni->num_leaves, 2);
    EXPECT_EQ(f->gp.nonuni->root->kids[0]->x0, 2);  // first kid of EW is the east half
}

// The east half is one leaf, the west half is split north-south: the edge between them carries the node in the
// middle of the east leaf's west side.
TEST(NonuniPlane, EdgeBetweenLeavesOfDifferentSizes)
{
    auto f = from_file("5\n1 B EW 2 3\n2 NONE\n3 B NS 4 5\n4 NONE\n5 NONE\n");
    ASSERT_EQ(f->status, 0) << f->err;
    NonuniPlane& np = *f->gp.nonuni;
    GridNode* mid = node_at(np, 2, 1);
    ASSERT_NE(mid, nullptr);
    Cell* east = np.root->kids[0];
    EXPECT_EQ(mid->cell_ne, east);
    EXPECT_EQ(mid->cell_se, east);
    EXPECT_EQ(mid->cell_nw->number, 4);
    EXPECT_EQ(mid->cell_sw->number, 5);
    EXPECT_EQ(mid->adj_e, nullptr);  // inside the east leaf's side
    ASSERT_NE(mid->adj_w, nullptr);
    EXPECT_EQ(mid->adj_w->x, 0);
    EXPECT_EQ(mid->adj_n, node_at(np, 2, 2));
    EXPECT_EQ(mid->adj_s, node_at(np, 2, 0));
    // The segments along x = 2 take half of each neighbouring cell's extent: 1 (west) + 1 (east).
    ASSERT_NE(mid->segs_n, nullptr);
    EXPECT_DOUBLE_EQ(mid->segs_n->width, 2);
    EXPECT_DOUBLE_EQ(mid->seg_offset[0], 0);
    EXPECT_EQ(mid->segs_e, nullptr);
    auto m = meshes(&f->gp);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(length(m[0]), 5);  // the east leaf: two segments along its west side
    EXPECT_EQ(length(m[1]), 4);
    EXPECT_EQ(length(m[2]), 4);
}

struct BadFile {
    const char* text;
    const char* message;
    const char* why;
};

class HierarchyFileErrors : public testing::TestWithParam<BadFile> {};

TEST_P(HierarchyFileErrors, RefusedWithMessageAndFile)
{
    auto f = from_file(GetParam().text);
    EXPECT_EQ(f->status, 1) << GetParam().why;
    EXPECT_NE(f->err.find(GetParam().message), std::string::npos) << GetParam().why << "\n" << f->err;
    EXPECT_NE(f->err.find("in hierarchy file cells.txt of plane g1\n"), std::string::npos) << f->err;
    EXPECT_EQ(f->gp.nonuni, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HierarchyFileErrors,
    testing::Values(
        BadFile{"", "Couldn't read first line\n", "empty file"},
        BadFile{"three\n", "First line should be an integer with total number of cells\n", "no count"},
        BadFile{"0\n", "the number of cells must be between 1 and", "no cells at all"},
        BadFile{"3\n1 B NS 2 3\n2 NONE\n", "Unexpected end of file after 3 lines\n", "truncated"},
        BadFile{"3\n1 B NS 2\n2 NONE\n3 NONE\n", "At line 2: Couldn't read binary tree data\n", "four fields"},
        BadFile{"3\n1 Q NS 2 3\n2 NONE\n3 NONE\n", "Err at line 2: only binary trees allowed\n", "kid type"},
        BadFile{"3\n1 B NS 2 4\n2 NONE\n3 NONE\n", "Err at line 2: index out of range\n", "kid 4 of 3"},
        BadFile{"3\n1 NONE\n0 NONE\n3 NONE\n", "Err at line 3: index out of range\n", "leaf index 0"},
        BadFile{"3\n1 B XY 2 3\n2 NONE\n3 NONE\n", "Unknown bintype at line 2\n", "split kind"},
        BadFile{"3\n2 B NS 1 3\n1 NONE\n3 NONE\n", "uh oh, cells[0] has a parent but should be root cell!\n",
                "cell 1 is not the root"},
        BadFile{"5\n1 B NS 2 3\n2 B NS 3 4\n3 NONE\n4 NONE\n5 NONE\n",
                "uh oh, child 3 for cell 2 already has a parent\n", "a cell in two places would be meshed twice"},
        BadFile{"3\n1 B NS 2 2\n2 NONE\n3 NONE\n", "already has a parent", "both kids the same cell"},
        BadFile{"3\n1 B NS 2 3\n2 NONE\n2 NONE\n", "uh oh, this cell has been defined before: 2\n",
                "repeated cell number"}));

// A chain of 201 splits, each second kid split again: the cells would be too small for double precision (and a
// recursive walk over such a tree would exhaust the stack).
TEST(NonuniPlane, HierarchyDeeperThan200SplitsIsRefused)
{
    const int depth = 201, n = 2 * depth + 1;
    std::string text = std::to_string(n) + "\n";
    for (int k = 0; k < depth; ++k)
        text += std::to_string(2 * k + 1) + " B NS " + std::to_string(2 * k + 2) + " " +
                std::to_string(2 * k + 3) + "\n";
    for (int k = 0; k < depth; ++k)
        text += std::to_string(2 * k + 2) + " NONE\n";
    text += std::to_string(n) + " NONE\n";
    auto f = from_file(text);
    EXPECT_EQ(f->status, 1);
    EXPECT_NE(f->err.find("lies more than 200 splits below the root\n  in hierarchy file cells.txt of plane g1\n"),
              std::string::npos)
        << f->err;
}

TEST(NonuniPlane, ContainingCellTiesGoSouthAndWest)
{
    auto f = from_file("5\n1 B NS 2 3\n2 NONE\n3 B EW 4 5\n4 NONE\n5 NONE\n");
    ASSERT_EQ(f->status, 0) << f->err;
    Cell* root = f->gp.nonuni->root;
    struct Case {
        double x, y;
        int cell;
        const char* why;
    } cases[] = {
        {1, 1, 5, "on the NS split line: south, then on the EW line of the south half: west"},
        {1, 1.5, 2, "north half"},
        {3, 0.5, 4, "south-east quarter"},
        {2, 0.5, 5, "on the EW split of the south half: west"},
        {0, 0, 5, "corner of the plane"},
        {4.5, 1, -1, "outside the plane"},
    };
    for (const Case& c : cases) {
        Cell* got = containing_cell(c.x, c.y, root);
        if (c.cell < 0)
            EXPECT_EQ(got, nullptr) << c.why;
        else
            EXPECT_EQ(got != nullptr ? got->number : 0, c.cell) << c.why;
    }
}

TEST(NonuniPlane, InitialMeshGridFiveByFiveLeavesALatticeOfStrips)
{
    auto b = build("contact initial_mesh_grid (5,5)");
    ASSERT_EQ(b->r.status, 0) << b->r.out << b->r.err;
    EXPECT_EQ(b->np->num_leaves, 25);
    std::vector<int> holes;
    for (int k = 0; k < 25; ++k)
        if (b->np->root->kids[static_cast<std::size_t>(k)]->is_hole)
            holes.push_back(k);
    EXPECT_EQ(holes, (std::vector<int>{6, 8, 16, 18}));  // (1,1), (1,3), (3,1), (3,3)
    auto m = meshes(b->gp);
    EXPECT_EQ(m.size(), 21u);
    for (auto* e : m)
        EXPECT_EQ(length(e), 4);
}

TEST(NonuniPlane, RouteFromSouthWestToNorthEastIsAStaircaseStartingNorth)
{
    auto b = build("contact initial_grid (4,2) na (0,0,0) nb (2,2,0)");
    ASSERT_EQ(b->r.status, 0) << b->r.out << b->r.err;
    Node* a = find_node(b->p, "na");
    Node* z = find_node(b->p, "nb");
    ASSERT_TRUE(a && z);
    auto path = path_through_nonuni_gp(a, z, b->gp);
    ASSERT_EQ(path.size(), 4u);
    std::string dirs;
    for (const Edge& e : path)
        dirs += e.seg()->node[0]->x == e.seg()->node[1]->x ? 'N' : 'E';
    EXPECT_EQ(dirs, "NENE");
}

TEST(NonuniPlane, PointContactInMillimetresRefinesToTheCellSize)
{
    auto b = build("contact point (1,2,0,0.1,0.1)", "");
    ASSERT_EQ(b->r.status, 0) << b->r.err;
    // The plane is in metres here; read it again in millimetres.
    Problem p;
    install_nonuni_ops(p);
    auto r = read_text(p, "title\n.units mm\n" + std::string(plane_line("none")) +
                              " contact point (1,1.5,0,0.1,0.1)\n.end\n");
    ASSERT_EQ(r.status, 0) << r.err;
    NonuniPlane& np = *p.planes->nonuni;
    Cell* c = containing_cell(1e-3, 1.5e-3, np.root);
    ASSERT_NE(c, nullptr);
    EXPECT_LE(c->x1 - c->x0, 1e-4 + 1e-18);
    EXPECT_LE(c->y1 - c->y0, 1e-4 + 1e-18);
    EXPECT_GT(std::max((c->parent->x1 - c->parent->x0) / 1e-4, (c->parent->y1 - c->parent->y0) / 1e-4), 1.0);
}

// A line that ends inside a leaf reaching more than half a line length beyond its end was refused as "never
// hits edge of box" (the exit parameter was compared with a sentinel of 1.5).
TEST(NonuniPlane, LineEndingDeepInsideALeafIsWalked)
{
    Problem p;
    install_nonuni_ops(p);
    auto r = read_text(p, "title\n.units mm\ng1 x1=0 y1=0 z1=0 x2=100 y2=0 z2=0 x3=100 y3=100 z3=0 thick=0.1 "
                          "file=none contact line (25,50.1,0,75,50.1,0,50,0.1)\n.end\n");
    ASSERT_EQ(r.status, 0) << r.err;
    Cell* c = containing_cell(0.06, 0.0501, p.planes->nonuni->root);
    ASSERT_NE(c, nullptr);
    EXPECT_LE(c->y1 - c->y0, 1e-4);
    EXPECT_LE(c->x1 - c->x0, 0.05);
}

// Initial grids are applied in the first pass, whatever their place among the items.
TEST(NonuniPlane, InitialGridWrittenAfterAPointIsCutFirst)
{
    auto b = build("contact point (1,1,0,0.5,0.5) contact initial_grid (4,2)");
    ASSERT_EQ(b->r.status, 0) << b->r.err;
    EXPECT_EQ(b->np->root->kids_type, KIDS_GRID);
    Cell* c = containing_cell(1, 1, b->np->root);
    EXPECT_LE(c->x1 - c->x0, 0.5);
    // A grid line goes to the cell above and east of it: the 1 x 1 cell north-east of (1, 1) is halved once
    // each way along the part holding the point (two splits, two more leaves).
    EXPECT_EQ(b->np->num_leaves, 8 + 2);
    EXPECT_EQ(c->parent->parent->parent, b->np->root);
}

// decay_rect: cells of the requested size in the rectangle, growing geometrically away from it.
TEST(NonuniPlane, DecayRectCellsGrowAwayFromTheRectangle)
{
    auto b = build("contact decay_rect (1,1,0,0.5,0.5,0.0625,0.0625,-1,-1)");
    ASSERT_EQ(b->r.status, 0) << b->r.err;
    auto size = [&](double x, double y) {
        Cell* c = containing_cell(x, y, b->np->root);
        return std::max(c->x1 - c->x0, c->y1 - c->y0);
    };
    EXPECT_LE(size(1, 1), 0.0625);
    EXPECT_LE(size(1.2, 1.2), 0.0625);
    EXPECT_GT(size(3.9, 1.9), 0.0625);
    EXPECT_LT(size(3.9, 1.9), 2);  // the far corner is refined too (limx = -1 decays over the whole plane)
    EXPECT_LE(size(1.5, 1), size(2.5, 1));
    EXPECT_LE(size(2.5, 1), size(3.5, 1));
}

// A trace closer to the plane edge than three half-widths made its outer refinement line leave the plane and the
// walk end in an internal error; the lines are now cut at the border.
TEST(NonuniPlane, TraceNearThePlaneEdgeIsRefined)
{
    auto b = build("contact trace (0.5,0.05,0,3.5,0.05,0,0.1,2)");
    ASSERT_EQ(b->r.status, 0) << b->r.err;
    Cell* c = containing_cell(2, 0.05, b->np->root);
    EXPECT_LE(c->y1 - c->y0, 0.05 + 1e-12);  // half the trace width across it
}

// With -D on each reference point that does not coincide with another prints the summed width of the segments
// meeting at its grid node: an interior node of 1 x 1 cells has four segments 1 wide, a plane corner two strips
// half a cell wide.
TEST(NonuniPlane, EffectivePerimeterOfReferencePoints)
{
    Problem p;
    install_nonuni_ops(p);
    Options opts;
    opts.debug = 1;
    p.opts = &opts;
    auto r = read_text(p, "title\n" + std::string(plane_line("none")) +
                              " contact initial_grid (4,2) na (1,1,0) nb (0,0,0) nc (1.1,1,0)\n.end\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Effective perimeter of contact point na in meters: 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Effective perimeter of contact point nb in meters: 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("contact point nc"), std::string::npos) << "nc snaps to na's node";
    EXPECT_NE(r.err.find("Warning: ground plane node nc coincident with another node\n  at coordinates ("),
              std::string::npos)
        << r.err;
}

TEST(NonuniPlane, TrailingCommaAndConnectionTranslation)
{
    auto b = build("contact point (1,1,0,0.5,0.5,) contact connection nc (2,1,0,1,1,1)");
    ASSERT_EQ(b->r.status, 0) << b->r.out << b->r.err;
    EXPECT_NE(b->r.out.find("Translating contact connection nc into:\ncontact decay_rect (2,1,0,1,1,1,1,-1,-1)\n"
                            "contact equiv_rect nc (2,1,0,1,1)\n"),
              std::string::npos)
        << b->r.out;
    // relsize 1 makes the cell as large as the rectangle: clamped to 0.99 of it with a warning.
    EXPECT_NE(b->r.err.find("rectangle x width <= max cell width. Will set max_cell = 0.99 * rect_width\n"),
              std::string::npos)
        << b->r.err;
    Node* nc = find_node(b->p, "nc");
    ASSERT_NE(nc, nullptr);
    EXPECT_NE(nc->gp_node, nullptr);
}

TEST(NonuniPlane, OverlappingEquivRectsShareOneClass)
{
    auto b = build("contact initial_grid (4,2) contact equiv_rect na (1,1,0,2.2,2.2) "
                   "contact equiv_rect nb (2,1,0,2.2,2.2)");
    ASSERT_EQ(b->r.status, 0) << b->r.out << b->r.err;
    EXPECT_NE(b->r.err.find("Warning: contact appears to overlap another contact\n"), std::string::npos)
        << b->r.err;
    Node* a = find_node(b->p, "na");
    Node* z = find_node(b->p, "nb");
    ASSERT_TRUE(a && z);
    EXPECT_EQ(getrealnode(a), getrealnode(z));
}

TEST(NonuniPlane, EquivRectWithoutNodesIsReportedAndSkipped)
{
    auto b = build("contact equiv_rect na (2,1,0,0.5,0.5)");
    EXPECT_EQ(b->r.status, 0);
    EXPECT_NE(b->r.err.find("Error: No nodes inside equiv_rect na. Rectangle must be made larger,\n"),
              std::string::npos)
        << b->r.err;
}

TEST(NonuniPlane, ReferencePointSnapsButKeepsItsCoordinates)
{
    auto b = build("contact initial_grid (4,2) na (1.2,0.9,0)");
    ASSERT_EQ(b->r.status, 0) << b->r.err;
    Node* a = find_node(b->p, "na");
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->x, 1.2);
    EXPECT_DOUBLE_EQ(a->y, 0.9);
    ASSERT_NE(a->gp_node, nullptr);
    EXPECT_EQ(a->gp_node->x, 1);
    EXPECT_EQ(a->gp_node->y, 1);
}

// --- Contact messages ------------------------------------------------------------------------------------------

struct BadContact {
    const char* pieces;
    const char* message;
    const char* why;
};

class ContactErrors : public testing::TestWithParam<BadContact> {};

void read_plane_with(const char* pieces)
{
    Problem p;
    install_nonuni_ops(p);
    std::string text = "title\n" + std::string(plane_line("none")) + " " + pieces + "\n.end\n";
    read_uncaptured(p, text);
    std::exit(0);
}

TEST_P(ContactErrors, EndTheRunWithTheFourLineReport)
{
    EXPECT_EXIT(read_plane_with(GetParam().pieces), ExitedWithCode(1), GetParam().message) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContactErrors,
    testing::Values(
        BadContact{"contact point (1,1,0,0.5)", "While reading in a point contact:\nExactly 5 values required for "
                                                "a point contact.\nThe contact format is",
                   "count first"},
        BadContact{"contact point (9,1,0,0.5,0.5)", "Contact point not in plane!", "outside the plane"},
        BadContact{"contact point (1,1,0,0,0.5)", "Widths in x-dir and y-dir must be greater than 0.", "zero size"},
        BadContact{"contact point (1,1,0,1e-12,1)", "Cell sizes must be at least 1e-9 of the plane size.",
                   "halving to 1e-12 of the plane would go past double precision"},
        BadContact{"contact rect (1,1,0,1,1,-1,1)", "Widths in x-dir and y-dir must be greater than 0.",
                   "negative cell size"},
        BadContact{"contact rect (9,9,0,1,1,1,1)", "Contact rectangle does not overlap the plane.",
                   "a rectangle wholly outside would clip to nothing"},
        BadContact{"contact line (1,1,0,5,1,0,1,1)", "Second point of contact line not in plane!", "end outside"},
        BadContact{"contact trace (1,1,0,3,1,0,0.1,0.5)",
                   "Width of trace must be greater than zero, and scale factor greater than 1.", "scale below 1"},
        BadContact{"contact initial_grid (2.5,2)", "Both values should be integers: num cells in x, num in y.",
                   "not an integer"},
        BadContact{"contact initial_grid (0,2)", "Both values must be at least 1", "no cells"},
        BadContact{"contact initial_grid (2,2) contact initial_grid (3,3)",
                   "Error: attempting to cut an initial grid that has already be divided.\n x_cells=",
                   "second initial grid"},
        BadContact{"contact point 1,1,0,1,1)", "Values for contact must start with '\\('", "no parenthesis"},
        BadContact{"contact point (1,1,0,1,1", "Contact values did not end with '\\)'", "unterminated"},
        BadContact{"contact point (1,1,0,a,1)", "Couldn't read value starting at:\na,1\\)", "not a number"},
        BadContact{"contact point (1 1 0 1 1)", "Contact values must be separated by commas",
                   "whitespace-only separators would silently drop values"},
        BadContact{"contact blob (1,1)", "While reading in a blob contact:\nUnknown type of contact", "type"},
        BadContact{"contact connection nc (1,1,0,1,1)",
                   "connection type contact must have 6 values\nThe contact format is 'contact <type> <nodename>",
                   "connection count"}));

TEST(NonuniPlaneDeath, InitialGridAfterAFileThatSplitTheRoot)
{
    auto run = [] {
        Problem p;
        install_nonuni_ops(p);
        GroundPlane gp;
        gp.name = "g1";
        gp.x = {0, 4, 4, 0};
        gp.y = {0, 0, 2, 2};
        gp.length1 = 4;
        gp.length2 = 2;
        gp.thick = 0.1;
        gp.problem = &p;
        std::size_t used = 0;
        gp.contacts = parse_contact(p, nullptr, "contact initial_grid (2,2)", 1, 0, 0, 0, used);
        std::string text = "3\n1 B NS 2 3\n2 NONE\n3 NONE\n";
        std::FILE* in = fmemopen(text.data(), text.size(), "r");
        process_nonuni_plane(gp, in, "cells.txt", p);
        std::exit(0);
    };
    EXPECT_EXIT(run(), ExitedWithCode(1), "attempting to cut an initial grid that has already be divided");
}


// Regression: statements are read folded to lower case, so a hierarchy file whose name has capitals could not be
// opened ("Couldn't open nonuniform hierarchy file split_ns.hier"). The name keeps the case it was written in;
// "NONE" in any case is still the one-cell plane.
TEST(NonuniPlane, HierarchyFileNameKeepsItsCase)
{
    test_support::ScratchDir dir;
    dir.write("Split_NS.Hier", "3\n1 B NS 2 3\n2 NONE\n3 NONE\n");
    struct Case {
        std::string file;
        int leaves;
        const char* why;
    } cases[] = {
        {dir.file("Split_NS.Hier"), 2, "capitals in the directory and file name"},
        {"NONE", 1, "the one-cell plane, written in capitals"},
    };
    for (const Case& c : cases) {
        Problem p;
        install_nonuni_ops(p);
        const ReadResult r = read_text(p, "title\n" + std::string(plane_line(c.file)) + "\n.end\n");
        ASSERT_EQ(r.status, 0) << c.why << "\n" << r.out << r.err;
        ASSERT_NE(p.planes, nullptr) << c.why;
        ASSERT_NE(p.planes->nonuni, nullptr) << c.why;
        EXPECT_EQ(p.planes->nonuni->num_leaves, c.leaves) << c.why;
        EXPECT_EQ(p.planes->filename, c.file) << c.why;
    }
}

}  // namespace
