// The choice of the mutual inductance formula for a pair of filaments, the distance and parallel tests it rests
// on, fourfil, and the statistics counters.
//
// By distance D (closest approach) against d = ½·(largest cross-section dimension of the pair):
//   D > 100 d                      thin-filament formula (mutualfil)
//   not parallel                   0 when perpendicular, else fourfil
//   parallel, skew cross-sections  fourfil
//   parallel, D < 20 d             exact bar/tape formulas (through the lookup table for aligned pairs)
//   parallel, 20 d ≤ D ≤ 100 d     fourfil (through the lookup table for aligned pairs)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "fatal.h"
#include "impedance_internal.h"

MutualStats mutual_stats;

namespace {
thread_local MutualStats* stats_sink = nullptr;  // a MutualStatsScope's counters, or null for mutual_stats
std::mutex stats_lock;                           // merging of per-thread counters; multi-line warnings
}  // namespace

MutualStats& thread_stats() { return stats_sink != nullptr ? *stats_sink : mutual_stats; }

MutualStatsScope::MutualStatsScope() : previous_(stats_sink) { stats_sink = &counts_; }

MutualStatsScope::~MutualStatsScope()
{
    stats_sink = previous_;
    std::lock_guard<std::mutex> g(stats_lock);
    MutualStats& total = thread_stats();
    total.exact_mutual += counts_.exact_mutual;
    total.fourfil += counts_.fourfil;
    total.mutualfil += counts_.mutualfil;
    total.found_in_table += counts_.found_in_table;
    total.perpendicular += counts_.perpendicular;
}

void reset_mutual_stats() { mutual_stats = MutualStats{}; }

void print_mutual_stats()
{
    std::printf("Calls to exact_mutual: %15d\n", mutual_stats.exact_mutual);
    std::printf("         fourfils:     %15d\n", mutual_stats.fourfil);
    std::printf("         mutualfil:    %15d\n", mutual_stats.mutualfil);
    std::printf("Number found in table: %15d\n", mutual_stats.found_in_table);
    std::printf("Number perpendicular:  %15d\n", mutual_stats.perpendicular);
    std::printf("\n");
}

namespace {

// Squared distance from the end of `pt_fil` selected by its line parameter t (start for t < 0, end for t > 1) to
// the segment `line_fil`. A parameter inside [0, 1] is an internal inconsistency.
double dist_bet_pt_and_fil(const Filament& line_fil, const Filament& pt_fil, double t)
{
    Vec3 pt;
    if (t < 0.0)
        pt = fil_start(pt_fil);
    else if (t > 1.0)
        pt = fil_end(pt_fil);
    else
        fatal_err("Internal err: dist_bet_pt_and_fil: why is t = %lg?\n", t);
    const Vec3 a0 = fil_start(line_fil), d = fil_vec(line_fil);
    const double u = dot(pt - a0, d) / dot(d, d);
    const Vec3 v = u < 0.0 ? pt - a0 : u > 1.0 ? pt - fil_end(line_fil) : pt - (a0 + u * d);
    return dot(v, v);
}

// Squared closest distance of two filaments (compared with squared thresholds: no root needed) and whether they
// are parallel; r2 receives the squared end distances.
double filament_distance2(const Filament& f1, const Filament& f2, bool& parallel, EndDistances& r2)
{
    const Vec3 a0 = fil_start(f1), a1 = fil_end(f1), b0 = fil_start(f2), b1 = fil_end(f2);
    const Vec3 d1 = a1 - a0, d2 = b1 - b0;
    const double dd = dot(d1, d2), n1 = dot(d1, d1), n2 = dot(d2, d2);
    r2 = end_distances(f1, f2);
    const double ends = std::min({r2.r00, r2.r01, r2.r10, r2.r11});
    parallel = std::fabs(dd * dd - n1 * n2) < 1e-13 * n1 * n2;  // |((d1·d2)²/|d1|² − |d2|²)/|d2|²| < 1e-13
    if (parallel)
        return ends;
    // Closest points a0 + s d1, b0 + t d2 of the two lines.
    const Vec3 w0 = a0 - b0;
    const double e1 = dot(d1, w0), e2 = dot(d2, w0);
    const double den = n1 * n2 - dd * dd;
    const double s = (dd * e2 - n2 * e1) / den;
    const double t = (n1 * e2 - dd * e1) / den;
    const bool s_in = s >= 0.0 && s <= 1.0, t_in = t >= 0.0 && t <= 1.0;
    if (s_in && t_in) {
        const Vec3 v = (a0 + s * d1) - (b0 + t * d2);
        return dot(v, v);
    }
    if (s_in)
        return dist_bet_pt_and_fil(f1, f2, t);
    if (t_in)
        return dist_bet_pt_and_fil(f2, f1, s);
    return ends;
}

void print_fil(const char* fmt, const Filament& f)
{
    std::fprintf(stderr, fmt, f.x[0], f.y[0], f.z[0], f.x[1], f.y[1], f.z[1], f.width, f.height);
}

}  // namespace

