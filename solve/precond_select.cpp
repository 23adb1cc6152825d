// The choice of the preconditioner, once per run after the inductance fill: -p mapped to the local-inversion
// family (kind 2), the sparse-matrix family (kind 3) or none (kind 0), and the sparse matrix of the sparse family.
#include "options.h"
#include "solve.h"

PrecondChoice precond_choose(const Options& o)
{
    PrecondChoice c;
    if (o.soln_technique != ITERATIVE)
        return c;
    switch (o.precond) {
    case PRECOND_LOC:
        c.kind = 2;
        c.variant = LOCAL_LOC;
        break;
    case PRECOND_POSDEF:
        c.kind = 2;
        c.variant = o.mat_vect_prod == MULTIPOLE ? LOCAL_POSDEF : LOCAL_LOC;
        c.posdef_ignored = o.mat_vect_prod != MULTIPOLE;
        break;
    case PRECOND_ON:
    case PRECOND_SPARSE:
        c.kind = 3;
        c.variant = PRECOND_CUBE;
        break;
    case PRECOND_DIA:
        c.kind = 3;
        c.variant = PRECOND_DIAG;
        break;
    case PRECOND_SEGMENT:
        c.kind = 3;
        c.variant = PRECOND_SEG;
        break;
    case PRECOND_SHELL:
        c.kind = 3;
        c.variant = PRECOND_SHELLS;
        break;
    default:  // off
        break;
    }
    return c;
}

bool precond_select(Problem& p, PrecondChoice& choice, int& err)
{
    choice = precond_choose(*p.opts);
    p.precond_kind = choice.kind;
    err = SPARSE_OK;
    if (choice.kind == 3 && sparse_create_for(p, p.num_mesh, true, err) == nullptr)
        return false;
    return true;
}
