// Ports: which admittance columns are computed, the right-hand side of a port's solve, and the column of Y that
// a solution gives.
//
// With V the port voltages and I the port currents, the mesh equations M Z M^t Im = B V (B: the ports' mesh
// entries) give I = B^t Im, so the solve for a unit voltage at port P gives column P of Y = B^t (M Z M^t)^-1 B.
#include <cassert>
#include <cstdio>

#include "graph.h"
#include "graph_internal.h"

void choose_port_columns(Problem& p, const std::vector<std::string>& port_list)
{
    if (port_list.empty()) {
        for (Port* port = p.externals; port != nullptr; port = port->next)
            port->y_column = port->index;
        p.num_cols = p.num_extern;
        return;
    }
    for (Port* port = p.externals; port != nullptr; port = port->next)
        port->y_column = -1;
    int column = 0;
    for (const std::string& name : port_list) {
        Port* found = nullptr;
        if (!name.empty())
            for (Port* port = p.externals; port != nullptr && found == nullptr; port = port->next)
                if (port->portname == name)
                    found = port;
        if (found == nullptr)
            fatal_err("Error: unknown portname %s\n", name.c_str());
        found->y_column = column++;
    }
    p.num_cols = static_cast<int>(port_list.size());
}

void set_port_rhs(const Port& port, std::vector<cx>& b)
{
    std::fill(b.begin(), b.end(), cx{0.0, 0.0});
    for (const PortMesh* pm = port.meshes; pm != nullptr; pm = pm->next) {
        assert(pm->mesh >= 0 && static_cast<std::size_t>(pm->mesh) < b.size());
        b[static_cast<std::size_t>(pm->mesh)] = cx{static_cast<double>(pm->sign), 0.0};
    }
}

void store_y_column(Problem& p, const Port& port, const std::vector<cx>& x)
{
    assert(port.y_column >= 0);
    const auto col = static_cast<std::size_t>(port.y_column);
    for (const Port* q = p.externals; q != nullptr; q = q->next) {
        cx y{0.0, 0.0};
        for (const PortMesh* pm = q->meshes; pm != nullptr; pm = pm->next) {
            assert(pm->mesh >= 0 && static_cast<std::size_t>(pm->mesh) < x.size());
            y += static_cast<double>(pm->sign) * x[static_cast<std::size_t>(pm->mesh)];
        }
        assert(static_cast<std::size_t>(q->index) < p.Y.size() && col < p.Y[static_cast<std::size_t>(q->index)].size());
        p.Y[static_cast<std::size_t>(q->index)][col] = y;
    }
}
