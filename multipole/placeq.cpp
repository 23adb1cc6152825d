// Placement of the Charges in the cube hierarchy (`placeq`): bounding cube, the number of levels (given by -l, or
// chosen from placement statistics: exact-cube share, direct cost and the cost of the local-inversion
// preconditioner), the segment division each level needs, and the final placement of every Charge in the
// deepest-level cube that holds its centre. The work per Charge (its cell) and per cube (the neighbourhood sums of
// the statistics, the identical-centre check) is shared among the threads; cubes are created, Charges entered and
// warnings printed in charge-list order on the calling thread, so the hierarchy and the messages are those of one
// thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "fatal.h"
#include "multipole_internal.h"
#include "options.h"
#include "parallel.h"

namespace {

// Cube index of a coordinate along one axis.
int cell_of(double v, double vmin, double edge)
{
    return static_cast<int>((v - vmin) / edge);
}

// The Charges of the list in list order, for the loops shared among the threads.
std::vector<Charge*> charge_array(Charge* charges)
{
    std::vector<Charge*> list;
    for (Charge* c = charges; c != nullptr; c = c->next)
        list.push_back(c);
    return list;
}

// A grid cell of one level.
struct Cell {
    int ix, iy, iz;
    bool operator==(const Cell&) const = default;
};

// The cell of `level` (cubes of `edge` metres) holding each Charge's centre, cells[i] for list[i], computed on the
// threads. A centre on the far face of the root cube cannot occur (the root is 1.01 times the box), but the cells
// are clipped to the grid anyway. With `weights`, also each Charge's weight (1 for a ground-plane filament, 2 for
// others) into (*weights)[i].
std::vector<Cell> cells_of(const MultipoleSystem& sys, int level, double edge, const std::vector<Charge*>& list,
                           std::vector<int>* weights = nullptr)
{
    const int side = sys.cubes[static_cast<std::size_t>(level)].side;
    const long n = static_cast<long>(list.size());
    std::vector<Cell> cells(list.size());
    if (weights != nullptr)
        weights->assign(list.size(), 0);
    parallel_for(n, 4096, [&](long i) {
        const Charge* c = list[static_cast<std::size_t>(i)];
        cells[static_cast<std::size_t>(i)] = {std::clamp(cell_of(c->x, sys.minx, edge), 0, side - 1),
                                              std::clamp(cell_of(c->y, sys.miny, edge), 0, side - 1),
                                              std::clamp(cell_of(c->z, sys.minz, edge), 0, side - 1)};
        if (weights != nullptr)
            (*weights)[static_cast<std::size_t>(i)] = c->fil->segment->node[0]->gp != nullptr ? 1 : 2;
    }, worth_threads(30.0 * static_cast<double>(n)));
    return cells;
}

// The cube of `level` at `cell`, created on first use.
Cube* cube_at(MultipoleSystem& sys, int level, Cell cell)
{
    Cube* cube = find_cube(sys, level, cell.ix, cell.iy, cell.iz);
    return cube != nullptr ? cube : new_cube(sys, level, cell.ix, cell.iy, cell.iz);
}

// Counts every Charge in its cube of `level` (count and weight), creating the cubes in list order. Consecutive
// Charges (the filaments of one segment) mostly share a cube, which is then looked up once.
void count_charges(MultipoleSystem& sys, int level, double edge, const std::vector<Charge*>& list)
{
    std::vector<int> weights;
    const std::vector<Cell> cells = cells_of(sys, level, edge, list, &weights);
    Cube* cube = nullptr;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i == 0 || !(cells[i] == cells[i - 1]))
            cube = cube_at(sys, level, cells[i]);
        ++cube->num_charges;
        cube->weight += weights[i];
    }
}

int count_list(const Charge* charges)
{
    int n = 0;
    for (const Charge* c = charges; c != nullptr; c = c->next)
        ++n;
    return n;
}

// The statistics of one level of the automatic search.
struct LevelStats {
    long long totalq = 0;
    int cubes = 0;
    int exact = 0;
    double estimate = 0;     // Σ b_c³
    double direct_cost = 0;  // Σ n_c · (charges within two cubes)
    double average = 0;      // (estimate / cubes)^(1/3)
};

