// A sweep split over several runs: `korvane deck.inp --freq-index FIRST:LAST` runs only the frequencies FIRST to
// LAST of the sweep (0-based, inclusive), and `zcmerge` joins the result files of such runs into the file one run
// of the whole sweep would have written, byte for byte.
//
// A part run writes its result file as usual (header, one block per frequency it runs) and then a part record
// that holds what the merge needs exactly: the sweep's size, the structure's filament and mesh counts, which port
// each admittance column belongs to, and every frequency's admittance matrix Y (before its inversion) with the
// frequency itself, all doubles in C99 hexadecimal notation ("%a", exact). The merge rebuilds each block from
// these, so the Gauss-Jordan inversion and the "%13.6lg" formatting run on the same bits as in the single run.
//
// Part record (text lines after the last block):
//   "Sweep part: frequencies %d to %d of %d, filaments %d, meshes %d, ports %d, columns %d\n"
//   "Structure: %016llx\n" (a 64-bit FNV-1a fingerprint of the filaments, their resistances, the meshes, the
//   ports' meshes, the sweep and the solution settings: parts of one sweep have the same one)
//   "Column ports:" then " %d" per admittance column (the port's index + 1), "\n"
//   per frequency: "Frequency %d %a\n" (sweep index, Hz), then num_extern lines of "%a %a " per column, "\n"
//   "End of sweep part\n"
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "alloc.h"
#include "geometry.h"

// ---- The option of korvane ----------------------------------------------------------------------------------

// The frequencies a run is limited to.
struct FreqRange {
    bool given = false;
    int first = 0, last = 0;  // sweep indices, 0-based, inclusive
};

// Takes "--freq-index FIRST:LAST" (or "--freq-index=FIRST:LAST") out of the command line, so that the rest is
// parsed as before. A malformed range, FIRST > LAST, a negative index, a missing value or a second
// --freq-index prints its message on standard error and ends the run with status 1.
FreqRange take_freq_index(int& argc, char** argv);

// Ends the run (status 1, standard error) when the range reaches past the sweep's `count` frequencies.
void check_freq_range(const FreqRange& range, int count);

// ---- Part record ----------------------------------------------------------------------------------------------

// One frequency of a part: sweep index, frequency (Hz) and Y (num_extern x num_cols), before inversion.
struct PartFrequency {
    int index = 0;
    double freq = 0;
    Dense<cx> Y;
};

// Everything a part file holds besides the header and block text.
struct SweepPart {
    int first = 0, last = 0, sweep_count = 0;
    int num_fils = 0, num_mesh = 0, num_extern = 0, num_cols = 0;
    unsigned long long structure = 0;  // fingerprint of the structure and the solution settings
    std::vector<int> column_port;  // per admittance column, the port's index (0-based)
    std::vector<PartFrequency> freqs;
    std::vector<std::string> header_lines;  // the header's "Row ..." and "Col ..." lines, without line ends
};

// Writes the part record of a run (after its last block). Reads `externals` (y_column, index), num_fils,
// num_mesh, num_extern, num_cols.
void write_sweep_part(std::FILE* fp, const Problem& p, const FreqRange& range, int sweep_count,
                      const std::vector<PartFrequency>& freqs);

// Reads a part file back: header lines, blocks (skipped) and the part record. Returns false with a message in
// `why` when the file has no complete part record or cannot be read.
bool read_sweep_part(const std::string& path, SweepPart& part, std::string& why);
