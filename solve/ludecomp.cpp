// Dense complex LU without pivoting: A = L·U, L unit lower triangular, in place (unit `cx_ludecomp`).
//
// The elimination is the plain Gaussian one (no row exchanges, multipliers m = a/p by conjugate division), organised
// for the cache: a right-looking blocked factorization with panels of PANEL columns. Each panel is factored
// recursively (split the columns in halves: factor the left half, triangular solve for the top right block, BLAS
// update of the bottom right block, factor it; after F. G. Gustavson, "Recursion leads to automatic variable
// blocking for dense linear-algebra algorithms", IBM J. Res. Dev. 41(6), 1997). The rows of U to the right of the
// panel are solved with ztrsm, and the trailing matrix is updated in place, A22 −= L21·U12, by zgemm with beta = 1
// (both tile by tile, below).
//
// The BLAS needs the matrix in one block with a fixed row stride, while the matrix is held as separately allocated
// rows: the matrix is copied into one contiguous row-major block (n² complex numbers of scratch, copied in and out
// once), factored there, and copied back. When that block cannot be had, the factorization works on the rows
// themselves, with each panel and each chunk of trailing rows copied through O(n·PANEL) of scratch.
//
// Threads (OMP_NUM_THREADS): the BLAS's own threading does not reproduce its one-thread results (a zgemm or ztrsm
// of OpenBLAS 0.3.21 on 4 threads differs in the last bits from the same call on 1 thread), so the large updates
// are cut here into tiles of fixed size, independent of the thread count, and the tiles spread over the threads,
// each one a one-thread BLAS call: every entry is computed by the same call with the same data whatever the thread
// count, and the factors do not depend on it. Orders below THREADED_ORDER run on one thread: their updates are too
// small to gain from a team.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "blas_internal.h"
#include "fatal.h"
#include "parallel.h"
#include "solve.h"

namespace {

constexpr int PANEL = 192;       // panel width (columns per block step)
constexpr int CHUNK_ROWS = 512;  // rows of the trailing matrix per zgemm call
constexpr int SMALL_ORDER = 96;  // below this order the unblocked elimination is used
constexpr int BASE_COLS = 8;     // panel recursion stops at this many columns
constexpr int THREADED_ORDER = 1024;  // below this order the BLAS runs on the calling thread

long block_limit = -1;  // test hook: largest contiguous block in bytes, -1 for no limit

const cx one{1.0, 0.0};
const cx minus_one{-1.0, 0.0};
const cx zero{0.0, 0.0};

bool is_zero(cx p) { return p.real() == 0.0 && p.imag() == 0.0; }

constexpr int TILE_ROWS = 256;   // rows of a tile of the tiled trailing updates
constexpr int TILE_COLS = 512;   // columns of a tile
constexpr int SOLVE_COLS = 128;  // columns of a tile of the triangular solves (PANEL rows: narrower tiles)

// C −= A·B (m × n, inner dimension k; row-major with leading dimensions lda, ldb, ldc), tile by tile.
void gemm_minus(int m, int n, int k, const cx* A, int lda, const cx* B, int ldb, cx* C, int ldc)
{
    const int tm = (m + TILE_ROWS - 1) / TILE_ROWS, tn = (n + TILE_COLS - 1) / TILE_COLS;
    parallel_for(static_cast<long>(tm) * tn, 1, [&](long t) {
        const int i0 = static_cast<int>(t / tn) * TILE_ROWS, j0 = static_cast<int>(t % tn) * TILE_COLS;
        const int mb = std::min(TILE_ROWS, m - i0), nb = std::min(TILE_COLS, n - j0);
        OneThread blas_on_this_thread;
        cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, mb, nb, k, &minus_one, A + static_cast<long>(i0) * lda,
                    lda, B + j0, ldb, &one, C + static_cast<long>(i0) * ldc + j0, ldc);
    }, worth_threads(static_cast<double>(m) * n * k));
}

// B = L⁻¹·B for the unit lower triangular k × k block L and the k × n block B, by column tiles.
void trsm_lower(int k, int n, const cx* L, int ldl, cx* B, int ldb)
{
    const int tn = (n + SOLVE_COLS - 1) / SOLVE_COLS;
    parallel_for(tn, 1, [&](long t) {
        const int j0 = static_cast<int>(t) * SOLVE_COLS, nb = std::min(SOLVE_COLS, n - j0);
        OneThread blas_on_this_thread;
        cblas_ztrsm(CblasRowMajor, CblasLeft, CblasLower, CblasNoTrans, CblasUnit, k, nb, &one, L, ldl, B + j0, ldb);
    }, worth_threads(static_cast<double>(k) * k * n));
}

