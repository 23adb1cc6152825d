// Test fixtures of the cube-based preconditioners: a structure read from an input deck and extracted the way the
// run driver does it (filaments, graph scan, M, R, the dense L and Z_m of one frequency), and a hand-made cube
// hierarchy over its filaments (deepest-level cubes of a chosen edge, neighbours within two cube widths, direct
// blocks copied from the dense L) that stands in for the multipole set-up.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "graph.h"
#include "impedance.h"
#include "multipole.h"
#include "options.h"
#include "solve.h"
#include "support/mesh_pipeline.h"

namespace precond_test {

constexpr double TWO_PI = 6.283185307179586;

// A structure of an input deck, extracted at frequency `f` (Hz): R, the dense L, M and its column lists, and the
// dense Z_m = M (R + jωL) Mᵗ with ω included.
struct Extracted {
    Options opts;
    Problem p;
    double omega = 0;

    Extracted(const std::string& deck, double f)
    {
        opts.soln_technique = ITERATIVE;
        p.opts = &opts;
        omega = TWO_PI * f;
        std::FILE* in = fmemopen(const_cast<char*>(deck.data()), deck.size(), "r");
        testing::internal::CaptureStdout();
        const int status = readGeom(in, p);
        std::fclose(in);
        gauss_setup(3);
        lookup_init();
        assign_filaments(p);
        set_conductor_coeffs(p, omega);
        test_support::scan_and_fill_meshes(p);
        p.meshes.resize(static_cast<std::size_t>(p.num_mesh));  // fill_M may lower the estimate
        p.R.assign(static_cast<std::size_t>(p.num_fils), 0.0);
        p.L = PellAlloc<double>(p.num_fils, p.num_fils, KSITE("test"));
        fill_R_and_L(p);
        lookup_release();
        form_dense_zm();
        p.mesh_precond.assign(static_cast<std::size_t>(p.num_mesh), nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0) << "deck not read";
    }
    Extracted(const Extracted&) = delete;

    void form_dense_zm()
    {
        p.MZMt = PellAlloc<cx>(p.num_mesh, p.num_mesh, KSITE("test"));
        testing::internal::CaptureStderr();
        form_MZMt(p);
        put_in_frequency(p, omega);
        testing::internal::GetCapturedStderr();
    }

    // The filaments by number.
    std::vector<const Filament*> filaments() const
    {
        std::vector<const Filament*> f(static_cast<std::size_t>(p.num_fils));
        for (const Segment* s = p.segments; s != nullptr; s = s->next)
            for (const Filament& fil : s->filaments)
                f[static_cast<std::size_t>(fil.fil_index)] = &fil;
        return f;
    }

    // Dense M: meshes × filaments.
    std::vector<std::vector<int>> dense_M() const
    {
        std::vector<std::vector<int>> m(static_cast<std::size_t>(p.num_mesh),
                                        std::vector<int>(static_cast<std::size_t>(p.num_fils), 0));
        for (int i = 0; i < p.num_mesh; ++i)
            for (const MeshElement* e = p.meshes[static_cast<std::size_t>(i)]; e != nullptr; e = e->next)
                m[static_cast<std::size_t>(i)][static_cast<std::size_t>(e->fil_index)] += e->sign;
        return m;
    }

    // Dense P from the rows of mesh_precond.
    std::vector<std::vector<cx>> dense_P() const
    {
        std::vector<std::vector<cx>> P(static_cast<std::size_t>(p.num_mesh),
                                       std::vector<cx>(static_cast<std::size_t>(p.num_mesh)));
        for (int i = 0; i < p.num_mesh; ++i)
            for (const PrecondElement* e = p.mesh_precond[static_cast<std::size_t>(i)]; e != nullptr; e = e->next)
                P[static_cast<std::size_t>(i)][static_cast<std::size_t>(e->mesh)] += e->value;
        return P;
    }

    // Z_m⁻¹ by dense LU of a copy, one column per unit vector.
    std::vector<std::vector<cx>> dense_inverse() const
    {
        const int n = p.num_mesh;
        Dense<cx> lu = p.MZMt;
        EXPECT_EQ(lu_factor(lu, n), 0);
        std::vector<std::vector<cx>> inv(static_cast<std::size_t>(n), std::vector<cx>(static_cast<std::size_t>(n)));
        std::vector<cx> e(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
            std::fill(e.begin(), e.end(), cx(0, 0));
            e[static_cast<std::size_t>(j)] = 1;
            lu_solve(lu, x, e, n);
            for (int i = 0; i < n; ++i)
                inv[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = x[static_cast<std::size_t>(i)];
        }
        return inv;
    }
};

// A hand-made cube hierarchy over the filaments of `x`: deepest-level cubes of edge `edge` (metres) from the
// minimum corner of the filament end points, each holding the Charges whose midpoints it contains (charge-list
// order), neighbours all cubes within two cube widths (x-major), leaves in grid order, and with `blocks` the
// direct blocks Q2PD / Q2P copied from the dense L.
struct HandHierarchy {
    MultipoleSystem sys;

