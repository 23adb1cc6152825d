// Route of a loop through a uniform ground plane: the plane segments that carry a loop current from one
// reference node of the plane to another.
//
// A depth-first search over the grid that tries, at each node, the moves that bring it closer to the target
// first, so that in a plane without holes the route is a straight staircase between the two nodes; holes are
// walked around, and nodes from which the target cannot be reached are marked dead (their `visited` flag) so
// that no search enters them twice from the same side. The search keeps its own stack: a route may be as long
// as the grid has nodes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "graph.h"
#include "graph_internal.h"

namespace {

struct Move {
    Segment* seg = nullptr;
    Node* to = nullptr;
    int axis = 0;  // 0: along i (first direction), 1: along j (second direction)
    int dir = 0;   // +1 or -1
    int score = 0;
};

// One node of the current route with its remaining candidate moves.
struct Frame {
    Node* node = nullptr;
    std::array<Move, 4> moves{};
    int count = 0;
    int next = 0;  // the move being tried is moves[next - 1]
};

// Score of a move against the target (bi, bj): 0 towards it, 2 off its row or column when already on it, 6 away
// from it continuing the previous move's direction along that axis, 7 away otherwise.
int score_move(const Node* from, int axis, int dir, const Node* target, int prev_dir_i, int prev_dir_j)
{
    int cur = axis == 0 ? from->i : from->j;
    int tgt = axis == 0 ? target->i : target->j;
    if (cur == tgt)
        return 2;
    if ((tgt - cur) * dir > 0)
        return 0;
    int prev = axis == 0 ? prev_dir_i : prev_dir_j;
    return prev == dir ? 6 : 7;
}

}  // namespace

std::vector<Segment*> path_though_gp(Node* a, Node* b, GroundPlane* gp)
{
    auto on_plane = [gp](const Node* n) {
        return n != nullptr && is_gp_node(n) && n->gp == gp && grid_node_at(*gp, n->i, n->j) == n;
    };
    if (gp == nullptr || !on_plane(a) || !on_plane(b))
        fatal("path_though_gp: nodes not in the groundplane !! \n");
    if (a == b)
        return {};

    for (const auto& column : gp->grid_nodes)
        for (Node* n : column)
            if (n != nullptr)
                n->visited = 0;
    const std::size_t stride = static_cast<std::size_t>(gp->seg2 + 1);
    std::vector<char> on_route(static_cast<std::size_t>(gp->seg1 + 1) * stride, 0);
    auto slot = [stride](const Node* n) {
        return static_cast<std::size_t>(n->i) * stride + static_cast<std::size_t>(n->j);
    };

    // The candidate moves of a node, qualified and sorted (stable: equal scores keep the order i-1, i+1, j-1, j+1).
    auto make_frame = [&](Node* n, int prev_dir_i, int prev_dir_j) {
        Frame f;
        f.node = n;
        const struct {
            Segment* seg;
            int di, dj, axis, dir;
        } options[4] = {
            {grid_seg_a(*gp, n->i - 1, n->j), -1, 0, 0, -1},
            {grid_seg_a(*gp, n->i, n->j), 1, 0, 0, 1},
            {grid_seg_b(*gp, n->i, n->j - 1), 0, -1, 1, -1},
            {grid_seg_b(*gp, n->i, n->j), 0, 1, 1, 1},
        };
        for (const auto& o : options) {
            if (o.seg == nullptr)
                continue;
            Node* to = grid_node_at(*gp, n->i + o.di, n->j + o.dj);
            if (to == nullptr || on_route[slot(to)] || to->visited)
                continue;
            f.moves[static_cast<std::size_t>(f.count++)] =
                Move{o.seg, to, o.axis, o.dir, score_move(n, o.axis, o.dir, b, prev_dir_i, prev_dir_j)};
        }
        std::stable_sort(f.moves.begin(), f.moves.begin() + f.count,
                         [](const Move& l, const Move& r) { return l.score < r.score; });
        return f;
    };

    std::vector<Frame> frames;
    frames.push_back(make_frame(a, 0, 0));
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next == f.count) {  // dead end
            f.node->visited = 1;
            on_route[slot(f.node)] = 0;
            frames.pop_back();
            continue;
        }
        const Move m = f.moves[static_cast<std::size_t>(f.next++)];
        if (m.to == b) {
            std::vector<Segment*> route;
            route.reserve(frames.size());
            for (const Frame& g : frames)
                route.push_back(g.moves[static_cast<std::size_t>(g.next - 1)].seg);
            return route;
        }
        on_route[slot(f.node)] = 1;
        // Only the last move's axis and direction are remembered.
        int prev_i = m.axis == 0 ? m.dir : 0;
        int prev_j = m.axis == 1 ? m.dir : 0;
        Frame child = make_frame(m.to, prev_i, prev_j);
        frames.push_back(child);  // `f` is not used past this point (the vector may move)
    }

    std::fprintf(stderr, "Error: Couldn't find a path from node %s to %s.\n", a->name.c_str(), b->name.c_str());
    fatal_err("This may be due to \n  1) an isolated section of conductor in the ground plane formed\n"
              "     with multiple HOLE directives,\n  2) a .external statement which uses a node which is within "
              "a hole,\n  3) or a bug.\n");
}
