// Sparse-matrix preconditioners built from the dense partial inductance matrix (direct products):
// S = M·(R + jω·L̃)·Mᵗ with L̃ the diagonal of L (diag) or the couplings among each segment's own filaments (seg).
// Every filament f (or pair f, g of one segment) adds s₁·s₂·(R(f)δ_fg + jω·L(f, g)) to S at (m₁, m₂) for every
// pair of meshes (m₁, s₁) through f and (m₂, s₂) through g; duplicates are summed by the sparse layer.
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
