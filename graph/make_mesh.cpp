// Loop to mesh: the filaments a fundamental loop passes through, with the direction of the loop current in each,
// and the ports whose sources the loop crosses.
//
// Sign convention: a MeshElement's sign is +1 when the mesh current flows through the filament from its
// segment's node 0 to node 1. A port source crossed by the walk from its node 0 to node 1 gets the PortMesh sign
// -1 (and +1 the other way), so that a unit right-hand side drives the current into the conductors at the
// port's first node.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "graph.h"
#include "graph_internal.h"

namespace {

bool debug_on(const Problem& p) { return p.opts != nullptr && p.opts->debug != 0; }

Port* port_of_source(const Problem& p, const PseudoSegment* source)
{
    for (Port* port = p.externals; port != nullptr; port = port->next)
        if (port->source == source)
            return port;
    return nullptr;
}

// True when `e` is a plane connection (type-1 pseudo_seg) of plane `gp`.
bool is_plane_link_of(const Edge& e, const GroundPlane* gp)
{
    return e.kind == EDGE_PSEUDO && e.pseudo()->type == PSEUDO_PLANE_REF && e.pseudo()->node[0]->gp == gp;
}

struct ElementSign {
    Filament* fil;
    int sign;
};

// Adds the elements of the route through plane `gp` from `from` to `to` (both the pseudo_segs' stored ends).
void add_plane_route(const Problem& p, GroundPlane* gp, Node* from, Node* to, std::vector<ElementSign>& elems)
{
    if (gp->nonuni != nullptr) {
        if (p.nonuni_ops.path == nullptr)
            fatal_err("Internal error in nonuniform plane code: %s\n",
                      "no route function for nonuniform planes was supplied to the graph code");
        std::vector<Edge> route = p.nonuni_ops.path(from, to, gp);
        if (route.empty()) {
            std::fprintf(stderr, "Error: Couldn't find a path from node %s to %s.\n", from->name.c_str(),
                         to->name.c_str());
            fatal_err("This may be due to \n  1) an isolated section of conductor in the ground plane formed\n"
                      "     with multiple HOLE directives,\n  2) a .external statement which uses a node which is "
                      "within a hole,\n  3) or a bug.\n");
        }
        GridNode* at = from->gp_node;
        for (const Edge& e : route) {
            if (e.kind != EDGE_SEGMENT)
                fatal("make_mesh_from_path: bad seg type: %d\n", e.kind);
            Segment* s = e.seg();
            int sign;
            if (s->node[0]->gp_node == at) {
                sign = 1;
                at = s->node[1]->gp_node;
            } else if (s->node[1]->gp_node == at) {
                sign = -1;
                at = s->node[0]->gp_node;
            } else {
                fatal("Hey, path_through_gp made nonconnected path!\n");
            }
            elems.push_back({first_filament(s), sign});
        }
        return;
    }
    Node* at = from;
    for (Segment* s : path_though_gp(from, to, gp)) {
        int sign;
        if (s->node[0] == at) {
            sign = 1;
            at = s->node[1];
        } else if (s->node[1] == at) {
            sign = -1;
            at = s->node[0];
        } else {
            fatal("Hey, path_through_gp made nonconnected path!\n");
        }
        elems.push_back({first_filament(s), sign});
    }
}

}  // namespace

Node* find_first_node(const EdgePath& loop)
{
    if (loop.edges.empty())
        fatal("find_first_node: first seg not connected to second\n");
    auto first = edge_ends(loop.edges[0], "find_first_node");
    if (loop.edges.size() == 1)
        return first[0];
    auto second = edge_ends(loop.edges[1], "find_first_node");
    Node* a = first[0];
    Node* b = first[1];
    Node* ra = getrealnode(a);
    Node* rb = getrealnode(b);
    Node* rc = getrealnode(second[0]);
    Node* rd = getrealnode(second[1]);
    bool a_shared = ra == rc || ra == rd;
    bool b_shared = rb == rc || rb == rd;
    if (a_shared && !b_shared)
        return b;
    if (b_shared && !a_shared)
        return a;
    if (!a_shared && !b_shared)
        fatal("find_first_node: first seg not connected to second\n");
    return (a == second[0] || a == second[1]) ? b : a;
}