// The statistics of one level. The neighbourhood sums of each cube (125 look-ups) are taken on the threads, the
// level's sums over the cubes afterwards in grid order.
LevelStats level_stats(const MultipoleSystem& sys, int level, int threshold)
{
    const std::vector<Cube*> cubes = level_cubes(sys, level);
    std::vector<long long> near2(cubes.size(), 0), weight1(cubes.size(), 0);
    parallel_for(static_cast<long>(cubes.size()), 64, [&](long k) {
        const Cube* c = cubes[static_cast<std::size_t>(k)];
        if (c->num_charges == 0)
            return;
        long long n2 = 0, w1 = 0;
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy)
                for (int dz = -2; dz <= 2; ++dz) {
                    const Cube* o = find_cube(sys, level, c->ix + dx, c->iy + dy, c->iz + dz);
                    if (o == nullptr)
                        continue;
                    n2 += o->num_charges;
                    if (std::abs(dx) <= 1 && std::abs(dy) <= 1 && std::abs(dz) <= 1)
                        w1 += o->weight;
                }
        near2[static_cast<std::size_t>(k)] = n2;
        weight1[static_cast<std::size_t>(k)] = w1;
    }, worth_threads(500.0 * static_cast<double>(cubes.size())));
    LevelStats st;
    for (std::size_t k = 0; k < cubes.size(); ++k) {
        const Cube* c = cubes[k];
        if (c->num_charges == 0)
            continue;
        const double b = 0.5 * static_cast<double>(weight1[k]);
        st.totalq += c->num_charges;
        ++st.cubes;
        if (c->num_charges <= threshold)
            ++st.exact;
        st.estimate += b * b * b;
        st.direct_cost += static_cast<double>(c->num_charges) * static_cast<double>(near2[k]);
    }
    st.average = st.cubes > 0 ? std::cbrt(st.estimate / st.cubes) : 0.0;
    return st;
}

// Share of the filaments that belong to segments longer than `x` (0 with -a off).
double broken_ratio(const Problem& p, double x)
{
    if (!p.opts->auto_refine)
        return 0.0;
    long long longer = 0, all = 0;
    for (const Segment* s = p.segments; s != nullptr; s = s->next) {
        all += s->num_fils;
        if (s->length > x)
            longer += s->num_fils;
    }
    double r = all > 0 ? static_cast<double>(longer) / static_cast<double>(all) : 0.0;
    if (p.opts->debug)
        std::printf("To be broken ratio: %lg\n", r);
    return r;
}

void zero_level(MultipoleSystem& sys, int level, bool counts)
{
    for (auto& [key, cube] : sys.cubes[static_cast<std::size_t>(level)].cells) {
        if (counts)
            cube->num_charges = 0;
        cube->weight = 0;
    }
}

