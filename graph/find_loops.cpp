// The graph scan: spanning trees of the conductor network and its fundamental loops.
//
// Mesh (loop) currents satisfy Kirchhoff's current law by construction; the independent loops are the
// fundamental circuits of a spanning forest: every branch outside the trees closes exactly one loop with the tree
// path between its ends, so a connected part with B branches and N vertices gives B - N + 1 loops.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "graph.h"
#include "graph_internal.h"

namespace {

// True when the branch may still be taken by the scan: unmarked, and not a ground-plane segment.
bool branch_open(const Edge& e)
{
    if (e.kind == EDGE_SEGMENT)
        return e.seg()->loops == 0 && e.seg()->type != 1;
    if (e.kind == EDGE_PSEUDO)
        return e.pseudo()->is_marked == 0;
    fatal_err("is_marked: unknown seg type: %d\n", e.kind);
}

void mark_branch(const Edge& e)
{
    if (e.kind == EDGE_SEGMENT)
        e.seg()->loops = 1;
    else
        e.pseudo()->is_marked = 1;
}

}  // namespace

void close_loop(Problem& p, Tree& tree, Node* x, Node* y, const Edge& e, bool by_representative)
{
    auto step = [by_representative](Node* from, const Edge& over) {
        Node* other = getothernode(from, over);
        return by_representative ? getrealnode(other) : other;
    };
    // Built back to front: e, X's arrival, its parent's arrival, ..., Y's arrival.
    std::vector<Edge> reversed{e};
    if (x != y) {
        int n = x->level - y->level + 1;
        if (n < 0)
            fatal("make_loop:  strange loop. count < 0?\n");
        Node* cur = x;
        for (int k = 0; k < n; ++k) {
            if (cur->arrival.ptr == nullptr)  // walked above the root: the two ends are not on one tree path
                fatal("make_loop: Hey, these don't make a loop!\n");
            reversed.push_back(cur->arrival);
            cur = step(cur, cur->arrival);
        }
        if (y->arrival.ptr == nullptr)
            fatal("make_loop: Hey, these don't make a loop!\n");
        reversed.push_back(y->arrival);
        if (step(y, y->arrival) != cur)
            fatal("make_loop: Hey, these don't make a loop!\n");
    }
    EdgePath* loop = new_record(p.path_pool, KSITE("induct"));
    loop->edges.assign(reversed.rbegin(), reversed.rend());
    loop->next = tree.loops;
    tree.loops = loop;
    ++tree.num_loops;
}

void make_loop(Problem& p, Tree& tree, Node* x, Node* y, const Edge& e)
{
    close_loop(p, tree, x, y, e, true);
}

void find_loops(Problem& p)
{
    p.trees = nullptr;
    p.num_trees = 0;
    std::vector<Node*> stack;
    for (Node* n = p.nodes; n != nullptr; n = n->next) {
        Node* root = getrealnode(n);
        if (root->visited)
            continue;
        Tree* tree = new_record(p.tree_pool, KSITE("induct"));
        tree->next = p.trees;
        p.trees = tree;
        ++p.num_trees;
        root->tree = tree;
        root->level = 0;
        stack.push_back(root);
        while (!stack.empty()) {
            Node* x = stack.back();
            stack.pop_back();
            for (ConnectedEdge* c = x->connected; c != nullptr; c = c->next) {
                if (!branch_open(c->edge))
                    continue;
                Node* y = getrealnode(getothernode(c->node, c->edge));
                if (y->level == -1) {
                    y->tree = tree;
                    y->arrival = c->edge;
                    y->level = x->level + 1;
                    stack.push_back(y);
                } else {
                    make_loop(p, *tree, x, y, c->edge);
                }
                mark_branch(c->edge);
            }
            x->visited = 1;
        }
    }
}

void clear_scan_marks(Problem& p)
{
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        s->loops = 0;
    for (Node* n = p.nodes; n != nullptr; n = n->next)
        n->visited = 0;
}

int count_loops(const Problem& p)
{
    int total = 0;
    for (const Tree* t = p.trees; t != nullptr; t = t->next)
        total += t->num_loops;
    return total;
}