MeshElement* make_mesh_from_path(Problem& p, const EdgePath& loop, int mesh_number)
{
    std::vector<ElementSign> elems;
    std::vector<Port*> ports_crossed;  // in the order their PortMesh entries were pushed
    Node* cur = find_first_node(loop);
    const std::vector<Edge>& path = loop.edges;
    for (std::size_t k = 0; k < path.size(); ++k) {
        const Edge& e = path[k];
        auto ends = edge_ends(e, "make_mesh_from_path");
        Node* rcur = getrealnode(cur);
        int dir;
        if (rcur == getrealnode(ends[0]))
            dir = 1;
        else if (rcur == getrealnode(ends[1]))
            dir = -1;
        else
            fatal("make_mesh_from_path: segments don't connect at node %s\n", cur->name.c_str());

        if (e.kind == EDGE_SEGMENT) {
            elems.push_back({first_filament(e.seg()), dir});
            cur = getothernode(cur, e);
            continue;
        }
        PseudoSegment* ps = e.pseudo();
        if (ps->type == PSEUDO_PORT) {
            Port* port = port_of_source(p, ps);
            if (port == nullptr)
                fatal("Hey, supposed external segment isn't in list\n");
            PortMesh* pm = new_record(p.port_mesh_pool, KSITE("induct"));
            pm->mesh = mesh_number;
            pm->sign = -dir;
            pm->next = port->meshes;
            port->meshes = pm;
            ports_crossed.push_back(port);
            cur = getothernode(cur, e);
        } else if (ps->type == PSEUDO_PLANE_REF) {
            GroundPlane* gp = ps->node[0]->gp;
            if (gp == nullptr)
                fatal("path_though_gp: nodes not in the groundplane !! \n");
            Node* from = dir == 1 ? ps->node[0] : ps->node[1];
            Node* to = dir == 1 ? ps->node[1] : ps->node[0];
            // Consecutive connections of the same plane make one route from the first entry to the last exit.
            while (k + 1 < path.size() && is_plane_link_of(path[k + 1], gp)) {
                const auto& next_ends = path[k + 1].pseudo()->node;
                Node* rto = getrealnode(to);
                Node* far;
                if (getrealnode(next_ends[0]) == rto)
                    far = next_ends[1];
                else if (getrealnode(next_ends[1]) == rto)
                    far = next_ends[0];
                else
                    break;
                if (debug_on(p))
                    std::printf("Fixing extra long gp mesh in gp %s, mesh %d.\n", gp->name.c_str(), mesh_number);
                to = far;
                ++k;
            }
            add_plane_route(p, gp, from, to, elems);
            cur = to;
        } else {
            fatal("make_mesh_from_path: unknown pseudo_seg %d\n", ps->type);
        }
    }

    if (elems.empty()) {
        std::fprintf(stderr, "make_mesh_from_path: Possible loop of .external statements which is not allowed!\n");
        std::fprintf(stderr, " .external's (possibly equiv'ed nodes) which may make a loop:\n");
        for (const Edge& e : path) {
            auto ends = edge_ends(e, "make_mesh_from_path");
            std::fprintf(stderr, "  %s  %s\n", ends[0]->name.c_str(), ends[1]->name.c_str());
        }
        // The mesh number these entries name is given to the next mesh: take them back.
        for (auto it = ports_crossed.rbegin(); it != ports_crossed.rend(); ++it)
            (*it)->meshes = (*it)->meshes->next;
        return nullptr;
    }

    std::stable_sort(elems.begin(), elems.end(),
                     [](const ElementSign& l, const ElementSign& r) { return l.fil->fil_index < r.fil->fil_index; });
    MeshElement* head = nullptr;
    MeshElement** tail = &head;
    for (const ElementSign& es : elems) {
        MeshElement* m = new_record(p.mesh_element_pool, KSITE("induct"));
        m->fil_index = es.fil->fil_index;
        m->fil = es.fil;
        m->sign = es.sign;
        *tail = m;
        tail = &m->next;
    }
    return head;
}
