// The circuit graph of korvane: node name table, equivalence classes of nodes, incident-branch lists, and (in
// later steps of the run) spanning trees, fundamental loops, the mesh matrix and the port excitations.
//
// The graph's vertices are classes of nodes; a class is named by its representative, the node whose `equiv`
// points to itself. Branches are Segments (conductors) and PseudoSegments (port sources, plane reference links).
// Incident lists live on representatives only. All functions here end the process on an internal inconsistency.
#pragma once

#include <string>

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
