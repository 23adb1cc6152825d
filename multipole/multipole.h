// Multipole acceleration of korvane: the cube hierarchy over the filaments, the expansion operators, the
// interaction lists with their operator matrices, and the multipole matrix–vector product.
//
// Owned data
//   - MultipoleSystem (one per run): made by `SetupMulti` right after filament division and before the graph
//     scan, whatever the -m setting is (its segment division changes the filament count of every method, and its
//     deepest-level cubes are the preconditioner cubes). The run driver keeps it until the process ends and hands
//     it to GMRES (through `compute_psi`) and to the preconditioners.
//   - Cube: every cell of the octree, owned by the system's cube pool (stable addresses), linked by pointers.
//   - Operator matrices: owned by the system's operator pool; cubes hold pointers into it. The M2M matrices are
//     shared per level and kid slot.
//
// Conventions
//   - Lengths in metres. The kernel operators (Q2M, M2M, M2L, L2L, Q2L, M2P, L2P) act on a 1/r kernel without any
//     prefactor (1/metre applied to q); the exact operators Q2P and Q2PD hold partial inductances in henries
//     (μ0/4π = 1e-7 folded in). The product applies the 1e-7 to the kernel results itself.
//   - Expansion vectors of order p have (p+1)² entries: the cosine coefficients A(n, m), 0 ≤ m ≤ n ≤ p, at
//     n(n+1)/2 + m, then the sine coefficients B(n, m), 1 ≤ m ≤ n ≤ p, at (p+1)(p+2)/2 + n(n−1)/2 + m − 1.
//   - Charges are numbered 1..n depth-first through the deepest-level cubes, so every cube's Charges (and those
//     of any subtree) occupy one contiguous stretch of the kernel vectors `q` and `p` (entry 0 is unused).
//   - Internal consistency failures print "Quorrel: panic in file `%s' at line %d.\n" on standard error and
//     abort (`mul_panic`); they are assertions on the hierarchy, never reachable from an input file.
#pragma once

#include <array>
#include <complex>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alloc.h"
#include "geometry.h"

// The operator of the reduced-order model (rom.h's RomMultiply): W[c] = −L_m·basis[first + c], c < count.
using RomMultiplyFn = std::function<void(Dense<double>& W, const Dense<double>& basis, int first, int count)>;

// A dense real operator matrix, rows × columns, [row][column] from 0, stored row-major in one block (row r at
// data() + r·cols()), so that the product streams through each matrix in order. Zero-filled when made. The block
// is the matrix's own, or cut from an OpArena (the operators of a system), which then holds the storage.
class OpMatrix {
public:
    OpMatrix() = default;
    OpMatrix(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols), own_(rows * cols, 0.0),
                                                   data_(own_.data()) {}
    // On rows·cols zeroed doubles at `storage`, owned by someone else (an OpArena) and outliving the matrix.
    OpMatrix(std::size_t rows, std::size_t cols, double* storage) : rows_(rows), cols_(cols), data_(storage) {}
    OpMatrix(OpMatrix&& o) noexcept : rows_(std::exchange(o.rows_, 0)), cols_(std::exchange(o.cols_, 0)),
                                      own_(std::move(o.own_)), data_(std::exchange(o.data_, nullptr)) {}
    OpMatrix& operator=(OpMatrix&& o) noexcept
    {
        rows_ = std::exchange(o.rows_, 0);
        cols_ = std::exchange(o.cols_, 0);
        own_ = std::move(o.own_);  // a moved vector keeps its block, so data_ stays valid
        data_ = std::exchange(o.data_, nullptr);
        return *this;
    }
    // A copy owns its block.
    OpMatrix(const OpMatrix& o) : rows_(o.rows_), cols_(o.cols_), own_(o.data_, o.data_ + o.rows_ * o.cols_),
                                  data_(own_.data()) {}
    OpMatrix& operator=(const OpMatrix& o)
    {
        if (this != &o)
            *this = OpMatrix(o);
        return *this;
    }

