// Linear solution of korvane: the dense complex LU of the mesh impedance matrix and the sparse matrix layer over
// SuiteSparse KLU. (The Gauss–Jordan inversion of the port admittance matrix, `cx_invert`, belongs to the result
// files: result_files.h.)
//
// Owned data
//   - Nothing of the dense part: `ludecomp` factors the caller's matrix (the Problem's MZMt) in place.
//   - SparseMatrix: one record per sparse system (the zero-frequency M·R·Mᵗ of the LU path, the sparse
//     preconditioner S of every frequency, the R_m of the reduced-order model). It owns its entry pool, column
//     hash tables, compressed-column arrays, KLU control record, symbolic and numeric factorizations and solve
//     buffer. The Problem's `sparse_matrix` is created through `sparse_create_for`, which keeps it alive with the
//     Problem until the run ends.
//
// Conventions
//   - Complex values are std::complex<double> (two doubles, real part first). Dense matrices are Dense<cx>
//     (separately allocated rows), indexed [row][column] from 0.
//   - Sparse entry positions are 1-based (row, column) at the interface; mesh numbers in the Problem are 0-based.
//   - The kernels never print or exit, except `ludecomp`, whose zero-pivot stop is part of its contract; all
//     others return a status (SparseStatus) and the caller chooses the message.
#pragma once

#include <cmath>
#include <complex>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <suitesparse/klu.h>

#include "alloc.h"
#include "geometry.h"

struct MultipoleSystem;

// ---------------------------------------------------------------------------------------------------------------
// Dense complex LU without pivoting (unit `cx_ludecomp`)
// ---------------------------------------------------------------------------------------------------------------
//
// Gaussian elimination without row exchanges: A = L·U with L unit lower triangular. After factoring, the strictly
// lower triangle of A holds the multipliers of L, the upper triangle with the diagonal holds U. Cost n³/3 complex
// multiply–adds, in place. Orders from 96 up are factored on a contiguous copy of the matrix (a scratch of n²
// complex numbers while it runs; the BLAS threads of OMP_NUM_THREADS from order 1024 up); when that copy cannot be
// had, on the rows themselves with a scratch of about 900·n complex numbers. The factors do not depend on the
// thread count.

// Factors the leading n × n block of `a` in place. Returns 0, or k + 1 when the pivot U[k][k] is exactly zero
// (both parts 0); the matrix is then partly eliminated and must not be used. Every pivot k = 0 … n − 1 is checked,
// the last one included, so a successful return guarantees that `lu_solve` divides by no zero.
int lu_factor(Dense<cx>& a, int n);
// Test hook: orders whose contiguous n² block would take more than `bytes` are factored on the separate rows
// instead, as when the block cannot be allocated. A negative value (the default) removes the limit.
void lu_set_block_limit(long bytes);

// The factorization of the run: `lu_factor`, and on a zero pivot "ludecomp: zero pivot\n" on standard error and
// exit status 1. Orders 0 and 1 leave a nonzero matrix unchanged.
void ludecomp(Dense<cx>& a, int n);

// Copy variant: allocates an n × n matrix (inductance memory, unit `cx_ludecomp`), copies the leading n × n block
// of `a` into it, factors the copy as `ludecomp` does and returns it. n = 0 ends the run through the allocator's
// zero-request report.
Dense<cx> ludecomp_copy(const Dense<cx>& a, int n);

// Solves L·U·x = b with a matrix factored by `lu_factor`/`ludecomp`: copies b into x unless they are the same
// array, then forward substitution with the unit lower factor and back substitution with U. x and b hold at
// least n values and may be the same array.
void lu_solve(const Dense<cx>& a, std::span<cx> x, std::span<const cx> b, int n);

// ---------------------------------------------------------------------------------------------------------------
// Sparse matrix layer over KLU
// ---------------------------------------------------------------------------------------------------------------
//
// Entries are added in any order (repeated additions to one position are summed) into per-column hash tables,
// then converted to compressed-column form, ordered (AMD), factored and solved by SuiteSparse KLU
// (T. A. Davis and E. Palamadai Natarajan, "Algorithm 907: KLU, a direct sparse solver for circuit simulation
// problems", ACM TOMS 37(3), 2010). Three modes:
//   real      values are the real parts of the entries; real KLU;
//   complex   values are (real, imaginary); complex KLU;
//   lossless  a complex matrix S = j·B that is purely imaginary: B (the imaginary parts) is factored in real
//             arithmetic and the solve returns S⁻¹·b = −j·B⁻¹·b.