// y[0 … len) −= m·x[0 … len), written on the doubles so that it vectorises.
inline void cx_axpy_minus(cx m, const cx* x, cx* y, int len)
{
    const double mr = m.real(), mi = m.imag();
    const double* xd = reinterpret_cast<const double*>(x);
    double* yd = reinterpret_cast<double*>(y);
    for (int c = 0; c < len; ++c) {
        double xr = xd[2 * c], xi = xd[2 * c + 1];
        yd[2 * c] -= mr * xr - mi * xi;
        yd[2 * c + 1] -= mr * xi + mi * xr;
    }
}

// The unblocked elimination of the whole matrix, row by row (orders below SMALL_ORDER).
int factor_unblocked(Dense<cx>& a, int n)
{
    for (int k = 0; k < n; ++k) {
        cx p = a[k][k];
        if (is_zero(p))
            return k + 1;
        const cx* pivot_row = a[k].data() + k + 1;
        for (int j = k + 1; j < n; ++j) {
            cx m = cx_div(a[j][k], p);
            a[j][k] = m;
            cx_axpy_minus(m, pivot_row, a[j].data() + k + 1, n - k - 1);
        }
    }
    return 0;
}

// Factors the r × c row-major block P (leading dimension ld, r ≥ c) in place without pivoting. col0 is the global
// column of P's first column (for the zero-pivot report). Returns 0 or the global pivot index + 1.
int factor_panel(cx* P, int r, int c, int ld, int col0)
{
    if (c <= BASE_COLS) {
        for (int k = 0; k < c; ++k) {
            cx p = P[static_cast<long>(k) * ld + k];
            if (is_zero(p))
                return col0 + k + 1;
            const cx* pivot_row = P + static_cast<long>(k) * ld + k + 1;
            for (int j = k + 1; j < r; ++j) {
                cx* row = P + static_cast<long>(j) * ld;
                cx m = cx_div(row[k], p);
                row[k] = m;
                cx_axpy_minus(m, pivot_row, row + k + 1, c - k - 1);
            }
        }
        return 0;
    }
    int c1 = c / 2, c2 = c - c1;
    if (int st = factor_panel(P, r, c1, ld, col0))
        return st;
    // A12 = L11⁻¹·A12 (c1 × c2), then A22 −= A21·A12 ((r − c1) × c2).
    trsm_lower(c1, c2, P, ld, P + c1, ld);
    cx* A21 = P + static_cast<long>(c1) * ld;
    gemm_minus(r - c1, c2, c1, A21, ld, P + c1, ld, A21 + c1, ld);
    return factor_panel(A21 + c1, r - c1, c2, ld, col0 + c1);
}