    std::size_t rows() const noexcept { return rows_; }
    std::size_t cols() const noexcept { return cols_; }
    bool empty() const noexcept { return rows_ == 0 || cols_ == 0; }
    double* operator[](std::size_t r) noexcept { return data_ + r * cols_; }
    const double* operator[](std::size_t r) const noexcept { return data_ + r * cols_; }
    double* data() noexcept { return data_; }
    const double* data() const noexcept { return data_; }

private:
    std::size_t rows_ = 0, cols_ = 0;
    std::vector<double> own_;  // empty when the block is cut from an arena
    double* data_ = nullptr;
};

// Storage of the operator matrices of one system, cut in order from large zeroed chunks and given back only with
// the arena. A set-up allocates every block on one thread and fills the blocks on several: the chunks are fresh
// zero pages of the system, so no page is touched before the thread that fills it, and the hundreds of thousands
// of small blocks cost neither a heap allocation each to make nor a release each at the end.
class OpArena {
public:
    OpArena() = default;
    OpArena(const OpArena&) = delete;
    OpArena& operator=(const OpArena&) = delete;
    ~OpArena();
    // `n` > 0 zeroed doubles, aligned to 16 bytes, valid as long as the arena; null when the system has no
    // memory left.
    double* take(std::size_t n);

private:
    struct Chunk {
        void* base;
        std::size_t bytes;
    };
    std::vector<Chunk> chunks_;
    double* next_ = nullptr;  // the unused end of the last shared chunk
    std::size_t left_ = 0;    // doubles there
};

// Largest number of levels of the hierarchy (levels 0 .. MAXDEP).
inline constexpr int MAXDEP = 20;

// The source of one operator in the blocked passes of the product: with W vectors interleaved, the operator
// reads base + W·offset (offset: the Charge index for a stretch of q, 0 for an expansion vector).
struct BlockSource {
    double* base = nullptr;
    long offset = 0;
};

struct Cube {
    // Placement (filled by `placeq` and the set-up sequence).
    int level = 0;
    int index = 0;               // 1-based number of a deepest-level cube in numbering order; 0 for others
    int ix = 0, iy = 0, iz = 0;  // position in the level's grid, 0 ≤ i < 2^level
    double x = 0, y = 0, z = 0;  // centre, metres
    std::vector<Charge*> charges;  // deepest level: placed Charges; higher exact cubes: the kids' concatenated
    int num_charges = 0;
    int weight = 0;               // automatic level search only
    std::array<Cube*, 8> kids{};  // slot order (2ix,2iy,2iz), (..,..,2iz+1), (..,2iy+1,2iz), ... (2ix+1,2iy+1,2iz+1)
    int num_kids = 0;             // 8 above the deepest level, 0 at it
    Cube* parent = nullptr;
    int multi_exact = 0, local_exact = 0;
    int multi_len = 0, local_len = 0;
    int up_count = 0;
    double* q_slice = nullptr;    // this cube's stretch of MultipoleSystem::q (num_charges entries)
    double* p_slice = nullptr;    // the same stretch of MultipoleSystem::p

    // Neighbours and interaction lists.
    std::vector<Cube*> neighbors;  // same level, x-major order
    int num_neighbors = 0;
    std::vector<Cube*> inter;      // interaction list (same level or one level up)
    int num_inter = 0;

    // Expansion vectors ((order+1)² entries when present).
    std::vector<double> multi;
    std::vector<double> local;

