// Network files of korvane: the port impedance matrix of every frequency, written beside "Zc<suffix>.mat" from the
// same numbers (full precision) in the forms circuit and plotting tools read directly.
//
//   - "Zc<suffix>.z<N>p" (--touchstone): Touchstone 1.1, option line "# Hz Z RI R 1", i.e. Z in ohms as real and
//     imaginary parts; one block per frequency; ports in the order of the Zc.mat rows (declaration order), their
//     names in "!" comments ("! Port[k] = name", the form scikit-rf reads).
//   - "Zc<suffix>.s<N>p" (--touchstone-z0 R): the scattering matrix S = (Z - R·I)(Z + R·I)^-1 with the reference
//     impedance R ohms on every port, option line "# Hz S RI R <R>".
//   - "Zc<suffix>.csv" (--csv): header "f_Hz,row,col,row_port,col_port,re,im,R_ohm,L_H", then one line per matrix
//     entry (row and col from 1, Zc.mat order), re/im in ohms; R_ohm = Re Z and L_H = Im Z / (2·pi·f) on the
//     diagonal lines (L_H empty at f = 0), both empty off the diagonal.
//
// These files need the full impedance matrix: a run with -x (admittance columns only) writes none of them and
// says so on standard error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "alloc.h"
#include "geometry.h"
#include "result_files.h"

// The open network files of a run (each empty when not asked for).
struct NetworkFiles {
    OutFile z, s, csv;
    std::string z_name, s_name, csv_name;
    double z0 = 0;  // reference impedance of the S file, ohms
};

// Opens the files that p.opts asks for and writes their headers. Reads `externals` (port names, indices),
// `num_extern`, `num_cols`, `title`. A file that cannot be opened ends the run ("couldn't open file %s\n", status
// 1). With num_cols != num_extern prints the notice that the files need the full matrix and opens none.
NetworkFiles open_network_files(const Problem& p);

// Appends the frequency `freq` (Hz) to every open file; p.Y must already hold the impedance matrix Z = Y^-1
// (num_extern x num_extern). A failed write ends the run with "Error writing file %s\n".
void write_network_frequency(NetworkFiles& files, const Problem& p, double freq);

// Closes every open file, checking for write errors.
void close_network_files(NetworkFiles& files);

// ---- Pieces (used by the functions above and by the tests) -------------------------------------------------

// The label of a port in the network files: its name when it has one, else "<node1> to <node2>".
std::string port_label(const Port& port);

// One Touchstone 1.1 data block: the frequency and the n x n matrix `m` (row-major), values "%.17g". n = 2 writes
// N11 N21 N12 N22 on one line (the Touchstone order for two ports); any other n writes the matrix row by row,
// each row on new lines, at most four entries (eight numbers) a line, the frequency before the first row.
void write_touchstone_block(std::FILE* fp, double freq, const std::vector<cx>& m, int n);

// S = (Z - z0·I)(Z + z0·I)^-1 for the n x n matrix Z (row-major), by Gaussian elimination with partial pivoting
// of (Z + z0·I)^T S^T = (Z - z0·I)^T. Z + z0·I is non-singular for every passive Z (Re Z positive semi-definite)
// and z0 > 0.
std::vector<cx> z_to_s(const std::vector<cx>& z, int n, double z0);

// The CSV header line, and the lines of one frequency for the n x n matrix `z` (row-major) whose ports carry the
// n `labels` (row order).
void write_csv_header(std::FILE* fp);
void write_csv_block(std::FILE* fp, double freq, const std::vector<cx>& z, const std::vector<std::string>& labels);
