// The mesh resistance matrix R_m = M·R·Mᵗ into a sparse matrix.
//
// R is diagonal (one resistance per filament), so R_m[m₁][m₂] = Σ_f M[m₁][f]·R(f)·M[m₂][f]: every filament f adds
// s₁·s₂·R(f) for every ordered pair of the meshes (m₁, s₁), (m₂, s₂) that contain it, the pair m₁ = m₂ included.
// The meshes through a filament are the column f of M: the Problem's `fil_meshes` once built, otherwise gathered
// here from the rows `meshes`.
#include "sparse_internal.h"

namespace {

struct MeshRef {
    int mesh;
    int sign;
};

int add_filament(SparseMatrix& s, const std::vector<MeshRef>& column, double r)
{
    for (const MeshRef& a : column) {
        for (const MeshRef& b : column) {
            cx* v = sparse_entry(s, a.mesh + 1, b.mesh + 1);
            if (!v)
                return SPARSE_BAD_INDEX;
            *v += static_cast<double>(a.sign * b.sign) * r;
        }
    }
    return SPARSE_OK;
}

}  // namespace

int sparse_fill_MRMt(const Problem& p, SparseMatrix& s)
{
    const long num_fils = static_cast<long>(p.R.size());
    std::vector<MeshRef> column;
    if (!p.fil_meshes.empty() && static_cast<long>(p.fil_meshes.size()) == num_fils) {
        for (long f = 0; f < num_fils; ++f) {
            column.clear();
            for (const MeshSign* c = p.fil_meshes[f]; c; c = c->next)
                column.push_back({c->mesh, c->sign});
            if (int st = add_filament(s, column, p.R[f]))
                return st;
        }
        return SPARSE_OK;
    }

    // Column lists not built: transpose the rows of M.
    std::vector<std::vector<MeshRef>> columns(static_cast<std::size_t>(num_fils));
    for (std::size_t m = 0; m < p.meshes.size(); ++m) {
        for (const MeshElement* e = p.meshes[m]; e; e = e->next) {
            if (e->fil_index < 0 || e->fil_index >= num_fils)
                return SPARSE_BAD_INDEX;
            columns[e->fil_index].push_back({static_cast<int>(m), e->sign});
        }
    }
    for (long f = 0; f < num_fils; ++f)
        if (int st = add_filament(s, columns[f], p.R[f]))
            return st;
    return SPARSE_OK;
}
