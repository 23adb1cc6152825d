// Reduced-order models of korvane: the block Arnoldi (block Lanczos) reduction of the mesh equations and the two
// model files.
//
// The mesh equations of the structure, with s the Laplace variable,
//     (R_m + s·L_m)·I = B·V,      I_port = Kᵗ·I,      R_m = M·R·Mᵗ (ohm),  L_m = M·L·Mᵗ (henry),
// give the port admittance Y(s) = Kᵗ·(R_m + s·L_m)⁻¹·B. Writing I = R_m⁻¹·z and A = −L_m·R_m⁻¹ (seconds) this is
//     (1 − s·A)·z = B·V,      I_port = Kᵗ·R_m⁻¹·z,
// and A is self-adjoint in the inner product ⟨x, y⟩ = xᵗ·R_m⁻¹·y. The reduction builds a basis X of the block
// Krylov space span{B, A·B, …, A^(q−1)·B}, orthonormal in that inner product (XᵗR_m⁻¹X = 1), with its image
// Y = R_m⁻¹·X, and projects (Galerkin) onto it:
//     Ar = Yᵗ·(−L_m)·Y = XᵗR_m⁻¹·A·X  (n_r × n_r, symmetric, negative definite),
//     Br = Yᵗ·B = [R₀; 0]              (n_r × m; B = X₀·R₀ is the starting block's QR factorization),
//     Cr = Yᵗ·K                        (n_r × p),
//     Y_r(s) = Crᵗ·(1 − s·Ar)⁻¹·Br ≈ Y(s)   (siemens).
// With K = B the reduced model matches the first 2q block moments of Y(s) about s = 0 (Odabasioglu, Celik and
// Pileggi, "PRIMA: passive reduced-order interconnect macromodeling algorithm", IEEE TCAD 17(8), 1998; the block
// Lanczos form in the R_m⁻¹ inner product follows Silveira, Kamon, Elfadel and White, "A coordinate-transformed
// Arnoldi algorithm for generating guaranteed stable reduced-order models of RLC circuits", ICCAD 1996).
//
// Owns: the RomModel record (filled once per run by `ArnoldiROM`, before the frequency sweep, and read by the two
// writers). Everything else (B and K, the Problem's matrices) belongs to the caller.
//
// Errors: nothing here prints an error or ends the process on its own except `rom_fatal`. The builders return a
// RomStatus; the run driver hands a failed one to `rom_fatal`, which prints the program's message.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "alloc.h"
#include "geometry.h"

// ---- Model record -------------------------------------------------------------------------------------------

// A state-space model (1 − s·Ar)·x = Br·V, I = Crᵗ·x (+ Dr·V), x the n_r state variables. An absent matrix is
// std::nullopt; the models of `ArnoldiROM` have Ar, Br and Cr when their order is at least 1 and never Dr.
// A model of order 0 (no reduction run) has no matrices at all.
struct RomModel {
    int size = 0;  // n_r = q·m, the order of the model
    int q = 0;     // block steps used
    int m = 0;     // inputs (ports)
    int p = 0;     // outputs (equal to m for the models of this program)
    std::optional<Dense<double>> Ar;  // size × size, seconds
    std::optional<Dense<double>> Br;  // size × m
    std::optional<Dense<double>> Cr;  // size × p
    std::optional<Dense<double>> Dr;  // p × m, siemens
};

// ---- Status -------------------------------------------------------------------------------------------------

enum RomStatusCode : int {
    ROM_OK = 0,
    ROM_PORT_INDEX = 1,     // a port mesh number or port index outside B and C
    ROM_SPARSE_CREATE = 2,  // the sparse R_m could not be created (detail: the sparse layer's error code)
    ROM_MRMT_INDEX = 3,     // a mesh or filament number outside R_m while filling it
    ROM_FACTOR = 4,         // R_m could not be factored (detail: the factor result; singular R_m, e.g. lossless)
    ROM_SOLVE = 5,          // a solve with R_m failed (detail: the sparse layer's status)
    ROM_BAD_SIZE = 6,       // sizes that do not fit: N < 1, m < 1, p < 1, q < 1, or B, K, MZMt smaller than stated
};

struct RomStatus {
    int code = ROM_OK;
    int detail = 0;
    bool ok() const { return code == ROM_OK; }
};

// Prints the program's message for a failed status on standard error and ends the process with status 1:
//   ROM_PORT_INDEX     "Indexing into matrix C out of bounds\n"
//   ROM_SPARSE_CREATE  "Couldn't create sparse matrix, err %d\n"   (detail)
//   ROM_MRMT_INDEX     "Indexing into matrix MRMt out of bounds\n"
//   ROM_FACTOR         "Error on factor: %d\n"                     (detail)
//   ROM_SOLVE          "Error on sparse solve\n"
//   ROM_BAD_SIZE       "Internal error: reduced-order model sizes do not fit (%d)\n" (detail)
[[noreturn]] void rom_fatal(const RomStatus& status);

