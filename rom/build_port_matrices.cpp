// The port incidence matrices of the reduced-order model: B (inputs) and C (outputs) are both the N × m matrix
// whose column `index` of a port holds the signs of the meshes through the port's source, so that B·V is the
// mesh excitation of the port voltages V and Cᵗ·I the port currents of the mesh currents I.
#include "rom.h"

RomStatus build_port_matrices(const Problem& problem, Dense<double>& B, Dense<double>& C)
{
    const int N = problem.num_mesh;
    const int m = problem.num_extern;
    B = PellAlloc<double>(N, m, KSITE("induct"));
    C = PellAlloc<double>(N, m, KSITE("induct"));
    for (const Port* port = problem.externals; port != nullptr; port = port->next) {
        if (port->index < 0 || port->index >= m)
            return {ROM_PORT_INDEX, port->index};
        const auto col = static_cast<std::size_t>(port->index);
        for (const PortMesh* pm = port->meshes; pm != nullptr; pm = pm->next) {
            if (pm->mesh < 0 || pm->mesh >= N)
                return {ROM_PORT_INDEX, pm->mesh};
            B[static_cast<std::size_t>(pm->mesh)][col] = pm->sign;
            C[static_cast<std::size_t>(pm->mesh)][col] = pm->sign;
        }
    }
    return {};
}
