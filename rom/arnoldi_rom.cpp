// Block Arnoldi reduction of the mesh equations (unit `barnoldi`).
//
// Krylov operator A = −L_m·R_m⁻¹, inner product ⟨x, y⟩ = xᵗ·R_m⁻¹·y, in which A is self-adjoint, so the block
// Arnoldi process reduces to the block Lanczos three-term recurrence: every new block A·X_i is orthogonalized
// against X_(i−1) and X_i only, and H = XᵗR_m⁻¹·A·X is block tridiagonal and symmetric up to rounding
// (Silveira, Kamon, Elfadel and White, ICCAD 1996; moment matching as in PRIMA, Odabasioglu et al. 1998).
//
// Storage: the basis X and its image Y = R_m⁻¹·X are kept one vector per row (X[k] is the k-th basis vector of N
// mesh values), so that every inner product and update runs over contiguous memory.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>

#include "rom.h"
#include "solve.h"

namespace {

// Calls of `ArnoldiROM` in this process (the reduction is meant to run once per run).
int arnoldi_calls = 0;

// A column is deflated when its R_m⁻¹-norm after orthogonalization is at most this fraction of its norm before.
constexpr double deflation_tol = 1e-10;

double dot(const std::vector<double>& a, const std::vector<double>& b, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += a[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
    return s;
}

// a −= f·b over n entries.
void axpy(std::vector<double>& a, double f, const std::vector<double>& b, int n)
{
    for (int i = 0; i < n; ++i)
        a[static_cast<std::size_t>(i)] -= f * b[static_cast<std::size_t>(i)];
}

// y = S⁻¹·w.
int solve(SparseMatrix& S, const std::vector<double>& w, std::vector<double>& y)
{
    return sparse_solve(S, std::span<const double>(w), std::span<double>(y));
}

// QR factorization of the `m` vectors W[0 … m−1] in the R_m⁻¹ inner product by modified Gram–Schmidt: W = X·Rf
// with X orthonormal, written to X[e … e+m−1] and Y[e … e+m−1] = S⁻¹·X; Rf (m × m, upper triangular) is
// overwritten. `ref2` holds each column's squared R_m⁻¹-norm before any orthogonalization (the deflation
// reference). W is consumed. `y` is a work vector of N.
int block_qr(SparseMatrix& S, Dense<double>& W, const std::vector<double>& ref2, int m, int N, int e,
             Dense<double>& X, Dense<double>& Y, Dense<double>& Rf, std::vector<double>& y)
{
    for (auto& row : Rf)
        std::fill(row.begin(), row.end(), 0.0);
    for (int i = 0; i < m; ++i) {
        std::vector<double>& w = W[static_cast<std::size_t>(i)];
        std::vector<double>& xi = X[static_cast<std::size_t>(e + i)];
        std::vector<double>& yi = Y[static_cast<std::size_t>(e + i)];
        if (int st = solve(S, w, y))
            return st;
        const double r2 = dot(w, y, N);
        if (!(r2 > deflation_tol * deflation_tol * ref2[static_cast<std::size_t>(i)])) {
            // Dependent on the columns before it (or zero): no new direction.
            std::fill(xi.begin(), xi.end(), 0.0);
            std::fill(yi.begin(), yi.end(), 0.0);
            continue;
        }
        const double r = std::sqrt(r2);
        Rf[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = r;
        for (int k = 0; k < N; ++k) {
            xi[static_cast<std::size_t>(k)] = w[static_cast<std::size_t>(k)] / r;
            yi[static_cast<std::size_t>(k)] = y[static_cast<std::size_t>(k)] / r;
        }
        for (int k = i + 1; k < m; ++k) {
            std::vector<double>& wk = W[static_cast<std::size_t>(k)];
            const double rik = dot(yi, wk, N);
            Rf[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = rik;
            axpy(wk, rik, xi, N);
        }
    }
    return SPARSE_OK;
}

// Squared R_m⁻¹-norms of W[0 … m−1].
int norms2(SparseMatrix& S, const Dense<double>& W, int m, int N, std::vector<double>& ref2, std::vector<double>& y)
{
    for (int c = 0; c < m; ++c) {
        const std::vector<double>& w = W[static_cast<std::size_t>(c)];
        if (int st = solve(S, w, y))
            return st;
        ref2[static_cast<std::size_t>(c)] = dot(w, y, N);
    }
    return SPARSE_OK;
}

}  // namespace

RomStatus ArnoldiROM(const Dense<double>& B, const Dense<double>& K, const Problem& problem, int q,
                     const RomMultiply& multiply, RomModel& model)
{
    model = RomModel{};
    if (arnoldi_calls++ > 0)
        std::fprintf(stderr, "ArnoldiROM called more than once, you should fix memory to make this efficient\n");

    const int N = problem.num_mesh;
    const int m = B.empty() ? 0 : static_cast<int>(B[0].size());
    const int p = K.empty() ? 0 : static_cast<int>(K[0].size());
    if (N < 1 || m < 1 || p < 1 || q < 1)
        return {ROM_BAD_SIZE, N < 1 ? N : m < 1 ? m : p < 1 ? p : q};
    if (static_cast<long>(B.size()) < N || static_cast<long>(K.size()) < N)
        return {ROM_BAD_SIZE, static_cast<int>(std::min(B.size(), K.size()))};
    for (int r = 0; r < N; ++r)
        if (static_cast<int>(B[static_cast<std::size_t>(r)].size()) < m ||
            static_cast<int>(K[static_cast<std::size_t>(r)].size()) < p)
            return {ROM_BAD_SIZE, r};

    const long requested = static_cast<long>(q) * m;
    if (requested >= N) {
        std::fprintf(stderr,
                     "\n**Warning: Reduced order model would have higher order (%d x %d = %ld) than\n"
                     "** the original system (%d)!  Will compute a %dth order model instead. **\n\n",
                     m, q, requested, N, m * (N / m));
        q = N / m;
    }
    model.m = m;
    model.p = p;
    if (q == 0)
        return {};  // more ports than meshes: an empty model
    const int nr = q * m;

    // S = R_m = M·R·Mᵗ, real, factored once.
    int err = 0;
    std::unique_ptr<SparseMatrix> S = sparse_create(N, false, err);
    if (!S)
        return {ROM_SPARSE_CREATE, err};
    if (sparse_fill_MRMt(problem, *S) != SPARSE_OK)
        return {ROM_MRMT_INDEX, 0};
    if (int st = sparse_factor(*S))
        return {ROM_FACTOR, st};

    // Work matrices.
    Dense<double> H = PellAlloc<double>(m + nr, nr, KSITE("barnoldi"));  // block Hessenberg (tridiagonal)
    Dense<double> X = PellAlloc<double>(m + nr, N, KSITE("barnoldi"));   // basis vectors, one per row
    Dense<double> Y = PellAlloc<double>(m + nr, N, KSITE("barnoldi"));   // S⁻¹·X
    Dense<double> R0 = PellAlloc<double>(m, m, KSITE("barnoldi"));
    Dense<double> Rk = PellAlloc<double>(m, m, KSITE("barnoldi"));
    Dense<double> W = PellAlloc<double>(m, N, KSITE("barnoldi"));
    std::vector<double> y = alloc_vector<double>(N, IND, KSITE("barnoldi"));
    std::vector<double> ref2 = alloc_vector<double>(m, IND, KSITE("barnoldi"));

    // Starting block: B = X₀·R₀.
    for (int c = 0; c < m; ++c)
        for (int r = 0; r < N; ++r)
            W[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)] =
                B[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    if (int st = norms2(*S, W, m, N, ref2, y))
        return {ROM_SOLVE, st};
    if (int st = block_qr(*S, W, ref2, m, N, 0, X, Y, R0, y))
        return {ROM_SOLVE, st};

    std::printf("Computing %d x %d matrix vector products for Reduced order model:\n", q, m);
    for (int i = 0; i < q; ++i) {
        const int e = i * m;
        std::printf("%d: ", i + 1);
        multiply(W, Y, e, m);  // W = −L_m·Y_i = A·X_i
        for (int c = 0; c < m; ++c)
            std::printf("%d ", c);
        std::printf("\n");
        if (int st = norms2(*S, W, m, N, ref2, y))
            return {ROM_SOLVE, st};

        // Against the previous and the current block, block by block: coefficients first, then the update.
        for (int j = (i > 0 ? i - 1 : 0); j <= i; ++j) {
            for (int k = j * m; k < (j + 1) * m; ++k)
                for (int c = 0; c < m; ++c)
                    H[static_cast<std::size_t>(k)][static_cast<std::size_t>(e + c)] +=
                        dot(Y[static_cast<std::size_t>(k)], W[static_cast<std::size_t>(c)], N);
            for (int c = 0; c < m; ++c)
                for (int k = j * m; k < (j + 1) * m; ++k)
                    axpy(W[static_cast<std::size_t>(c)],
                         H[static_cast<std::size_t>(k)][static_cast<std::size_t>(e + c)],
                         X[static_cast<std::size_t>(k)], N);
        }

        // Next block and the subdiagonal block of H.
        if (int st = block_qr(*S, W, ref2, m, N, e + m, X, Y, Rk, y))
            return {ROM_SOLVE, st};
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < m; ++c)
                H[static_cast<std::size_t>(e + m + r)][static_cast<std::size_t>(e + c)] =
                    Rk[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    }

    // The model: the leading n_r × n_r block of H, [R₀; 0] and Yᵗ·K.
    Dense<double> Ar = PellAlloc<double>(nr, nr, KSITE("barnoldi"));
    Dense<double> Br = PellAlloc<double>(nr, m, KSITE("barnoldi"));
    Dense<double> Cr = PellAlloc<double>(nr, p, KSITE("barnoldi"));
    for (int r = 0; r < nr; ++r)
        for (int c = 0; c < nr; ++c)
            Ar[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                H[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c)
            Br[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                R0[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    for (int l = 0; l < N; ++l) {
        const std::vector<double>& krow = K[static_cast<std::size_t>(l)];
        for (int j = 0; j < nr; ++j) {
            const double yjl = Y[static_cast<std::size_t>(j)][static_cast<std::size_t>(l)];
            if (yjl == 0.0)
                continue;
            std::vector<double>& crow = Cr[static_cast<std::size_t>(j)];
            for (int k = 0; k < p; ++k)
                crow[static_cast<std::size_t>(k)] += yjl * krow[static_cast<std::size_t>(k)];
        }
    }
    model.size = nr;
    model.q = q;
    model.Ar = std::move(Ar);
    model.Br = std::move(Br);
    model.Cr = std::move(Cr);
    return {};
}