// Results of the sparse operations (the KLU status itself is kept in SparseMatrix::klu_status).
enum SparseStatus : int {
    SPARSE_OK = 0,
    SPARSE_FACTOR_FAILED = 1,  // KLU reported a nonzero status (singular, out of memory, invalid pattern)
    SPARSE_BAD_ORDER = 2,      // creation with an order below 1
    SPARSE_NOT_FACTORED = 3,   // solve before a successful factorization
    SPARSE_BAD_VECTOR = 4,     // a vector shorter than the order, or real vectors for a complex matrix
    SPARSE_BAD_INDEX = 5,      // a position outside 1 … n
    SPARSE_CHARGE_NOT_IN_CUBE = 6,  // a filament's Charge is not in the multipole cube that holds its centre
};

// One stored entry (32 bytes): 1-based row and column, the summed value, the next entry of its bucket.
struct SparseEntry {
    int row = 0;
    int col = 0;
    cx value{};
    SparseEntry* next = nullptr;
};

// The hash table of one column: mask + 1 buckets, rehashed to twice the buckets when the entries exceed five
// per bucket.
struct SparseColumn {
    std::vector<SparseEntry*> buckets;
    unsigned mask = 31;
    int count = 0;
};

// Entries are carved from zero-filled chunks of this many; chunks are released only as a whole.
inline constexpr int SPARSE_POOL_CHUNK = 1024;

struct SparseMatrix {
    int n = 0;              // order
    bool is_complex = false;
    bool lossless = false;  // complex matrix factored through its imaginary parts

    // Assembly.
    std::vector<SparseColumn> columns;  // n tables; valid while `tables_live`
    bool tables_live = false;           // false once a factorization has consumed the entries
    std::vector<std::unique_ptr<SparseEntry[]>> pool;  // chunks of SPARSE_POOL_CHUNK entries
    int pool_used = 0;                  // entries used in the last chunk
    int num_entries = 0;                // entries stored since the last clear
    long recalls = 0;                   // finds of an existing entry (never reset by clear)

    // Compressed-column form of the last conversion (KLU's input).
    std::vector<int> col_start;  // n + 1
    std::vector<int> row_index;  // nnz, increasing within each column
    std::vector<double> values;  // nnz (real: real parts, lossless: imaginary parts) or 2·nnz (complex: re, im)
    int nnz = 0;                 // entries held by the compressed arrays
    bool values_complex = false; // layout of `values`

    // KLU.
    klu_common control{};
    klu_symbolic* symbolic = nullptr;
    klu_numeric* numeric = nullptr;
    bool numeric_complex = false;  // which KLU variant made `numeric`
    int klu_status = KLU_OK;       // status of the last KLU call
    std::vector<double> solve_buffer;  // 2n doubles, allocated by the first solve that needs it

    SparseMatrix() = default;
    SparseMatrix(const SparseMatrix&) = delete;
    SparseMatrix& operator=(const SparseMatrix&) = delete;
    ~SparseMatrix();
};

// A value to add at (index, j) of the major index j (see `sparse_add_row`).
struct SparseItem {
    int index = 0;  // 1-based
    cx value{};
};

// Creates an empty matrix of order n (real or complex) with KLU's default controls (pivot tolerance 0.001, AMD
// ordering) and empty column tables. Returns null with `err` set (SPARSE_BAD_ORDER for n < 1, or the KLU status
// when its controls cannot be set); `err` is SPARSE_OK on success. Callers print
// "Couldn't create sparse matrix, err %d\n" on standard error and end with status 1.
std::unique_ptr<SparseMatrix> sparse_create(int n, bool is_complex, int& err);

// `sparse_create` for the Problem's `sparse_matrix`: stores the pointer there and keeps the record alive with the
// Problem. Returns the matrix, or null with `err` set.
SparseMatrix* sparse_create_for(Problem& p, int n, bool is_complex, int& err);

// Switches a complex matrix to the lossless mode (complex flag off, lossless flag on). Ignored for a real matrix.
void sparse_set_lossless(SparseMatrix& s);

// Frees the compressed arrays and the entry pool and sets up empty column tables: 32 buckets per column for
// n < 1000, else b buckets, b the smallest power of two ≥ 2 with b ≥ ⌊n/500⌋ (32 when b < 32). The entry count
// becomes 0; the recall count is kept. The factorization of the previous fill stays usable for solves until the
// next factorization.
void sparse_clear(SparseMatrix& s);

