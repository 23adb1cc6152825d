// The Problem and its records: everything korvane knows about one run.
//
// One Problem exists per run. The run driver creates it empty; the input reader fills nodes, segments, planes,
// aliases, ports, units and the frequency range; filament assignment adds filaments and Charges; the graph scan
// adds trees; mesh filling adds meshes and the ports' mesh lists; the frequency loop fills the matrices. Nothing
// is released before the process ends.
//
// Records are owned by pools inside the Problem (std::deque keeps addresses stable), and linked to each other by
// plain pointers as singly linked lists through `next`, in the orders the program relies on: nodes, segments and
// planes in creation order; ports and trees newest first. Every record created is counted by the accounting
// allocator (kind IND). Lengths are metres, conductivity S/m, frequency Hz. Names are stored lower case, as read.
#pragma once

#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "alloc.h"
#include "options.h"

struct Node;
struct Segment;
struct PseudoSegment;
struct GroundPlane;
struct Tree;
struct Hole;
struct Filament;
struct Charge;
struct Problem;
struct NonuniPlane;  // the cell data of a nonuniform plane (owned by the nonuniform plane code)
struct GridNode;     // a nonuniform plane's grid node (owned by the nonuniform plane code)
struct Contact;      // a contact item of a nonuniform plane
struct SparseMatrix; // the sparse mesh matrix / sparse preconditioner handle (owned by the solver)
struct PrecondElement;  // one entry of a row of the local-inversion preconditioner (owned by the solver)

// Branch kinds of an Edge.
enum EdgeKind : unsigned char { EDGE_SEGMENT = 0, EDGE_PSEUDO = 2 };

// Node types.
enum NodeType : int { NODE_NORMAL = 0, NODE_PLANE = 1, NODE_HOLE = 4 };

// A reference to one graph branch: a Segment (kind 0) or a PseudoSegment (kind 2).
struct Edge {
    unsigned char kind = EDGE_SEGMENT;
    void* ptr = nullptr;

    Segment* seg() const { return static_cast<Segment*>(ptr); }
    PseudoSegment* pseudo() const { return static_cast<PseudoSegment*>(ptr); }
    bool operator==(const Edge&) const = default;
};

// One cell of a representative's incident list.
struct ConnectedEdge {
    Edge edge;
    Node* node = nullptr;  // the end node as named by the branch (not necessarily the representative)
    ConnectedEdge* next = nullptr;
};

struct Node {
    std::string name;
    int number = 0;         // creation number (num_nodes at creation)
    int index = -1;         // row in the incidence matrix A; 0 for a tree's ground node
    Node* equiv = nullptr;  // towards the representative; a representative points to itself
    double x = 0, y = 0, z = 0;  // metres
    ConnectedEdge* connected = nullptr;  // incident branches of the whole class (representatives only)
    int type = NODE_NORMAL;
    GroundPlane* gp = nullptr;
    int i = 0, j = 0;       // grid position on a uniform plane
    Tree* tree = nullptr;
    unsigned char visited = 0;
    int level = -1;
    Edge arrival;
    GridNode* gp_node = nullptr;
    Node* next = nullptr;
};

struct Filament {
    std::array<double, 2> x{}, y{}, z{};  // end points 0 and 1, metres
    double length = 0, area = 0, width = 0, height = 0;
    std::array<double, 3> dir_vec{};      // end point 1 minus end point 0
    int fil_index = 0;
    Segment* segment = nullptr;
    Charge* charge = nullptr;
};

// The multipole element of one filament.
struct Charge {
    Charge* next = nullptr;
    int index = 0;              // 1-based position in the multipole kernel vectors; 0 until numbered
    double x = 0, y = 0, z = 0; // filament midpoint, metres
    double length = 0;
    Filament* fil = nullptr;
};

struct Segment {
    std::string name;
    std::optional<std::array<double, 3>> width_dir;  // unit vector when wx, wy, wz were given
    int number = 0;
    int type = 0;              // 0 input segment, 1 ground-plane segment
    double length = 0, area = 0, width = 0, height = 0;
    int nhinc = 1, nwinc = 1;
    std::array<Node*, 2> node{};
    double sigma = 0, tau = 0, lambda = 0;
    double r_coeff = 0, l_coeff = 0;  // recomputed for each omega
    double rw = 2.0, rh = 2.0;
    int num_fils = 0;
    std::vector<Filament> filaments;  // filled once by filament assignment, never resized afterwards
    int loops = 0;
    Segment* next = nullptr;
};

