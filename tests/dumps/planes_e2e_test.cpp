// Whole-program runs of korvane (and vistrel) on uniform ground planes, each in its own scratch directory:
//  - the statistics lines of planes with and without holes, against counts taken from an independent model of
//    the grid (nodes, the segments left by the holes, the cells that keep all four edges, and the loops around
//    each hole region);
//  - the DC resistance of a plane between two reference points, against a nodal analysis of the same resistor
//    grid solved here by Gaussian elimination;
//  - the loop inductance of a trace returning through a plane, against its trends and the image-theory value;
//  - the picture files of -f simple, refined and both, rendered by vistrel and read by Ghostscript.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

using program_run::RunResult;
using program_run::ScratchDir;
using V3 = std::array<double, 3>;

constexpr double kMu0 = 1.2566370614359173e-6;  // H/m
constexpr double kTwoPi = 6.283185307179586;

V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 scale(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const V3& a) { return std::sqrt(dot(a, a)); }
V3 cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::string num(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// ---------------------------------------------------------------------------------------------------------------
// A uniform plane as the input describes it, and the resistor grid it stands for.

struct GridNode {
    int i, j;
};

struct HoleSpec {
    std::string type;             // the hole type word: rect, circle, point, user3, ...
    std::vector<double> values;   // the numbers of the list: metres when `lengths`, else as written
    bool lengths = true;
    std::vector<GridNode> nodes;  // the grid nodes this hole is expected to cut out
};

struct RefSpec {
    std::string name;
    GridNode at;
};

struct PlaneSpec {
    V3 c1, c2, c3;  // corners in metres; corner 2 is the grid origin
    int seg1 = 1, seg2 = 1;
    double thick = 0;       // metres
    double sigma = 5.8e7;   // S/m
    std::optional<double> segwid1, segwid2;  // metres
    int nhinc = 1;
    double rh = 2.0;
    std::vector<HoleSpec> holes;
    std::vector<RefSpec> refs;

    V3 s1() const { return scale(sub(c1, c2), 1.0 / seg1); }
    V3 s2() const { return scale(sub(c3, c2), 1.0 / seg2); }
    // Grid node (i, j) lies at corner 2 + i s1 + j s2.
    V3 node(int i, int j) const { return add(c2, add(scale(s1(), i), scale(s2(), j))); }
    double sin_corner2() const
    {
        const V3 a = sub(c1, c2), b = sub(c3, c2);
        return norm(cross(a, b)) / (norm(a) * norm(b));
    }
    // Widths of the two kinds of plane segments: the requested width, or the separation of neighbouring
    // segments of that direction.
    double width1() const
    {
        const double sep = norm(sub(c3, c2)) * sin_corner2() / seg2;
        return segwid1 ? std::min(*segwid1, sep) : sep;
    }
    double width2() const
    {
        const double sep = norm(sub(c1, c2)) * sin_corner2() / seg1;
        return segwid2 ? std::min(*segwid2, sep) : sep;
    }
};

HoleSpec rect_hole(const PlaneSpec& p, GridNode a, GridNode b)
{
    HoleSpec h{"rect", {}, true, {}};
    for (const V3& v : {p.node(a.i, a.j), p.node(b.i, b.j)})
        h.values.insert(h.values.end(), v.begin(), v.end());
    for (int j = std::min(a.j, b.j); j <= std::max(a.j, b.j); j++)
        for (int i = std::min(a.i, b.i); i <= std::max(a.i, b.i); i++)
            h.nodes.push_back({i, j});
    return h;
}

HoleSpec point_hole(const PlaneSpec& p, GridNode a)
{
    const V3 v = p.node(a.i, a.j);
    return {"point", {v[0], v[1], v[2]}, true, {a}};
}

// A circle centred on grid node `a`: the nodes strictly inside the radius are cut out (the radius must not be
// within rounding of a node distance, and the circle must be centred on a node, so that the grid's row and
// column truncation cannot differ from the disc).
HoleSpec circle_hole(const PlaneSpec& p, GridNode a, double radius)
{
    const V3 c = p.node(a.i, a.j);
    HoleSpec h{"circle", {c[0], c[1], c[2], radius}, true, {}};
    for (int j = 0; j <= p.seg2; j++)
        for (int i = 0; i <= p.seg1; i++)
            if (norm(sub(p.node(i, j), c)) < radius)
                h.nodes.push_back({i, j});
    return h;
}

// The plane statement, with lengths written in the input unit `units` (metres per unit).
std::string plane_statement(const PlaneSpec& p, double units, const std::string& name = "g1")
{
    std::string s = name;
    const V3* corners[3] = {&p.c1, &p.c2, &p.c3};
    for (int k = 0; k < 3; k++)
        for (int a = 0; a < 3; a++)
            s += " " + std::string(1, "xyz"[a]) + std::to_string(k + 1) + "=" + num((*corners[k])[a] / units);
    s += "\n+ thick=" + num(p.thick / units) + " seg1=" + std::to_string(p.seg1) + " seg2=" +
         std::to_string(p.seg2) + " sigma=" + num(p.sigma * units);
    if (p.segwid1)
        s += " segwid1=" + num(*p.segwid1 / units);
    if (p.segwid2)
        s += " segwid2=" + num(*p.segwid2 / units);
    if (p.nhinc != 1)
        s += " nhinc=" + std::to_string(p.nhinc) + " rh=" + num(p.rh);
    s += "\n";
    for (const HoleSpec& h : p.holes) {
        s += "+ hole " + h.type + " (";
        for (std::size_t k = 0; k < h.values.size(); k++)
            s += (k ? "," : "") + num(h.lengths ? h.values[k] / units : h.values[k]);
        s += ")\n";
    }
    for (const RefSpec& r : p.refs) {
        const V3 v = p.node(r.at.i, r.at.j);
        s += "+ " + r.name + " (" + num(v[0] / units) + "," + num(v[1] / units) + "," + num(v[2] / units) + ")\n";
    }
    return s;
}

// A whole input: the plane, a port between its first two reference points, the frequency line.
std::string plane_port_input(const PlaneSpec& p, double units, const std::string& freq)
{
    std::string s = "uniform plane between two reference points\n";
    if (units == 1e-3) {
        s += ".units mm\n";
    } else if (units != 1.0) {
        ADD_FAILURE() << "units factor " << units << " has no unit name here";
    }
    s += plane_statement(p, units);
    s += ".external " + p.refs.at(0).name + " " + p.refs.at(1).name + "\n";
    s += freq + "\n.end\n";
    return s;
}

// The plane as a resistor network: grid nodes (i, j) numbered j (seg1 + 1) + i, the plane segments that no hole
// removed, the cells that keep all four of their segments, and the independent loops around the hole regions.
struct GridModel {
    int seg1 = 0, seg2 = 0;
    std::vector<char> in_hole;
    struct Branch {
        int a, b;
        double conductance;  // siemens
    };
    std::vector<Branch> branches;  // direction 1 first, then direction 2
    int cells = 0;
    int hole_loops = 0;
    int regions_with_several_loops = 0;  // those get the multiple-boundaries warning

    int id(int i, int j) const { return j * (seg1 + 1) + i; }
    int nodes() const { return (seg1 + 1) * (seg2 + 1); }
    bool hole(int i, int j) const { return in_hole[static_cast<std::size_t>(id(i, j))] != 0; }
};

// Union-find over node numbers, for the components of a hole's boundary graph.
int find_root(std::vector<int>& parent, int x)
{
    while (parent[static_cast<std::size_t>(x)] != x)
        x = parent[static_cast<std::size_t>(x)];
    return x;
}

GridModel build_model(const PlaneSpec& p)
{
    GridModel m;
    m.seg1 = p.seg1;
    m.seg2 = p.seg2;
    m.in_hole.assign(static_cast<std::size_t>(m.nodes()), 0);
    for (const HoleSpec& h : p.holes)
        for (const GridNode& n : h.nodes)
            m.in_hole[static_cast<std::size_t>(m.id(n.i, n.j))] = 1;

    // Segment (i, j) of direction 1 joins (i, j) and (i + 1, j), of direction 2 (i, j) and (i, j + 1); a segment
    // touching a hole node is not made. Conductance sigma w t / l of the whole cross-section: the filaments
    // through the thickness are parallel between the same two nodes and their areas add up to w t.
    const double g1 = p.sigma * p.width1() * p.thick / norm(p.s1());
    const double g2 = p.sigma * p.width2() * p.thick / norm(p.s2());
    auto has1 = [&](int i, int j) { return !m.hole(i, j) && !m.hole(i + 1, j); };
    auto has2 = [&](int i, int j) { return !m.hole(i, j) && !m.hole(i, j + 1); };
    for (int j = 0; j <= p.seg2; j++)
        for (int i = 0; i < p.seg1; i++)
            if (has1(i, j))
                m.branches.push_back({m.id(i, j), m.id(i + 1, j), g1});
    for (int j = 0; j < p.seg2; j++)
        for (int i = 0; i <= p.seg1; i++)
            if (has2(i, j))
                m.branches.push_back({m.id(i, j), m.id(i, j + 1), g2});
    for (int j = 0; j < p.seg2; j++)
        for (int i = 0; i < p.seg1; i++)
            if (has1(i, j) && has1(i, j + 1) && has2(i, j) && has2(i + 1, j))
                m.cells++;

    // Hole regions: 8-connected sets of hole nodes. Around each, the boundary nodes (8-neighbours that are not
    // in a hole) with the plane segments joining two of them form a graph whose cycle rank E - V + C is the
    // number of independent loops around that region.
    std::vector<char> seen(static_cast<std::size_t>(m.nodes()), 0);
    for (int j0 = 0; j0 <= p.seg2; j0++)
        for (int i0 = 0; i0 <= p.seg1; i0++) {
            if (!m.hole(i0, j0) || seen[static_cast<std::size_t>(m.id(i0, j0))])
                continue;
            std::vector<GridNode> stack{{i0, j0}};
            std::vector<char> boundary(static_cast<std::size_t>(m.nodes()), 0);
            seen[static_cast<std::size_t>(m.id(i0, j0))] = 1;
            while (!stack.empty()) {
                const GridNode n = stack.back();
                stack.pop_back();
                for (int dj = -1; dj <= 1; dj++)
                    for (int di = -1; di <= 1; di++) {
                        const int i = n.i + di, j = n.j + dj;
                        if (i < 0 || j < 0 || i > p.seg1 || j > p.seg2 || (di == 0 && dj == 0))
                            continue;
                        const auto k = static_cast<std::size_t>(m.id(i, j));
                        if (!m.hole(i, j))
                            boundary[k] = 1;
                        else if (!seen[k]) {
                            seen[k] = 1;
                            stack.push_back({i, j});
                        }
                    }
            }
            std::vector<int> parent(static_cast<std::size_t>(m.nodes()));
            std::iota(parent.begin(), parent.end(), 0);
            int vertices = 0, edges = 0, components = 0;
            for (std::size_t k = 0; k < boundary.size(); k++)
                vertices += boundary[k];
            components = vertices;
            for (const GridModel::Branch& b : m.branches)
                if (boundary[static_cast<std::size_t>(b.a)] && boundary[static_cast<std::size_t>(b.b)]) {
                    edges++;
                    const int ra = find_root(parent, b.a), rb = find_root(parent, b.b);
                    if (ra != rb) {
                        parent[static_cast<std::size_t>(ra)] = rb;
                        components--;
                    }
                }
            const int loops = edges - vertices + components;
            m.hole_loops += loops;
            if (loops >= 2)
                m.regions_with_several_loops++;
        }
    return m;
}

// Solves A x = b in place by Gaussian elimination with partial pivoting (A is n x n, row-major).
std::vector<double> gauss_solve(std::vector<double> a, std::vector<double> b)
{
    const std::size_t n = b.size();
    for (std::size_t k = 0; k < n; k++) {
        std::size_t piv = k;
        for (std::size_t r = k + 1; r < n; r++)
            if (std::fabs(a[r * n + k]) > std::fabs(a[piv * n + k]))
                piv = r;
        if (piv != k) {
            for (std::size_t c = 0; c < n; c++)
                std::swap(a[k * n + c], a[piv * n + c]);
            std::swap(b[k], b[piv]);
        }
        for (std::size_t r = k + 1; r < n; r++) {
            const double f = a[r * n + k] / a[k * n + k];
            if (f == 0.0)
                continue;
            for (std::size_t c = k; c < n; c++)
                a[r * n + c] -= f * a[k * n + c];
            b[r] -= f * b[k];
        }
    }
    std::vector<double> x(n);
    for (std::size_t k = n; k-- > 0;) {
        double s = b[k];
        for (std::size_t c = k + 1; c < n; c++)
            s -= a[k * n + c] * x[c];
        x[k] = s / a[k * n + k];
    }
    return x;
}

// Node voltages of the grid with 1 A injected at `from` and node `to` grounded: nodal analysis G v = i over the
// nodes connected to `from`, solved by Gaussian elimination. Nodes not connected to `from` get NaN.
std::vector<double> node_voltages(const GridModel& m, GridNode from, GridNode to)
{
    const auto n_all = static_cast<std::size_t>(m.nodes());
    const auto src = static_cast<std::size_t>(m.id(from.i, from.j));
    const auto sink = static_cast<std::size_t>(m.id(to.i, to.j));
    std::vector<std::vector<std::size_t>> adj(n_all);
    for (const GridModel::Branch& b : m.branches) {
        adj[static_cast<std::size_t>(b.a)].push_back(static_cast<std::size_t>(b.b));
        adj[static_cast<std::size_t>(b.b)].push_back(static_cast<std::size_t>(b.a));
    }
    std::vector<char> reached(n_all, 0);
    std::vector<std::size_t> order{src};
    reached[src] = 1;
    for (std::size_t k = 0; k < order.size(); k++)
        for (std::size_t nb : adj[order[k]])
            if (!reached[nb]) {
                reached[nb] = 1;
                order.push_back(nb);
            }
    EXPECT_TRUE(reached[sink]) << "the two reference nodes are not connected";

    // Unknowns: the reached nodes other than the grounded one.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> index(n_all, none);
    std::size_t n = 0;
    for (std::size_t v : order)
        if (v != sink)
            index[v] = n++;
    std::vector<double> g(n * n, 0.0);
    for (const GridModel::Branch& b : m.branches) {
        const std::size_t ia = index[static_cast<std::size_t>(b.a)], ib = index[static_cast<std::size_t>(b.b)];
        if (ia != none)
            g[ia * n + ia] += b.conductance;
        if (ib != none)
            g[ib * n + ib] += b.conductance;
        if (ia != none && ib != none) {
            g[ia * n + ib] -= b.conductance;
            g[ib * n + ia] -= b.conductance;
        }
    }
    std::vector<double> rhs(n, 0.0);
    rhs[index[src]] = 1.0;
    const std::vector<double> x = gauss_solve(std::move(g), std::move(rhs));
    std::vector<double> v(n_all, std::nan(""));
    v[sink] = 0.0;
    for (std::size_t k = 0; k < n_all; k++)
        if (index[k] != none)
            v[k] = x[index[k]];
    return v;
}

// Resistance between grid nodes `from` and `to`.
double network_resistance(const GridModel& m, GridNode from, GridNode to)
{
    return node_voltages(m, from, to)[static_cast<std::size_t>(m.id(from.i, from.j))];
}

// ---------------------------------------------------------------------------------------------------------------
// Running korvane and reading what it leaves.

RunResult run_korvane(const ScratchDir& dir, const std::string& input, const std::string& args)
{
    dir.write("in.inp", input);
    return program_run::run_in(dir, "'" KORVANE_BIN "' in.inp " + args);
}

// The 1 x 1 entries of the frequency blocks of a result file, in file order.
std::vector<std::complex<double>> result_file_entries(const std::string& text)
{
    std::vector<std::complex<double>> out;
    const std::string head = "Impedance matrix for frequency = ";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const std::size_t line = text.find('\n', at);
        double re = 0, im = 0;
        if (line == std::string::npos || std::sscanf(text.c_str() + line + 1, "%lf %lfj", &re, &im) != 2) {
            ADD_FAILURE() << "unreadable block in\n" << text;
            break;
        }
        out.emplace_back(re, im);
    }
    return out;
}