// The value of entry (row, col), 1-based, created with value 0 when absent (a find of an existing entry counts one
// recall). Null for a position outside 1 … n. After a factorization the next call starts a new fill, as after
// `sparse_clear`. The pointer stays valid until the next clear or factorization.
cx* sparse_entry(SparseMatrix& s, int row, int col);

// Adds every item's value to entry (item.index, j). With `from_diagonal` only items with index ≥ j are added (the
// part of column j on and below the diagonal: the upper half of row j of a symmetric matrix). Returns SPARSE_OK,
// or SPARSE_BAD_INDEX (nothing added) when j or an index is outside 1 … n.
int sparse_add_row(SparseMatrix& s, int j, std::span<const SparseItem> items, bool from_diagonal = false);

// Converts the entries to compressed-column form (columns in order, rows increasing), frees the entry pool, then
// analyses the pattern (AMD) and factors numerically with real or complex KLU; every call repeats the analysis.
// When nothing was filled since the last factorization, the previous compressed arrays are factored again.
// Returns 0 on success, 1 (SPARSE_FACTOR_FAILED) when KLU reports a nonzero status (kept in `klu_status`).
// Callers print "Error on factor: %d\n" on standard error and end with status 1.
int sparse_factor(SparseMatrix& s);
// The same; the pivot tolerance stays KLU's 0.001 and `pivot_tol` is not used.
int sparse_factor_tol(SparseMatrix& s, double pivot_tol);

// x = S⁻¹·b for one right-hand side; x and b may be the same array (n values each at least).
//   complex matrix: complex KLU solve;
//   lossless (S = j·B): x = −j·B⁻¹·b, i.e. Re x = B⁻¹·Im b, Im x = −B⁻¹·Re b (so a real b gives a purely
//   imaginary x);
//   real matrix: real and imaginary parts solved separately.
// Returns SPARSE_OK, SPARSE_NOT_FACTORED or SPARSE_BAD_VECTOR.
int sparse_solve(SparseMatrix& s, std::span<const cx> b, std::span<cx> x);
// The real solve of a real matrix; SPARSE_BAD_VECTOR for a complex or lossless matrix.
int sparse_solve(SparseMatrix& s, std::span<const double> b, std::span<double> x);

// The private workspace of one solve that runs at the same time as other solves with the same factors: KLU's
// solve works in the factorization's own `Xwork` array and writes the status of its control record, so two solves
// at once on one SparseMatrix would overwrite each other's intermediate vector. A solve through this record works
// in `xwork` (sized like the factorization's workspace) and writes `control.status` here; the factors are only
// read. One record per concurrent solver; it is (re)sized by the solve that needs it, so the same record serves
// every frequency and every refactorization.
struct SparseSolveWork {
    klu_common control{};
    std::vector<double> xwork;   // the factorization's workspace size (at least 4n entries), in doubles
    std::vector<double> buffer;  // 2n doubles: the copy of b when x and b differ, or the real solve's two columns
    int klu_status = KLU_OK;     // status of the last solve through this record
};

// The complex solve of `sparse_solve` in the private workspace `w`, with the same results bit for bit. `s` is
// only read, so any number of threads may solve with one factorization at once, each with its own `w`.
int sparse_solve(const SparseMatrix& s, SparseSolveWork& w, std::span<const cx> b, std::span<cx> x);

// Statistics: order, stored entries (what the driver prints as "Number of nonzeros before factoring"), recalls.
int sparse_order(const SparseMatrix& s);
int sparse_entry_count(const SparseMatrix& s);
long sparse_recalls(const SparseMatrix& s);
// Fill-in of the last successful factorization: nonzeros of the factors (L and U with one diagonal, plus KLU's
// off-diagonal blocks) minus the nonzeros of the matrix; 0 before any factorization.
int sparse_fill_ins(const SparseMatrix& s);

// Writes the matrix to `file` as one Matlab level-4 sparse record named `name` (readable by Matlab's load and by
// scipy.io.loadmat): type 2, nnz + 1 rows of (row, column, real[, imaginary]) with 1-based positions in column
// order, the last row (n, n, 0[, 0]) giving the size; 4 columns for complex and lossless matrices (the value of
// S itself), 3 for real ones. Works before a factorization (from the entries) and after (from the compressed
// arrays). Returns true when the file was written; callers print "saving sparse matrix failed\n" otherwise.
bool sparse_save(const SparseMatrix& s, const std::string& file, const std::string& name);

