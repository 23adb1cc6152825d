// Checks of the ports before any heavy work: the -x port list, shorted, doubled and open ports, and loops that
// have no resistance at zero frequency. A port that fails any of them would make the mesh system singular (or an
// admittance row zero), and the run would otherwise end in NaN or infinite impedances.
//
// Connectivity is decided on the node classes (representatives, the invariant of graph.h) with NodeSets.
#include <cstdio>
#include <vector>

#include "fatal.h"
#include "graph.h"
#include "graph_internal.h"

namespace {

const char* port_label(const Port& port)
{
    return port.portname.empty() ? "(unnamed)" : port.portname.c_str();
}

bool superconducting_plane_link(const PseudoSegment& ps)
{
    for (const Node* n : ps.node)
        if (n->gp != nullptr && n->gp->lambda != 0)
            return true;
    return false;
}

bool on_nonuniform_plane(const PseudoSegment& ps)
{
    for (const Node* n : ps.node)
        if (n->gp != nullptr && n->gp->nonuni != nullptr)
            return true;
    return false;
}

}  // namespace

void check_ports(Problem& p, const std::vector<std::string>& port_list)
{
    // The -x list: every name a port's, none twice.
    for (std::size_t k = 0; k < port_list.size(); ++k) {
        const std::string& name = port_list[k];
        bool known = false;
        for (const Port* port = p.externals; port != nullptr && !known; port = port->next)
            known = !name.empty() && port->portname == name;
        if (!known)
            fatal_err("Error: unknown portname %s\n", name.c_str());
        for (std::size_t q = 0; q < k; ++q)
            if (port_list[q] == name)
                fatal_err("Error: port %s is given twice with -x\n", name.c_str());
    }

    // Every conductor, plane segments included, joins its ends. Plane reference connections do not count: they
    // stand for a route through the plane's segments, which a hole may have cut.
    // On a nonuniform plane a reference point is a node of its own, tied to the cell nodes under it by such
    // connections (holes there are cells without segments, so the segments still tell whether a route exists);
    // those connections do join.
    NodeSets conductors;
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        conductors.join(s->node[0], s->node[1]);
    for (PseudoSegment& ps : p.pseudo_pool)
        if (ps.type == PSEUDO_PLANE_REF && on_nonuniform_plane(ps))
            conductors.join(ps.node[0], ps.node[1]);

    for (const Port* port = p.externals; port != nullptr; port = port->next) {
        Node* a = getrealnode(port->source->node[0]);
        Node* b = getrealnode(port->source->node[1]);
        if (a == b)
            fatal_err("Error: port %s between %s and %s is shorted: its nodes are one node (.equiv'ed?)\n",
                      port_label(*port), port->name1.c_str(), port->name2.c_str());
        for (const Port* q = port->next; q != nullptr; q = q->next) {
            Node* qa = getrealnode(q->source->node[0]);
            Node* qb = getrealnode(q->source->node[1]);
            if ((qa == a && qb == b) || (qa == b && qb == a))
                fatal_err("Error: ports %s and %s are both between %s and %s: one of them would short the other\n",
                          port_label(*q), port_label(*port), q->name1.c_str(), q->name2.c_str());
        }
        if (conductors.find(a) != conductors.find(b))
            fatal_err("Error: port %s between %s and %s is open: no conductor connects its nodes\n",
                      port_label(*port), port->name1.c_str(), port->name2.c_str());
    }
    // Ports that form a loop among themselves fix each other's voltages: with each driven alone (the others at
    // 0 V) the loop's voltages cannot add up to zero, and the port matrix does not exist.
    // Ports in declaration order (the list runs newest first): the one that closes the loop is named.
    std::vector<const Port*> ports;
    for (const Port* port = p.externals; port != nullptr; port = port->next)
        ports.insert(ports.begin(), port);
    NodeSets port_loops;
    for (const Port* port : ports)
        if (!port_loops.join(port->source->node[0], port->source->node[1]))
            fatal_err("Error: port %s between %s and %s closes a loop of ports: its voltage is fixed by the others\n",
                      port_label(*port), port->name1.c_str(), port->name2.c_str());
}

void check_dc_loops(Problem& p)
{
    // At zero frequency a superconductor (lambda != 0) has no resistance and its inductance gives no impedance:
    // a loop of superconductors, or the filaments of one superconducting bar side by side, make the mesh matrix
    // singular. Ports go in first, so that a loop closes on a superconductor only when it holds one.
    NodeSets lossless;
    for (const Port* port = p.externals; port != nullptr; port = port->next)
        lossless.join(port->source->node[0], port->source->node[1]);
    for (PseudoSegment& ps : p.pseudo_pool)
        if (ps.type == PSEUDO_PLANE_REF && superconducting_plane_link(ps))
            lossless.join(ps.node[0], ps.node[1]);
    for (Segment* s = p.segments; s != nullptr; s = s->next) {
        if (s->lambda == 0)
            continue;
        if (s->nhinc * s->nwinc > 1 || !lossless.join(s->node[0], s->node[1]))
            fatal_err("Error: at zero frequency the superconductor %s (lambda > 0) closes a loop without resistance,\n"
                      "  so the DC impedance is not defined there (it is 0 resistive, its inductive limit needs\n"
                      "  fmin > 0). Start the frequency range above 0.\n",
                      s->name.c_str());
    }
}
