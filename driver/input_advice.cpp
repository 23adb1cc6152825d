// Plausibility and meshing warnings before the solve: conductivities above any metal's, and filaments too coarse
// for the skin depth at the highest frequency.
#include "input_advice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "fatal.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double mu0 = 4e-7 * pi;  // H/m

// Segments alike for the warnings: input segments of the same cross-section, material and division.
struct SegmentGroup {
    // Points into the problem's segment list, so a group must not outlive it.
    const Segment* first = nullptr;
    int count = 0;
    double max_width = 0, max_height = 0;  // largest filament, metres
};

// The tuple holds references into the segment and is compared with exact equality, so segments
// whose widths differ only by rounding form separate groups.
auto group_key(const Segment& s) { return std::tie(s.width, s.height, s.sigma, s.nwinc, s.nhinc, s.rw, s.rh); }

// The input segments (type 0) that are not superconductors, grouped in order of first appearance.
std::vector<SegmentGroup> segment_groups(const Problem& p)
{
    std::vector<SegmentGroup> groups;
    for (const Segment* s = p.segments; s != nullptr; s = s->next) {
        if (s->type != 0 || s->lambda != 0)
            continue;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [s](const SegmentGroup& g) { return group_key(*g.first) == group_key(*s); });
        if (it == groups.end()) {
            groups.push_back(SegmentGroup{s, 0, 0, 0});
            // push_back may move the storage, so the iterator is taken again.
            it = groups.end() - 1;
        }
        // The maxima stay 0 for a group without filaments, which then passes the size test in
        // warn_coarse_filaments.
        ++it->count;
        for (const Filament& f : s->filaments) {
            it->max_width = std::max(it->max_width, f.width);
            it->max_height = std::max(it->max_height, f.height);
        }
    }
    return groups;
}

std::string more_text(int count)
{
    // The count includes the segment named in the message: 3 gives "(and 2 more like it)".
    return count > 1 ? " (and " + std::to_string(count - 1) + " more like it)" : std::string();
}

}  // namespace

// Both arguments must be positive; the callers check this first. For sigma = 5.8e7 at 1e6 Hz the
// result is about 6.6e-5 m.
double skin_depth(double sigma, double freq) { return 1.0 / std::sqrt(pi * freq * mu0 * sigma); }

double largest_layer(double size, int n, double ratio)
{
    // The closed sum below divides by 1 - ratio, so equal layers are handled apart.
    if (std::fabs(1 - ratio) < 1e-13)
        return size / n;
    const int k = n / 2;
    // The relative layer sizes are 1, ratio, ratio^2 and so on from both outer faces, and e is
    // their sum; an odd n adds one middle layer. For n = 5 and ratio 2, e = 2 * (1 + 2) + 4 = 10
    // and the middle layer takes 4/10 of the size.
    double e = 2 * (1 - std::pow(ratio, k)) / (1 - ratio);
    if (n % 2 == 1)
        e += std::pow(ratio, k);
    return size * std::pow(ratio, (n + 1) / 2 - 1) / e;
}

int layers_to_resolve(double size, double ratio, double limit, double& ratio_used)
{
    ratio_used = ratio;
    // Graded layers approach size * (ratio - 1) / (2 ratio) from above; 200 layers come within 1e-30 of it.
    for (int n = 1; n <= 200; ++n) {
        // Every n is tried in turn because the thickest layer does not shrink steadily: for size
        // 10 and ratio 2, n = 4 gives 3.33 but n = 5 gives 4. With limit 3 the answer is 6, whose
        // thickest layer is 2.86.
        const double largest = largest_layer(size, n, ratio);
        // High powers of a large ratio overflow; the search then gives up and equal layers are
        // used.
        if (!std::isfinite(largest))
            break;
        if (largest <= limit)
            return n;
    }
    ratio_used = 1.0;
    // With size 10 and limit 2, ratio 2 never gets below 2.5, so this returns 5 equal layers.
    return static_cast<int>(std::ceil(size / limit));
}

void warn_implausible_conductivity(const Problem& p)
{
    for (const SegmentGroup& g : segment_groups(p))
        if (g.first->sigma > most_conductive_metal)
            warn_err("Warning: segment %s%s has conductivity %lg S/m, more than any metal's (silver: %lg S/m).\n"
                     "  sigma is read per input length unit: under .units mm copper is sigma=5.8e4.\n",
                     g.first->name.c_str(), more_text(g.count).c_str(), g.first->sigma, most_conductive_metal);
    for (const GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next)
        if (gp->lambda == 0 && gp->sigma > most_conductive_metal)
            warn_err("Warning: ground plane %s has conductivity %lg S/m, more than any metal's (silver: %lg S/m).\n"
                     "  sigma is read per input length unit: under .units mm copper is sigma=5.8e4.\n",
                     gp->name.c_str(), gp->sigma, most_conductive_metal);
}

void warn_coarse_filaments(const Problem& p)
{
    const double f = p.fmax;
    // Written as a negation so that NaN returns too; a zero frequency would make skin_depth divide
    // by zero.
    if (!(f > 0))
        return;
    for (const SegmentGroup& g : segment_groups(p)) {
        const Segment& s = *g.first;
        if (!(s.sigma > 0))
            continue;
        const double delta = skin_depth(s.sigma, f);
        const double limit = 2 * delta;
        if (g.max_width <= limit && g.max_height <= limit)
            continue;
        // A direction already within the limit keeps its own count and ratio in the advice; only
        // the other one is recomputed.
        double rw = s.rw, rh = s.rh;
        const int nwinc = g.max_width <= limit ? s.nwinc : layers_to_resolve(s.width, s.rw, limit, rw);
        const int nhinc = g.max_height <= limit ? s.nhinc : layers_to_resolve(s.height, s.rh, limit, rh);
        warn_err("Warning: segment %s%s: the skin depth at fmax = %lg Hz is %lg m, but its largest filament is "
                 "%lg m wide and %lg m thick.\n"
                 "  Filaments within twice the skin depth need nwinc=%d rw=%lg nhinc=%d rh=%lg.\n",
                 s.name.c_str(), more_text(g.count).c_str(), f, delta, g.max_width, g.max_height, nwinc, rw, nhinc,
                 rh);
    }
    // Plane segments are as wide as the grid spacing (the grid, not nwinc, resolves currents across the plane);
    // through the thickness they are divided by the plane's nhinc and rh.
    for (const GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next) {
        // The hinc test also keeps largest_layer from dividing by a zero layer count.
        if (gp->lambda != 0 || !(gp->sigma > 0) || !(gp->thick > 0) || gp->hinc < 1)
            continue;
        const double delta = skin_depth(gp->sigma, f);
        const double limit = 2 * delta;
        const double thickest = largest_layer(gp->thick, gp->hinc, gp->rh);
        if (thickest <= limit)
            continue;
        double rh = gp->rh;
        const int nhinc = layers_to_resolve(gp->thick, gp->rh, limit, rh);
        warn_err("Warning: ground plane %s: the skin depth at fmax = %lg Hz is %lg m, but its filaments are up to "
                 "%lg m thick.\n"
                 "  Filaments within twice the skin depth need nhinc=%d rh=%lg on the plane statement.\n",
                 gp->name.c_str(), f, delta, thickest, nhinc, rh);
    }
}
