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

// Runs korvane with the given command line; returns the exit status (most ends exit directly).
int run_korvane(int argc, char** argv);
