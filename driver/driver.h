// The run driver of korvane: the whole batch run from the command line to the timing report.
#pragma once

#include "alloc.h"
#include "fatal.h"
#include "options.h"
#include "result_files.h"

// Runs korvane with the given command line; returns the exit status (most ends exit directly).
int run_korvane(int argc, char** argv);