// The full-precision admittance matrix Y of the first frequency (n x n, Y[row][column]), from the record
// "Ycond0" of the debug file "Ycond.mat"; the result file prints only six digits.
std::vector<std::vector<std::complex<double>>> debug_admittance(const ScratchDir& dir, int n)
{
    std::map<std::string, program_run::MatRecord> recs;
    if (!program_run::read_mat4(dir.file("Ycond.mat"), recs)) {
        ADD_FAILURE() << "Ycond.mat is missing or cut short";
        return {};
    }
    auto it = recs.find("Ycond0");
    if (it == recs.end() || it->second.rows != n || it->second.cols != n) {
        ADD_FAILURE() << "no " << n << " x " << n << " record Ycond0 in Ycond.mat";
        return {};
    }
    const program_run::MatRecord& r = it->second;
    // Type 0 records hold their values column after column.
    std::vector<std::vector<std::complex<double>>> y(static_cast<std::size_t>(n));
    for (int row = 0; row < n; row++)
        for (int col = 0; col < n; col++) {
            const auto k = static_cast<std::size_t>(col * n + row);
            y[static_cast<std::size_t>(row)].emplace_back(r.re[k], r.im.empty() ? 0.0 : r.im[k]);
        }
    return y;
}

// The full-precision 1 x 1 port impedance of the first frequency, Z = 1/Y.
std::optional<std::complex<double>> debug_impedance(const ScratchDir& dir)
{
    const auto y = debug_admittance(dir, 1);
    if (y.empty())
        return std::nullopt;
    return 1.0 / y[0][0];
}

