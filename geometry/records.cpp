// Creation of the Problem's records.
#include <cmath>

#include "geometry.h"
#include "graph.h"

// Creates the Problem's records from its pools and wires them into the conductor network. Nodes
// and segments are appended to the Problem's lists and counted, while segments and pseudo segments
// are also registered at both end nodes, so those nodes must exist first. No argument is checked
// here.
Node* create_node(Problem& p, const std::string& name, int number, double x, double y, double z, int type)
{
    Node* n = new_record(p.node_pool, KSITE("induct"));
    n->name = name;
    n->number = number;
    n->x = x;
    n->y = y;
    n->z = z;
    n->type = type;
    n->equiv = n;
    n->index = -1;
    // find_loops reads -1 as not yet reached: such a node joins the tree, any other level closes a
    // loop.
    n->level = -1;
    // Plane and hole nodes start as visited, so find_loops does not root a tree at them until
    // clear_scan_marks resets the flag.
    n->visited = (type == NODE_PLANE || type == NODE_HOLE) ? 1 : 0;
    append_list(p.nodes, p.last_node, n);
    // read_node passes num_nodes as the number before this increment, so its first node in an
    // empty Problem gets 0.
    ++p.num_nodes;
    return n;
}

Segment* create_segment(Problem& p, const std::string& name, Node* n0, Node* n1, double height, double width,
                        double sigma, double tau, double lambda, int nhinc, int nwinc, double rh, double rw,
                        std::optional<std::array<double, 3>> width_dir, int number, int type)
{
    Segment* s = new_record(p.segment_pool, KSITE("induct"));
    s->name = name;
    s->node = {n0, n1};
    s->height = height;
    s->width = width;
    s->sigma = sigma;
    s->tau = tau;
    s->lambda = lambda;
    s->nhinc = nhinc;
    s->nwinc = nwinc;
    s->rh = rh;
    s->rw = rw;
    s->width_dir = width_dir;
    s->number = number;
    s->type = type;
    add_to_connected_seg(p, n0, s, nullptr);
    add_to_connected_seg(p, n1, s, nullptr);
    double dx = n1->x - n0->x, dy = n1->y - n0->y, dz = n1->z - n0->z;
    // Computed once from the current coordinates; ends 3 and 4 apart in x and y give 5.
    s->length = std::sqrt(dx * dx + dy * dy + dz * dz);
    s->area = width * height;
    append_list(p.segments, p.last_segment, s);
    ++p.num_segs;
    return s;
}

PseudoSegment* create_pseudo_seg(Problem& p, Node* n0, Node* n1, unsigned char type)
{
    PseudoSegment* s = new_record(p.pseudo_pool, KSITE("induct"));
    s->node = {n0, n1};
    s->type = type;
    add_to_connected_seg(p, n0, nullptr, s);
    add_to_connected_seg(p, n1, nullptr, s);
    return s;
}

// The port enters no list here, so the caller must keep the returned pointer.
Port* create_port(Problem& p, PseudoSegment* source, int index, const std::string& name1, const std::string& name2,
                  const std::string& portname)
{
    Port* port = new_record(p.port_pool, KSITE("induct"));
    port->source = source;
    port->index = index;
    port->name1 = name1;
    port->name2 = name2;
    port->portname = portname;
    return port;
}
