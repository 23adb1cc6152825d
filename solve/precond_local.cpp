// The local-inversion preconditioner P, a sparse approximate inverse of Z_m = M (R + jωL) Mᵗ built cube by cube
// (after the local-inversion preconditioner of M. Kamon, M. J. Tsuk and J. K. White, "FASTHENRY: a
// multipole-accelerated 3-D inductance extraction program", IEEE Trans. MTT 42(9), 1994):
// for each deepest-level cube Q the small mesh matrix of the meshes around Q is inverted, and the meshes through
// Q take their rows of P from that inverse. GMRES then solves (Z_m P) y = b and the driver returns x = P y.
//
// With the multipole hierarchy the local matrix is assembled from the partial inductances among the filaments of
// Q and its adjacent neighbours; with the direct product it is the submatrix of the dense Z_m itself.
#include <algorithm>
#include <cstdio>

#include "precond_internal.h"
#include "timer.h"

namespace {

bool debug_on(const Problem& p) { return p.opts != nullptr && p.opts->debug != 0; }

// Counts, for every mesh through a local filament, its local elements and its elements in Q; returns the meshes
// touched, ascending.
std::vector<int> count_local_meshes(const Problem& p, const LocalSet& set, PrecondWork& w)
{
    std::vector<int> touched;
    for (int a = 0; a < set.n(); ++a)
        for (const MeshSign* ms = p.fil_meshes[static_cast<std::size_t>(set.fils[a])]; ms != nullptr; ms = ms->next) {
            const auto m = static_cast<std::size_t>(ms->mesh);
            if (w.count[m] == 0)
                touched.push_back(ms->mesh);
            ++w.count[m];
            if (a < set.own)
                ++w.own[m];
        }
    std::sort(touched.begin(), touched.end());
    return touched;
}

void clear_counts(const std::vector<int>& touched, PrecondWork& w)
{
    for (int m : touched) {
        w.count[static_cast<std::size_t>(m)] = 0;
        w.own[static_cast<std::size_t>(m)] = 0;
        w.local_of[static_cast<std::size_t>(m)] = -1;
    }
}

// Inverts the b × b local matrix A, skipping the marked rows and columns (dup[i] ≥ 0), and gives every mesh of
// `local` that passes `takes_row` its row of P. A marked mesh's column takes the value of the mesh it duplicates
// times the sign of their relation.
template <class TakesRow>
void invert_and_assign(Problem& p, PrecondWork& w, const std::vector<int>& local, std::vector<cx>& A,
                       const std::vector<int>& dup, const std::vector<int>& dsign, PrecondReport& rep,
                       TakesRow takes_row)
{
    const int b = static_cast<int>(local.size());
    if (debug_on(p))
        std::printf("Inverting a %d x %d matrix\n", b, b);
    rep.cost += static_cast<double>(b) * b * b;
    ++rep.matrices;
    std::vector<int> keep;  // unmarked local positions
    for (int i = 0; i < b; ++i)
        if (dup[static_cast<std::size_t>(i)] < 0)
            keep.push_back(i);
    const int k = static_cast<int>(keep.size());
    std::vector<cx> C(static_cast<std::size_t>(k) * k);
    for (int r = 0; r < k; ++r)
        for (int c = 0; c < k; ++c)
            C[static_cast<std::size_t>(r) * k + c] = A[static_cast<std::size_t>(keep[r]) * b + keep[c]];
    if (!gauss_jordan_invert(C, k)) {
        ++rep.singular;
        return;
    }
    std::vector<int> compact(static_cast<std::size_t>(b), -1);
    for (int r = 0; r < k; ++r)
        compact[static_cast<std::size_t>(keep[r])] = r;
    std::vector<cx> row(static_cast<std::size_t>(b));
    for (int r = 0; r < k; ++r) {
        const int m = local[static_cast<std::size_t>(keep[r])];
        if (!takes_row(m))
            continue;
        for (int c = 0; c < b; ++c) {
            const int src = dup[static_cast<std::size_t>(c)] < 0 ? c : dup[static_cast<std::size_t>(c)];
            const cx v = C[static_cast<std::size_t>(r) * k + compact[static_cast<std::size_t>(src)]];
            row[static_cast<std::size_t>(c)] = src == c ? v : static_cast<double>(dsign[static_cast<std::size_t>(c)]) * v;
        }
        set_precond_row(p, w, m, local.data(), row.data(), b);
    }
}

// Marks the later of two local meshes whose elements among the local filaments name the same filaments in the
// same order: dup = the earlier one, dsign = the product of the signs of their last compared elements.
void mark_duplicates(const Problem& p, const PrecondWork& w, const std::vector<int>& local, std::vector<int>& dup,
                     std::vector<int>& dsign)
{
    const int b = static_cast<int>(local.size());
    dup.assign(static_cast<std::size_t>(b), -1);
    dsign.assign(static_cast<std::size_t>(b), 1);
    auto next_local = [&w](const MeshElement* e) {
        while (e != nullptr && w.fil_local[static_cast<std::size_t>(e->fil_index)] < 0)
            e = e->next;
        return e;
    };
    for (int j = 1; j < b; ++j)
        for (int i = 0; i < j; ++i) {
            if (dup[static_cast<std::size_t>(i)] >= 0)
                continue;
            const MeshElement* a = next_local(p.meshes[static_cast<std::size_t>(local[static_cast<std::size_t>(i)])]);
            const MeshElement* c = next_local(p.meshes[static_cast<std::size_t>(local[static_cast<std::size_t>(j)])]);
            int sign = 1;
            while (a != nullptr && c != nullptr && a->fil_index == c->fil_index) {
                sign = a->sign * c->sign;
                a = next_local(a->next);
                c = next_local(c->next);
            }
            if (a == nullptr && c == nullptr) {
                dup[static_cast<std::size_t>(j)] = i;
                dsign[static_cast<std::size_t>(j)] = sign;
                std::fprintf(stderr, "Duplicate mesh marked\n");
                break;
            }
        }
}

// Diagonal rows 1/(Σ R_f + jω Σ L_ff) for the meshes that no cube gave a row.
int diagonal_rows(Problem& p, const MultipoleSystem& sys, double omega, PrecondWork& w)
{
    for (int m = 0; m < p.num_mesh; ++m) {
        if (w.best[static_cast<std::size_t>(m)] >= 0)
            continue;
        double rsum = 0, lsum = 0;
        for (const MeshElement* e = p.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next) {
            double l = 0;
            if (e->fil == nullptr)
                return PRECOND_NO_CUBE;
            if (int st = self_inductance(p, &sys, *e->fil, l))
                return st;
            rsum += p.R[static_cast<std::size_t>(e->fil_index)];
            lsum += l;
        }
        if (debug_on(p)) {
            std::printf("mesh %d partial everywhere\n", m);
            std::printf("Sum of self terms: %lg +i*%lg\n", rsum, omega * lsum);
        }
        const cx v = 1.0 / cx(rsum, omega * lsum);
        set_precond_row(p, w, m, &m, &v, 1);
    }
    return PRECOND_BUILD_OK;
}

// A mesh that holds a filament of the cube takes its row from this cube when more of its elements are local here
// than in any cube before (the count is then recorded as the best).
bool improves_best_row(PrecondWork& w, int m)
{
    const auto mi = static_cast<std::size_t>(m);
    if (w.own[mi] == 0 || w.count[mi] <= w.best[mi])
        return false;
    w.best[mi] = w.count[mi];
    return true;
}

}  // namespace