// ---------------------------------------------------------------------------------------------------------------
// 1. Statistics of planes with and without holes.

// An axis-aligned plane with corner 2 at `origin`, sides lx (direction 1, along x) and ly (direction 2, along y).
PlaneSpec flat_plane(V3 origin, double lx, double ly, int seg1, int seg2, double thick)
{
    PlaneSpec p;
    p.c2 = origin;
    p.c1 = add(origin, {lx, 0, 0});
    p.c3 = add(origin, {0, ly, 0});
    p.seg1 = seg1;
    p.seg2 = seg2;
    p.thick = thick;
    return p;
}

struct StatsCase {
    const char* name;
    PlaneSpec plane;
    int literal_segments = -1;  // counts stated for the example itself, checked against the model too
    int literal_cells = -1;
    int literal_nodes = -1;
    const char* err_text = nullptr;  // a text the run must print on the error stream
};

std::vector<StatsCase> stats_cases()
{
    std::vector<StatsCase> cases;
    {
        // corners (0,0,0), (1,0,0), (1,1,0), seg1 2, seg2 4: 15 nodes, 2 x 5 + 3 x 4 segments, 8 cells.
        PlaneSpec p;
        p.c1 = {0, 0, 0};
        p.c2 = {1, 0, 0};
        p.c3 = {1, 1, 0};
        p.seg1 = 2;
        p.seg2 = 4;
        p.thick = 0.01;
        p.refs = {{"na", {0, 2}}, {"nb", {2, 2}}};
        cases.push_back({"example_plane", p, 22, 8, 15});
    }
    {
        // hole rect (0,0,0,1e-3,1e-3,0) at corner 2 of a plane of 0.5 mm spacing: a 3 x 3 block of nodes; the
        // region touches the plane's edges, so its boundary is a path and gives no loop.
        PlaneSpec p = flat_plane({0, 0, 0}, 4e-3, 3e-3, 8, 6, 35e-6);
        p.holes = {{"rect", {0, 0, 0, 1e-3, 1e-3, 0}, true, {}}};
        for (int j = 0; j <= 2; j++)
            for (int i = 0; i <= 2; i++)
                p.holes[0].nodes.push_back({i, j});
        p.refs = {{"na", {8, 3}}, {"nb", {4, 6}}};
        cases.push_back({"rect_hole_at_the_corner", p});
    }
    {
        // The same hole text with the plane centred on the origin: an inner 3 x 3 block, one loop around it.
        PlaneSpec p = flat_plane({-2e-3, -2e-3, 0}, 4e-3, 4e-3, 8, 8, 35e-6);
        p.holes = {{"rect", {0, 0, 0, 1e-3, 1e-3, 0}, true, {}}};
        for (int j = 4; j <= 6; j++)
            for (int i = 4; i <= 6; i++)
                p.holes[0].nodes.push_back({i, j});
        p.refs = {{"na", {0, 2}}, {"nb", {8, 2}}};
        cases.push_back({"rect_hole_inside", p, 2 * 8 * 9 - 24, 64 - 16});
    }
    {
        // hole point (0.5,0.5,0): exactly one node; its four segments vanish.
        PlaneSpec p = flat_plane({0, 0, 0}, 1, 1, 4, 4, 0.01);
        p.holes = {{"point", {0.5, 0.5, 0}, true, {{2, 2}}}};
        p.refs = {{"na", {0, 1}}, {"nb", {4, 1}}};
        cases.push_back({"point_hole", p, 40 - 4, 16 - 4});
    }
    {
        // hole circle (2,2,0,1) where the nearest node to the centre is 2.83 away: only a warning.
        PlaneSpec p = flat_plane({0, 0, 0}, 8, 8, 2, 2, 0.01);
        p.holes = {{"circle", {2, 2, 0, 1}, true, {}}};
        p.refs = {{"na", {0, 0}}, {"nb", {2, 2}}};
        cases.push_back({"circle_too_small_for_the_grid", p, 12, 4, 9,
                         "Warning: Discretization too coarse for circle of radius 1.000000.\n"
                         " No circlular hole made.\n"});
    }
    {
        // hole user3 (1,2) is accepted and changes nothing.
        PlaneSpec p = flat_plane({0, 0, 0}, 1, 1, 4, 4, 0.01);
        p.holes = {{"user3", {1, 2}, false, {}}};
        p.refs = {{"na", {0, 1}}, {"nb", {4, 1}}};
        cases.push_back({"user_hole", p, 40, 16});
    }
    {
        // A circle of 1.5 spacings centred on a node: the 3 x 3 block around it.
        PlaneSpec p = flat_plane({-2e-3, -2e-3, 0}, 4e-3, 4e-3, 8, 8, 35e-6);
        p.holes = {circle_hole(p, {4, 4}, 0.75e-3)};
        p.refs = {{"na", {0, 2}}, {"nb", {8, 2}}};
        cases.push_back({"circle_hole", p});
    }
    {
        // Two point holes touching diagonally are one region with one loop around both.
        PlaneSpec p = flat_plane({-2e-3, -2e-3, 0}, 4e-3, 4e-3, 8, 8, 35e-6);
        p.holes = {point_hole(p, {3, 3}), point_hole(p, {4, 4})};
        p.refs = {{"na", {0, 2}}, {"nb", {8, 2}}};
        cases.push_back({"diagonal_points_are_one_region", p});
    }
    {
        // Two separate holes: two loops.
        PlaneSpec p = flat_plane({-2e-3, -2e-3, 0}, 4e-3, 4e-3, 8, 8, 35e-6);
        p.holes = {point_hole(p, {2, 2}), rect_hole(p, {5, 5}, {6, 6})};
        p.refs = {{"na", {0, 1}}, {"nb", {8, 1}}};
        cases.push_back({"two_separate_holes", p});
    }
    return cases;
}