    HandHierarchy(Extracted& x, double edge, bool blocks = true)
    {
        Problem& p = x.p;
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (const Charge* c = p.charges; c != nullptr; c = c->next)
            for (int e = 0; e < 2; ++e) {
                const double pt[3] = {c->fil->x[e], c->fil->y[e], c->fil->z[e]};
                for (int d = 0; d < 3; ++d) {
                    lo[d] = std::min(lo[d], pt[d]);
                    hi[d] = std::max(hi[d], pt[d]);
                }
            }
        sys.minx = lo[0];
        sys.miny = lo[1];
        sys.minz = lo[2];
        sys.length = edge;
        int need = 1;
        for (int d = 0; d < 3; ++d)
            need = std::max(need, static_cast<int>((hi[d] - lo[d]) / edge) + 1);
        sys.depth = 0;
        while ((1 << sys.depth) < need)
            ++sys.depth;
        sys.side = 1 << sys.depth;
        sys.mul_level = sys.depth;
        sys.cubes.resize(static_cast<std::size_t>(sys.depth + 1));
        for (int l = 0; l <= sys.depth; ++l)
            sys.cubes[static_cast<std::size_t>(l)].side = 1 << l;
        std::map<std::tuple<int, int, int>, Cube*> grid;  // grid order: ix, then iy, then iz
        for (Charge* c = p.charges; c != nullptr; c = c->next) {
            const int ix = static_cast<int>((c->x - sys.minx) / edge);
            const int iy = static_cast<int>((c->y - sys.miny) / edge);
            const int iz = static_cast<int>((c->z - sys.minz) / edge);
            Cube*& cube = grid[{ix, iy, iz}];
            if (cube == nullptr) {
                cube = &sys.cube_pool.emplace_back();
                cube->level = sys.depth;
                cube->ix = ix;
                cube->iy = iy;
                cube->iz = iz;
                CubeGrid& g = sys.cubes[static_cast<std::size_t>(sys.depth)];
                g.cells[(static_cast<long long>(ix) * g.side + iy) * g.side + iz] = cube;
            }
            cube->charges.push_back(c);
            ++cube->num_charges;
        }
        Cube** link = &sys.leaf_list;
        int index = 0, charge = 0;
        for (auto& [key, cube] : grid) {
            cube->index = ++index;
            cube->near_index = index;
            for (Charge* c : cube->charges)
                c->index = ++charge;
            *link = cube;
            link = &cube->next_leaf;
            for (auto& [other_key, other] : grid)
                if (other != cube && std::abs(other->ix - cube->ix) <= 2 && std::abs(other->iy - cube->iy) <= 2 &&
                    std::abs(other->iz - cube->iz) <= 2)
                    cube->neighbors.push_back(other);
            cube->num_neighbors = static_cast<int>(cube->neighbors.size());
        }
        sys.num_leaves = index;
        sys.num_charges = charge;
        if (!blocks)
            return;
        auto block = [&p, this](const Cube& rows, const Cube& cols) {
            OpMatrix& m = sys.op_pool.emplace_back(rows.charges.size(), cols.charges.size());
            for (std::size_t r = 0; r < rows.charges.size(); ++r)
                for (std::size_t c = 0; c < cols.charges.size(); ++c)
                    m[r][c] = p.L[rows.charges[r]->fil->fil_index][cols.charges[c]->fil->fil_index];
            return &m;
        };
        for (auto& [key, cube] : grid) {
            cube->near_ops.push_back(block(*cube, *cube));
            for (Cube* nb : cube->neighbors)
                cube->near_ops.push_back(block(*cube, *nb));
            cube->near_count = static_cast<int>(cube->near_ops.size());
        }
        sys.operators_built = true;
    }
    HandHierarchy(const HandHierarchy&) = delete;
};

// Cube indices of filament f's midpoint in `h`.
inline std::tuple<int, int, int> cube_index(const HandHierarchy& h, const Filament& f)
{
    const Charge* c = f.charge;
    return {static_cast<int>((c->x - h.sys.minx) / h.sys.length), static_cast<int>((c->y - h.sys.miny) / h.sys.length),
            static_cast<int>((c->z - h.sys.minz) / h.sys.length)};
}

}  // namespace precond_test
