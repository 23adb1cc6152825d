// Checks the run driver makes before heavy work and before results are written: the memory the dense matrices
// will take, the length of the iteration histories, and that a block of the result file is finite.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "driver.h"
#include "geometry.h"
#include "rom.h"

namespace {

constexpr double gigabyte = 1e9;

}  // namespace

void check_dense_memory(const Problem& p, const Options& opts)
{
    // Filaments per segment are known from the statements; the meshes are at least the filament meshes of every
    // bar, the cell meshes of the planes and one loop per port.
    double fils = 0, meshes = 0;
    for (const Segment* s = p.segments; s != nullptr; s = s->next) {
        const double n = static_cast<double>(s->nhinc) * s->nwinc;
        fils += n;
        meshes += n - 1;
    }
    for (const GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next)
        meshes += gp->num_mesh;
    meshes += p.num_extern;
    if (fils > static_cast<double>(INT32_MAX / 2))
        fatal("Error: the structure has %.3g filaments, more than %d\n", fils, INT32_MAX / 2);

    const bool sparse = p.fmin == 0 && opts.soln_technique == LUDECOMP;
    const bool multipole = opts.soln_technique == ITERATIVE && opts.mat_vect_prod == MULTIPOLE;
    const double l_bytes = !sparse && !multipole ? fils * fils * sizeof(double) : 0;
    const double mzmt_bytes =
        !sparse && (opts.mat_vect_prod == DIRECT || opts.soln_technique == LUDECOMP) ? meshes * meshes * sizeof(cx) : 0;
    const double have = static_cast<double>(physical_memory_bytes());
    if (l_bytes + mzmt_bytes <= have)
        return;
    std::printf("Error: the dense matrices of this run need %.3g GB (L: %.0f x %.0f filaments, %.3g GB; MZMt: at "
                "least %.0f x %.0f meshes, %.3g GB) and this machine has %.3g GB.\n",
                (l_bytes + mzmt_bytes) / gigabyte, fils, fils, l_bytes / gigabyte, meshes, meshes,
                mzmt_bytes / gigabyte, have / gigabyte);
    if (p.fmin == 0 && !sparse)
        fatal("  At zero frequency -s ludecomp solves a sparse system and forms neither matrix.\n");
    fatal("  Use -s iterative -m multi (multipole products form neither matrix), or fewer filaments (nwinc, nhinc,\n"
          "  seg1, seg2).\n");
}

int history_length(const Problem& p, const Options& opts)
{
    // GMRES runs at most min(max_iterations, num_mesh + 2) iterations per solve.
    return static_cast<int>(std::min<long>(opts.max_iterations, static_cast<long>(p.num_mesh) + 2));
}

double port_solver_bytes(const Problem& p, const Options& opts, bool sparse_solves)
{
    const double n = p.num_mesh;
    double entries = 3 * n;  // b, x and the local-inversion preconditioner's work vector
    if (opts.soln_technique == ITERATIVE) {
        // GMRES at its iteration limit: the Krylov basis of m + 1 vectors, four work vectors, H and the rotations.
        const double m = history_length(p, opts);
        entries += (m + 1) * n + 4 * n + (m + 1) * (m + 1) + 4 * (m + 1);
    }
    // KLU's solve workspace (the factorization's 64n bytes of complex entries and integers) and the solve buffer.
    if (sparse_solves)
        entries += 5 * n;
    return entries * sizeof(cx);
}

void require_finite_block(const Problem& p, double f)
{
    for (int i = 0; i < p.num_extern; ++i)
        for (int j = 0; j < p.num_cols; ++j) {
            const cx v = p.Y[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
                fatal_err("Error: the port matrix at frequency %lg is not finite (row %d, column %d): the mesh "
                          "system is singular.\n  Is a port shorted, or a loop without impedance?\n",
                          f, i, j);
        }
}

bool rom_is_finite(const RomModel& rom)
{
    for (const auto* m : {&rom.Ar, &rom.Br, &rom.Cr, &rom.Dr}) {
        if (!m->has_value())
            continue;
        for (const auto& row : **m)
            for (double v : row)
                if (!std::isfinite(v))
                    return false;
    }
    return true;
}