int build_local_precond(Problem& p, const MultipoleSystem& sys, int variant, double omega, PrecondWork& w,
                        PrecondReport& rep)
{
    if (variant != LOCAL_LOC && variant != LOCAL_POSDEF)
        return PRECOND_BAD_VARIANT;
    rep = PrecondReport{};
    prepare_work(p, w);
    std::vector<int> mesh_len(static_cast<std::size_t>(p.num_mesh), 0);
    for (int m = 0; m < p.num_mesh; ++m)
        for (const MeshElement* e = p.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next)
            ++mesh_len[static_cast<std::size_t>(m)];

    LocalSet set;
    std::vector<cx> A;
    std::vector<int> dup, dsign;
    for (const Cube* Q : leaf_cubes(sys)) {
        collect_local(*Q, true, set, w.fil_local);
        const std::vector<int> touched = count_local_meshes(p, set, w);
        std::vector<int> local;
        for (int m : touched) {
            const auto mi = static_cast<std::size_t>(m);
            const bool whole = w.count[mi] == mesh_len[mi];
            if (variant == LOCAL_LOC ? whole
                                     : whole && w.own[mi] > 0 && 2 * w.own[mi] >= mesh_len[mi] && w.best[mi] < 0) {
                w.local_of[mi] = static_cast<int>(local.size());
                local.push_back(m);
            }
        }
        if (!local.empty()) {
            Timer fill;
            fill.start();
            if (!fill_local_inductance(p, set, true)) {
                clear_counts(touched, w);
                release_local(set, w.fil_local);
                return PRECOND_NO_INDUCTANCE;
            }
            const int b = static_cast<int>(local.size());
            A.assign(static_cast<std::size_t>(b) * b, cx(0, 0));
            for (int fa = 0; fa < set.n(); ++fa) {
                if (set.at(fa, fa) == 0)
                    std::fprintf(stderr, "Possible Bug:  self term in preconditioner == 0!\n");
                const auto f = static_cast<std::size_t>(set.fils[fa]);
                for (int ga = 0; ga < set.n(); ++ga) {
                    const double l = set.at(fa, ga);
                    if (l == 0 && fa != ga)
                        continue;
                    const cx z(fa == ga ? p.R[f] : 0.0, omega * l);
                    for (const MeshSign* m1 = p.fil_meshes[f]; m1 != nullptr; m1 = m1->next) {
                        const int l1 = w.local_of[static_cast<std::size_t>(m1->mesh)];
                        if (l1 < 0)
                            continue;
                        for (const MeshSign* m2 = p.fil_meshes[static_cast<std::size_t>(set.fils[ga])]; m2 != nullptr;
                             m2 = m2->next)
                            if (const int l2 = w.local_of[static_cast<std::size_t>(m2->mesh)]; l2 >= 0)
                                A[static_cast<std::size_t>(l1) * b + l2] += static_cast<double>(m1->sign * m2->sign) * z;
                    }
                }
            }
            fill.stop();
            rep.block_a += fill.value;
            mark_duplicates(p, w, local, dup, dsign);
            invert_and_assign(p, w, local, A, dup, dsign, rep, [&w](int m) { return improves_best_row(w, m); });
        }
        clear_counts(touched, w);
        release_local(set, w.fil_local);
    }
    return diagonal_rows(p, sys, omega, w);
}