// Fills M·R·Mᵗ into `s` (order num_mesh): for every filament f and every ordered pair (m₁, s₁), (m₂, s₂) of the
// meshes through it (the pair m₁ = m₂ included), s₁·s₂·R(f) is added to the real part of entry (m₁ + 1, m₂ + 1).
// The meshes through each filament come from `fil_meshes` when it has been built (one list per filament), else
// from the rows `meshes`. Returns SPARSE_OK, or SPARSE_BAD_INDEX for a mesh number outside the matrix or a filament
// number outside R (the caller's "out of bounds" message).
int sparse_fill_MRMt(const Problem& p, SparseMatrix& s);

// ---------------------------------------------------------------------------------------------------------------
// GMRES (unrestarted, right-preconditioned through the product) for the mesh equations Z_m·x = b
// ---------------------------------------------------------------------------------------------------------------

// Workspace of GMRES, kept between calls and enlarged (never shrunk) when a call needs a larger order n or
// iteration limit m: Givens cosines and sines, the rotated right-hand side g, the coefficients y (m + 1 each), the
// Hessenberg matrix H ((m + 1) columns of m + 1), the Krylov basis V (vectors of n, one more each iteration up to
// m + 1, kept for later calls) and work vectors.
struct GmresWorkspace {
    int n = 0, m = 0;
    std::vector<cx> c, s, g, y;
    std::vector<std::vector<cx>> H;  // H[row][column]
    std::vector<std::vector<cx>> V;  // V[k] is the k-th Krylov vector (as many as iterations have reached)
    std::vector<cx> r, w, current, previous;
};

// Per-column histories written by GMRES for the debug file: for column k and iteration i the residual estimate
// and the largest relative changes of the real and imaginary parts; per column the index of the last completed
// iteration (−1 when none). Rows are port columns, columns iterations (at least m of them).
struct GmresHistory {
    Dense<double>* resids = nullptr;
    Dense<double>* resid_real = nullptr;
    Dense<double>* resid_imag = nullptr;
    std::vector<double>* niters = nullptr;
};

// out = a·in for the leading n × n block of the dense matrix a (out and in of n entries, distinct). Threaded by
// rows; the result does not depend on the thread count.
void dense_product(const Dense<cx>& a, const cx* in, cx* out, int n);
// out[v] = a·in[v] for every vector v (in.size() = out.size(); each of n entries, the outputs distinct from every
// input), reading each row of a once for all vectors. Bit for bit `dense_product` of each vector.
void dense_product_many(const Dense<cx>& a, std::span<const cx* const> in, std::span<cx* const> out, int n);

// out = A·in, n entries (A = Z_m·P). May overwrite `in`.
using MatVec = std::function<void(std::vector<cx>& out, std::vector<cx>& in)>;
// ⟨x, y⟩ = Σ x_i·conj(y_i) over n entries.
using InnerProduct = std::function<cx(const std::vector<cx>& x, const std::vector<cx>& y, int n)>;

// The inner product of the program: Σ x_i·conj(y_i).
cx gmres_inner(const std::vector<cx>& x, const std::vector<cx>& y, int n);

// Solves A·x = b by GMRES with at most m iterations. `x` holds the initial guess on entry and the solution on return
// (an initial guess of zeros takes r0 = b without a product). Converged when the residual estimate is at most
// tol·‖r0‖ and the largest relative change of every real and every imaginary part of the iterate is at most tol,
// each change measured against |x_k| plus a floor of abs_tol·max|x| (1e-200 when that is 0); or when the residual
// estimate falls to 1e-13·‖r0‖. Prints the progress on `out` ("%d " per iteration, flushed, the -D form with
// `debug`), the convergence warning when m iterations were used, and a line end (or "Total GMRES iters = %d" with
// `debug`). Records the histories of column `column` when `hist` is given (row `column` only, so solves of
// different columns may run at once with their own workspaces). Returns the number of completed iterations.
int gmres(const std::vector<cx>& b, std::vector<cx>& x, const InnerProduct& inner, const MatVec& matvec, int n,
          int m, double tol, double abs_tol, bool debug, GmresWorkspace& ws, const GmresHistory* hist, int column,
          std::FILE* out = stdout);

// ---------------------------------------------------------------------------------------------------------------
// Sparse-matrix preconditioners with the direct product
// ---------------------------------------------------------------------------------------------------------------

