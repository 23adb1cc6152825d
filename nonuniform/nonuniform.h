// Nonuniform ground planes of korvane: the cell tree read from a hierarchy file (or a single root cell), the
// contacts that refine it, the grid nodes at the corners of its leaf cells, and the plane segments, cell meshes and
// routes the rest of the program sees.
//
// Local coordinates of a plane: x (east) runs along the first edge (corner 1 -> corner 2), y (north) along the
// second edge (corner 2 -> corner 3); the root cell is [0, length1] x [0, length2] (metres). Every corner of every
// leaf cell is exactly one GridNode, shared by all leaves having that point as a corner; each grid node records the
// leaf in each of its four quadrants and its nearest neighbour along the cell edges in each direction.
//
// Filled while the plane statement is read: the Contacts (parse_contact), then the whole NonuniPlane
// (process_nonuni_plane: tree, contacts in three passes, grid nodes, plane segments). Mesh filling and the loop
// walk call make_nonuni_Mlist and path_through_nonuni_gp through Problem::nonuni_ops (install_nonuni_ops).
// Every internal inconsistency ends the process with "Internal error in nonuniform plane code: %s\n".
#pragma once

#include <array>
#include <cstdio>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "geometry.h"

struct Cell;

enum CellKids : unsigned char { KIDS_LEAF = 0, KIDS_HALVES = 1, KIDS_GRID = 3 };
enum SplitKind : unsigned char { SPLIT_NS = 1, SPLIT_EW = 2 };

struct GridNode {
    int number = 0;
    double x = 0, y = 0;  // local coordinates (metres)
    Cell* cell_ne = nullptr;
    Cell* cell_se = nullptr;
    Cell* cell_sw = nullptr;
    Cell* cell_nw = nullptr;
    GridNode* adj_n = nullptr;
    GridNode* adj_e = nullptr;
    GridNode* adj_s = nullptr;
    GridNode* adj_w = nullptr;
    Segment* segs_n = nullptr;  // plane segment to adj_n (the single layer), none where no segment was made
    Segment* segs_e = nullptr;  // plane segment to adj_e
    std::array<double, 2> seg_offset{};  // centre-line offsets (b along x of the north segment, a along y of east)
    int mark = 0;
    Node* user = nullptr;  // the Node of a reference point or equiv_rect standing here, if any
    GridNode* prev = nullptr;
    GridNode* next = nullptr;
};

struct Cell {
    int number = 0;
    unsigned char kids_type = KIDS_LEAF;
    unsigned char is_hole = 0;
    // Halving split: kids[0] is the north (NS) or east (EW) half, kids[1] the south or west half.
    // Grid: kids holds y_cells rows of x_cells cells, row 0 at the north, columns west to east.
    std::vector<Cell*> kids;
    unsigned char split = 0;  // SPLIT_NS or SPLIT_EW for a halving split
    int x_cells = 0, y_cells = 0;
    Cell* parent = nullptr;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    GridNode* ne = nullptr;
    GridNode* se = nullptr;
    GridNode* sw = nullptr;
    GridNode* nw = nullptr;
};

// One contact item of a plane statement (the plane's list holds them newest first).
struct Contact {
    std::string type;           // the type word as written (at most 19 characters)
    std::string name;           // node name of an equiv_rect
    std::vector<double> values; // the numbers inside the parentheses
    int count = 0;              // number of values
    double units = 1;           // units factor when read
    double relx = 0, rely = 0, relz = 0;  // position offsets when read (metres)
    int done = 0;
    Contact* next = nullptr;
};

struct NonuniPlane {
    GroundPlane* gp = nullptr;
    Cell* root = nullptr;
    int num_cells = 0;
    int num_gnodes = 0;
    int num_leaves = 0;
    std::array<double, 3> origin{}, u1{}, u2{}, normal{};
    int num_layers = 1;
    double layer_thick = 0, layer_offset = 0;
    GridNode* gnodes = nullptr;  // newest first
    int num_segs = 0;
    std::vector<Node*> user_nodes;  // Nodes made for reference points and equiv_rect contacts, with a grid node
    std::deque<Cell> cell_pool;
    std::deque<GridNode> node_pool;
};

// --- Plane processing (while the plane statement is read) ----------------------------------------------------

// Builds the nonuniform plane of `gp` (corners, lengths, thickness, material and contacts set): the cell tree from
// the hierarchy file `hier` (nullptr for the name "none"), the contacts, the grid nodes, the hierarchy picture
// when -f hierarchy is set, and the plane segments; sets gp.nonuni and gp.num_mesh (the leaf count minus the
// holes... see make_nonuni_Mlist). Returns 0, or 1 after a hierarchy-file message on standard error naming
// `file_name` and the line.
int process_nonuni_plane(GroundPlane& gp, std::FILE* hier, const std::string& file_name, Problem& p);

