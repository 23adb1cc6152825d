// Sparse-matrix preconditioners built from the dense partial inductance matrix (direct products):
// S = M·(R + jω·L̃)·Mᵗ with L̃ the diagonal of L (diag) or the couplings among each segment's own filaments (seg).
// Every filament f (or pair f, g of one segment) adds s₁·s₂·(R(f)δ_fg + jω·L(f, g)) to S at (m₁, m₂) for every
// pair of meshes (m₁, s₁) through f and (m₂, s₂) through g; duplicates are summed by the sparse layer.
// With the multipole product there is no dense L: the inductances come from the direct blocks of the filaments'
// cubes.
#include "impedance.h"
#include "multipole.h"
#include "sparse_internal.h"

namespace {

int add_pair(SparseMatrix& s, const MeshSign* through_f, const MeshSign* through_g, cx z)
{
    for (const MeshSign* a = through_f; a != nullptr; a = a->next)
        for (const MeshSign* b = through_g; b != nullptr; b = b->next) {
            cx* v = sparse_entry(s, a->mesh + 1, b->mesh + 1);
            if (v == nullptr)
                return SPARSE_BAD_INDEX;
            *v += static_cast<double>(a->sign * b->sign) * z;
        }
    return SPARSE_OK;
}

// The deepest-level cube holding the filament's Charge and the Charge's position in it, or null.
const Cube* cube_slot(const MultipoleSystem& sys, const Filament& f, int& slot)
{
    const Charge* c = f.charge;
    const Cube* cube = cube_of_point(sys, c->x, c->y, c->z);
    if (cube == nullptr || cube->charges.empty())
        return nullptr;
    slot = c->index - cube->charges.front()->index;
    if (slot < 0 || slot >= static_cast<int>(cube->charges.size()) ||
        cube->charges[static_cast<std::size_t>(slot)] != c)
        return nullptr;
    return cube;
}

// L(f, g) (H) from the direct blocks of f's cube (entry [f's slot][g's slot] of the block of g's cube).
int block_inductance(const MultipoleSystem& sys, const Filament& f, const Filament& g, double& value)
{
    int r = 0, s = 0;
    const Cube* cf = cube_slot(sys, f, r);
    const Cube* cg = cube_slot(sys, g, s);
    if (cf == nullptr || cg == nullptr)
        return SPARSE_CHARGE_NOT_IN_CUBE;
    const OpMatrix* block = cf == cg ? cf->near_ops[0] : nullptr;
    for (int j = 0; block == nullptr && j < cf->num_neighbors; ++j)
        if (cf->neighbors[static_cast<std::size_t>(j)] == cg)
            block = cf->near_ops[static_cast<std::size_t>(j) + 1];
    if (block != nullptr)
        value = (*block)[static_cast<std::size_t>(r)][static_cast<std::size_t>(s)];
    else
        value = f.fil_index < g.fil_index ? mutual_inductance(f, g) : mutual_inductance(g, f);
    return SPARSE_OK;
}

}  // namespace

int fill_sparse_precond(const Problem& p, SparseMatrix& s, int variant, double omega)
{
    if (p.L.empty() || p.fil_meshes.size() != static_cast<std::size_t>(p.num_fils))
        return SPARSE_BAD_VECTOR;
    sparse_clear(s);
    for (const Segment* seg = p.segments; seg != nullptr; seg = seg->next) {
        for (const Filament& f : seg->filaments) {
            const int i = f.fil_index;
            if (variant == PRECOND_DIAG) {
                cx z(p.R[i], omega * p.L[i][i]);
                if (int st = add_pair(s, p.fil_meshes[i], p.fil_meshes[i], z))
                    return st;
                continue;
            }
            for (const Filament& g : seg->filaments) {
                const int j = g.fil_index;
                cx z(i == j ? p.R[i] : 0.0, omega * p.L[i][j]);
                if (int st = add_pair(s, p.fil_meshes[i], p.fil_meshes[j], z))
                    return st;
            }
        }
    }
    return SPARSE_OK;
}

int fill_sparse_precond_blocks(const Problem& p, const MultipoleSystem& sys, SparseMatrix& s, int variant,
                               double omega)
{
    if (!p.L.empty())
        return fill_sparse_precond(p, s, variant, omega);
    if (!sys.operators_built || p.fil_meshes.size() != static_cast<std::size_t>(p.num_fils))
        return SPARSE_BAD_VECTOR;
    sparse_clear(s);
    for (const Segment* seg = p.segments; seg != nullptr; seg = seg->next) {
        for (const Filament& f : seg->filaments) {
            const int i = f.fil_index;
            for (const Filament& g : seg->filaments) {
                if (variant == PRECOND_DIAG && &g != &f)
                    continue;
                const int j = g.fil_index;
                double l = 0;
                if (int st = block_inductance(sys, f, g, l))
                    return st;
                if (int st = add_pair(s, p.fil_meshes[i], p.fil_meshes[j], cx(i == j ? p.R[i] : 0.0, omega * l)))
                    return st;
            }
        }
    }
    return SPARSE_OK;
}