class PlaneStatistics : public testing::TestWithParam<StatsCase> {};

TEST_P(PlaneStatistics, MatchTheGridModel)
{
    const StatsCase& c = GetParam();
    const GridModel m = build_model(c.plane);
    const int segments = static_cast<int>(m.branches.size());
    if (c.literal_segments >= 0) {
        ASSERT_EQ(segments, c.literal_segments) << "grid model";
    }
    if (c.literal_cells >= 0) {
        ASSERT_EQ(m.cells, c.literal_cells) << "grid model";
    }
    if (c.literal_nodes >= 0) {
        ASSERT_EQ(m.nodes(), c.literal_nodes) << "grid model";
    }

    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const RunResult r =
        run_korvane(dir, plane_port_input(c.plane, 1.0, ".freq fmin=0 fmax=0"), "-s ludecomp");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Every plane segment has one filament, so filaments - segments adds nothing to the mesh estimate.
    const int tree_loops = 1 + m.hole_loops;  // the port's loop through the plane, and one per hole boundary
    const int cells = c.plane.seg1 * c.plane.seg2;
    using program_run::stat_value;
    EXPECT_EQ(stat_value(r.out, "Number of Groundplanes :"), 1);
    EXPECT_EQ(stat_value(r.out, "Number of filaments:"), segments);
    EXPECT_EQ(stat_value(r.out, "Number of segments:"), segments);
    EXPECT_EQ(stat_value(r.out, "Number of nodes:"), m.nodes());
    EXPECT_EQ(stat_value(r.out, "Number of meshes:"), tree_loops + cells);
    EXPECT_EQ(stat_value(r.out, "          ----from tree:"), tree_loops);
    EXPECT_EQ(stat_value(r.out, "          ----from planes: (before holes)"), cells);
    EXPECT_EQ(stat_value(r.out, "Number of conductors:"), 1);
    EXPECT_EQ(stat_value(r.out, "Number of real nodes:"), m.nodes());
    if (m.cells < cells) {
        EXPECT_EQ(stat_value(r.out, "Exact number of meshes after ground plane holes removed:"),
                  tree_loops + m.cells)
            << r.out;
    } else {
        EXPECT_EQ(r.out.find("Exact number of meshes"), std::string::npos) << r.out;
    }
    if (m.regions_with_several_loops > 0) {
        EXPECT_NE(r.err.find("Warning: Multiple boundaries found around one hole region\n"), std::string::npos);
    } else {
        EXPECT_EQ(r.err.find("Multiple boundaries"), std::string::npos) << r.err;
    }
    if (c.err_text != nullptr) {
        EXPECT_NE(r.err.find(c.err_text), std::string::npos) << r.err;
    }
    EXPECT_EQ(result_file_entries(dir.read("Zc.mat")).size(), 1u) << dir.read("Zc.mat");
}

