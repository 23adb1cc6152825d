// Sparse-matrix preconditioners built from the dense partial inductance matrix (direct products):
// S = M·(R + jω·L̃)·Mᵗ with L̃ the diagonal of L (diag) or the couplings among each segment's own filaments (seg).
// Every filament f (or pair f, g of one segment) adds s₁·s₂·(R(f)δ_fg + jω·L(f, g)) to S at (m₁, m₂) for every
// pair of meshes (m₁, s₁) through f and (m₂, s₂) through g; duplicates are summed by the sparse layer.
// With the multipole product there is no dense L: the inductances come from the direct blocks of the filaments'
// cubes (a coupling of two filaments of one segment whose cubes are not neighbours is left out).
#include "precond_internal.h"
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

int fill_sparse_precond_blocks(const Problem& p, const MultipoleSystem& sys, SparseMatrix& s, int variant,
                               double omega)
{
    if (!p.L.empty())
        return fill_sparse_precond(p, s, variant, omega);
    if (p.fil_meshes.size() != static_cast<std::size_t>(p.num_fils))
        return SPARSE_BAD_VECTOR;
    sparse_clear(s);
    struct Placed {
        const Cube* cube = nullptr;
        int pos = 0;
    };
    std::vector<Placed> placed;
    for (const Segment* seg = p.segments; seg != nullptr; seg = seg->next) {
        placed.assign(seg->filaments.size(), Placed{});
        for (std::size_t k = 0; k < seg->filaments.size(); ++k)
            if (int st = locate_filament(sys, seg->filaments[k], placed[k].cube, placed[k].pos))
                return st;
        for (std::size_t a = 0; a < seg->filaments.size(); ++a) {
            const int i = seg->filaments[a].fil_index;
            for (std::size_t b = 0; b < seg->filaments.size(); ++b) {
                if (variant == PRECOND_DIAG && a != b)
                    continue;
                const OpMatrix* blk = near_block(*placed[a].cube, *placed[b].cube);
                if (blk == nullptr) {
                    if (a == b)
                        return PRECOND_NO_INDUCTANCE;
                    continue;
                }
                const int j = seg->filaments[b].fil_index;
                const cx z(i == j ? p.R[i] : 0.0, omega * (*blk)[placed[a].pos][placed[b].pos]);
                if (int st = add_pair(s, p.fil_meshes[i], p.fil_meshes[j], z))
                    return st;
            }
        }
    }
    return SPARSE_OK;
}