int build_local_precond_direct(Problem& p, const MultipoleSystem& sys, PrecondWork& w, PrecondReport& rep)
{
    rep = PrecondReport{};
    if (p.MZMt.size() < static_cast<std::size_t>(p.num_mesh))
        return PRECOND_NO_MZMT;
    prepare_work(p, w);
    LocalSet set;
    std::vector<cx> A;
    std::vector<int> dup, dsign;
    for (const Cube* Q : leaf_cubes(sys)) {
        collect_local(*Q, true, set, w.fil_local);
        const std::vector<int> local = count_local_meshes(p, set, w);
        const int b = static_cast<int>(local.size());
        if (b > 0) {
            Timer fill;
            fill.start();
            A.resize(static_cast<std::size_t>(b) * b);
            for (int r = 0; r < b; ++r)
                for (int c = 0; c < b; ++c)
                    A[static_cast<std::size_t>(r) * b + c] =
                        p.MZMt[static_cast<std::size_t>(local[r])][static_cast<std::size_t>(local[c])];
            fill.stop();
            rep.block_a += fill.value;
            dup.assign(static_cast<std::size_t>(b), -1);
            dsign.assign(static_cast<std::size_t>(b), 1);
            invert_and_assign(p, w, local, A, dup, dsign, rep, [&w](int m) { return improves_best_row(w, m); });
        }
        clear_counts(local, w);
        release_local(set, w.fil_local);
    }
    for (int m = 0; m < p.num_mesh; ++m)
        if (w.best[static_cast<std::size_t>(m)] < 0) {
            rep.mesh = m;
            return PRECOND_MESH_WITHOUT_ROW;
        }
    return PRECOND_BUILD_OK;
}
