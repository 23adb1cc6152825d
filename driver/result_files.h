// Result and matrix files of korvane.
//
// Owns no data: every function reads the Problem (geometry/geometry.h) or the vectors handed to it and writes one
// file or one record. Offers
//   - the Matlab level-4 record writer that every binary dump of the program uses (mat4_*),
//   - the result file "Zc<suffix>.mat" (header rows and one impedance or admittance block per frequency; the
//     inversion of Y into the impedance matrix is `cx_invert`),
//   - the dumps written before the sweep (M, A, R, L, RL), the MZMt dumps of the first frequency, the right-hand
//     side file "b<suffix>.mat", and the debug files "Ycond<suffix>.mat" and "Ytemp.mat".
//
// Matlab level-4 record (little-endian): five int32 header words type, mrows, ncols, imagf, namlen; the name and
// its terminating zero byte (namlen bytes); mrows*ncols doubles of real parts; with imagf = 1 as many imaginary
// parts. Every record is type 0: IEEE little-endian doubles of a full numeric matrix, column after column, the
// only layout that Matlab, Octave and scipy.io.loadmat all read; a reader therefore sees each matrix exactly as
// it is held here (not transposed). A complex matrix holds all real parts first, then all imaginary parts.
//
// The suffix of every file name is Options::suffix (the -S value) except for "Ytemp.mat". Files that cannot be
// opened end the run with status 1 ("couldn't open file %s" for the result and Ycond/Ytemp files, "Couldn't open
// file" for the dumps) except the right-hand-side file, whose failure is reported and skipped. A write that fails
// (disk full) ends the run with "Error writing file %s" and status 1 rather than leaving a truncated file behind.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "geometry.h"
#include "options.h"

// ---- Matlab level-4 records -------------------------------------------------------------------------------

// The type word of every record: full numeric matrix of little-endian doubles, stored column after column.
constexpr int MAT4_FULL = 0;

// Writes one piece of a record: with `piece` 0 the 20-byte header and the name (namlen = strlen(name) + 1) and
// then the `count` doubles of `values`; with any other `piece` only the doubles. A record is complete once
// mrows*ncols*(1 + imagf) doubles have followed its header, column after column.
// Returns false when the stream reports a write error.
bool mat4_piece(std::FILE* fp, int type, const char* name, int mrows, int ncols, int imagf, const double* values,
                std::size_t count, int piece);

// A whole real record of rows x cols values, `values` given column after column.
bool mat4_write_real(std::FILE* fp, const char* name, int rows, int cols, const double* values);
// A real dense matrix (rows x cols, rows of at least cols entries).
bool mat4_write_real(std::FILE* fp, const char* name, const Dense<double>& m, int rows, int cols);
// A complex dense matrix (rows x cols): all real parts, then all imaginary parts.
bool mat4_write_complex(std::FILE* fp, const char* name, const Dense<cx>& m, int rows, int cols);
// A complex row vector 1 x n.
bool mat4_write_complex_row(std::FILE* fp, const char* name, const cx* v, int n);

// ---- Files ------------------------------------------------------------------------------------------------

struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
// An open output file; closed when released. Write errors are checked by `close_checked`.
using OutFile = std::unique_ptr<std::FILE, FileCloser>;

// Closes the file and ends the run with "Error writing file %s\n" (standard output, status 1) when any write to
// it failed or the close itself failed. `name` is the file's name for the message.
void close_checked(OutFile& file, const std::string& name);

// ---- Result file "Zc<suffix>.mat" -------------------------------------------------------------------------

// Inverts the leading n x n block of `y` in place by Gauss-Jordan exchange without pivoting (turns the port
// admittance matrix into the impedance matrix). For each pivot k: column k is scaled by 1/p (p = y[k][k]),
// y[k][k] = 1/p, and every other column j becomes -y[k][j] * (column k), plus the old column j off row k. A zero
// pivot gives non-finite entries, which the result file then shows.
void cx_invert(Dense<cx>& y, int n);

// Name of the result file: "Zc" + suffix + ".mat".
std::string result_file_name(const Options& opts);

// Opens the result file for text writing; failure prints "couldn't open file %s\n" (standard output) and ends
// the run with status 1.
OutFile open_result_file(const Options& opts);