// Scratch of the blocked factorization, released when it returns.
std::vector<cx> scratch(long count)
{
    try {
        return std::vector<cx>(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        out_of_memory(KSITE("cx_ludecomp"), count * static_cast<long>(sizeof(cx)));
    }
}

int factor_blocked(Dense<cx>& a, int n)
{
    std::vector<cx> panel = scratch(static_cast<long>(n) * PANEL);       // L11 over L21, row-major, ld = kb
    std::vector<cx> upper = scratch(static_cast<long>(PANEL) * n);       // U12, row-major, ld = m
    std::vector<cx> product = scratch(static_cast<long>(CHUNK_ROWS) * n);  // L21·U12 for a chunk of rows
    for (int k0 = 0; k0 < n; k0 += PANEL) {
        const int kb = std::min(PANEL, n - k0);  // panel width
        const int r = n - k0;                    // panel height
        const int m = r - kb;                    // trailing order
        for (int i = 0; i < r; ++i)
            std::copy_n(a[k0 + i].data() + k0, kb, panel.data() + static_cast<long>(i) * kb);
        int st = factor_panel(panel.data(), r, kb, kb, k0);
        for (int i = 0; i < r; ++i)
            std::copy_n(panel.data() + static_cast<long>(i) * kb, kb, a[k0 + i].data() + k0);
        if (st)
            return st;
        if (m == 0)
            break;

        // U12 = L11⁻¹·A12: the final rows k0 … k0 + kb − 1 of U right of the panel.
        for (int i = 0; i < kb; ++i)
            std::copy_n(a[k0 + i].data() + k0 + kb, m, upper.data() + static_cast<long>(i) * m);
        cblas_ztrsm(CblasRowMajor, CblasLeft, CblasLower, CblasNoTrans, CblasUnit, kb, m, &one, panel.data(), kb,
                    upper.data(), m);
        for (int i = 0; i < kb; ++i)
            std::copy_n(upper.data() + static_cast<long>(i) * m, m, a[k0 + i].data() + k0 + kb);

        // A22 −= L21·U12, CHUNK_ROWS rows at a time.
        for (int i0 = 0; i0 < m; i0 += CHUNK_ROWS) {
            const int rb = std::min(CHUNK_ROWS, m - i0);
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rb, m, kb, &one,
                        panel.data() + static_cast<long>(kb + i0) * kb, kb, upper.data(), m, &zero,
                        product.data(), m);
            for (int i = 0; i < rb; ++i) {
                double* row = reinterpret_cast<double*>(a[k0 + kb + i0 + i].data() + k0 + kb);
                const double* t = reinterpret_cast<const double*>(product.data() + static_cast<long>(i) * m);
                for (int c = 0; c < 2 * m; ++c)
                    row[c] -= t[c];
            }
        }
    }
    return 0;
}

// The blocked factorization of the contiguous row-major n × n block A (leading dimension n), in place.
int factor_contiguous(cx* A, int n)
{
    const long ld = n;
    for (int k0 = 0; k0 < n; k0 += PANEL) {
        const int kb = std::min(PANEL, n - k0);  // panel width
        const int r = n - k0;                    // panel height
        const int m = r - kb;                    // trailing order
        cx* A11 = A + k0 * ld + k0;
        if (int st = factor_panel(A11, r, kb, n, k0))
            return st;
        if (m == 0)
            break;
        trsm_lower(kb, m, A11, n, A11 + kb, n);
        cx* A21 = A11 + kb * ld;
        gemm_minus(m, m, kb, A21, n, A11 + kb, n, A21 + kb, n);
    }
    return 0;
}

// Copies the rows into one contiguous block, factors it there and copies the factors back; false (nothing done)
// when the block cannot be allocated.
bool factor_through_block(Dense<cx>& a, int n, int& status)
{
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    if (block_limit >= 0 && count * sizeof(cx) > static_cast<std::size_t>(block_limit))
        return false;
    std::unique_ptr<cx[]> block;
    try {
        block.reset(new cx[count]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool threaded = worth_threads(static_cast<double>(n) * n);
    cx* A = block.get();
    parallel_for(n, 16, [&](long i) { std::copy_n(a[static_cast<std::size_t>(i)].data(), n, A + i * n); }, threaded);
    status = factor_contiguous(A, n);
    parallel_for(n, 16, [&](long i) { std::copy_n(A + i * n, n, a[static_cast<std::size_t>(i)].data()); }, threaded);
    return true;
}

}  // namespace

void lu_set_block_limit(long bytes) { block_limit = bytes; }

int lu_factor(Dense<cx>& a, int n)
{
    if (n <= 0)
        return 0;
    if (n < SMALL_ORDER)
        return factor_unblocked(a, n);
    std::optional<OneThread> serial;
    if (n < THREADED_ORDER)
        serial.emplace();
    int status = 0;
    if (factor_through_block(a, n, status))
        return status;
    OneThread rows_on_one_thread;  // the rare path: its BLAS calls are whole, so one thread keeps them reproducible
    return factor_blocked(a, n);
}

void ludecomp(Dense<cx>& a, int n)
{
    if (lu_factor(a, n) != 0)
        fatal_err("ludecomp: zero pivot\n");
}

Dense<cx> ludecomp_copy(const Dense<cx>& a, int n)
{
    Dense<cx> copy = PellAlloc<cx>(n, n, KSITE("cx_ludecomp"));
    for (int i = 0; i < n; ++i)
        std::copy_n(a[i].data(), n, copy[i].data());
    ludecomp(copy, n);
    return copy;
}