struct PseudoSegment {
    std::array<Node*, 2> node{};
    unsigned char type = 0;  // 1 plane reference connection, 3 port source
    int is_marked = 0;
};

enum PseudoSegType : unsigned char { PSEUDO_PLANE_REF = 1, PSEUDO_PORT = 3 };

struct PortMesh {
    int mesh = 0;
    int sign = 1;
    PortMesh* next = nullptr;
};

struct Port {
    PseudoSegment* source = nullptr;
    PortMesh* meshes = nullptr;  // newest first
    int index = 0;
    int y_column = -1;
    std::string name1, name2, portname;
    Port* next = nullptr;  // externals run newest first
};

struct PseudoNode {
    Node* node = nullptr;
    std::string name;
    PseudoNode* next = nullptr;
};

// A loop: a path of branches.
struct EdgePath {
    std::vector<Edge> edges;
    EdgePath* next = nullptr;
};

struct Tree {
    EdgePath* loops = nullptr;
    int num_loops = 0;
    Tree* next = nullptr;
};

struct RefPoint {
    std::string name;
    double x = 0, y = 0, z = 0;  // metres
    RefPoint* next = nullptr;
};

// One hole piece of a plane statement (the list runs last hole first).
struct Hole {
    std::string name;          // hole type word as written
    std::vector<double> vals;  // numbers as written (input units)
    int numvals = 0;
    double units = 1;          // units factor in force when read
    double relx = 0, rely = 0, relz = 0;  // reference offset in force when read, metres
    Hole* next = nullptr;
};

struct EdgeCell {
    Edge edge;
    EdgeCell* next = nullptr;
};

struct GroundPlane {
    std::string name;
    std::array<double, 4> x{}, y{}, z{};  // corners 1..4 (corner 4 = 1 + 3 - 2)
    int num_mesh = 0;
    int seg1 = 0, seg2 = 0;
    int num_nodes1 = 0, num_nodes2 = 0;  // seg1 + 1, seg2 + 1
    std::vector<std::vector<Segment*>> grid_segs_a;  // [seg1][seg2 + 1], null where a hole removed one
    std::vector<std::vector<Segment*>> grid_segs_b;  // [seg1 + 1][seg2]
    std::vector<std::vector<Node*>> grid_nodes;      // [seg1 + 1][seg2 + 1]
    std::vector<Node*> ref_nodes;   // plane nodes with reference points attached
    EdgeCell* ref_links = nullptr;  // the type-1 pseudo_segs of the reference points
    double spacing_a = 0, spacing_b = 0;
    double length1 = 0, length2 = 0;
    double ux1 = 0, uy1 = 0, uz1 = 0;  // unit vector of direction 1 (corner 2 towards corner 1)
    double ux2 = 0, uy2 = 0, uz2 = 0;  // unit vector of direction 2 (corner 2 towards corner 3)
    double diag = 0;
    double sigma = 0, tau = 0, lambda = 0;
    int hinc = 1;
    double rh = 2.0;
    double thick = 0;
    double segwid1 = 0, segwid2 = 0;
    Hole* holes = nullptr;
    Contact* contacts = nullptr;
    RefPoint* refpoints = nullptr;
    std::string filename;           // hierarchy file, empty for a uniform plane
    NonuniPlane* nonuni = nullptr;  // set exactly for a nonuniform plane
    Problem* problem = nullptr;
    GroundPlane* next = nullptr;
};

// A mesh element: one filament of one mesh, with the direction of the mesh current through it.
struct MeshElement {
    int fil_index = 0;
    Filament* fil = nullptr;
    int sign = 1;
    MeshElement* next = nullptr;
};

// A cell of a filament's column list: a mesh through the filament with its sign.
struct MeshSign {
    int mesh = 0;
    int sign = 1;
    MeshSign* next = nullptr;
};

// A cell of a node's row of the incidence matrix A.
struct IncidenceEntry {
    int fil_index = 0;
    int sign = 1;
    IncidenceEntry* next = nullptr;
};

