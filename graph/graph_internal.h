// Internal to the graph code (graph/*.cpp only): helpers shared by the loop, mesh and route files.
#pragma once

#include <array>
#include <unordered_map>
#include <utility>

#include "fatal.h"
#include "geometry.h"

// The two end nodes of a branch, as stored in it. Another kind of Edge ends the run with "%s: bad seg type: %d\n"
// naming the operation `op`.
inline std::array<Node*, 2> edge_ends(const Edge& e, const char* op)
{
    if (e.kind == EDGE_SEGMENT)
        return e.seg()->node;
    if (e.kind == EDGE_PSEUDO)
        return e.pseudo()->node;
    fatal("%s: bad seg type: %d\n", op, e.kind);
}

// Filament 0 of a segment: the filament through which loop and plane meshes pass.
inline Filament* first_filament(Segment* s)
{
    if (s->filaments.empty())
        fatal("Internal error: segment %s has no filaments (filaments are assigned before meshes are made)\n",
              s->name.c_str());
    return &s->filaments[0];
}

// make_loop with the choice of how the walk up the tree names its nodes: by representative (the graph scan,
// whose vertices are classes) or as the stored branch ends (the hole pass, whose vertices are grid nodes).
void close_loop(Problem& p, Tree& tree, Node* x, Node* y, const Edge& e, bool by_representative);

// Grid node (i, j) of a uniform plane, or nullptr outside the grid.
inline Node* grid_node_at(const GroundPlane& gp, int i, int j)
{
    if (i < 0 || j < 0 || i > gp.seg1 || j > gp.seg2)
        return nullptr;
    if (static_cast<std::size_t>(i) >= gp.grid_nodes.size() ||
        static_cast<std::size_t>(j) >= gp.grid_nodes[static_cast<std::size_t>(i)].size())
        return nullptr;
    return gp.grid_nodes[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
}

// First-direction segment (i, j), joining grid nodes (i, j) and (i + 1, j); nullptr when absent.
inline Segment* grid_seg_a(const GroundPlane& gp, int i, int j)
{
    if (i < 0 || j < 0 || i >= gp.seg1 || j > gp.seg2 || static_cast<std::size_t>(i) >= gp.grid_segs_a.size())
        return nullptr;
    const auto& col = gp.grid_segs_a[static_cast<std::size_t>(i)];
    return static_cast<std::size_t>(j) < col.size() ? col[static_cast<std::size_t>(j)] : nullptr;
}

// Second-direction segment (i, j), joining grid nodes (i, j) and (i, j + 1); nullptr when absent.
inline Segment* grid_seg_b(const GroundPlane& gp, int i, int j)
{
    if (i < 0 || j < 0 || i > gp.seg1 || j >= gp.seg2 || static_cast<std::size_t>(i) >= gp.grid_segs_b.size())
        return nullptr;
    const auto& col = gp.grid_segs_b[static_cast<std::size_t>(i)];
    return static_cast<std::size_t>(j) < col.size() ? col[static_cast<std::size_t>(j)] : nullptr;
}

// Disjoint sets of node classes (by representative): which classes some set of branches connects. Iterative
// with path halving and union by size, so that a chain of 10^5 bars neither recurses deep nor walks long paths.
class NodeSets {
public:
    Node* find(Node* n)
    {
        n = getrealnode(n);
        for (;;) {
            auto it = parent_.find(n);
            if (it == parent_.end())
                return n;
            auto up = parent_.find(it->second);
            if (up != parent_.end())
                it->second = up->second;  // path halving
            n = it->second;
        }
    }
    // Joins the sets of a and b; false when they already were one set.
    bool join(Node* a, Node* b)
    {
        Node* ra = find(a);
        Node* rb = find(b);
        if (ra == rb)
            return false;
        long& size_a = size_[ra];
        long& size_b = size_[rb];
        if (size_a == 0)
            size_a = 1;
        if (size_b == 0)
            size_b = 1;
        if (size_a > size_b)
            std::swap(ra, rb);
        parent_[ra] = rb;
        size_[rb] += size_[ra];
        return true;
    }

private:
    std::unordered_map<Node*, Node*> parent_;  // a root has no entry
    std::unordered_map<Node*, long> size_;     // of roots
};