double fourfil(const Filament& f1, const Filament& f2)
{
    ++thread_stats().fourfil;
    // Thin filaments through the midpoints of the four edges of a cross-section.
    auto edges = [](const Filament& f, Filament* out) {
        Vec3 u_w, u_h;
        fil_frame(f, u_w, u_h);
        const Vec3 shift[4] = {(0.5 * f.width) * u_w, (-0.5 * f.width) * u_w, (0.5 * f.height) * u_h,
                               (-0.5 * f.height) * u_h};
        for (int k = 0; k < 4; ++k) {
            out[k] = f;
            translate(out[k], shift[k]);
        }
    };
    Filament e1[4], e2[4];
    edges(f1, e1);
    edges(f2, e2);
    double sum = 0.0;
    for (int k = 0; k < 4; ++k)
        sum += mutualfil(f1, e2[k]);
    for (int k = 0; k < 4; ++k)
        sum += mutualfil(f2, e1[k]);
    sum -= 2.0 * mutualfil(f1, f2);
    return sum / 6.0;
}

double mutual_inductance(const Filament& f1, const Filament& f2)
{
    bool parallel = false;
    EndDistances r2;
    const double D2 = filament_distance2(f1, f2, parallel, r2);
    const double d = 0.5 * std::max({f1.width, f1.height, f2.width, f2.height});
    const double d2 = d * d;
    double M;

    if (D2 > 1e4 * d2) {  // D > 100 d
        M = mutualfil(f1, f2, r2);
        ++thread_stats().mutualfil;
    } else if (!parallel) {
        const Vec3 d1 = fil_vec(f1), d2 = fil_vec(f2);
        if (std::fabs(dot(d1, d2)) / (f1.length * f2.length) < 1e-13) {
            ++thread_stats().perpendicular;
            return 0.0;
        }
        M = fourfil(f1, f2);
    } else {
        Vec3 u_w, u_h;
        fil_frame(f1, u_w, u_h);
        const OrientClass cls = orientation_class(f1, f2, u_w);
        if (cls == ORIENT_SKEW) {
            M = fourfil(f1, f2);
        } else {
            LookupResult found;
            if (cls == ORIENT_ALIGNED) {
                found = lookup_mutual(f1, f2, u_w, u_h);
                if (found.hit) {
                    ++thread_stats().found_in_table;
                    return dot(fil_vec(f1), fil_vec(f2)) < 0.0 ? -found.value : found.value;
                }
            }
            TableCharge charge = CHARGE_NONE;
            if (D2 < 400.0 * d2) {  // D < 20 d
                const int flag1 = degeneracy_flags(f1), flag2 = degeneracy_flags(f2);
                if (flag1 != 0 || flag2 != 0) {
                    M = compute_degenerate(f1, f2, cls, u_w, u_h, flag1, flag2);
                } else {
                    M = exact_mutual(f1, f2, cls, u_w, u_h, 0, 0);
                    ++thread_stats().exact_mutual;
                    charge = CHARGE_EXACT;
                }
            } else {
                M = fourfil(f1, f2);
                charge = CHARGE_FOURFIL;
            }
            if (cls == ORIENT_ALIGNED) {
                bool used_own = true;
                const double stored = lookup_insert(found, f1, f2, M, charge, used_own);
                if (!used_own)  // a congruent pair earlier in the fill's order stored it meanwhile
                    return dot(fil_vec(f1), fil_vec(f2)) < 0.0 ? -stored : stored;
            }
        }
    }

    if (!std::isfinite(M)) {
        std::lock_guard<std::mutex> g(stats_lock);
        std::fprintf(stderr, "Severe warning: mutual inductance = infinity for two filaments:\n");
        print_fil("  fil 1: from %lg, %lg, %lg to %lg, %lg, %lg  width:%lg height: %lg\n", f1);
        print_fil("  fil 2: from %lg, %lg, %lg to %lg, %lg, %lg  width:%lg height: %lg\n", f2);
        std::fprintf(stderr, "Probably because there are overlapping but non-orthogonal segments in the input\n");
    }
    return M;
}