// The node name table (hash chains; see the graph code for its hashing and growth rules).
struct NameEntry {
    Node* node = nullptr;
    NameEntry* next = nullptr;
};
struct NameTable {
    std::vector<NameEntry*> buckets;  // empty until the first insertion, then a power of two in size
    int entries = 0;
    std::deque<NameEntry> pool;
};

// The routines of the nonuniform plane code that the graph code calls for planes whose `nonuni` is set (the
// nonuniform plane library fills them in; the graph code cannot link it directly since that code builds on the
// graph primitives). `path`: the plane segments (Edges of kind Segment) from the grid node behind `in` to the
// one behind `out`, empty when there is none. `mesh_list`: writes one mesh per non-hole leaf cell into the
// consecutive entries of `free_entries` and returns how many it wrote.
//
// The plane statement calls the other four: `parse_contact` parses one contact piece at `text` onto gp.contacts
// and sets `used` to the characters consumed; `build` builds the plane after the statement's checks (`hier` is the
// open hierarchy file, nullptr for "none") and returns 0, or 1 to reject the statement; `ref_node` gives the Node
// a reference point attaches to; `perimeter` the effective perimeter (metres) of such a Node for the -D line.
struct NonuniPlaneOps {
    std::vector<Edge> (*path)(Node* in, Node* out, GroundPlane* gp) = nullptr;
    int (*mesh_list)(GroundPlane* gp, std::span<MeshElement*> free_entries) = nullptr;
    void (*parse_contact)(Problem& p, GroundPlane& gp, const char* text, double units, double relx, double rely,
                          double relz, std::size_t& used) = nullptr;
    int (*build)(GroundPlane& gp, std::FILE* hier, const std::string& file_name, Problem& p) = nullptr;
    Node* (*ref_node)(const std::string& name, int number, double x, double y, double z, Problem& p,
                      GroundPlane& gp) = nullptr;
    double (*perimeter)(const Node* n) = nullptr;
};

struct Problem {
    GroundPlane* planes = nullptr;
    GroundPlane* last_plane = nullptr;
    Segment* segments = nullptr;
    Segment* last_segment = nullptr;
    Node* nodes = nullptr;
    Node* last_node = nullptr;
    PseudoNode* pseudo_nodes = nullptr;
    int num_fils = 0;
    int num_nodes = 0;
    int num_real_nodes = 0;
    int num_segs = 0;
    int num_planes = 0;
    int num_mesh = 0;
    int num_trees = 0;
    int num_loops = 0;
    int extra_meshes = 0;
    int num_extern = 0;
    int num_cols = 0;
    double fmin = 0, fmax = 0;
    double log_step = 0;
    int precond_kind = 0;
    SparseMatrix* sparse_matrix = nullptr;
    std::shared_ptr<SparseMatrix> sparse_matrix_owner;  // keeps *sparse_matrix alive for the run (set by the solver)
    std::vector<IncidenceEntry*> incidence_rows;
    std::vector<MeshElement*> meshes;        // num_mesh rows of M
    std::vector<MeshSign*> fil_meshes;       // num_fils columns of M, ascending mesh number
    std::vector<PrecondElement*> mesh_precond;  // rows of the local-inversion preconditioner P (num_mesh)
    Tree* trees = nullptr;                   // newest first
    Port* externals = nullptr;               // newest first
    Dense<double> L;                         // num_fils x num_fils partial inductances (H), empty when not formed
    std::vector<double> R;                   // num_fils resistances (ohm)
    Dense<cx> MZMt;                          // num_mesh x num_mesh, empty when not formed
    Dense<cx> Y;                             // num_extern x num_cols admittance columns
    double units = 1;                        // metres per input length unit
    const Options* opts = nullptr;
    int skip_dense_z = 0;
    std::string title;
    Charge* charges = nullptr;               // head of the charge list (filament order)
    NameTable names;                         // node name table
    Dense<double> MLMt;                      // num_mesh x num_mesh M L Mt (H), kept when Z_m is formed at several
                                             // frequencies from an unchanging L; empty otherwise
    NonuniPlaneOps nonuni_ops;               // nonuniform plane routes and meshes (graph code calls them)
    std::vector<std::shared_ptr<void>> nonuni_records;  // the nonuniform plane code's records, kept for the run

