// The conductors of a refined nonuniform plane: one plane segment along every leaf-cell edge between adjacent grid
// nodes, one mesh per leaf that is not a hole, and routes through the plane between two of its nodes.
//
// A segment along an edge carries the current of the strip from the middle of the cell on one side to the middle
// of the cell on the other: width w = (e - d)/2 for the cells spanning [d, e] across the edge, centre line at
// (d + e)/4 + x/2, midway between the edge and the middle of the strip [d, e]. At the plane border the strip is half
// a cell wide and lies a quarter cell in from the edge.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fatal.h"
#include "nonuniform.h"

namespace {

bool solid(const Cell* c) { return c != nullptr && !c->is_hole; }

Segment* make_one_seg(NonuniPlane& np, Problem& p, GridNode* a, GridNode* b, double xa, double ya, double xb,
                      double yb, double width, const std::array<double, 3>& width_dir)
{
    GroundPlane& gp = *np.gp;
    char buf[64];
    Node* ends[2];
    const GridNode* at[2] = {a, b};
    const double lx[2] = {xa, xb}, ly[2] = {ya, yb};
    for (int k = 0; k < 2; ++k) {
        auto pt = local_to_plane(np, lx[k], ly[k], np.layer_offset);
        std::snprintf(buf, sizeof buf, "_%d", p.num_nodes);
        Node* n = create_node(p, gp.name + buf, p.num_nodes, pt[0], pt[1], pt[2], NODE_PLANE);
        n->gp = &gp;
        n->gp_node = const_cast<GridNode*>(at[k]);
        ends[k] = n;
    }
    std::snprintf(buf, sizeof buf, "_%d_%d", ends[0]->number, ends[1]->number);
    ++np.num_segs;
    return create_segment(p, gp.name + buf, ends[0], ends[1], np.layer_thick, width, gp.sigma, gp.tau, gp.lambda,
                          gp.hinc, 1, gp.rh, 2.0, width_dir, p.num_segs, 1);
}

MeshElement* insert_sorted(Problem& p, MeshElement* head, Segment* s, int sign)
{
    Filament* fil = &s->filaments.front();
    MeshElement* m = new_record(p.mesh_element_pool, KSITE("nonuni"));
    m->fil_index = fil->fil_index;
    m->fil = fil;
    m->sign = sign;
    MeshElement** at = &head;
    while (*at != nullptr && (*at)->fil_index < m->fil_index)
        at = &(*at)->next;
    m->next = *at;
    *at = m;
    return head;
}

// One side of a leaf: the chain of nodes from `from` to `to` following `step`, each node's segment by `seg`.
template <class Step, class Seg>
bool side_complete(GridNode* from, GridNode* to, Step step, Seg seg)
{
    for (GridNode* g = from; g != to; g = step(g))
        if (g == nullptr || seg(g) == nullptr)
            return false;
    return true;
}

template <class Step, class Seg>
MeshElement* add_side(Problem& p, MeshElement* head, GridNode* from, GridNode* to, Step step, Seg seg, int sign)
{
    for (GridNode* g = from; g != to; g = step(g))
        head = insert_sorted(p, head, seg(g), sign);
    return head;
}

}  // namespace

void make_plane_segs(NonuniPlane& np, Problem& p)
{
    if (np.num_layers != 1)
        nonuni_internal_error("Z-directed segs not supported!");
    for (GridNode* g = np.gnodes; g != nullptr; g = g->next) {
        double b = 0, a = 0;
        if (g->adj_n != nullptr) {
            double d = solid(g->cell_nw) ? g->cell_nw->x0 : g->x;
            double e = solid(g->cell_ne) ? g->cell_ne->x1 : g->x;
            double w = (e - d) / 2;
            b = (d + e) / 4 + g->x / 2 - g->x;
            if (w != 0)
                g->segs_n = make_one_seg(np, p, g, g->adj_n, g->x + b, g->y, g->adj_n->x + b, g->adj_n->y, w, np.u1);
        }
        if (g->adj_e != nullptr) {
            double d = solid(g->cell_se) ? g->cell_se->y0 : g->y;
            double e = solid(g->cell_ne) ? g->cell_ne->y1 : g->y;
            double w = (e - d) / 2;
            a = (d + e) / 4 + g->y / 2 - g->y;
            if (w != 0)
                g->segs_e = make_one_seg(np, p, g, g->adj_e, g->x, g->y + a, g->adj_e->x, g->adj_e->y + a, w, np.u2);
        }
        g->seg_offset = {b, a};
    }
}

