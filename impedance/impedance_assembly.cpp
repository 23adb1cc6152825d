// Filament resistances, the partial inductance matrix and the mesh impedance matrix.
//
//     R[i] = r_coeff·ℓ_i/A_i,   L[i][i] = Lp_self(i) + l_coeff·ℓ_i/A_i,   L[i][j] = L[j][i] = Lp_mutual(i, j)
//     Z_m = M R Mᵗ + j·M L Mᵗ   (ω applied afterwards by put_in_frequency)
//
// M is held sparsely twice: Problem::meshes (rows, MeshElement lists sorted by filament number) and
// Problem::fil_meshes (columns, MeshSign lists by ascending mesh number). M L Mᵗ is formed mesh by mesh through
// one work vector of num_fils doubles per thread (scratch = L·M_iᵗ, an axpy of L's rows because L is symmetric),
// and only the upper triangle is summed (Z_m is symmetric); M R Mᵗ comes from the columns of M. Cost
// O(num_fils·nnz(M) + num_mesh·nnz(M)); no dense product with M is formed. When the sweep forms Z_m at several
// frequencies and L does not change between them, M L Mᵗ is formed once (keep_MLMt) and copied each time.
//
// Threads (driver/parallel.h): rows of L, meshes of the product, rows of Z_m; every entry is one thread's sum in
// the serial order, so the results do not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "fatal.h"
#include "impedance_internal.h"
#include "parallel.h"