    // Record pools (stable addresses).
    std::deque<Node> node_pool;
    std::deque<Segment> segment_pool;
    std::deque<PseudoSegment> pseudo_pool;
    std::deque<Port> port_pool;
    std::deque<PseudoNode> pseudo_node_pool;
    std::deque<GroundPlane> plane_pool;
    std::deque<Tree> tree_pool;
    std::deque<EdgePath> path_pool;
    std::deque<Hole> hole_pool;
    std::deque<RefPoint> refpoint_pool;
    std::deque<Charge> charge_pool;
    std::deque<MeshElement> mesh_element_pool;
    std::deque<MeshSign> mesh_sign_pool;
    std::deque<PortMesh> port_mesh_pool;
    std::deque<IncidenceEntry> incidence_pool;
    std::deque<ConnectedEdge> connected_pool;
    std::deque<EdgeCell> edge_cell_pool;
};

// Creates a counted record in one of the Problem's pools and returns it (zero-initialised by its defaults).
template <class T>
T* new_record(std::deque<T>& pool, AllocSite site)
{
    account(static_cast<long>(sizeof(T)), IND, site);
    return &pool.emplace_back();
}

// Appends `item` to a singly linked list kept with its head and tail.
template <class T>
void append_list(T*& head, T*& tail, T* item)
{
    if (tail == nullptr)
        head = item;
    else
        tail->next = item;
    tail = item;
}

// Node creation: copies the name, equiv = itself, index = level = -1, visited = 1 exactly for plane nodes
// (types 1 and 4); appended to `nodes` and counted in `num_nodes`.
Node* create_node(Problem& p, const std::string& name, int number, double x, double y, double z, int type);

// Segment creation: attaches the segment to both end nodes' incident lists, computes length and area, appends it
// to `segments` and counts it in `num_segs`.
Segment* create_segment(Problem& p, const std::string& name, Node* n0, Node* n1, double height, double width,
                        double sigma, double tau, double lambda, int nhinc, int nwinc, double rh, double rw,
                        std::optional<std::array<double, 3>> width_dir, int number, int type);

// PseudoSegment creation: attaches it to both nodes' incident lists.
PseudoSegment* create_pseudo_seg(Problem& p, Node* n0, Node* n1, unsigned char type);

// Port creation; the caller pushes it at the head of `externals` and increments `num_extern`.
Port* create_port(Problem& p, PseudoSegment* source, int index, const std::string& name1, const std::string& name2,
                  const std::string& portname);

// Links a plane node that a reference point (or a nonuniform plane's equiv_rect) attaches to: unless its class is
// already that of one of gp.ref_nodes (returns false, nothing changed), a type-1 pseudo_seg joins it to the
// nearest of them, it is added to gp.ref_nodes and its `visited` flag is cleared so that a tree may root there.
bool attach_plane_ref_node(Problem& p, GroundPlane& gp, Node* node);
// True when the node's class is already that of one of gp.ref_nodes.
bool is_ref_coincident(const GroundPlane& gp, Node* node);

// The grid node of a uniform plane nearest the point (x, y, z) (metres): grid indices rounded from the point's
// offset from corner 2 along the two unit vectors. A point outside the grid ends the process; a point more than
// half a cell away from its node only warns. Used for reference points and holes.
Node* find_nearest_gpnode(double x, double y, double z, const GroundPlane* gp);

// Reads an input file into the Problem: title line, statements up to `.end`. Every erroneous statement is
// reported (on standard output unless its message says otherwise) and reading goes on; returns 1 when any
// statement was rejected, else 0. End of input before `.end` is fatal.
int readGeom(std::FILE* in, Problem& p);

// The geometry echo (-v) on standard output, in the form of input statements. `map` is applied to every printed
// point (node coordinates, plane corners) and `suffix` is appended to every printed name and section heading.
using EchoMap = std::function<std::array<double, 3>(double, double, double)>;
void regurgitate(const Problem& p, const EchoMap& map, const std::string& suffix);
// The echo of the run: identity map, no suffix.
void regurgitate(const Problem& p);
