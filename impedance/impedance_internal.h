// Internal to the impedance code (not part of its contract): vector helpers, the once-per-run warning flag of
// mutualfil, the lookup table's entry points used by the mutual inductance choice, and the averaged parallel-
// filament kernel shared by the exact bar and tape formulas.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "impedance.h"

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 fil_start(const Filament& f) { return {f.x[0], f.y[0], f.z[0]}; }
inline Vec3 fil_end(const Filament& f) { return {f.x[1], f.y[1], f.z[1]}; }
inline Vec3 fil_vec(const Filament& f) { return fil_end(f) - fil_start(f); }

// Moves both end points of a filament by `by`.
inline void translate(Filament& f, Vec3 by)
{
    for (int e = 0; e < 2; ++e) {
        f.x[e] += by.x;
        f.y[e] += by.y;
        f.z[e] += by.z;
    }
}

// Default width direction of a conductor along d whose length is `len`: (−dy, dx, 0)/|·|, or (1, 0, 0) when d runs
// along z (|dx| and |dy| below 1e-13·len).
Vec3 default_width_dir(Vec3 d, double len);

// Width direction of a filament's segment when given, else the default from the filament's own length vector.
Vec3 fil_width_dir(const Filament& f);

// Orientation class of a parallel pair (u_w1: filament 1's width direction).
OrientClass orientation_class(const Filament& f1, const Filament& f2, Vec3 u_w1);

// mutualfil on skew filaments: up to this ratio of the centre distance to the longer filament's length Grover's
// closed form is used, beyond it a Gauss–Legendre product rule of Neumann's integral.
inline constexpr double SKEW_FAR_RATIO = 4.0;

// Squared distances |a_i − b_j|² between the end points a_i of filament 1 and b_j of filament 2 (m²).
struct EndDistances {
    double r00, r01, r10, r11;
};
inline EndDistances end_distances(const Filament& f1, const Filament& f2)
{
    const Vec3 a0 = fil_start(f1), a1 = fil_end(f1), b0 = fil_start(f2), b1 = fil_end(f2);
    return {dot(a0 - b0, a0 - b0), dot(a0 - b1, a0 - b1), dot(a1 - b0, a1 - b0), dot(a1 - b1, a1 - b1)};
}

// mutualfil with the squared end distances of the pair already at hand.
double mutualfil(const Filament& f1, const Filament& f2, const EndDistances& r2);

// Resets the once-per-run flag of the cosine consistency warning (for tests).
void reset_mutualfil_warning();

// The statistics counters this thread adds to: the program's mutual_stats, or inside a parallel fill the
// thread's own (MutualStatsScope).
MutualStats& thread_stats();
// Per-thread counters of a parallel fill: while one lives on a thread, that thread counts into it; its destructor
// adds the counts to mutual_stats (under a lock), so the totals equal those of the serial fill.
class MutualStatsScope {
public:
    MutualStatsScope();
    ~MutualStatsScope();
    MutualStatsScope(const MutualStatsScope&) = delete;
    MutualStatsScope& operator=(const MutualStatsScope&) = delete;

private:
    MutualStats counts_;
    MutualStats* previous_;
};

// Lookup table (global of the program). Safe to use from several threads at once: walks take no lock,
// insertions take a mutex and walk again. See lookup_table.cpp for how a parallel fill keeps the serial
// fill's results.
struct TrieNode;
struct TableCell;
// What a stored result cost when it was computed: the counter it added to (undone when it turns into a hit).
enum TableCharge : unsigned { CHARGE_NONE = 0, CHARGE_EXACT = 1, CHARGE_FOURFIL = 2 };
struct LookupResult {
    bool hit = false;
    double value = 0;               // stored magnitude on a hit
    std::array<double, 10> key{};   // the pair's key
    bool enabled = false;           // false when the table is switched off (nothing is stored)
};
// Walks the table for the pair (f1, f2). Inside an ordered fill a hit on an entry computed by a pair that comes
// later in the serial order is reported as a miss (this pair recomputes it, as the serial fill would have).
LookupResult lookup_mutual(const Filament& f1, const Filament& f2, Vec3 u_w, Vec3 u_h);
// Stores |M| for the pair under where.key, computed at the cost `charge`. Returns the magnitude the pair must use:
// |M|, or the stored one when a pair earlier in the serial order stored the key meanwhile (the pair's counts are
// then turned into a hit, as in the serial fill). `used_own` tells which.
double lookup_insert(const LookupResult& where, const Filament& f1, const Filament& f2, double M, TableCharge charge,
                     bool& used_own);
// Benchmark hook: with the table switched off every lookup misses and nothing is stored (default on).
void lookup_set_enabled(bool on);

