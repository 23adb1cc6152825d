// The circuit graph of korvane: node name table, equivalence classes of nodes, incident-branch lists, and (in
// later steps of the run) spanning trees, fundamental loops, the mesh matrix and the port excitations.
//
// The graph's vertices are classes of nodes; a class is named by its representative, the node whose `equiv`
// points to itself. Branches are Segments (conductors) and PseudoSegments (port sources, plane reference links).
// Incident lists live on representatives only. All functions here end the process on an internal inconsistency.
#pragma once

#include <string>
#include <vector>

#include "geometry.h"

// --- Name table and aliases ---------------------------------------------------------------------------------

// Hash of a node name: h = 5381; h = (h * 33) ^ byte, unsigned 32-bit.
unsigned int name_hash(const std::string& name);
// Enters a node under its name unless the name is already present. Grows the table (doubling) when
// entries / buckets (integer division) exceeds 5.
void enter_node_name(Problem& p, Node* node);
// Finds a node by name: the table first, then the alias list from its front. Returns the node as created (not
// its representative), or nullptr.
Node* find_node(const Problem& p, const std::string& name);

// --- Equivalence classes --------------------------------------------------------------------------------------

Node* getrealnode(Node* node);
// Joins the node's class to `target`, which must be a representative.
void make_equiv(Node* node, Node* target);

// --- Incident lists ------------------------------------------------------------------------------------------

// Pushes a cell for exactly one of the branches at the front of the representative's list.
void add_to_connected_seg(Problem& p, Node* node, Segment* seg, PseudoSegment* pseudo_seg);
// Removes the cell of the branch (the segment when given, else the pseudo_seg) named with `node`.
void remove_from_connected_segs(Node* node, Segment* seg, PseudoSegment* pseudo_seg);
// The far end of a branch, as stored in the branch.
Node* getothernode(Node* node, const Edge& edge);
// True for a ground-plane segment.
bool is_gp(const Edge& edge);

inline bool is_normal(const Node* n) { return n->type == NODE_NORMAL; }
inline bool is_gp_node(const Node* n) { return n->type == NODE_PLANE || n->type == NODE_HOLE; }
inline bool is_node_in_hole(const Node* n) { return n->type == NODE_HOLE; }

// --- Spanning trees and fundamental loops (run step "Scanning graph") ----------------------------------------
//
// A loop is an EdgePath: a closed walk of branches, each taken once. Trees are pushed at the front of
// `trees` (newest first), loops at the front of their Tree's `loops`. Ground-plane segments (type 1) never enter
// the spanning trees: planes contribute their cell meshes and are crossed only through their type-1 pseudo_segs.

// The graph scan: one spanning tree per connected part, rooted at the representative of the first node (in
// creation order) of the part that is not `visited`, and one fundamental loop per branch outside the tree.
// Writes `trees`, `num_trees`, each reached representative's `tree`, `level`, `arrival` and `visited`, and the
// branch marks (Segment::loops, PseudoSegment::is_marked).
void find_loops(Problem& p);

// Closes the loop of branch `e` between representatives X and Y of one tree (Y reached, X being examined): the
// loop reads Y's arrival edge, the tree path from Y's parent down to X, then `e`; with X == Y it is `e` alone.
// Pushes it at the front of `tree`'s loops.
void make_loop(Problem& p, Tree& tree, Node* x, Node* y, const Edge& e);

// Clears the scan marks after find_loops: every segment's `loops` and every node's `visited` become 0
// (pseudo_seg marks stay).
void clear_scan_marks(Problem& p);

// Loops around the hole regions of uniform ground planes (run after clear_scan_marks): one loop per closed
// boundary of each 8-connected region of in-hole nodes, found over the plane segments joining the region's
// boundary nodes. All of them go into one extra Tree, pushed at the front of `trees` when it has a loop
// (`num_trees` is not increased). Overwrites `level`, `arrival` and `visited` of boundary nodes.
void make_hole_loops(Problem& p);

// Number of loops of all trees (the hole tree included): the T of the mesh estimate
// num_mesh = num_fils - num_segs + T + (plane meshes).
int count_loops(const Problem& p);

// --- Loops to meshes -------------------------------------------------------------------------------------------

// The node at which the walk of `loop` starts (see make_mesh_from_path).
Node* find_first_node(const EdgePath& loop);