namespace {

// r_coeff and l_coeff of one segment at omega.
void conductor_coeffs(Segment* s, double omega)
{
    if (s->lambda == 0.0) {
        s->r_coeff = 1.0 / s->sigma;
        s->l_coeff = s->tau / s->sigma;
        return;
    }
    const double a = MU0 * s->lambda * s->lambda;
    if (s->sigma == 0.0) {
        s->r_coeff = 0.0;
        s->l_coeff = a;
        return;
    }
    const double d = s->sigma * a * omega;
    s->r_coeff = a * omega * d / (1.0 + d * d);
    s->l_coeff = a / (1.0 + d * d);
}

double resistance(const Segment* s, const Filament& f) { return s->r_coeff != 0.0 ? s->r_coeff * f.length / f.area : 0.0; }

double self_term(const Segment* s, const Filament& f)
{
    double v = self_inductance(f);
    if (s->l_coeff != 0.0)
        v += s->l_coeff * f.length / f.area;
    return v;
}

// Rows of L's strict upper triangle, L[i][j] = Lp_mutual(i, j) for j > i, spread over the threads row by row
// (each row whole on one thread, columns in increasing order, so every row's stores stay in one cache-friendly
// stream). Every pair is computed with the lower-numbered filament first, as in the serial walk; the lookup
// table's ordered fill keeps the serial results and counts (lookup_table.cpp). fils[k] has fil_index k.
void fill_mutual_upper(Dense<double>& L, const std::vector<const Filament*>& fils)
{
    const long n = static_cast<long>(fils.size());
    lookup_begin_ordered_fill(static_cast<int>(n));
    parallel_for_scoped<MutualStatsScope>(n, 1, [&](long i, MutualStatsScope&) {
        const Filament& fi = *fils[static_cast<std::size_t>(i)];
        double* row = L[static_cast<std::size_t>(i)].data();
        for (long j = i + 1; j < n; ++j)
            row[j] = mutual_inductance(fi, *fils[static_cast<std::size_t>(j)]);
        lookup_row_done(static_cast<int>(i));
    }, worth_threads(50.0 * 0.5 * static_cast<double>(n) * static_cast<double>(n)));
    for (const LookupFixup& f : lookup_end_ordered_fill()) {
        double v;
        if (lookup_fixup_value(f, v))
            L[static_cast<std::size_t>(f.row)][static_cast<std::size_t>(f.col)] = v;
    }
}

// L[j][i] = L[i][j] for j > i, in square tiles so that the reads of the upper and the writes of the lower
// triangle both stay in cache; tile rows spread over the threads.
void mirror_upper(Dense<double>& L)
{
    constexpr long TILE = 64;
    const long n = static_cast<long>(L.size());
    const long tiles = (n + TILE - 1) / TILE;
    parallel_for(tiles, 1, [&](long ti) {
        const long i0 = ti * TILE, i1 = std::min(n, i0 + TILE);
        for (long j0 = i0; j0 < n; j0 += TILE) {
            const long j1 = std::min(n, j0 + TILE);
            for (long i = i0; i < i1; ++i) {
                const double* up = L[static_cast<std::size_t>(i)].data();
                for (long j = std::max(j0, i + 1); j < j1; ++j)
                    L[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = up[j];
            }
        }
    }, worth_threads(0.5 * static_cast<double>(n) * static_cast<double>(n)));
}

void check_meshes(const Problem& p)
{
    if (p.num_fils < p.num_mesh)
        fatal_err("Uh oh, more meshes than filaments, I'm confused\n");
}

// Work vector of one thread of the M L Mᵗ product (num_fils doubles).
struct ProductScratch {
    std::vector<double> v;
};

// M L Mᵗ, mesh by mesh: for mesh i, scratch = L·M_iᵗ (an axpy of L's rows, L being symmetric), then
// store(i, j, M_j·scratch) for every j ≥ i. The meshes are spread over the threads, each with its own scratch;
// every entry is one thread's sum in the serial order.
template <class Store>
void mesh_inductance_product(const Problem& p, Store&& store)
{
    check_meshes(p);
    const std::size_t N = static_cast<std::size_t>(p.num_fils);
    const long n = p.num_mesh;
    parallel_for_scoped<ProductScratch>(n, 1, [&](long i, ProductScratch& scratch) {
        if (scratch.v.size() != N)
            scratch.v.assign(N, 0.0);
        else
            std::fill(scratch.v.begin(), scratch.v.end(), 0.0);
        double* out = scratch.v.data();
        for (const MeshElement* e = p.meshes[static_cast<std::size_t>(i)]; e != nullptr; e = e->next) {
            const double* in = p.L[static_cast<std::size_t>(e->fil_index)].data();  // = column by symmetry
            const double s = e->sign;
            for (std::size_t k = 0; k < N; ++k)
                out[k] += s * in[k];
        }
        for (long j = i; j < n; ++j) {
            double v = 0.0;
            for (const MeshElement* e = p.meshes[static_cast<std::size_t>(j)]; e != nullptr; e = e->next)
                v += e->sign * out[static_cast<std::size_t>(e->fil_index)];
            store(static_cast<std::size_t>(i), static_cast<std::size_t>(j), v);
        }
    }, worth_threads(static_cast<double>(n) * static_cast<double>(N)));
}

// Imaginary parts of Z_m = M L Mᵗ (real parts untouched).
void inductive_part(Problem& p)
{
    mesh_inductance_product(p, [&p](std::size_t i, std::size_t j, double v) {
        p.MZMt[j][i].imag(v);
        p.MZMt[i][j].imag(v);
    });
}

}  // namespace

void set_conductor_coeffs(Problem& p, double omega)
{
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        conductor_coeffs(s, omega);
}

void fill_R_and_L(Problem& p)
{
    if (p.R.size() != static_cast<std::size_t>(p.num_fils))
        p.R = alloc_vector<double>(p.num_fils, IND, KSITE("induct"));
    // Filaments by number (segment-list and array order: filaments are numbered consecutively that way).
    std::vector<const Filament*> fils(static_cast<std::size_t>(p.num_fils), nullptr);
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        for (const Filament& f : s->filaments) {
            const std::size_t i = static_cast<std::size_t>(f.fil_index);
            p.R[i] = resistance(s, f);
            fils[i] = &f;
        }
    if (p.L.size() != static_cast<std::size_t>(p.num_fils))
        return;  // multipole products or the zero-frequency sparse case: no dense L
    for (const Filament* fi : fils) {
        const std::size_t i = static_cast<std::size_t>(fi->fil_index);
        p.L[i][i] = self_term(fi->segment, *fi);
    }
    fill_mutual_upper(p.L, fils);
    mirror_upper(p.L);
}

void update_superconductors(Problem& p, double omega)
{
    const bool have_L = p.L.size() == static_cast<std::size_t>(p.num_fils);
    for (Segment* s = p.segments; s != nullptr; s = s->next) {
        if (s->lambda == 0.0 || s->sigma == 0.0)
            continue;
        conductor_coeffs(s, omega);
        for (const Filament& f : s->filaments) {
            const std::size_t i = static_cast<std::size_t>(f.fil_index);
            p.R[i] = resistance(s, f);
            if (have_L)
                p.L[i][i] = self_term(s, f);
        }
    }
}

void keep_MLMt(Problem& p)
{
    p.MLMt = PellAlloc<double>(p.num_mesh, p.num_mesh, KSITE("induct"));
    mesh_inductance_product(p, [&p](std::size_t i, std::size_t j, double v) { p.MLMt[j][i] = p.MLMt[i][j] = v; });
}

void form_MZMt(Problem& p)
{
    if (p.MLMt.size() == static_cast<std::size_t>(p.num_mesh)) {
        parallel_for(p.num_mesh, 16, [&p](long i) {
            const std::vector<double>& in = p.MLMt[static_cast<std::size_t>(i)];
            std::vector<cx>& out = p.MZMt[static_cast<std::size_t>(i)];
            for (std::size_t j = 0; j < in.size(); ++j)
                out[j] = cx(0.0, in[j]);
        }, worth_threads(static_cast<double>(p.num_mesh) * p.num_mesh));
    } else {
        inductive_part(p);
        parallel_for(p.num_mesh, 16, [&p](long i) {
            for (cx& z : p.MZMt[static_cast<std::size_t>(i)])
                z.real(0.0);
        }, worth_threads(static_cast<double>(p.num_mesh) * p.num_mesh));
    }
    for (int f = 0; f < p.num_fils; ++f) {
        const double r = p.R[static_cast<std::size_t>(f)];
        for (const MeshSign* a = p.fil_meshes[static_cast<std::size_t>(f)]; a != nullptr; a = a->next)
            for (const MeshSign* b = p.fil_meshes[static_cast<std::size_t>(f)]; b != nullptr; b = b->next) {
                cx& z = p.MZMt[static_cast<std::size_t>(b->mesh)][static_cast<std::size_t>(a->mesh)];
                z.real(z.real() + b->sign * a->sign * r);
            }
    }
}

void put_in_frequency(Problem& p, double omega)
{
    parallel_for(static_cast<long>(p.MZMt.size()), 16, [&p, omega](long i) {
        for (cx& z : p.MZMt[static_cast<std::size_t>(i)])
            z.imag(z.imag() * omega);
    }, worth_threads(static_cast<double>(p.MZMt.size()) * static_cast<double>(p.MZMt.size())));
}

void form_MLMt(Problem& p) { inductive_part(p); }

bool superconductors_vary(const Problem& p)
{
    for (const Segment* s = p.segments; s != nullptr; s = s->next)
        if (s->lambda != 0.0 && s->sigma != 0.0)
            return true;
    return false;
}