// ---- Port matrices ------------------------------------------------------------------------------------------

// Allocates B and C as num_mesh × num_extern real matrices (zero-filled, counted) and sets, for every port of
// `externals` and every (mesh, sign) of its mesh list, B[mesh][index] = C[mesh][index] = sign (index = the port's
// `index`, its row of Y). Returns ROM_PORT_INDEX (and leaves B and C partly filled) when a mesh number is outside
// 0 … num_mesh − 1 or a port index outside 0 … num_extern − 1. num_mesh or num_extern 0 ends the run through the
// allocator's zero-request report, like every other matrix of the run.
RomStatus build_port_matrices(const Problem& problem, Dense<double>& B, Dense<double>& C);

// ---- Reduction ----------------------------------------------------------------------------------------------

// The operator of the reduction: for c = 0 … count − 1 sets W[c] (N values) to −L_m·basis[first + c], where
// basis[k] is the k-th basis vector of Y (N values). Must not print; `ArnoldiROM` reports the progress.
using RomMultiply = std::function<void(Dense<double>& W, const Dense<double>& basis, int first, int count)>;

// The dense product: L_m is read from the imaginary parts of problem.MZMt (num_mesh × num_mesh), which the
// caller has filled with `form_MLMt` (impedance.h) after printing
// "multiplying M*(L)*transpose(M)for model order reduction\n". The Problem must outlive the returned function.
RomMultiply rom_dense_multiply(const Problem& problem);

// Block Arnoldi reduction (unit `barnoldi`). Inputs: B and K (N × m and N × p, row = mesh, as made by
// `build_port_matrices`; not modified), the Problem for R_m (num_mesh = N, R and `fil_meshes` or `meshes`), the
// requested block steps q ≥ 1 and the operator. Output: `model` (replaced), with model.q the steps used.
//
// Steps: on any call after the first of the process, "ArnoldiROM called more than once, you should fix memory to
// make this efficient\n" (standard error). When q·m ≥ N (equality included), the warning "**Warning: Reduced order
// model would have higher order (m x q = q·m) than the original system (N)! Will compute a m·⌊N/m⌋th order model
// instead. **" (standard error, exact text in arnoldi_rom.cpp) and q = ⌊N/m⌋ (a model of order 0 when m > N).
// Builds R_m as a real sparse matrix and factors it; orthonormalizes B by modified Gram–Schmidt in the R_m⁻¹
// inner product; prints "Computing %d x %d matrix vector products for Reduced order model:\n" (q, m) and for
// every block step i "%d: " (i + 1), "%d " per column (0-based) and a line end; orthogonalizes each new block
// against the last two blocks only (the three-term block Lanczos recurrence) and factors it the same way.
//
// A column whose R_m⁻¹-norm after orthogonalization is at most 1e-10 of its norm before (a port with no meshes,
// two ports with the same meshes, a Krylov space that is exhausted, e.g. q·m = N) is deflated: its basis vector
// is set to zero instead of being divided by a vanishing norm, so its state decouples and the model stays exact.
//
// Returns ROM_OK, or ROM_BAD_SIZE, ROM_SPARSE_CREATE, ROM_MRMT_INDEX, ROM_FACTOR, ROM_SOLVE (model then empty).
RomStatus ArnoldiROM(const Dense<double>& B, const Dense<double>& K, const Problem& problem, int q,
                     const RomMultiply& multiply, RomModel& model);

// ---- Model files --------------------------------------------------------------------------------------------

// The Matlab script "rom" + suffix + ".m": the present matrices Ar, Br, Cr, Dr as "Xr = [ … ];" with numbers
// "%13.6lg  " and "...\n" after every fifth number of a row, then, when Ar, Br and Cr are all present, the
// pole–residue code. Returns false when the stream reports a write error.
bool write_rom_matlab(std::FILE* fp, const RomModel& model);

// The SPICE subcircuit "equiv_circuitROM" + suffix + ".spice", named "ROMequiv" + suffix, with the port nodes
// p<i> m<i> (i = port index): 1-ohm resistors from every state to ground, VCCS for Br (state currents from the
// port voltages) and Cr (port currents from the states), and capacitors realising −Ar (couplings Ar[s][t] from
// the lower triangle, to ground the negated row sums). `title` is the input file's title line; the port
// correspondence comments come from problem.externals. With m ≠ p it prints
// "Error: Inputs and outputs assumed to be coincident. No equiv cicuited dumped\n" (standard error) and writes
// nothing; with a Dr it prints "D matrix not supported! (but would just be a bunch of VCCS's)\n" (standard error)
// and stops before the closing line. Returns false when the stream reports a write error.
bool write_rom_spice(std::FILE* fp, const RomModel& model, const std::string& title, const std::string& suffix,
                     const Problem& problem);