// The automatic level search; returns the chosen level with its charges counted.
int choose_level(MultipoleSystem& sys, Charge* charges, Problem& p, double root_edge)
{
    const Options& opts = *p.opts;
    const int terms = multerms(sys.order);
    const int threshold = opts.limit > 0 ? opts.limit : static_cast<int>(std::sqrt(3.0) * terms);
    for (int l = 0; l < 3; ++l)
        add_level_grid(sys);
    bool precond_refine = false;
    for (int level = 3;; ++level) {
        if (level > MAXDEP)
            fatal_err("placeq: out of cube pntr space - increase MAXDEP == %d\n", MAXDEP);
        add_level_grid(sys);
        const double edge = root_edge / std::ldexp(1.0, level);
        if (!precond_refine)
            DivideSegs(edge, charges, p, 0);
        count_charges(sys, level, edge, charge_array(charges));
        const LevelStats st = level_stats(sys, level, threshold);
        const double average = st.average;
        if (opts.debug) {
            std::printf("Level %d, %g%% exact\n", level, st.cubes > 0 ? 100.0 * st.exact / st.cubes : 0.0);
            std::printf("Preconditioner Cost Estimate: %lg,  Average Matrix: %lg\n", st.estimate, average);
            std::printf("totalq: %d  #cubes: %d  Direct_Cost: %lg\n", static_cast<int>(st.totalq), st.cubes,
                        st.direct_cost);
        }
        bool stop;
        if (precond_refine) {
            // Refinement for the local-inversion preconditioner ends at the first level whose local matrices
            // are small enough, and in any case after level 5: going deeper by rule alone would run every
            // structure whose matrices stay large (a bus of long parallel bars) into the level limit.
            stop = average <= 110 || level > 5;
        } else {
            const double r = broken_ratio(p, 0.5 * edge);
            const double q2 = static_cast<double>(st.totalq) * static_cast<double>(st.totalq);
            bool good = (st.cubes > 0 && static_cast<double>(st.exact) / st.cubes >= 0.9) ||
                        (r >= 0.25 && q2 > 0 && st.direct_cost / q2 <= 0.4 * r + 0.3);
            if (good && average > 110 && opts.precond == PRECOND_LOC && opts.soln_technique == ITERATIVE) {
                precond_refine = true;
                sys.mul_level = level;
                good = false;
            }
            if (good) {
                stop = true;
            } else if (opts.auto_refine) {
                stop = false;
            } else if (opts.soln_technique == LUDECOMP || level > 5) {
                stop = true;
            } else {
                stop = !(opts.mat_vect_prod == MULTIPOLE || opts.precond == PRECOND_ON ||
                         opts.precond == PRECOND_LOC || opts.precond == PRECOND_SPARSE);
            }
        }
        if (stop) {
            zero_level(sys, level, false);
            return level;
        }
        zero_level(sys, level, true);
    }
}

// Final placement: every Charge into its deepest-level cube in charge-list order, with the identical-centre check
// against the Charges already there. The cells are found on the threads, the Charges entered in their cubes in
// list order, and the check made cube by cube on the threads; its warnings are printed afterwards in the order of
// the serial walk (by Charge in list order; for one Charge the earlier ones from the latest back).
void place_charges(MultipoleSystem& sys, const std::vector<Charge*>& list)
{
    const int depth = sys.depth;
    for (auto& [key, cube] : sys.cubes[static_cast<std::size_t>(depth)].cells) {
        cube->charges.reserve(static_cast<std::size_t>(cube->num_charges));
        cube->num_charges = 0;
    }
    const std::vector<Cell> cells = cells_of(sys, depth, sys.length, list);
    std::vector<Cube*> cubes;               // in order of first use
    std::vector<std::vector<int>> placed;   // per cube, the list positions of its Charges
    std::unordered_map<const Cube*, std::size_t> slot_of;
    std::size_t slot = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i == 0 || !(cells[i] == cells[i - 1])) {
            Cube* cube = cube_at(sys, depth, cells[i]);
            const auto [it, fresh] = slot_of.try_emplace(cube, cubes.size());
            if (fresh) {
                cubes.push_back(cube);
                placed.emplace_back();
            }
            slot = it->second;
        }
        cubes[slot]->charges.push_back(list[i]);
        ++cubes[slot]->num_charges;
        placed[slot].push_back(static_cast<int>(i));
    }

    // Centres already placed per cube, for the identical-centre test (x + 0.0 folds −0 into +0).
    struct Key {
        double x, y, z;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const
        {
            std::hash<double> h;
            return h(k.x) ^ (h(k.y) * 0x9e3779b97f4a7c15ULL) ^ (h(k.z) * 0xc2b2ae3d27d4eb4fULL);
        }
    };
    struct Seen {
        std::unordered_map<Key, std::vector<int>, KeyHash> at;  // centre → list positions placed there
    };
    struct Identical {
        int later, earlier;  // list positions of the two Charges
    };
    std::vector<std::vector<Identical>> found(cubes.size());
    parallel_for_scoped<Seen>(static_cast<long>(cubes.size()), 64, [&](long k, Seen& seen) {
        const std::size_t u = static_cast<std::size_t>(k);
        seen.at.clear();
        for (const int i : placed[u]) {
            const Charge* c = list[static_cast<std::size_t>(i)];
            std::vector<int>& same = seen.at[Key{c->x + 0.0, c->y + 0.0, c->z + 0.0}];
            for (auto it = same.rbegin(); it != same.rend(); ++it)
                found[u].push_back({i, *it});
            same.push_back(i);
        }
    }, worth_threads(200.0 * static_cast<double>(list.size())));

    std::vector<Identical> warnings;
    for (const std::vector<Identical>& f : found)
        warnings.insert(warnings.end(), f.begin(), f.end());
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const Identical& a, const Identical& b) { return a.later < b.later; });
    for (const Identical& w : warnings) {
        const Charge* c = list[static_cast<std::size_t>(w.later)];
        const Charge* other = list[static_cast<std::size_t>(w.earlier)];
        std::fprintf(stderr,
                     "placeq: Warning: filaments had identical centers.  This may correspond to a nonphysical "
                     "overlap.\n");
        std::fprintf(stderr, "  Make sure they are perpendicular.\n");
        std::fprintf(stderr, "  center = (%g %g %g). Filaments are from seg = `%s' and seg `%s'", c->x, c->y, c->z,
                     other->fil->segment->name.c_str(), c->fil->segment->name.c_str());
    }
}

}  // namespace