INSTANTIATE_TEST_SUITE_P(Planes, PlaneStatistics, testing::ValuesIn(stats_cases()),
                         [](const testing::TestParamInfo<StatsCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// 2. DC resistance of a plane between two reference points.

struct DcCase {
    const char* name;
    PlaneSpec plane;
    double units;  // the input unit the file is written in (metres per unit)
};

PlaneSpec strip_plane()
{
    // 10 mm x 6 mm of 35 um copper foil in 1 mm cells; the points sit in the middles of the two short edges.
    PlaneSpec p = flat_plane({0, 0, 0}, 10e-3, 6e-3, 10, 6, 35e-6);
    p.refs = {{"na", {0, 3}}, {"nb", {10, 3}}};
    return p;
}

std::vector<DcCase> dc_cases()
{
    std::vector<DcCase> cases;
    cases.push_back({"square_cells", strip_plane(), 1.0});
    {
        // Oblong cells (1 mm x 0.75 mm), segments narrower than their separation, written in millimetres.
        PlaneSpec p = flat_plane({0, 0, 0}, 7e-3, 3e-3, 7, 4, 50e-6);
        p.sigma = 3.5e7;
        p.segwid1 = 0.5e-3;
        p.segwid2 = 0.8e-3;
        p.refs = {{"na", {0, 2}}, {"nb", {7, 2}}};
        cases.push_back({"narrow_segments_in_mm", p, 1e-3});
    }
    {
        // Three filaments through the thickness: at DC they share the current by area.
        PlaneSpec p = strip_plane();
        p.nhinc = 3;
        p.rh = 2.0;
        cases.push_back({"three_filaments_through_the_thickness", p, 1.0});
    }
    {
        // A plane tilted in space (edges along (1,2,2)/3 and (2,1,-2)/3), from corner 2 to corner 4.
        PlaneSpec p;
        const V3 u1 = {1.0 / 3, 2.0 / 3, 2.0 / 3}, u2 = {2.0 / 3, 1.0 / 3, -2.0 / 3};
        p.c2 = {1e-3, 2e-3, 3e-3};
        p.c1 = add(p.c2, scale(u1, 8e-3));
        p.c3 = add(p.c2, scale(u2, 5e-3));
        p.seg1 = 8;
        p.seg2 = 5;
        p.thick = 20e-6;
        p.refs = {{"na", {0, 0}}, {"nb", {8, 5}}};
        cases.push_back({"tilted_plane_corner_to_corner", p, 1.0});
    }
    {
        // A block cut out of the straight row between the points: the route and the current go around it.
        PlaneSpec p = strip_plane();
        p.holes = {rect_hole(p, {4, 2}, {6, 4})};
        cases.push_back({"rect_hole_across_the_row", p, 1.0});
    }
    {
        PlaneSpec p = strip_plane();
        p.holes = {point_hole(p, {5, 3})};
        cases.push_back({"point_hole_on_the_row", p, 1.0});
    }
    return cases;
}

class PlaneDcResistance : public testing::TestWithParam<DcCase> {
protected:
    // Runs the plane at one frequency with the given options; returns the full-precision port impedance and
    // checks that the six-digit result file agrees with it.
    std::complex<double> measure(const std::string& freq, const std::string& options)
    {
        const DcCase& c = GetParam();
        ScratchDir dir;
        EXPECT_TRUE(dir.ok());
        const RunResult r = run_korvane(dir, plane_port_input(c.plane, c.units, freq), options);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto z = debug_impedance(dir);
        if (!z)
            return {std::nan(""), 0.0};
        const auto printed = result_file_entries(dir.read("Zc.mat"));
        EXPECT_EQ(printed.size(), 1u);
        if (!printed.empty()) {
            EXPECT_NEAR(printed[0].real(), z->real(), 1e-5 * std::fabs(z->real()));  // "%13.6lg"
        }
        return *z;
    }
};

TEST_P(PlaneDcResistance, EqualsTheNodalAnalysisOfTheGrid)
{
    const DcCase& c = GetParam();
    const GridModel m = build_model(c.plane);
    const double expected = network_resistance(m, c.plane.refs[0].at, c.plane.refs[1].at);
    ASSERT_GT(expected, 0.0);

    // Zero frequency with LU: the sparse factorisation of M R M^t.
    const std::complex<double> z_sparse = measure(".freq fmin=0 fmax=0", "-s ludecomp -D on");
    EXPECT_NEAR(z_sparse.real(), expected, 1e-9 * expected) << "sparse DC path";
    EXPECT_EQ(z_sparse.imag(), 0.0);

    // A tiny first frequency: the dense path with R + j omega L. At 0.01 Hz the reactance of the plane is some
    // 1e-7 of its resistance, so the real part differs from the DC value by a relative (1e-7)^2, far below the
    // tolerance.
    const std::complex<double> z_dense = measure(".freq fmin=0.01 fmax=0.01", "-s ludecomp -D on");
    EXPECT_NEAR(z_dense.real(), expected, 1e-9 * expected) << "dense path";
    EXPECT_GT(z_dense.imag(), 0.0);
    EXPECT_LT(z_dense.imag(), 1e-5 * expected);
}

INSTANTIATE_TEST_SUITE_P(Planes, PlaneDcResistance, testing::ValuesIn(dc_cases()),
                         [](const testing::TestParamInfo<DcCase>& info) { return std::string(info.param.name); });

// A hole across the current's path raises the resistance measured between the same two points.
TEST(PlaneDcNetwork, HoleRaisesTheResistance)
{
    auto measure = [](const PlaneSpec& p) {
        ScratchDir dir;
        EXPECT_TRUE(dir.ok());
        const RunResult r = run_korvane(dir, plane_port_input(p, 1.0, ".freq fmin=0 fmax=0"), "-s ludecomp -D on");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto z = debug_impedance(dir);
        return z ? z->real() : std::nan("");
    };
    PlaneSpec holed = strip_plane();
    holed.holes = {rect_hole(holed, {4, 2}, {6, 4})};
    PlaneSpec pierced = strip_plane();
    pierced.holes = {point_hole(pierced, {5, 3})};
    const double plain = measure(strip_plane());
    const double with_point = measure(pierced);
    const double with_block = measure(holed);
    EXPECT_GT(with_point, plain * (1 + 1e-6));
    EXPECT_GT(with_block, with_point * (1 + 1e-6));
}

// Two ports sharing the plane, both from their own point to a common point: the DC impedance matrix is the
// transfer-resistance matrix of the grid (Z_ij = voltage at port i's point for 1 A into port j's point, the
// common point grounded), and it is symmetric.
TEST(PlaneDcNetwork, TwoPortsGiveTheTransferResistanceMatrix)
{
    PlaneSpec p = strip_plane();
    p.holes = {point_hole(p, {7, 2})};  // breaks the mirror symmetry about the midline
    p.refs.push_back({"nc", {5, 0}});   // middle of a long edge
    const GridModel m = build_model(p);
    const GridNode a = p.refs[0].at, b = p.refs[1].at, c = p.refs[2].at;
    const std::vector<double> va = node_voltages(m, a, b), vc = node_voltages(m, c, b);
    const auto ia = static_cast<std::size_t>(m.id(a.i, a.j)), ic = static_cast<std::size_t>(m.id(c.i, c.j));
    const double expected[2][2] = {{va[ia], vc[ia]}, {va[ic], vc[ic]}};

    std::string input = "two ports on one plane\n" + plane_statement(p, 1.0) +
                        ".external na nb pa\n.external nc nb pc\n.freq fmin=0 fmax=0\n.end\n";
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const RunResult r = run_korvane(dir, input, "-s ludecomp -D on");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto y = debug_admittance(dir, 2);
    ASSERT_EQ(y.size(), 2u);
    // Z = Y^-1 of the 2 x 2 admittance matrix.
    const std::complex<double> det = y[0][0] * y[1][1] - y[0][1] * y[1][0];
    const std::complex<double> z[2][2] = {{y[1][1] / det, -y[0][1] / det}, {-y[1][0] / det, y[0][0] / det}};
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) {
            EXPECT_NEAR(z[i][j].real(), expected[i][j], 1e-9 * expected[0][0]) << "Z" << i + 1 << j + 1;
            EXPECT_EQ(z[i][j].imag(), 0.0) << "Z" << i + 1 << j + 1;
        }
    EXPECT_GT(expected[0][1], 0.0);
    EXPECT_NEAR(expected[0][1], expected[1][0], 1e-12 * expected[0][0]) << "nodal model";
}

// ---------------------------------------------------------------------------------------------------------------
// 3. Loop inductance of a trace returning through a plane.

// A trace 8 mm long (0.5 mm x 0.05 mm, copper) whose axis lies h mm above the mid-plane of a 12 mm x 8 mm plane
// (0.1 mm thick, 0.5 mm cells); it runs along x at y = 4 mm, its far end drops to the plane, and the port lies
// between its near end and the plane node below it.
std::string trace_over_plane_input(double h_mm, double f)
{
    return "trace over a ground plane\n.units mm\n"
           "g1 x1=12 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=8 z3=0\n"
           "+ thick=0.1 seg1=24 seg2=16 sigma=5.8e4\n"
           "+ nin (2,4,0) nout (10,4,0)\n"
           "n1 x=2 y=4 z=" + num(h_mm) + "\nn2 x=10 y=4 z=" + num(h_mm) + "\nn3 x=10 y=4 z=0.05\n"
           "e1 n1 n2 w=0.5 h=0.05 sigma=5.8e4\ne2 n2 n3 w=0.5 h=0.05 sigma=5.8e4\n"
           ".equiv n3 nout\n.external n1 nin\n"
           ".freq fmin=" + num(f) + " fmax=" + num(f) + "\n.end\n";
}

// The same trace returning through a parallel wire d mm away at the same height, with no plane.
std::string trace_far_return_input(double h_mm, double d_mm, double f)
{
    const std::string z = num(h_mm), y = num(4 + d_mm);
    return "trace returning through a far wire\n.units mm\n"
           "n1 x=2 y=4 z=" + z + "\nn2 x=10 y=4 z=" + z + "\nn3 x=10 y=" + y + " z=" + z +
           "\nn4 x=2 y=" + y + " z=" + z + "\n"
           "e1 n1 n2 w=0.5 h=0.05 sigma=5.8e4\ne2 n2 n3 w=0.5 h=0.05 sigma=5.8e4\n"
           "e3 n3 n4 w=0.5 h=0.05 sigma=5.8e4\n"
           ".external n1 n4\n"
           ".freq fmin=" + num(f) + " fmax=" + num(f) + "\n.end\n";
}

constexpr double kTraceFrequency = 1e9;  // Hz: the plane's reactance dominates its resistance

// Loop inductance (henries) from the imaginary part of the port impedance at the frequency of the input.
double loop_inductance(const std::string& input)
{
    ScratchDir dir;
    EXPECT_TRUE(dir.ok());
    const RunResult r = run_korvane(dir, input, "-s ludecomp");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto z = result_file_entries(dir.read("Zc.mat"));
    EXPECT_EQ(z.size(), 1u) << dir.read("Zc.mat");
    return z.empty() ? std::nan("") : z[0].imag() / (kTwoPi * kTraceFrequency);
}

TEST(TraceOverPlane, InductanceFallsAsTheTraceNearsThePlane)
{
    const double heights[] = {2.0, 1.0, 0.5};  // mm
    double previous = INFINITY;
    for (double h : heights) {
        const double l = loop_inductance(trace_over_plane_input(h, kTraceFrequency));
        EXPECT_GT(l, 0.0) << "h = " << h << " mm";
        EXPECT_LT(l, previous) << "h = " << h << " mm";
        previous = l;
    }
}

TEST(TraceOverPlane, ReturnThroughThePlaneIsBelowReturnThroughAFarWire)
{
    const double over_plane = loop_inductance(trace_over_plane_input(1.0, kTraceFrequency));
    const double far_wire = loop_inductance(trace_far_return_input(1.0, 10.0, kTraceFrequency));
    EXPECT_GT(over_plane, 0.0);
    EXPECT_LT(over_plane, far_wire);
    // Returning 2 mm under the trace (its image) instead of 10 mm away lowers the flux linkage by a large factor.
    EXPECT_LT(over_plane, 0.5 * far_wire);
}

// Image theory: a thin wire of radius r at height h over a perfectly conducting plane has the inductance
// (mu0 / 2 pi) ln(2h / r) per unit length. A rectangular w x t bar has the geometric-mean-distance radius
// r_eq = 0.2235 (w + t) (Grover, Inductance Calculations, 1946, table of rectangle self-GMDs).
// The tolerance is loose, 15 %: the plane is only 8 mm wide and one filament thick, its return current is
// carried by 0.5 mm cells, and the loop also holds the drop at the far end and the ends of the trace, which the
// infinite-line formula leaves out (the loop comes out a few per cent above it). The trends above are the strict
// checks.
TEST(TraceOverPlane, ApproachesTheImageTheoryValue)
{
    const double length = 8e-3, w = 0.5e-3, t = 0.05e-3;
    const double r_eq = 0.2235 * (w + t);
    for (double h_mm : {1.0, 0.5}) {
        const double h = h_mm * 1e-3;
        const double image = kMu0 / kTwoPi * length * std::log(2 * h / r_eq);
        const double l = loop_inductance(trace_over_plane_input(h_mm, kTraceFrequency));
        EXPECT_NEAR(l, image, 0.15 * image) << "h = " << h_mm << " mm";
    }
}

// ---------------------------------------------------------------------------------------------------------------
// 4. Picture files: korvane -f, then vistrel and Ghostscript.

// A plane with a hole and a trace over it whose loop returns through the plane.
PlaneSpec picture_plane()
{
    PlaneSpec p = flat_plane({0, 0, 0}, 6e-3, 4e-3, 12, 8, 0.1e-3);
    p.holes = {rect_hole(p, {5, 1}, {7, 2})};
    p.refs = {{"nin", {2, 4}}, {"nout", {10, 4}}};
    return p;
}

std::string picture_input(const PlaneSpec& p)
{
    return "trace over a plane with a hole\n.units mm\n" + plane_statement(p, 1e-3) +
           "n1 x=1 y=2 z=1\nn2 x=5 y=2 z=1\nn3 x=5 y=2 z=0.05\n"
           "e1 n1 n2 w=0.5 h=0.05\ne2 n2 n3 w=0.5 h=0.05\n"
           ".equiv n3 nout\n.external n1 nin\n.freq fmin=1e6 fmax=1e6\n.end\n";
}

constexpr int kPictureSegments = 2;  // ordinary segments of picture_input
// Ordinary segments after the multipole set-up's segment division, which the refined picture shows: the
// hierarchy over the 6 mm box has 3 levels (deepest cube edge 1.01 x 6 mm / 8 = 0.7575 mm), so e1 (4 mm) is cut
// into trunc(4/0.7575 + 1) = 6 pieces and e2 (0.95 mm) into trunc(0.95/0.7575 + 1) = 2.
constexpr int kRefinedSegments = 8;

struct PictureContent {
    int faces = 0;
    std::map<int, int> shade_counts;  // shading value -> number of faces
};

PictureContent read_picture(const ScratchDir& dir, const std::string& name)
{
    PictureContent pc;
    const std::string text = dir.read(name);
    std::size_t at = text.find('\n');
    EXPECT_EQ(text.rfind("0 ", 0), 0u) << name << " title line";
    while (at != std::string::npos && at + 1 < text.size()) {
        const std::size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end - at - 1);
        EXPECT_EQ(line.rfind("Q ", 0), 0u) << name << ": " << line;
        pc.faces++;
        at = end;
    }
    const std::string shades = dir.read(name + "_shadings");
    int lines = 0;
    for (std::size_t s = 0; s < shades.size();) {
        const std::size_t e = shades.find('\n', s);
        pc.shade_counts[std::atoi(shades.substr(s, e - s).c_str())]++;
        lines++;
        s = e == std::string::npos ? shades.size() : e + 1;
    }
    EXPECT_EQ(lines, pc.faces) << name << "_shadings";
    return pc;
}