// A plane segment route from grid node `a` to grid node `b` of the uniform plane `gp`, as the segments in walk
// order (empty when a == b). A depth-first search that prefers moves towards `b` (scores 0 towards, 2 off b's
// row or column, 6/7 away), with dead-end marks in the grid nodes' `visited`. No route ends the run.
std::vector<Segment*> path_though_gp(Node* a, Node* b, GroundPlane* gp);

// Converts one loop into a mesh with number `mesh_number`: one MeshElement per segment (filament 0, sign +1 when
// the walk runs from the segment's node 0 to node 1), the route through the plane for each (merged run of) type-1
// pseudo_segs, and, for each port source crossed, a PortMesh (mesh_number, -walk direction) at the front of the
// port's list. Returns the elements sorted by ascending filament number, or nullptr (after a report on standard
// error) when the loop holds port sources only; the PortMesh entries of such a loop are taken back, since the
// number they name goes to the next mesh.
MeshElement* make_mesh_from_path(Problem& p, const EdgePath& loop, int mesh_number);

// --- Mesh matrix M (run step "filling M...") -----------------------------------------------------------------

// Fills p.meshes (which holds the estimate `num_mesh` entries) with, in this order: the loop meshes (trees
// newest first, loops newest first), the filament meshes of every segment ({k: +1, k+1: -1} for consecutive
// filaments), and the cell meshes of every plane (uniform: cell (i, j), j outer, only when all four segments
// exist; nonuniform: through p.nonuni_ops). Lowers `num_mesh` to the count made.
void fill_M(Problem& p);

// The columns of M: for every filament the (mesh number, sign) cells of the meshes through it, ascending mesh
// number. Allocates p.fil_meshes (num_fils entries) when it is empty.
void build_fil_meshes(Problem& p);

// --- Ports -------------------------------------------------------------------------------------------------------

// Chooses the admittance columns: with an empty `port_list` every port's y_column is its index and num_cols =
// num_extern; otherwise the named ports get columns 0, 1, ... in list order (others -1) and num_cols = the
// number of names. An unknown name ends the run.
void choose_port_columns(Problem& p, const std::vector<std::string>& port_list);

// Checks the ports before the run does any heavy work, and ends the run with a message on standard error when
// the -x list names an unknown port or one port twice, when a port's nodes are one node, when two ports join the
// same pair of nodes, when no conductor path (through segments and planes) joins a port's nodes (open port), or
// when ports form a loop among themselves.
void check_ports(Problem& p, const std::vector<std::string>& port_list);

// For a sweep starting at zero frequency: ends the run with a message when a superconductor closes a loop
// without resistance (a loop of superconductors and ports, or a superconducting bar of several filaments),
// which makes the DC mesh system singular.
void check_dc_loops(Problem& p);

// Right-hand side of the solve for `port`: b (num_mesh entries) all zero except b[m] = s (real) for each of the
// port's PortMesh entries (m, s). Units: volts, one volt across the port.
void set_port_rhs(const Port& port, std::vector<cx>& b);

// Stores the admittance column of `port` (solved mesh currents x, amperes per volt): for every port Q,
// Y[Q.index][port.y_column] = sum of s * x[m] over Q's PortMesh entries. Siemens.
void store_y_column(Problem& p, const Port& port, const std::vector<cx>& x);

// --- Incidence matrix A (for the dumps) --------------------------------------------------------------------

// Ground node of each tree that has a loop (end 0 of the first branch of its first loop): index 0.
void pick_ground_node(Problem& p);

// Forms p.incidence_rows: row 0 for the ground nodes, rows 1, 2, ... for the other representatives met as
// segment ends in `segments` order (end 0 first); each filament gives (fil, +1) in its end-0 row and (fil, -1)
// in its end-1 row, ascending filament numbers. Sets the representatives' `index`. Needs `num_real_nodes`.
void form_incidence_matrix(Problem& p);

// --- Meshes dump (-d meshes) ---------------------------------------------------------------------------------

// Writes "meshes<suffix>.mat": with `matlab_form` a 5000 x 4 level-4 record "meshes" (type 1100, row order) of
// the filament end points of each mesh, else the same rows as text. Failure to open ends the run.
void dump_meshes(const Problem& p, const std::string& suffix, bool matlab_form);