// Variants of the sparse family (the -p values on/sparse/cube, diag, seg, shells).
enum SparsePrecondVariant : int { PRECOND_CUBE = 0, PRECOND_DIAG = 1, PRECOND_SEG = 2, PRECOND_SHELLS = 3 };

// Clears `s` (order num_mesh, complex) and fills S = M·(R + jω·L̃)·Mᵗ for the diag or seg variant from the dense L,
// R and the column lists `fil_meshes` (which must be built). Returns SPARSE_OK, SPARSE_BAD_VECTOR when L or the
// column lists are missing, or SPARSE_BAD_INDEX for a mesh outside the matrix. The cube and shells variants need
// the multipole cubes and are not filled here.
int fill_sparse_precond(const Problem& p, SparseMatrix& s, int variant, double omega);

// The diag and seg fills with the multipole product (no dense L): as `fill_sparse_precond`, the inductances
// taken from the direct blocks of the filaments' cubes (the hierarchy's operator matrices must be built); a pair
// of one segment whose cubes are not neighbours (a segment wider than two cubes) is computed as the dense L
// would hold it. With a dense L it is `fill_sparse_precond`. Returns as that, or SPARSE_CHARGE_NOT_IN_CUBE (the
// caller prints "fill_bySegment: Hey, charge isn't in cube!\n").
int fill_sparse_precond_blocks(const Problem& p, const MultipoleSystem& sys, SparseMatrix& s, int variant,
                               double omega);

// ---------------------------------------------------------------------------------------------------------------
// Local-inversion preconditioner P (rows of a sparse approximate inverse of Z_m)
// ---------------------------------------------------------------------------------------------------------------

// One element of a row of P: the column (mesh index, 0-based) and the complex value. Rows are singly linked lists
// in the Problem's `mesh_precond`, one per mesh, reused from frequency to frequency.
struct PrecondElement {
    int mesh = 0;
    cx value{};
    PrecondElement* next = nullptr;
};

// y = P·x over the Problem's `num_mesh` meshes: y_i = Σ over the elements (j, v) of row i of v·x_j (a row without
// elements gives 0). x and y must be different vectors of at least num_mesh entries.
void precond_apply(const Problem& p, const std::vector<cx>& x, std::vector<cx>& y);

// ---------------------------------------------------------------------------------------------------------------
// Preconditioner selection and the cube-based builds
// ---------------------------------------------------------------------------------------------------------------
//
// The preconditioner cubes are the deepest-level cubes of the multipole hierarchy (multipole.h, `leaf_list`);
// two cubes are adjacent when their grid indices differ by at most 1 in every direction. Partial inductances
// among the filaments of adjacent cubes come from the dense L when it exists (direct products), else from the
// hierarchy's direct blocks (near_ops: Q2PD of the cube's own Charges, Q2P with each neighbour's, henries).

struct Options;

// Variants of the local-inversion family.
enum LocalPrecondVariant : int { LOCAL_LOC = 0, LOCAL_POSDEF = 1 };

// The preconditioner of the run, fixed once after the inductance fill.
struct PrecondChoice {
    int kind = 0;     // 0 none, 2 local inversion, 3 sparse matrix (the Problem's `precond_kind`)
    int variant = 0;  // LocalPrecondVariant for kind 2, SparsePrecondVariant for kind 3
    bool posdef_ignored = false;  // -p posdef with the direct product: the loc rule is used (caller warns)
};

// Maps -s, -m and -p to the kind and variant: LU solutions and -p off have none; on/sparse/cube → sparse cube;
// diag, seg, shells → sparse; loc → local loc; posdef → local posdef with the multipole product, loc otherwise.
PrecondChoice precond_choose(const Options& o);

// `precond_choose`, stored in the Problem's `precond_kind`; for the sparse family the Problem's `sparse_matrix`
// (order num_mesh, complex) is created here. Returns false with `err` set when it cannot be created (callers
// print "Couldn't create sparse matrix, err %d\n").
bool precond_select(Problem& p, PrecondChoice& choice, int& err);

// Results of the preconditioner builds (the caller prints the message and ends the run).
enum PrecondStatus : int {
    PRECOND_BUILD_OK = 0,
    PRECOND_MESH_WITHOUT_ROW = 1,  // direct local inversion: `PrecondReport::mesh` is in no cube
    PRECOND_MESHES_UNCOVERED = 2,  // cube/shells: `PrecondReport::uncovered` received no entry
    PRECOND_NO_CUBE = 3,           // a filament's charge lies in no deepest-level cube
    PRECOND_CHARGE_NOT_IN_CUBE = 4,  // ... or is not listed in the cube that holds its centre
    PRECOND_NO_INDUCTANCE = 5,     // neither the dense L nor the hierarchy's direct blocks exist
    PRECOND_NO_MZMT = 6,           // the direct local inversion needs the dense Z_m of this frequency
    PRECOND_BAD_VARIANT = 7,       // unknown variant for the build called
    PRECOND_LS_WRITE = 8,          // the Ls file could not be written
};

