// Advice on inputs that run but probably do not mean what was written, printed as warnings on standard error
// before the solve; the run goes on. One warning per group of alike segments (the same cross-section, material
// and division) and per ground plane, so a large structure does not flood the log.
#pragma once

#include "geometry.h"

// Skin depth of a conductor of conductivity `sigma` (S/m) at `freq` (Hz), in metres:
// delta = 1 / sqrt(pi f mu0 sigma), mu0 = 4 pi 1e-7 H/m.
double skin_depth(double sigma, double freq);

// The thickest of the n layers that a size is divided into with ratio `ratio` (>= 1) between neighbouring layers
// (the division of the filament assignment: layer i from the outside has size * ratio^i / e, the innermost is the
// thickest), in the unit of `size`.
double largest_layer(double size, int n, double ratio);

// The division that keeps every layer of `size` at most `limit`: the smallest n with the given ratio, or, when no
// division with that ratio gets there (layers graded by ratio > 1 never fall below a fixed share of the size),
// the smallest n with ratio 1. Returns n and sets `ratio_used`.
int layers_to_resolve(double size, double ratio, double limit, double& ratio_used);

// Largest conductivity of any metal at room temperature (silver), S/m.
constexpr double most_conductive_metal = 6.3e7;

// Warns about each segment group and plane whose conductivity exceeds any metal's, the usual sign of S/m written
// under a .units statement other than metres (sigma is read per input length unit). Reads `segments`, `planes`.
void warn_implausible_conductivity(const Problem& p);

// Warns about each segment group and plane whose largest filament is wider or thicker than twice the skin depth
// at fmax, with the nwinc/nhinc (and ratios) that would resolve it. Reads the filaments of `segments` (call after
// the filament assignment), `planes`, `fmax`. Silent for fmax = 0 and for superconductors (lambda != 0).
void warn_coarse_filaments(const Problem& p);