// Reads a hierarchy file into the cell tree of `np` (cells numbered by the file). Returns 0 or 1 (message given).
int read_hierarchy_file(NonuniPlane& np, std::FILE* f, const std::string& file_name);

// --- Cell tree -------------------------------------------------------------------------------------------------

// The leaf under `cell` containing (x, y); a point on a split line goes to the south or west kid. nullptr when
// the point lies outside `cell`.
Cell* containing_cell(double x, double y, Cell* cell);
// As containing_cell, but a point on a split line goes to the kid on the side given by (sx, sy) (+1 north or
// east, -1 or 0 south or west), so that a walk heading north-east from a cell border enters the cell ahead.
Cell* containing_cell_towards(double x, double y, int sx, int sy, Cell* cell);
// Splits a leaf into two new leaf halves numbered num_cells + 1 (north or east) and + 2. Changes the tree only:
// the grid nodes are made once after all refinement (resolve_grid_nodes).
void split_cell(NonuniPlane& np, Cell* leaf, SplitKind kind);
// The rectangles of a halving split's two kids from the cell's: an NS split gives the first kid the upper half in
// y, an EW split the upper half in x.
void set_half_rects(Cell* c);
// Cuts the root leaf into ny rows x nx columns of new leaves numbered row by row from the north-west.
void cut_initial_grid(NonuniPlane& np, int nx, int ny);
// Visits the leaves depth first (first kid first, grids row by row from the north-west), with an explicit stack
// (a hierarchy file may describe a deep chain of splits).
template <class F>
void for_each_leaf(Cell* cell, F&& visit)
{
    std::vector<Cell*> stack = {cell};
    while (!stack.empty()) {
        Cell* c = stack.back();
        stack.pop_back();
        if (c->kids_type == KIDS_LEAF) {
            visit(c);
            continue;
        }
        for (auto k = c->kids.rbegin(); k != c->kids.rend(); ++k)
            stack.push_back(*k);
    }
}
// Makes the grid nodes of every leaf corner with their quadrant links and adjacency (replacing any earlier ones);
// counts the leaves.
void resolve_grid_nodes(NonuniPlane& np);

// Local (u, v, w) of a model point, and back: P = origin + u u1 + v u2 + w normal.
std::array<double, 3> plane_to_local(const NonuniPlane& np, double x, double y, double z);
std::array<double, 3> local_to_plane(const NonuniPlane& np, double u, double v, double w);

// "Internal error in nonuniform plane code: %s\n" on standard error, exit status 1.
[[noreturn]] void nonuni_internal_error(const char* what);

// --- Contacts --------------------------------------------------------------------------------------------------

// Parses one contact piece at `text` ("contact <type> [name] (v1, v2, ...)") and pushes it (or, for a connection,
// its equiv_rect and decay_rect) at the head of `list`. `used` receives the characters consumed. Grammar errors
// end the process with the four-line contact report.
Contact* parse_contact(Problem& p, Contact* list, const char* text, double units, double relx, double rely, double relz,
                       std::size_t& used);
// Applies one contact to the plane (refinement, initial grid, or equiv_rect nodes).
void apply_contact(Contact& c, NonuniPlane& np, Problem& p);

// --- Segments, meshes, routes (after the plane is refined) -----------------------------------------------------

// Creates the plane segments along every leaf-cell edge between adjacent grid nodes (in `gnodes` order).
void make_plane_segs(NonuniPlane& np, Problem& p);
// One mesh per non-hole leaf, in leaf order, into consecutive entries of `out`. Returns the count.
int make_nonuni_Mlist(GroundPlane* gp, std::span<MeshElement*> out);
// The plane segments from the grid node of `in` to that of `out` (depth-first search by progress), empty when
// there is none.
std::vector<Edge> path_through_nonuni_gp(Node* in, Node* out, GroundPlane* gp);

// The Node for a reference point at (x, y, z) (metres): the Node already standing at the nearest grid node of the
// containing leaf, or a new one with the given name and number at the given position. Ends the process for a
// point outside the plane.
Node* nonuni_ref_node(const std::string& name, int number, double x, double y, double z, Problem& p,
                      GroundPlane& gp);
// Sum of the widths of the plane segments meeting at a grid node (metres).
double effective_perimeter(const GridNode* g);

// Fills Problem::nonuni_ops with this library's routines (the run driver calls it before reading the input).
void install_nonuni_ops(Problem& p);
