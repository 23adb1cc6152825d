// Sparse-matrix preconditioners over the multipole cubes: S = M (R + jω L̃) Mᵗ with L̃ the partial inductances
// within each deepest-level cube (cube, the default) or the couplings of each cube with its adjacent neighbours
// less a far-field shell term (shells). Each cube's local mesh matrix is assembled densely ("block A") and then
// added to S entry by entry ("block B"); S is factored by the sparse layer and GMRES uses S⁻¹ as its right
// preconditioner.
//
// Shell term: the kernel of two filaments f, g seen from far away is 1e-7 (l_f·l_g)/d (l the length vectors,
// μ0/4π = 1e-7 H/m); shells subtracts its value F at the shell radius d = r·a (a the cube edge, r the -R factor)
// so that couplings fade out smoothly at the edge of the neighbourhood: L̃ = L − F when |L| > |F|, else 0.
#include <cstdio>

#include "precond_internal.h"
#include "timer.h"

namespace {

bool all_lossless(const Problem& p)
{
    if (p.segments == nullptr)
        return false;
    for (const Segment* s = p.segments; s != nullptr; s = s->next)
        if (s->sigma != 0)
            return false;
    return true;
}

double dot(const Filament& f, const Filament& g)
{
    return f.dir_vec[0] * g.dir_vec[0] + f.dir_vec[1] * g.dir_vec[1] + f.dir_vec[2] * g.dir_vec[2];
}

}  // namespace

int fill_cube_precond(Problem& p, const MultipoleSystem& sys, SparseMatrix& s, int variant, double omega,
                      double shell_radius, std::FILE* ls, PrecondReport& rep)
{
    if (variant != PRECOND_CUBE && variant != PRECOND_SHELLS)
        return PRECOND_BAD_VARIANT;
    const bool shells = variant == PRECOND_SHELLS;
    rep = PrecondReport{};
    if (all_lossless(p)) {
        std::printf("All segments are lossless superconductors.\n");
        sparse_set_lossless(s);
    }
    sparse_clear(s);
    std::vector<int> fil_local(static_cast<std::size_t>(p.num_fils), -1);
    std::vector<int> local_of(static_cast<std::size_t>(p.num_mesh), -1);
    std::vector<char> covered(static_cast<std::size_t>(p.num_mesh), 0);
    const std::vector<const Cube*> cubes = leaf_cubes(sys);
    const auto total = static_cast<long>(cubes.size());
    long printed = 0;  // tenths of the progress already printed
    const double shell_scale = 1e-7 / (shell_radius * sys.length);

    LocalSet set;
    std::vector<int> local;
    std::vector<cx> A;
    for (long ci = 0; ci < total; ++ci) {
        const Cube& Q = *cubes[static_cast<std::size_t>(ci)];
        Timer fill;
        fill.start();
        collect_local(Q, shells, set, fil_local);
        if (!fill_local_inductance(p, set, false)) {
            release_local(set, fil_local);
            return PRECOND_NO_INDUCTANCE;
        }
        const int n = set.n();
        if (shells)
            for (int a = 0; a < set.own; ++a)
                for (int b = 0; b < n; ++b) {
                    double& l = set.L[static_cast<std::size_t>(a) * n + b];
                    const double F = shell_scale * dot(*set.filp[a], *set.filp[b]);
                    l = std::abs(l) > std::abs(F) ? l - F : 0.0;
                }
        if (ls != nullptr)
            for (int a = 0; a < set.own; ++a)
                for (int b = 0; b < n; ++b)
                    if (const double l = set.at(a, b); l != 0 &&
                        std::fprintf(ls, "%d\t%d\t%20.13lg\n", set.fils[a] + 1, set.fils[b] + 1, l) < 0) {
                        release_local(set, fil_local);
                        return PRECOND_LS_WRITE;
                    }
        // Local meshes: every mesh through a local filament.
        local.clear();
        for (int f : set.fils)
            for (const MeshSign* ms = p.fil_meshes[static_cast<std::size_t>(f)]; ms != nullptr; ms = ms->next)
                if (local_of[static_cast<std::size_t>(ms->mesh)] < 0) {
                    local_of[static_cast<std::size_t>(ms->mesh)] = static_cast<int>(local.size());
                    local.push_back(ms->mesh);
                }
        const int b = static_cast<int>(local.size());
        A.assign(static_cast<std::size_t>(b) * b, cx(0, 0));
        for (int fa = 0; fa < set.own; ++fa) {
            const auto f = static_cast<std::size_t>(set.fils[fa]);
            for (int ga = 0; ga < n; ++ga) {
                const double l = set.at(fa, ga);
                if (l == 0 && fa != ga)
                    continue;
                const cx z(fa == ga ? p.R[f] : 0.0, omega * l);
                for (const MeshSign* m1 = p.fil_meshes[f]; m1 != nullptr; m1 = m1->next) {
                    const int l1 = local_of[static_cast<std::size_t>(m1->mesh)];
                    for (const MeshSign* m2 = p.fil_meshes[static_cast<std::size_t>(set.fils[ga])]; m2 != nullptr;
                         m2 = m2->next)
                        A[static_cast<std::size_t>(l1) * b + local_of[static_cast<std::size_t>(m2->mesh)]] +=
                            static_cast<double>(m1->sign * m2->sign) * z;
                }
            }
        }
        fill.stop();
        rep.block_a += fill.value;
        rep.cost += static_cast<double>(b) * b * b;
        ++rep.matrices;

        Timer add;
        add.start();
        for (int r = 0; r < b; ++r)
            for (int c = 0; c < b; ++c) {
                const cx v = A[static_cast<std::size_t>(r) * b + c];
                if (v == cx(0, 0))
                    continue;
                cx* e = sparse_entry(s, local[static_cast<std::size_t>(r)] + 1, local[static_cast<std::size_t>(c)] + 1);
                *e += v;
                covered[static_cast<std::size_t>(local[static_cast<std::size_t>(r)])] = 1;
            }
        add.stop();
        rep.block_b += add.value;
        for (int m : local)
            local_of[static_cast<std::size_t>(m)] = -1;
        release_local(set, fil_local);

        if (total > 99) {
            const long tenth = (ci + 1) * 10 / total;
            for (; printed < tenth; ++printed) {
                std::printf(" %.1f", 10.0 * static_cast<double>(printed + 1));
                std::fflush(stdout);
            }
            if (ci + 1 == total)
                std::printf("\n");
        }
    }
    for (int m = 0; m < p.num_mesh; ++m)
        if (!covered[static_cast<std::size_t>(m)])
            rep.uncovered.push_back(m);
    return rep.uncovered.empty() ? PRECOND_BUILD_OK : PRECOND_MESHES_UNCOVERED;
}
