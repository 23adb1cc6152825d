// Loops around the holes of uniform ground planes.
//
// A hole removes every plane segment that touches one of its nodes, and with them the cell meshes around it. The
// cells' meshes alone cannot carry a current that circulates around the hole, so each closed boundary of a hole
// region contributes one more independent loop, found by the same tree scan run over the plane segments that
// join the region's boundary nodes.
#include <cstdio>
#include <vector>

#include "graph.h"
#include "graph_internal.h"

namespace {

constexpr int neighbours8[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};

// Position of a grid node in per-plane scratch arrays.
std::size_t grid_slot(const GroundPlane& gp, const Node* n)
{
    return static_cast<std::size_t>(n->i) * static_cast<std::size_t>(gp.seg2 + 1) + static_cast<std::size_t>(n->j);
}

// One hole region starting at `start` (in a hole, not yet visited): collects the region, scans its boundary and
// adds the loops found to `hole_tree`.
void hole_region_loops(Problem& p, GroundPlane& gp, Node* start, Tree& hole_tree)
{
    // 1. The region: 8-connected in-hole nodes.
    std::vector<Node*> region;
    std::vector<Node*> stack{start};
    start->visited = 1;
    while (!stack.empty()) {
        Node* h = stack.back();
        stack.pop_back();
        region.push_back(h);
        for (const auto& d : neighbours8) {
            Node* g = grid_node_at(gp, h->i + d[0], h->j + d[1]);
            if (g != nullptr && g->type == NODE_HOLE && !g->visited) {
                g->visited = 1;
                stack.push_back(g);
            }
        }
    }

    // 2. The boundary: every node of the region's 8-neighbourhoods that is not in a hole, once each.
    std::vector<char> on_boundary(static_cast<std::size_t>(gp.seg1 + 1) * static_cast<std::size_t>(gp.seg2 + 1), 0);
    std::vector<Node*> boundary;
    for (Node* h : region) {
        for (const auto& d : neighbours8) {
            Node* g = grid_node_at(gp, h->i + d[0], h->j + d[1]);
            if (g != nullptr && g->type != NODE_HOLE && !on_boundary[grid_slot(gp, g)]) {
                on_boundary[grid_slot(gp, g)] = 1;
                boundary.push_back(g);
            }
        }
    }
    for (Node* g : boundary) {
        g->visited = 0;
        g->level = -1;
    }

    // 3. Tree scan of the boundary subgraph; candidate segments row+1, column+1, row-1, column-1.
    int loops_before = hole_tree.num_loops;
    std::vector<Segment*> taken;
    for (Node* root : boundary) {
        if (root->visited)
            continue;
        root->level = 0;
        stack.assign(1, root);
        while (!stack.empty()) {
            Node* x = stack.back();
            stack.pop_back();
            Segment* candidates[4] = {grid_seg_a(gp, x->i, x->j), grid_seg_b(gp, x->i, x->j),
                                      grid_seg_a(gp, x->i - 1, x->j), grid_seg_b(gp, x->i, x->j - 1)};
            for (Segment* s : candidates) {
                if (s == nullptr || s->loops != 0)
                    continue;
                Edge e{EDGE_SEGMENT, s};
                Node* y = getothernode(x, e);
                if (y->gp != &gp || !is_gp_node(y) || !on_boundary[grid_slot(gp, y)])
                    continue;
                if (y->level == -1) {
                    y->arrival = e;
                    y->level = x->level + 1;
                    stack.push_back(y);
                } else {
                    close_loop(p, hole_tree, x, y, e, false);
                }
                s->loops = 1;
                taken.push_back(s);
            }
            x->visited = 1;
        }
    }

    // 4. More than one closed boundary around one region.
    if (hole_tree.num_loops - loops_before >= 2) {
        std::printf("Warning: Multiple boundaries found around one hole region\n");
        std::printf("  possibly due to an isolated or nearly isolated region of conductor.\n");
        std::printf("  This may lead to no unique solution.\n");
    }

    // 5. Release every segment this region took (tree branches as well as loop branches), so that a
    //    neighbouring region whose boundary shares them can still close its own loop.
    for (Segment* s : taken)
        s->loops = 0;
}

}  // namespace

void make_hole_loops(Problem& p)
{
    Tree hole_tree;  // becomes a record of `trees` only when it gets a loop
    for (Node* n = p.nodes; n != nullptr; n = n->next) {
        if (n->type != NODE_HOLE || n->visited)
            continue;
        GroundPlane* gp = n->gp;
        if (gp != nullptr && gp->nonuni != nullptr)
            continue;  // nonuniform planes handle their holes in their own cell meshes
        if (gp == nullptr || grid_node_at(*gp, n->i, n->j) != n)
            fatal("Internal error: hole node %s is not a grid node of a uniform plane\n", n->name.c_str());
        hole_region_loops(p, *gp, n, hole_tree);
    }
    if (hole_tree.num_loops > 0) {
        Tree* t = new_record(p.tree_pool, KSITE("induct"));
        *t = hole_tree;
        t->next = p.trees;
        p.trees = t;
    }
}
