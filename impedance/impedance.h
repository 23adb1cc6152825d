// Filaments and impedance assembly of korvane.
//
// Owns: the division of every Segment into Filaments and their Charges (filled once, right after the input is
// read); the partial inductance formulas (self term, `mutualfil`, `fourfil`, `exact_mutual`,
// `compute_degenerate`) with their five process-wide statistics counters; the mutual inductance lookup table
// (a global of the program, from start-up until the inductance matrix is filled); and the assembly of the
// filament resistances R, the dense partial inductance matrix L and the mesh impedance matrix
// M (R + jωL) Mᵗ (stored as M R Mᵗ + j M L Mᵗ; the caller scales the imaginary part by ω).
//
// Units: metres, henries, ohms, siemens per metre, radians per second. Every inductance formula carries the
// prefactor μ0/4π = 1e-7 H/m; mu0 = 4π·1e-7 H/m. Formulas that cannot go on (internal consistency traps) print
// the program's message on standard error and end the process with status 1; warnings print and go on.
#pragma once

#include <array>

#include "geometry.h"

inline constexpr double MU0 = 1.2566370614359173e-6;  // H/m
inline constexpr double TWO_PI = 6.283185307179586;

// --- Filament division ---------------------------------------------------------------------------------------

// Divides `seg` into nwinc × nhinc parallel filaments, graded towards the surface by the ratios rw and rh.
// Sets seg->num_fils and seg->filaments (row by row, nwinc per row, row 0 at the +height edge, serpentine
// columns), numbers the filaments from `fil_count` on (incremented per filament), creates one Charge per filament
// in Problem::charge_pool and appends them, in filament-number order, after `last`. Returns the new tail of the
// charge list (its `next` is left as created, null).
Charge* assignfil(Problem& p, Segment* seg, int& fil_count, Charge* last);

// Divides every segment into filaments, in `segments` order, numbering them from 0; the Charges form one list in
// filament order (Problem::charges) and Problem::num_fils is the total (run step "filaments").
void assign_filaments(Problem& p);

// --- Partial inductance formulas -----------------------------------------------------------------------------

// Relative orientation of the cross-sections of two parallel filaments.
enum OrientClass : int {
    ORIENT_ALIGNED = 0,  // width directions parallel (or neither segment gives one)
    ORIENT_ROTATED = 1,  // cross-sections turned by 90 degrees
    ORIENT_SKEW = 2      // any other angle
};

// Plain 3-vector (metres or unit directions).
struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// The factor S(W, L, T) of the partial self inductance of a rectangular bar of width W, length L and thickness T
// (metres); the self inductance is mu0·S henries. Closed form of Hoer and Love (J. Res. NBS 69C, 1965).
double self_S(double W, double L, double T);
// Partial self inductance of a filament (H): mu0 · S(width, length, height).
double self_inductance(const Filament& f);

// Partial mutual inductance of filaments 1 and 2 (H), with the choice of formula by distance, orientation and
// aspect ratio. Side effects: statistics counters, lookup table entries, warnings on standard error.
double mutual_inductance(const Filament& f1, const Filament& f2);

// Neumann's formula for two straight thin filaments in any position (H). Grover's closed forms.
double mutualfil(const Filament& f1, const Filament& f2);
// Bar-bar approximation: six-term average over thin filaments through the edge midpoints of both cross-sections
// (H). Counts one fourfil call.
double fourfil(const Filament& f1, const Filament& f2);

// Exact mutual inductance of two parallel rectangular bars (aligned or rotated cross-sections) or of the tape
// forms they degenerate to (H). u_w, u_h: width and height directions of filament 1; flag1, flag2: degeneracy
// flags of the two filaments (0 for ordinary bars).
double exact_mutual(const Filament& f1, const Filament& f2, OrientClass cls, Vec3 u_w, Vec3 u_h, int flag1,
                    int flag2);
// Mutual inductance of two parallel filaments at least one of which is degenerate (a tape, flag 1 or 2) (H).
double compute_degenerate(const Filament& f1, const Filament& f2, OrientClass cls, Vec3 u_w, Vec3 u_h, int flag1,
                          int flag2);
// Degeneracy flags of a filament: 4 if its length, 2 if its width, 1 if its height is below 1.1e-4 of its
// largest dimension.
int degeneracy_flags(const Filament& f);

// Width and height directions of a filament: its segment's explicit width direction, else (−dy, dx, 0)/|·| from
// the filament's own length vector, or (1, 0, 0) for a filament along z; u_h = normalise(d × u_w).
void fil_frame(const Filament& f, Vec3& u_w, Vec3& u_h);

// Gauss–Legendre rule used by the tape–brick quadrature (points on [−1, 1] and weights). Sets up the n-point rule;
// the run driver calls it with n = 3 at start-up.
void gauss_setup(int n = 3);

// Statistics of the mutual inductance computation (counts since program start; the driver resets them once).
struct MutualStats {
    int exact_mutual = 0;     // exact_mutual calls chosen by the distance rule
    int fourfil = 0;          // fourfil calls (every call)
    int mutualfil = 0;        // mutualfil calls chosen by the distance rule
    int found_in_table = 0;   // lookup table hits
    int perpendicular = 0;    // pairs found perpendicular
};
extern MutualStats mutual_stats;
void reset_mutual_stats();
// Prints the five counters and an empty line on standard output ("Calls to exact_mutual: ...").
void print_mutual_stats();

// --- Mutual inductance lookup table ---------------------------------------------------------------------------

// Empties the table (start of the run).
void lookup_init();
// Bytes held by the table: node blocks × 256 × 24 + value blocks × 256 × 8.
long lookup_memory();
// Frees every block of the table. No lookups are made afterwards (until lookup_init).
void lookup_release();

// --- Impedance assembly ---------------------------------------------------------------------------------------

// Sets r_coeff (ohm·m) and l_coeff (H·m) of every segment for angular frequency omega (rad/s):
// normal conductor r = 1/sigma, l = tau/sigma; superconductor (lambda ≠ 0) r + jωl = 1/(sigma − j/(ω mu0 lambda²)).
void set_conductor_coeffs(Problem& p, double omega);
// Fills R (one resistance per filament, by fil_index; allocated here if the driver has not) and, when the driver
// has allocated L (num_fils × num_fils), the whole symmetric L: self terms plus l_coeff·ℓ/A on the diagonal,
// every unordered pair computed once with the lower-numbered filament first.
void fill_R_and_L(Problem& p);
// For a new omega: recomputes the coefficients of superconductors with sigma ≠ 0 and their filaments' R and
// diagonal L entries (when L exists). Other segments keep their values.
void update_superconductors(Problem& p, double omega);
// MZMt = M R Mᵗ + j M L Mᵗ (without ω) from Problem::meshes (rows) and Problem::fil_meshes (columns); M L Mᵗ is
// copied from Problem::MLMt when keep_MLMt has formed it. Fatal ("Uh oh, more meshes than filaments, I'm
// confused") when num_mesh > num_fils.
void form_MZMt(Problem& p);
// Forms Problem::MLMt = M L Mᵗ (num_mesh × num_mesh, H) once, for a sweep whose L does not change (no
// superconductors_vary). Same fatal check as form_MZMt.
void keep_MLMt(Problem& p);
// True when some segment's L changes with frequency (a superconductor with lambda ≠ 0 and sigma ≠ 0).
bool superconductors_vary(const Problem& p);
// Multiplies the imaginary part of every MZMt entry by omega.
void put_in_frequency(Problem& p, double omega);
// Imaginary parts of MZMt = M L Mᵗ (real parts untouched), for the reduced-order model.
void form_MLMt(Problem& p);