// Header rows, written once before the sweep. Reads `externals` (newest port first), `num_extern`, `num_cols`
// and each port's index, node names, port name and `y_column`.
void write_result_header(std::FILE* fp, const Problem& p);

// One frequency block of the result file, then a flush. When `num_cols` equals `num_extern` the block is headed
// as the impedance matrix and the caller has already replaced p.Y by its inverse (`cx_invert`);
// otherwise it is the num_extern x num_cols admittance matrix p.Y. Prints p.Y as it stands. `freq` in Hz.
void write_frequency_matrix(std::FILE* fp, const Problem& p, double freq);
// The block text itself: "Impedance matrix for frequency = %lg %d x %d\n " when rows = cols, else
// "ADMITTANCE matrix ...", then m row by row ("%13.6lg %+13.6lgj " per entry, "\n" per row). No flush.
void write_matrix_block(std::FILE* fp, double freq, const Dense<cx>& m, int rows, int cols);

// ---- Dumps before the sweep ("saving some files disk...") -------------------------------------------------

// Writes every dump that the dumpMats bits 1 (M), 64 (A) and 2 (R and L) ask for, in that order, in the forms the
// kind bits ask for (text before Matlab). Reads `meshes` (num_mesh rows), `incidence_rows` (which the caller
// forms before this call when bit 64 is set), `R`, `L`, the filaments of `segments`, `num_fils`, `skip_dense_z`
// and p.opts. Prints the "L matrix not dumped" notices on standard output.
void write_matrix_dumps(const Problem& p);

// The single dumps behind write_matrix_dumps.
void dump_mesh_matrix(const Problem& p);       // "M<suffix>.dat" / "M<suffix>.mat"
void dump_incidence_matrix(const Problem& p);  // "A<suffix>.dat" / "A<suffix>.mat"
void dump_resist_induct(const Problem& p);     // "R<suffix>.dat", "L<suffix>.dat" / "RL<suffix>.mat"

// ---- Dumps inside the sweep -------------------------------------------------------------------------------

// The -d mzmt dumps of the dense MZMt (num_mesh x num_mesh, before the frequency is put into its imaginary
// part), first frequency only: with the matlab kind "MZMt<suffix>.mat" (after printing "Saving MZMt...\n"), with
// the text kind "MZMt<suffix>.dat" ("%13.6lg %+13.6lgj " per entry, a line per row).
void write_mzmt_dumps(const Problem& p);

// Opens "b<suffix>.mat" for the right-hand sides; on failure prints "No open fb\n" on standard error and returns
// an empty file (the right-hand-side dumps are then skipped).
OutFile open_rhs_file(const Options& opts);

// Appends one right-hand side b (its first num_mesh entries) as the record "b<freq_index>_<solve>", 1 x num_mesh
// complex.
void write_rhs_record(std::FILE* fp, int freq_index, int solve, const std::vector<cx>& b, int num_mesh);

// Opens "Ycond<suffix>.mat" (the -D on debug file); failure prints "couldn't open file %s\n" and ends the run
// with status 1.
OutFile open_ycond_file(const Options& opts);

// Rewrites "Ytemp.mat" (no suffix) with Y as filled so far, record "Ycond<freq_index>", num_extern x num_cols
// complex. Failure to open prints "couldn't open file %s\n" and ends the run with status 1.
void write_ytemp_file(const Problem& p, int freq_index);

// The iterative solver's per-column histories of one frequency: three num_cols x max_iterations tables
// (residual estimate, largest relative change of the real parts, of the imaginary parts) and the per-column
// count of iterations used (num_cols entries). max_iterations is the tables' width: the most iterations GMRES
// can run, min(-c, num_mesh + 2), so that a huge -c does not size them.
struct IterationHistory {
    const Dense<double>& resids;
    const Dense<double>& resid_real;
    const Dense<double>& resid_imag;
    const std::vector<double>& niters;
    int max_iterations;
};

// Appends the five records of frequency i to the Ycond file: "Ycond<i>" (Y, num_extern x num_cols complex),
// "resids<i>", "resid_real<i>", "resid_imag<i>" (num_cols x max_iterations real) and "niters<i>" (1 x num_cols).
void write_ycond_records(std::FILE* fp, const Problem& p, int freq_index, const IterationHistory& hist);