// vistrel renders `picture` with its shading file; Ghostscript then rasterises the PostScript, which must give a
// page that is not blank.
void render_through_vistrel(const ScratchDir& dir, const std::string& picture, int faces)
{
    const RunResult v = program_run::run_in(dir, "'" VISTREL_BIN "' " + picture + " -q");
    ASSERT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("Creating postscript file with shading\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("number of panels: " + std::to_string(faces) + "\n"), std::string::npos) << v.out;
    ASSERT_TRUE(dir.exists(picture + ".ps")) << v.out << v.err;
    if (!program_run::have_command("gs"))
        GTEST_SKIP() << "Ghostscript (gs) is not installed; the PostScript was not rasterised";
    const RunResult g = program_run::run_in(
        dir, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r30 -sOutputFile=" + picture + ".ppm " + picture +
                 ".ps");
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    EXPECT_EQ(g.err.find("Error"), std::string::npos) << g.err;
    EXPECT_EQ(g.out.find("Error"), std::string::npos) << g.out;
    program_run::Image img;
    ASSERT_TRUE(program_run::read_ppm(dir.file(picture + ".ppm"), img));
    const auto dark = std::count_if(img.rgb.begin(), img.rgb.end(), [](unsigned char c) { return c < 128; });
    EXPECT_GT(dark, 0) << picture << " rendered as a blank page";
}

struct PictureCase {
    const char* draw;  // the -g value
    // faces of the plane: the four slab edges (off), one face per plane segment (thin) or four (thick)
    int plane_faces_per_segment;
    int outline_faces;
};

class PlanePictures : public testing::TestWithParam<PictureCase> {};

TEST_P(PlanePictures, BothPicturesRenderAndTheRunStopsAfterFillingM)
{
    const PictureCase& c = GetParam();
    const PlaneSpec p = picture_plane();
    const GridModel m = build_model(p);
    const int plane_segments = static_cast<int>(m.branches.size());
    const int plane_faces = c.plane_faces_per_segment * plane_segments + c.outline_faces;
    const int faces = 4 * kPictureSegments + plane_faces;
    const int refined_faces = 4 * kRefinedSegments + plane_faces;

    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const RunResult r = run_korvane(dir, picture_input(p), std::string("-f both -g ") + c.draw);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Making simple vistrel file...Done\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("filling M...\nMaking refined vistrel file...Done\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("filling R and L"), std::string::npos) << "the run goes on after filling M:\n" << r.out;
    EXPECT_EQ(r.out.find("Frequency ="), std::string::npos) << r.out;
    EXPECT_FALSE(dir.exists("Zc.mat"));
    for (const char* f : {"vistrelfile", "vistrelfile_shadings", "vistrelfile2", "vistrelfile2_shadings"}) {
        EXPECT_TRUE(dir.exists(f)) << f;
    }

    // Shading: the one port's segments get 1 once the meshes exist, the plane's segments 1 + 11 = 12, the slab
    // edges and (in the simple picture) every other segment 0.
    const int plane_seg_faces = c.plane_faces_per_segment * plane_segments;
    std::map<int, int> simple_shades{{0, 4 * kPictureSegments + c.outline_faces}};
    std::map<int, int> refined_shades{{1, 4 * kRefinedSegments}};
    if (c.outline_faces)
        refined_shades[0] = c.outline_faces;
    if (plane_seg_faces) {
        simple_shades[12] = plane_seg_faces;
        refined_shades[12] = plane_seg_faces;
    }
    const PictureContent simple = read_picture(dir, "vistrelfile");
    const PictureContent refined = read_picture(dir, "vistrelfile2");
    EXPECT_EQ(simple.faces, faces);
    EXPECT_EQ(refined.faces, refined_faces);
    EXPECT_EQ(simple.shade_counts, simple_shades);
    EXPECT_EQ(refined.shade_counts, refined_shades);

    render_through_vistrel(dir, "vistrelfile", faces);
    render_through_vistrel(dir, "vistrelfile2", refined_faces);
}

INSTANTIATE_TEST_SUITE_P(Planes, PlanePictures,
                         testing::Values(PictureCase{"off", 0, 4}, PictureCase{"thin", 1, 0},
                                         PictureCase{"thick", 4, 0}),
                         [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.draw); });

// One picture only: -f simple ends right after the simple picture (before the graph scan, so no result file);
// -f refined skips the simple picture and ends after filling M.
struct SinglePictureCase {
    const char* mode;           // the -f value
    const char* written;        // the picture that must exist
    const char* not_written;    // the one that must not
    const char* last_step;      // the progress text the run must print last
    const char* not_reached;    // a progress text of a later step
};

class SinglePicture : public testing::TestWithParam<SinglePictureCase> {};

TEST_P(SinglePicture, EndsTheRunAfterItsPicture)
{
    const SinglePictureCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const RunResult r = run_korvane(dir, picture_input(picture_plane()), std::string("-f ") + c.mode);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::size_t last = r.out.find(c.last_step);
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(last), c.last_step) << "output after the picture:\n" << r.out;
    EXPECT_EQ(r.out.find(c.not_reached), std::string::npos) << r.out;
    EXPECT_TRUE(dir.exists(c.written));
    EXPECT_TRUE(dir.exists(std::string(c.written) + "_shadings"));
    EXPECT_FALSE(dir.exists(c.not_written));
    EXPECT_FALSE(dir.exists(std::string(c.not_written) + "_shadings"));
    EXPECT_FALSE(dir.exists("Zc.mat"));
    // With -g off the picture holds the trace's bars (two, or eight pieces once divided; four faces each) and the
    // plane's four slab edges;
    // before the meshes exist every face is shaded 0, after them the trace's faces carry the port number 1.
    const PictureContent pic = read_picture(dir, c.written);
    const bool refined = std::string(c.written) == "vistrelfile2";
    EXPECT_EQ(pic.faces, 4 * (refined ? kRefinedSegments : kPictureSegments) + 4);
    const std::map<int, int> shades = refined ? std::map<int, int>{{0, 4}, {1, 4 * kRefinedSegments}}
                                              : std::map<int, int>{{0, pic.faces}};
    EXPECT_EQ(pic.shade_counts, shades);
    render_through_vistrel(dir, c.written, pic.faces);
}

INSTANTIATE_TEST_SUITE_P(
    Planes, SinglePicture,
    testing::Values(SinglePictureCase{"simple", "vistrelfile", "vistrelfile2", "Making simple vistrel file...Done\n",
                                      "Scanning graph"},
                    SinglePictureCase{"refined", "vistrelfile2", "vistrelfile",
                                      "filling M...\nMaking refined vistrel file...Done\n", "Making simple"}),
    [](const testing::TestParamInfo<SinglePictureCase>& info) { return std::string(info.param.mode); });

}  // namespace