    // Operator lists: source vector (a child's `multi`, a charge slice, the parent's `local`), its length and the
    // matrix applied to it. The result of the upward list is `multi`, of the downward list `local`, of the
    // evaluation and near lists the cube's `p_slice`.
    std::vector<const double*> up_sources;
    std::vector<int> up_sizes;
    std::vector<const OpMatrix*> up_ops;
    int down_count = 0;
    std::vector<const double*> down_sources;
    std::vector<int> down_sizes;
    std::vector<const OpMatrix*> down_ops;
    int eval_count = 0;
    std::vector<const double*> eval_sources;
    std::vector<int> eval_sizes;
    std::vector<const OpMatrix*> eval_ops;
    std::vector<int> eval_kind;  // 0 kernel operator (M2P, L2P), 1 exact operator (Q2P)
    int near_count = 0;          // 1 + num_neighbors for a deepest-level cube when operators are built
    std::vector<const double*> near_sources;  // [0] own q_slice, [j+1] neighbour j's q_slice
    std::vector<int> near_sizes;
    std::vector<const OpMatrix*> near_ops;   // [0] Q2PD(own), [j+1] Q2P(neighbour j's Charges → own Charges)

    // The same lists for the blocked passes of the product (several vectors at once, interleaved entry by entry;
    // set up by the first product): the source of each operator and the cube's own expansions in that layout.
    std::vector<BlockSource> up_block, down_block, eval_block;  // (the near sources are all stretches of q)
    std::vector<double> multi_block, local_block;

    // Per-level list links.
    Cube* next_expanded = nullptr;
    Cube* next_local_exp = nullptr;
    Cube* next_leaf = nullptr;
    int near_index = 0;  // 1-based position in `leaf_list`
};

// The cubes of one level addressed by grid position; absent positions hold no cube.
struct CubeGrid {
    int side = 0;                                 // 2^level cubes per edge
    std::unordered_map<long long, Cube*> cells;   // key: (ix·side + iy)·side + iz
};

struct MultipoleSystem {
    int depth = 0;
    int mul_level = -1;
    int order = 2;
    int side = 1;        // 2^depth
    double length = 0;   // edge of a deepest-level cube, metres
    double minx = 0, miny = 0, minz = 0;  // minimum corner of the root cube
    std::vector<CubeGrid> cubes;          // levels 0 .. depth
    std::vector<double> q, p;             // kernel vectors, n + 1 entries, indexed by Charge index 1..n
    int num_charges = 0;
    int debug = 0;
    int phase = 0;       // 0 kernel passes, 1 exact passes (compute_psi)
    int max_charges_leaf = 0;   // largest charge count of a deepest-level cube
    int max_charges_exact = 0;  // largest charge count of an exact cube

    // Per-level lists (heads) and the deepest-level list, all in grid order (ix, then iy, then iz).
    std::vector<Cube*> expanded_list;   // levels 0 .. depth
    std::vector<Cube*> local_exp_list;  // levels 0 .. depth
    Cube* leaf_list = nullptr;
    int num_leaves = 0;

    bool operators_built = false;  // the operator matrices exist (-m multi)

    // Storage (op_arena holds the blocks of most operators in op_pool, so it is declared first and outlives them).
    std::deque<Cube> cube_pool;
    OpArena op_arena;
    std::deque<OpMatrix> op_pool;

    // Work vectors of `compute_psi`, allocated on the first product and kept (num_fils entries each).
    std::vector<cx> Ib, Vb;
    std::vector<cx> mesh_work;  // num_mesh entries
    std::vector<double> part_current, part_voltage;  // real, then imaginary parts of Ib and Vb (2·num_fils)
    bool work_ready = false;
    // Interleaved kernel vectors of the blocked passes: up to 6 vectors of n + 1 entries (the three components of
    // the real and the imaginary currents); set up by the first product.
    std::vector<double> q_block, p_block;
    // The per-level lists and the leaf list as arrays, for the passes shared among threads (set up with the
    // blocks): expanded_cubes[l], local_exp_cubes[l] for levels 0 .. depth, leaf_cubes in leaf-list order.
    std::vector<std::vector<Cube*>> expanded_cubes, local_exp_cubes;
    std::vector<Cube*> leaf_cubes;
    bool blocks_ready = false;
};

