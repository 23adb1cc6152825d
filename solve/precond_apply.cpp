// Application of the local-inversion preconditioner: y = P·x with P held as one linked row per mesh.
#include "solve.h"

void precond_apply(const Problem& p, const std::vector<cx>& x, std::vector<cx>& y)
{
    for (int i = 0; i < p.num_mesh; ++i) {
        cx sum = 0;
        for (const PrecondElement* e = p.mesh_precond[static_cast<std::size_t>(i)]; e != nullptr; e = e->next)
            sum += e->value * x[static_cast<std::size_t>(e->mesh)];
        y[static_cast<std::size_t>(i)] = sum;
    }
}
