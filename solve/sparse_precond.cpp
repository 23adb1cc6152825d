// Sparse-matrix preconditioners diag and seg: S = M·(R + jω·L̃)·Mᵗ with L̃ the diagonal of L (diag) or the
// couplings among each segment's own filaments (seg). Every filament f (or pair f, g of one segment) adds
// s₁·s₂·(R(f)δ_fg + jω·L(f, g)) to S at (m₁, m₂) for every pair of meshes (m₁, s₁) through f and (m₂, s₂) through
// g; duplicates are summed by the sparse layer. L(f, g) is read from the dense L with the direct product, and
// from the multipole hierarchy's direct blocks (the cube of f and its neighbours) with the multipole product.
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

// L(f, g) (H) from the direct blocks of f's cube; a pair in cubes that are not neighbours (a segment wider than
// two cubes) is computed as the dense L would hold it.
int block_inductance(const MultipoleSystem& sys, const Filament& f, const Filament& g, double& value)
{
    int r = 0, s = 0;
    const Cube* cf = cube_slot(sys, f, r);
    const Cube* cg = cube_slot(sys, g, s);
    if (cf == nullptr || cg == nullptr)
        return SPARSE_CHARGE_NOT_IN_CUBE;
    if (cf == cg) {
        value = near_entry(*cf, 0, r, s);
        return SPARSE_OK;
    }
    for (int j = 0; j < cf->num_neighbors; ++j)
        if (cf->neighbors[static_cast<std::size_t>(j)] == cg) {
            value = near_entry(*cf, j + 1, r, s);
            return SPARSE_OK;
        }
    value = f.fil_index < g.fil_index ? mutual_inductance(f, g) : mutual_inductance(g, f);
    return SPARSE_OK;
}

}  // namespace

int fill_sparse_precond(const Problem& p, SparseMatrix& s, int variant, double omega, const MultipoleSystem* sys)
{
    const bool dense = !p.L.empty();
    if ((!dense && (sys == nullptr || !sys->operators_built)) ||
        p.fil_meshes.size() != static_cast<std::size_t>(p.num_fils))
        return SPARSE_BAD_VECTOR;
    auto inductance = [&](const Filament& f, const Filament& g, double& value) {
        if (dense) {
            value = p.L[static_cast<std::size_t>(f.fil_index)][static_cast<std::size_t>(g.fil_index)];
            return static_cast<int>(SPARSE_OK);
        }
        return block_inductance(*sys, f, g, value);
    };
    sparse_clear(s);
    for (const Segment* seg = p.segments; seg != nullptr; seg = seg->next) {
        for (const Filament& f : seg->filaments) {
            const int i = f.fil_index;
            double l = 0;
            if (variant == PRECOND_DIAG) {
                if (int st = inductance(f, f, l))
                    return st;
                if (int st = add_pair(s, p.fil_meshes[i], p.fil_meshes[i], cx(p.R[i], omega * l)))
                    return st;
                continue;
            }
            for (const Filament& g : seg->filaments) {
                const int j = g.fil_index;
                if (int st = inductance(f, g, l))
                    return st;
                cx z(i == j ? p.R[i] : 0.0, omega * l);
                if (int st = add_pair(s, p.fil_meshes[i], p.fil_meshes[j], z))
                    return st;
            }
        }
    }
    return SPARSE_OK;
}