// What one build did, for the report lines of the caller.
struct PrecondReport {
    double block_a = 0;       // seconds spent filling the local mesh matrices
    double block_b = 0;       // seconds spent adding them to S (sparse family) or 0
    double cost = 0;          // Σ b³ over the local matrices of order b
    int matrices = 0;         // number of local matrices
    int singular = 0;         // local matrices that could not be inverted (their meshes take rows elsewhere)
    int mesh = -1;            // PRECOND_MESH_WITHOUT_ROW: the first mesh without a row
    std::vector<int> uncovered;  // PRECOND_MESHES_UNCOVERED: every mesh without an entry
    // "Actual PrecCost" figures: Σ b³ and the cube root of its mean over the local matrices.
    double average_matrix() const { return matrices > 0 ? std::cbrt(cost / matrices) : 0.0; }
};

// Storage of the rows of P and the work arrays of the builds, kept for the whole run. Rows are overwritten in
// place at every frequency; a row that grows takes elements from `spare` or the pool, and a row that shrinks
// returns its tail to `spare`, so no row keeps entries of an earlier frequency.
struct PrecondWork {
    std::deque<PrecondElement> pool;
    PrecondElement* spare = nullptr;
    std::vector<int> best;        // per mesh: largest local count that gave its row (−1: no row yet)
    std::vector<int> count, own;  // per mesh: local elements, elements in the cube itself
    std::vector<int> local_of;    // per mesh: position among the local meshes, −1 when not local
    std::vector<int> fil_local;   // per filament: position among the local filaments, −1 when not local
};

// Local inversion with the multipole hierarchy (loc or posdef): per cube, the mesh matrix of the meshes wholly
// inside the cube and its adjacent neighbours (posdef: see the rule in precond_local.cpp) is inverted and its
// rows become rows of P; meshes without a row get the diagonal row 1/(ΣR + jωΣL_ff). Partial inductances from
// the dense L or the direct blocks. Writes the Problem's `mesh_precond`. Prints "Duplicate mesh marked",
// "Possible Bug:  self term in preconditioner == 0!" (standard error) and the debug lines as they occur.
int build_local_precond(Problem& p, const MultipoleSystem& sys, int variant, double omega, PrecondWork& w,
                        PrecondReport& rep);

// Local inversion with the dense Z_m of this frequency (the Problem's MZMt, ω included): per cube, the submatrix
// of Z_m on every mesh with an element in the cube or its adjacent neighbours is inverted; the meshes through the
// cube take their rows from it. PRECOND_MESH_WITHOUT_ROW when a mesh gets no row.
int build_local_precond_direct(Problem& p, const MultipoleSystem& sys, PrecondWork& w, PrecondReport& rep);

// Sparse fill of the cube and shells variants into `s` (cleared first): cube, S = Σ over the cubes of
// M (R + jω L_QQ) Mᵗ; shells, the couplings of each cube's own filaments with the filaments of the cube and its
// adjacent neighbours, every L replaced by L − F when |L| > |F| and 0 otherwise, F = 1e-7 (l_f·l_g)/(r·a), a the
// cube edge, r = `shell_radius`. With more than 99 cubes prints the progress " %.1f" per 10 % and a line end.
// Switches `s` to the lossless mode when every segment has zero conductivity (printing "All segments are lossless
// superconductors."). `ls`, when given, receives every nonzero local partial inductance as
// "%d\t%d\t%20.13lg\n" (1-based filament numbers, henries). PRECOND_MESHES_UNCOVERED lists meshes without entry.
int fill_cube_precond(Problem& p, const MultipoleSystem& sys, SparseMatrix& s, int variant, double omega,
                      double shell_radius, std::FILE* ls, PrecondReport& rep);

// Writes P as a complex num_mesh × num_mesh Matlab record named "Pre" (column after column, real parts, then
// imaginary parts) to `fp`, streaming one column at a time. Returns false on a write error.
bool write_precond_matrix(std::FILE* fp, const Problem& p);