// ---------------------------------------------------------------------------------------------------------------
// Cube partitioning and placement
// ---------------------------------------------------------------------------------------------------------------

// Builds the hierarchy over the Charges `charges` (the Problem's charge list, filament order): bounding cube,
// level choice (-l, or the automatic rule with -e), segment division (-a, -i), placement, parents and kids,
// abandoned-cube removal, centres, depth-first numbering, exactness, neighbours, per-level and interaction lists,
// the summary lines; with -m multi also every operator matrix. May add nodes, segments, filaments and Charges to
// the Problem (segment division), so `num_fils`, `num_segs` and `num_nodes` change.
std::unique_ptr<MultipoleSystem> SetupMulti(Charge* charges, Problem& p);

// Bounding box, level choice, segment division and final placement; returns the depth.
int placeq(int automatic, MultipoleSystem& sys, Charge* charges, Problem& p);

// Divides every segment of `segments` longer than `maxlen` (metres) into equal pieces shorter than it, creating
// nodes, segments, filaments and Charges as it goes (force = 1 divides even with -a off).
void DivideSegs(double maxlen, Charge* charges, Problem& p, int force);

// The exact partial inductance (H) coupling the filaments of Charges a and b: their mutual inductance, or for the
// same filament its self inductance plus the internal-inductance term of its segment.
double calcp(const Charge* a, const Charge* b);

// The cube of `level` at grid position (ix, iy, iz), or null (also for positions outside the grid). Inline so
// that the preconditioners, which read the hierarchy's records, need no link to this library.
inline Cube* find_cube(const MultipoleSystem& sys, int level, int ix, int iy, int iz)
{
    if (level < 0 || level >= static_cast<int>(sys.cubes.size()))
        return nullptr;
    const CubeGrid& g = sys.cubes[static_cast<std::size_t>(level)];
    if (ix < 0 || iy < 0 || iz < 0 || ix >= g.side || iy >= g.side || iz >= g.side)
        return nullptr;
    auto it = g.cells.find((static_cast<long long>(ix) * g.side + iy) * g.side + iz);
    return it == g.cells.end() ? nullptr : it->second;
}

// The deepest-level cube whose grid cell holds the point (x, y, z) (metres), or null: indices
// trunc((x − minx)/length) and likewise, as placement computes them.
inline Cube* cube_of_point(const MultipoleSystem& sys, double x, double y, double z)
{
    if (sys.length <= 0)
        return nullptr;
    return find_cube(sys, sys.depth, static_cast<int>((x - sys.minx) / sys.length),
                     static_cast<int>((y - sys.miny) / sys.length), static_cast<int>((z - sys.minz) / sys.length));
}

// Internal consistency failure: "Quorrel: panic in file `%s' at line %d.\n" on standard error, then abort.
[[noreturn]] void mul_panic(const char* unit, int line);

// ---------------------------------------------------------------------------------------------------------------
// Expansion operators (1/r kernel, spherical harmonics in the normalisation of the coefficient layout above)
// ---------------------------------------------------------------------------------------------------------------

// Centre of an expansion, metres.
struct Point3 {
    double x = 0, y = 0, z = 0;
};

// n! as a product (1 for n < 2); negative n: "fact: attempt to take factorial of neg no. %d\n", exit status 1.
double fact(int n);
// i^e for even e (1 when e/2 is even, −1 when odd); odd e: "iPwr: odd exponent %d\n", exit status 1.
double iPwr(int e);

// Term counts of order p.
inline int multerms(int p) { return (p + 1) * (p + 1); }
inline int costerms(int p) { return (p + 1) * (p + 2) / 2; }
inline int sinterms(int p) { return p * (p + 1) / 2; }