// Ordered fill: pairs computed in parallel in work units, each unit whole on one thread in its serial order, the
// units in increasing order as threads become free. A pair's place in the serial order is (row, column), compared
// row-major: by default (f1.fil_index, f2.fil_index), one unit per row (the rows of L); a caller whose serial
// order is another numbers its pairs itself, giving every unit a range of rows, and tells the table the place of
// each pair before computing it (lookup_set_place, per thread). lookup_begin_ordered_fill starts a fill (rows:
// the number of rows, one unit each; or unit_first_rows: the first row of every unit, then the row count, in
// increasing order), lookup_unit_done reports a finished unit, lookup_end_ordered_fill ends the fill and returns
// the pairs whose value came from an entry that a pair earlier in the serial order may since have replaced: for
// each, the caller sets the pair's value from the entry's final one (fix-up).
struct LookupFixup {
    int row, col;
    const TrieNode* leaf;  // the entry (its cell holds the final value after the fill)
    bool negative;  // the pair's filaments run in opposite directions
};
void lookup_begin_ordered_fill(int rows);
// false (no fill started) when the rows of the fills since lookup_init would pass 2^32.
bool lookup_begin_ordered_fill(std::vector<int> unit_first_rows);
void lookup_unit_done(int unit);
inline void lookup_row_done(int row) { lookup_unit_done(row); }  // the one-row units of the default order
// The place in the fill's order of the pair this thread computes next (0 ≤ col < 2^30); lookup_clear_place
// returns the thread to the default order (filament numbers).
void lookup_set_place(int row, int col);
void lookup_clear_place();
std::vector<LookupFixup> lookup_end_ordered_fill();
// The value a fix-up sets: ± the entry's final magnitude; false when the pair is itself the entry's owner (its own
// computed value stands).
bool lookup_fixup_value(const LookupFixup& f, double& value);

// --- Averaged parallel-filament kernel ----------------------------------------------------------------------
//
// All exact formulas for parallel conductors (bars, tapes, thin filaments) are second differences along the
// length of one function: with f(z; ρ) = √(z² + ρ²) − z·asinh(z/ρ) (the parallel-filament function, f'' = −1/R)
// and Z = {z0 − l, z0 + m − l, z0 + m, z0},
//     M = −σ·1e-7 · Σ_k (−1)^k <f>(Z_k),
// where <f>(z) is the average of f(z; ρ) over the transverse offset ρ between a point of conductor 1 and a point
// of conductor 2. The closed forms of the bars and tapes evaluate <f>(z) as a difference of their 6-, 4- or
// 3-fold antiderivatives over the cross-section corners; for |z| much larger than the cross-section that
// difference cancels almost completely (terms of size z⁵ for a result of size z·w⁴). There <f>(z) is evaluated
// instead from its expansion, exact to rounding for |z| > 4·ρmax:
//     <f>(z) = |z|·[ 1 − ln 2|z| + <ln ρ> + Σ_{n≥1} (−1)^(n−1) a_n <ρ^(2n)> / (2n(2n−1) z^(2n)) ],
// a_n = (2n)! / (4ⁿ n!²); <ln ρ> from the 2-D closed form of the same cross-sections, <ρ^(2n)> from the moments
// of the (trapezoidal) offset distributions.

// Distribution of one transverse offset component: centre + U_a − U_b with U_a, U_b uniform of widths a and b
// (either may be zero).
struct OffsetAxis {
    double centre = 0;
    double width_a = 0;
    double width_b = 0;
};

inline constexpr int SERIES_TERMS = 12;      // terms of the large-|z| expansion
inline constexpr double SERIES_RATIO = 4.0;  // expansion used for |z| > SERIES_RATIO·ρmax

struct OffsetAverage {
    double rho_max = 0;  // largest transverse offset (metres)
    double ln_rho = 0;   // <ln ρ>
    double z_min = 0;    // smallest |z| the expansion is evaluated at (metres)
    int terms = 0;       // terms kept: those that matter at z_min, at most SERIES_TERMS
    std::array<double, SERIES_TERMS + 1> moment{};  // <(ρ/ρmax)^(2n)>, n = 0..terms
};

// Sets up the moments for the two offset components; ln_rho is given by the caller's closed form. z_min (above
// SERIES_RATIO·rho_max) is the smallest |z| the expansion will be asked for: it keeps the terms that matter there.
OffsetAverage make_offset_average(const OffsetAxis& ax, const OffsetAxis& ay, double rho_max, double ln_rho,
                                  double z_min);
// True when z is in the range of the expansion.
inline bool use_series(const OffsetAverage& a, double z) { return std::fabs(z) > SERIES_RATIO * a.rho_max; }
// <f>(z) from the expansion, for |z| ≥ a.z_min.
double averaged_f_series(const OffsetAverage& a, double z);

// Antiderivatives of ln ρ (2-D Green's function) over the cross-sections, for <ln ρ>:
// ∂x²∂y² bar_ln_kernel = ln √(x² + y²);  ∂x² tape_ln_kernel = ln √(x² + δ²);  ∂x∂y perp_ln_kernel = ln √(x² + y²).
double bar_ln_kernel(double x, double y);
double tape_ln_kernel(double x, double delta);
double perp_ln_kernel(double x, double y);