int placeq(int automatic, MultipoleSystem& sys, Charge* charges, Problem& p)
{
    const Options& opts = *p.opts;

    // Bounding box over both end points of every filament.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    double lmax = 0;
    bool first = true;
    for (const Charge* c = charges; c != nullptr; c = c->next) {
        const Filament& f = *c->fil;
        for (int e = 0; e < 2; ++e) {
            const double v[3] = {f.x[static_cast<std::size_t>(e)], f.y[static_cast<std::size_t>(e)],
                                 f.z[static_cast<std::size_t>(e)]};
            for (int d = 0; d < 3; ++d) {
                lo[d] = first ? v[d] : std::min(lo[d], v[d]);
                hi[d] = first ? v[d] : std::max(hi[d], v[d]);
            }
            first = false;
        }
        lmax = std::max(lmax, c->length);
    }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (extent < lmax && opts.debug) {
        std::fprintf(stderr, "length of cube smaller than max fil length. %lg<%lg\n", extent, lmax);
        std::fprintf(stderr, "No big deal.  It'll get broken later\n");
    }
    // A structure of one point (or none) still gets a root cube of positive size.
    const double root_edge = extent > 0 ? 1.01 * extent : 1.0;
    sys.minx = lo[0];
    sys.miny = lo[1];
    sys.minz = lo[2];
    if (opts.initial_refine > 0)
        DivideSegs(root_edge / std::ldexp(1.0, opts.initial_refine), charges, p, 1);
    std::printf("Total number of filaments before multipole refine: %d\n", count_list(charges));
    sys.mul_level = -1;
    sys.cubes.clear();

    int depth;
    if (automatic) {
        depth = choose_level(sys, charges, p, root_edge);
    } else {
        depth = sys.depth;
        for (int l = 0; l <= depth; ++l)
            add_level_grid(sys);
        const double edge = root_edge / std::ldexp(1.0, depth);
        DivideSegs(edge, charges, p, 0);
        count_charges(sys, depth, edge, charge_array(charges));
        zero_level(sys, depth, false);
    }

    sys.num_charges = count_list(charges);
    std::printf("Total number of filaments after multipole refine: %d\n", sys.num_charges);
    sys.depth = depth;
    sys.side = 1 << depth;
    sys.length = root_edge / std::ldexp(1.0, depth);
    sys.q = alloc_vector<double>(sys.num_charges + 1, AMSC, KSITE("mulSetup"));
    sys.p = alloc_vector<double>(sys.num_charges + 1, AMSC, KSITE("mulSetup"));
    place_charges(sys, charge_array(charges));
    if (sys.mul_level == -1)
        sys.mul_level = depth;
    return depth;
}
