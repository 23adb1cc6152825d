// The run driver of korvane: the whole batch run from the command line to the timing report.
#pragma once

#include <vector>

#include "alloc.h"
#include "fatal.h"
#include "options.h"
#include "result_files.h"
#include "timer.h"

// The frequencies of the sweep: f0 = fmin, fi = 10^(log10(fmin) + i * log_step) while fi <= 1.001 * fmax (the
// test is made before every frequency, the first included); fmin = 0 gives the single frequency 0.
std::vector<double> sweep_frequencies(double fmin, double fmax, double log_step);

struct Problem;
struct RomModel;

// Before heavy work: ends the run (status 1) with what the dense L and MZMt of this run would take, and which
// method needs neither, when that is more than the machine's memory.
void check_dense_memory(const Problem& p, const Options& opts);

// Columns of the per-port iteration histories: the most iterations GMRES can run, min(-c, num_mesh + 2).
int history_length(const Problem& p, const Options& opts);

// The most memory one port solve of the sweep can hold besides the shared matrices, in bytes: its right-hand side,
// solution and work vectors, with -s iterative the GMRES workspace at the iteration limit, and with
// `sparse_solves` (sparse LU, or the sparse-matrix preconditioner) the KLU solve workspace. The driver limits the
// ports it solves at once so that they fit beside what the run holds.
double port_solver_bytes(const Problem& p, const Options& opts, bool sparse_solves);

// Before a result block is written: ends the run (status 1) when an entry of the block (Y, or its inverse) is
// not finite.
void require_finite_block(const Problem& p, double f);

// True when every matrix of a reduced model is finite.
bool rom_is_finite(const RomModel& rom);

// Runs korvane with the given command line; returns the exit status (most ends exit directly).
int run_korvane(int argc, char** argv);