// Every operator returns a freshly allocated matrix charged to its own memory class (AQ2M, AM2M, ...).
// Q2M: (p+1)² × charges; column i = multipole coefficients about c of a unit charge at charge i's centre.
OpMatrix Q2M(std::span<Charge* const> charges, Point3 c, int p);
// M2M: (p+1)² × (p+1)²; parent multipole (about `parent`) from a child multipole (about `child`).
OpMatrix M2M(Point3 child, Point3 parent, int p);
// M2L: (p+1)² × (p+1)²; target local (about `target`) from a source multipole (about `source`).
OpMatrix M2L(Point3 source, Point3 target, int p);
// L2L: (p+1)² × (p+1)²; child local (about `child`) from a parent local (about `parent`).
OpMatrix L2L(Point3 parent, Point3 child, int p);
// Q2L: (p+1)² × charges; column i = local coefficients about `target` of a unit charge at charge i.
OpMatrix Q2L(std::span<Charge* const> charges, Point3 target, int p);
// M2P: targets × (p+1)²; row r evaluates a multipole about `source` at target charge r.
OpMatrix M2P(Point3 source, std::span<Charge* const> targets, int p);
// L2P: targets × (p+1)²; row r evaluates a local expansion about `centre` at target charge r.
OpMatrix L2P(Point3 centre, std::span<Charge* const> targets, int p);
// Q2P: targets × sources; entry (r, i) = calcp(source i, target r) (H).
OpMatrix Q2P(std::span<Charge* const> sources, std::span<Charge* const> targets);
// Q2PD: the square block of one cube's own Charges; entry (r, i) = calcp(charge i, charge r) (H).
OpMatrix Q2PD(std::span<Charge* const> charges);

// ---------------------------------------------------------------------------------------------------------------
// Multipole matrix–vector product
// ---------------------------------------------------------------------------------------------------------------

// y = M (R + jωL̃) Mᵗ x' over `size` meshes, x' = x after the preconditioner of the Problem (kind 2: x ← P·x,
// kind 3: x ← S⁻¹·x, both in place: x is overwritten). L̃: exact partial inductances for the pairs of the direct
// blocks and of the exact evaluation blocks, 1e-7·(l_f·l_g)·(expansion of 1/|c_f − c_g|) for the rest.
// `R`: filament resistances (ohm) by filament number. No allocation after the first call.
void compute_psi(std::vector<cx>& y, MultipoleSystem& sys, std::vector<cx>& x, int size, Charge* charges,
                 double omega, const std::vector<double>& R, Problem& problem);

// voltage[k][f] += (L̃·current[k])_f over the filaments (by filament number) for `count` (1 or 2) real current
// vectors: the three kernel passes (one per Cartesian component of the length vectors, 1e-7 applied) and the
// exact passes of the direct and exact evaluation blocks. The inductive part of `compute_psi` (its real and
// imaginary currents); needs the operators. All passes of one phase read each operator matrix once for all
// vectors (blocked), with the arithmetic of one vector at a time. `charges` is the list the hierarchy was built
// over; the product reaches every Charge through the leaves (in any order: each writes only its own entries).
void multipole_L_product(MultipoleSystem& sys, Charge* charges, const double* const* current,
                         double* const* voltage, int count);

// After the superconductor update of a new frequency (impedance.h): rewrites the diagonal of every direct block
// whose filament belongs to a superconductor with sigma ≠ 0 to self inductance + l_coeff·ℓ/A with the new
// coefficient, as the dense L is updated. No effect without the operator matrices.
void update_multipole_self_terms(MultipoleSystem& sys);

// The operator of the reduced-order model with the multipole product: W[c] = −M L̃ Mᵗ basis[first + c] (no
// resistance, no preconditioner). The system and the Problem must outlive the returned function.
RomMultiplyFn multipole_rom_multiply(MultipoleSystem& sys, Problem& problem);

// The kernel product p = K·q through the expansions (upward, downward, evaluation passes of kind 0); `q` and `p`
// must be the system's own vectors (else panic), n the number of Charges.
void capsolve(MultipoleSystem& sys, std::vector<double>& q, std::vector<double>& p, int n);
