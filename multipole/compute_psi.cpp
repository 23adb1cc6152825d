// The multipole matrix–vector product y = M (R + jωL̃) Mᵗ x (`compute_psi`) and the kernel product through the
// expansions (`capsolve`). The far part of L·I is 1e-7 Σ_d l_f,d Σ_g l_g,d I_g / |c_f − c_g| (μ0/4π = 1e-7,
// l the filament length vectors, c the midpoints): three 1/r kernel products, one per Cartesian component,
// each on the real and on the imaginary currents. The near part is applied exactly from the direct blocks and
// the exact evaluation blocks (henries). No allocation after the first call.
#include <cstdio>

#include "multipole_internal.h"
#include "solve.h"

void apply_operator(const OpMatrix& a, const double* x, double* y)
{
    const std::size_t rows = a.size();
    for (std::size_t r = 0; r < rows; ++r) {
        const std::vector<double>& row = a[r];
        double sum = 0;
        for (std::size_t c = 0; c < row.size(); ++c)
            sum += row[c] * x[c];
        y[r] += sum;
    }
}

namespace {

void upward_pass(MultipoleSystem& sys)
{
    for (int l = sys.depth; l >= 2; --l)
        for (Cube* c = sys.expanded_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_expanded) {
            std::fill(c->multi.begin(), c->multi.end(), 0.0);
            for (std::size_t k = 0; k < c->up_ops.size(); ++k)
                apply_operator(*c->up_ops[k], c->up_sources[k], c->multi.data());
        }
}

void downward_pass(MultipoleSystem& sys)
{
    for (int l = 2; l <= sys.depth; ++l)
        for (Cube* c = sys.local_exp_list[static_cast<std::size_t>(l)]; c != nullptr; c = c->next_local_exp) {
            std::fill(c->local.begin(), c->local.end(), 0.0);
            for (std::size_t k = 0; k < c->down_ops.size(); ++k)
                apply_operator(*c->down_ops[k], c->down_sources[k], c->local.data());
        }
}

void evaluation_pass(MultipoleSystem& sys)
{
    for (Cube* b = sys.leaf_list; b != nullptr; b = b->next_leaf)
        for (std::size_t k = 0; k < b->eval_ops.size(); ++k)
            if (b->eval_kind[k] == sys.phase)
                apply_operator(*b->eval_ops[k], b->eval_sources[k], b->p_slice);
}

void direct_pass(MultipoleSystem& sys)
{
    for (Cube* b = sys.leaf_list; b != nullptr; b = b->next_leaf)
        for (std::size_t k = 0; k < b->near_ops.size(); ++k)
            apply_operator(*b->near_ops[k], b->near_sources[k], b->p_slice);
}

}  // namespace

void capsolve(MultipoleSystem& sys, std::vector<double>& q, std::vector<double>& p, int n)
{
    if (&q != &sys.q || &p != &sys.p)
        mul_panic("capsolve", __LINE__);
    std::fill(p.begin(), p.begin() + n + 1, 0.0);
    if (sys.depth <= 1)
        return;
    upward_pass(sys);
    downward_pass(sys);
    evaluation_pass(sys);
}

void multipole_L_product(MultipoleSystem& sys, Charge* charges, const double* current, double* voltage)
{
    const int n = sys.num_charges;
    sys.phase = 0;
    for (int d = 0; d < 3; ++d) {
        for (const Charge* c = charges; c != nullptr; c = c->next)
            sys.q[static_cast<std::size_t>(c->index)] =
                current[c->fil->fil_index] * c->fil->dir_vec[static_cast<std::size_t>(d)];
        capsolve(sys, sys.q, sys.p, n);
        for (const Charge* c = charges; c != nullptr; c = c->next)
            voltage[c->fil->fil_index] +=
                sys.p[static_cast<std::size_t>(c->index)] * c->fil->dir_vec[static_cast<std::size_t>(d)] * 1e-7;
    }
    sys.phase = 1;
    std::fill(sys.p.begin(), sys.p.end(), 0.0);
    for (const Charge* c = charges; c != nullptr; c = c->next)
        sys.q[static_cast<std::size_t>(c->index)] = current[c->fil->fil_index];
    direct_pass(sys);
    evaluation_pass(sys);
    for (const Charge* c = charges; c != nullptr; c = c->next)
        voltage[c->fil->fil_index] += sys.p[static_cast<std::size_t>(c->index)];
}

void compute_psi(std::vector<cx>& y, MultipoleSystem& sys, std::vector<cx>& x, int size, Charge* charges,
                 double omega, const std::vector<double>& R, Problem& problem)
{
    const std::size_t nf = static_cast<std::size_t>(problem.num_fils);
    if (!sys.work_ready) {
        sys.Ib = alloc_vector<cx>(problem.num_fils, AMSC, KSITE("SetupComputePsi"));
        sys.Vb = alloc_vector<cx>(problem.num_fils, AMSC, KSITE("SetupComputePsi"));
        sys.mesh_work = alloc_vector<cx>(problem.num_mesh, AMSC, KSITE("SetupComputePsi"));
        sys.part_current.assign(2 * nf, 0.0);
        sys.part_voltage.assign(2 * nf, 0.0);
        account(static_cast<long>(4 * nf * sizeof(double)), AMSC, KSITE("SetupComputePsi"));
        sys.work_ready = true;
    }
    if (size != problem.num_mesh || !sys.operators_built)
        mul_panic("SetupComputePsi", __LINE__);

    if (problem.precond_kind == 2) {
        precond_apply(problem, x, sys.mesh_work);
        std::copy(sys.mesh_work.begin(), sys.mesh_work.begin() + size, x.begin());
    } else if (problem.precond_kind == 3) {
        if (sparse_solve(*problem.sparse_matrix, x, x) != SPARSE_OK)
            mul_panic("SetupComputePsi", __LINE__);
    }

    // Ib = Mᵗ x; the real and imaginary parts go through the passes separately.
    double* re_i = sys.part_current.data();
    double* im_i = re_i + nf;
    for (std::size_t f = 0; f < nf; ++f) {
        cx sum = 0;
        for (const MeshSign* m = problem.fil_meshes[f]; m != nullptr; m = m->next) {
            if (m->sign == 1)
                sum += x[static_cast<std::size_t>(m->mesh)];
            else
                sum -= x[static_cast<std::size_t>(m->mesh)];
        }
        sys.Ib[f] = sum;
        re_i[f] = sum.real();
        im_i[f] = sum.imag();
    }
    std::fill(sys.part_voltage.begin(), sys.part_voltage.end(), 0.0);
    double* re_v = sys.part_voltage.data();
    double* im_v = re_v + nf;
    multipole_L_product(sys, charges, re_i, re_v);
    multipole_L_product(sys, charges, im_i, im_v);
    for (std::size_t f = 0; f < nf; ++f)
        sys.Vb[f] = cx(re_v[f], im_v[f]);

    for (int m = 0; m < size; ++m) {
        cx lsum = 0, rsum = 0;
        for (const MeshElement* e = problem.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next) {
            const std::size_t f = static_cast<std::size_t>(e->fil_index);
            const double s = e->sign;
            lsum += s * sys.Vb[f];
            rsum += s * R[f] * sys.Ib[f];
        }
        y[static_cast<std::size_t>(m)] = cx(0, omega) * lsum + rsum;
    }
}