int make_nonuni_Mlist(GroundPlane* gp, std::span<MeshElement*> out)
{
    NonuniPlane& np = *gp->nonuni;
    Problem& p = *gp->problem;
    if (np.num_layers != 1)
        nonuni_internal_error("make_nonuni_Mlist: z_mesh function not written!");
    auto north = [](GridNode* g) { return g->adj_n; };
    auto east = [](GridNode* g) { return g->adj_e; };
    auto seg_n = [](GridNode* g) { return g->segs_n; };
    auto seg_e = [](GridNode* g) { return g->segs_e; };
    int made = 0;
    for_each_leaf(np.root, [&](Cell* c) {
        if (c->is_hole) {
            // A hole's side without segments is allowed only on the plane border.
            auto beyond = [&](double x, double y) { return containing_cell(x, y, np.root) != nullptr; };
            double mx = (c->x0 + c->x1) / 2, my = (c->y0 + c->y1) / 2, dx = c->x1 - c->x0, dy = c->y1 - c->y0;
            if ((!side_complete(c->sw, c->nw, north, seg_n) && beyond(c->x0 - dx / 2, my)) ||
                (!side_complete(c->nw, c->ne, east, seg_e) && beyond(mx, c->y1 + dy / 2)) ||
                (!side_complete(c->se, c->ne, north, seg_n) && beyond(c->x1 + dx / 2, my)) ||
                (!side_complete(c->sw, c->se, east, seg_e) && beyond(mx, c->y0 - dy / 2)))
                nonuni_internal_error("make_leaf_mesh: Adjacent hole cells not allowed!");
            return;
        }
        if (!side_complete(c->sw, c->nw, north, seg_n) || !side_complete(c->nw, c->ne, east, seg_e) ||
            !side_complete(c->se, c->ne, north, seg_n) || !side_complete(c->sw, c->se, east, seg_e))
            nonuni_internal_error("make_leaf_mesh: NULL segments bordering non-hole cell!");
        if (made >= np.num_leaves || static_cast<std::size_t>(made) >= out.size())
            nonuni_internal_error("make_nonuni_Mlist: number of meshes too big!");
        MeshElement* head = nullptr;
        head = add_side(p, head, c->sw, c->nw, north, seg_n, 1);
        head = add_side(p, head, c->nw, c->ne, east, seg_e, 1);
        head = add_side(p, head, c->se, c->ne, north, seg_n, -1);
        head = add_side(p, head, c->sw, c->se, east, seg_e, -1);
        out[static_cast<std::size_t>(made++)] = head;
    });
    return made;
}

std::vector<Edge> path_through_nonuni_gp(Node* in, Node* out, GroundPlane* gp)
{
    NonuniPlane& np = *gp->nonuni;
    if (in->gp_node == nullptr)
        nonuni_internal_error("path_through_nonuni_gp: nodein->gp_node == NULL!");
    if (out->gp_node == nullptr)
        nonuni_internal_error("path_through_nonuni_gp: nodeout->gp_node == NULL!");
    if (in->gp_node == out->gp_node)
        nonuni_internal_error("path_through_nonuni_gp: Path starts and ends at same node!");
    if (np.num_layers != 1)
        nonuni_internal_error("find_non_uni_gp: You haven't added z-segs to path");

    // mark: 0 free, 1 on the current path, 2 dead end.
    for (GridNode* g = np.gnodes; g != nullptr; g = g->next)
        g->mark = 0;
    GridNode* target = out->gp_node;
    struct Move {
        GridNode* to;
        Segment* seg;
    };
    struct Frame {
        GridNode* at;
        Segment* arrived_by;
        std::vector<Move> moves;
        std::size_t next = 0;
    };
    auto dist = [target](const GridNode* g) { return std::hypot(g->x - target->x, g->y - target->y); };
    auto moves_from = [&](GridNode* a) {
        std::vector<Move> m;
        if (a->adj_n != nullptr && a->segs_n != nullptr)
            m.push_back({a->adj_n, a->segs_n});
        if (a->adj_e != nullptr && a->segs_e != nullptr)
            m.push_back({a->adj_e, a->segs_e});
        if (a->adj_s != nullptr && a->adj_s->adj_n == a && a->adj_s->segs_n != nullptr)
            m.push_back({a->adj_s, a->adj_s->segs_n});
        if (a->adj_w != nullptr && a->adj_w->adj_e == a && a->adj_w->segs_e != nullptr)
            m.push_back({a->adj_w, a->adj_w->segs_e});
        double here = dist(a);
        std::stable_sort(m.begin(), m.end(),
                         [&](const Move& l, const Move& r) { return here - dist(l.to) > here - dist(r.to); });
        return m;
    };
    std::vector<Frame> stack;
    in->gp_node->mark = 1;
    stack.push_back({in->gp_node, nullptr, moves_from(in->gp_node)});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.moves.size()) {
            f.at->mark = 2;
            stack.pop_back();
            continue;
        }
        Move m = f.moves[f.next++];
        if (m.to->mark != 0)
            continue;
        if (m.to == target) {
            std::vector<Edge> path;
            for (std::size_t k = 1; k < stack.size(); ++k)
                path.push_back(Edge{EDGE_SEGMENT, stack[k].arrived_by});
            path.push_back(Edge{EDGE_SEGMENT, m.seg});
            return path;
        }
        m.to->mark = 1;
        stack.push_back({m.to, m.seg, moves_from(m.to)});
    }
    return {};
}
