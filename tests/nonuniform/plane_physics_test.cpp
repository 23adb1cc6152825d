// Whole runs with nonuniform planes against independent values: a nodal analysis of the plane's own segments, the
// uniform plane that the same grid converges with, and refinement around a trace's return path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "driver/run_korvane.h"
#include "geometry/read_helper.h"
#include "graph.h"
#include "nonuniform.h"

namespace {

using korvane_test::parse_result_file;
using korvane_test::run_korvane;
using korvane_test::ScratchDir;

// A 40 mm x 20 mm copper plane, 0.1 mm thick, with reference points na (10, 10) and nb (30, 10); `disc` is the
// discretisation ("seg1=.. seg2=.." or "file=none contact ..."). With `trace` a 1 mm wide trace 1 mm above the
// plane runs from above na to above nb, shorted to the plane at nb, and the port is between its start and na.
std::string plane_input(const std::string& disc, bool trace, double f)
{
    char freq[64];
    std::snprintf(freq, sizeof freq, ".freq fmin=%g fmax=%g ndec=1\n", f, f);
    std::string s = "* plane\n.units mm\n"
                    "g1 x1=0 y1=0 z1=0 x2=40 y2=0 z2=0 x3=40 y3=20 z3=0 thick=0.1 " +
                    disc + "\n+ na (10,10,0) nb (30,10,0)\n";
    if (trace)
        s += "N1 x=10 y=10 z=1\nN2 x=30 y=10 z=1\nN3 x=30 y=10 z=0\nE1 N1 N2 w=1 h=0.1\nE2 N3 N2 w=1 h=0.1\n"
             ".equiv N3 nb\n.external N1 na\n";
    else
        s += ".external na nb\n";
    return s + freq + ".end\n";
}

struct Solved {
    korvane_test::cx z;
    int meshes = 0;
};

Solved solve(const std::string& input, const std::string& args = "-s ludecomp")
{
    ScratchDir dir;
    auto r = run_korvane(dir, input, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto res = parse_result_file(dir.read("Zc.mat"));
    Solved s;
    EXPECT_FALSE(res.blocks.empty()) << r.out;
    if (!res.blocks.empty())
        s.z = res.blocks.back().v.at(0);
    auto at = r.out.find("Number of meshes:");
    if (at != std::string::npos)
        s.meshes = std::atoi(r.out.c_str() + at + 17);
    return s;
}

std::string grid(int n)
{
    return "file=none contact initial_grid (" + std::to_string(n) + "," + std::to_string(n) + ")";
}
std::string uniform(int n) { return "seg1=" + std::to_string(n) + " seg2=" + std::to_string(n); }

// initial_grid n n and the uniform plane of n x n cells differ only in their border strips (half-width strips a
// quarter cell in, against full-width strips on the edge): their impedances converge together as n grows.
TEST(NonuniPhysics, InitialGridConvergesWithTheUniformPlane)
{
    const double omega = 2 * M_PI * 1e8;
    double last_r = 1, last_l = 1;
    for (int n : {8, 16, 32}) {
        double rn = solve(plane_input(grid(n), false, 0)).z.real();
        double ru = solve(plane_input(uniform(n), false, 0)).z.real();
        double ln = solve(plane_input(grid(n), true, 1e8)).z.imag() / omega;
        double lu = solve(plane_input(uniform(n), true, 1e8)).z.imag() / omega;
        double dr = std::fabs(rn - ru) / ru, dl = std::fabs(ln - lu) / lu;
        EXPECT_LT(dr, last_r) << "DC resistance difference must fall, n = " << n;
        EXPECT_LT(dl, last_l) << "inductance difference must fall, n = " << n;
        last_r = dr;
        last_l = dl;
        std::printf("n = %2d: R %.6g vs %.6g ohm (%.2f%%), L %.6g vs %.6g H (%.3f%%)\n", n, rn, ru, 100 * dr, ln, lu,
                    100 * dl);
    }
    EXPECT_LT(last_r, 0.03);
    EXPECT_LT(last_l, 0.01);
}

// The DC resistance between two points equals the nodal analysis of the same segments, each a resistor
// length / (sigma width thickness) between the grid nodes at its ends.
TEST(NonuniPhysics, DcResistanceEqualsNodalAnalysisOfItsSegments)
{
    const std::string disc = "file=none contact initial_grid (4,2) contact point (10,10,0,2,2) "
                             "contact rect (30,10,0,6,4,1.5,1.5) contact line (5,3,0,35,17,0,3,3)";
    const std::string input = plane_input(disc, false, 0);

    Problem p;
    install_nonuni_ops(p);
    auto r = read_text(p, input);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    NonuniPlane& np = *p.planes->nonuni;
    std::map<const GridNode*, int> index;
    for (GridNode* g = np.gnodes; g != nullptr; g = g->next)
        index.emplace(g, static_cast<int>(index.size()));
    const int n = static_cast<int>(index.size());
    const auto un = static_cast<std::size_t>(n);
    std::vector<std::vector<double>> G(un, std::vector<double>(un + 1));
    int resistors = 0;
    for (Segment* s = p.segments; s != nullptr; s = s->next) {
        ASSERT_EQ(s->type, 1);
        int a = index.at(s->node[0]->gp_node), b = index.at(s->node[1]->gp_node);
        double g = s->sigma * s->width * s->height / s->length;
        G[a][a] += g;
        G[b][b] += g;
        G[a][b] -= g;
        G[b][a] -= g;
        ++resistors;
    }
    EXPECT_GT(resistors, 40);
    int ground = index.at(find_node(p, "na")->gp_node), drive = index.at(find_node(p, "nb")->gp_node);
    // Ground na (replace its row by v = 0), inject 1 A at nb, solve by Gaussian elimination with partial pivoting.
    for (int k = 0; k <= n; ++k)
        G[ground][k] = 0;
    G[ground][ground] = 1;
    G[drive][n] = 1;
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int i = c + 1; i < n; ++i)
            if (std::fabs(G[i][c]) > std::fabs(G[piv][c]))
                piv = i;
        std::swap(G[c], G[piv]);
        for (int i = c + 1; i < n; ++i) {
            double f = G[i][c] / G[c][c];
            for (int k = c; k <= n; ++k)
                G[i][k] -= f * G[c][k];
        }
    }
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = n - 1; i >= 0; --i) {
        double sum = G[i][n];
        for (int k = i + 1; k < n; ++k)
            sum -= G[i][k] * v[k];
        v[i] = sum / G[i][i];
    }
    const double nodal = v[drive];

    // The admittance in full precision: the debug run's "Ytemp.mat" record.
    ScratchDir dir;
    auto run = run_korvane(dir, input, "-s ludecomp -D on");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    auto records = korvane_test::read_mat4(dir.read("Ytemp.mat"));
    ASSERT_EQ(records.size(), 1u);
    double resistance = 1 / records[0].at(0, 0).real();
    EXPECT_NEAR(resistance, nodal, 1e-9 * nodal) << "korvane " << resistance << " nodal " << nodal;
}

// Refining around the trace's return path (a decay_rect over the trace with the cell of an n x n uniform grid,
// n = 8, 16, 32): the inductance approaches that of the fine (32 x 32) uniform plane level by level, each level is
// within 0.1% of the uniform plane of the same finest cell, and the finest level needs less than half its meshes.
TEST(NonuniPhysics, RefinementAroundATraceConvergesWithFewerMeshes)
{
    const double omega = 2 * M_PI * 1e8;
    std::vector<double> levels, uniforms;
    std::vector<int> refined_meshes, uniform_meshes;
    for (int n : {8, 16, 32}) {
        char disc[160];
        std::snprintf(disc, sizeof disc, "file=none contact decay_rect (20,10,0,22,3,%g,%g,-1,-1)", 40.0 / n,
                      20.0 / n);
        Solved refined = solve(plane_input(disc, true, 1e8));
        Solved fine = solve(plane_input(uniform(n), true, 1e8));
        levels.push_back(refined.z.imag() / omega);
        uniforms.push_back(fine.z.imag() / omega);
        refined_meshes.push_back(refined.meshes);
        uniform_meshes.push_back(fine.meshes);
        std::printf("n = %2d: refined %.6g H with %d meshes, uniform %.6g H with %d meshes\n", n, levels.back(),
                    refined.meshes, uniforms.back(), fine.meshes);
        EXPECT_NEAR(levels.back(), uniforms.back(), 1e-3 * uniforms.back()) << n;
    }
    const double target = uniforms.back();
    EXPECT_LT(std::fabs(levels[1] - target), std::fabs(levels[0] - target));
    EXPECT_LT(std::fabs(levels[2] - target), std::fabs(levels[1] - target));
    EXPECT_LT(refined_meshes.back(), uniform_meshes.back() / 2);
}

// A nonuniform plane takes part in every solution method: dense LU (and sparse LU at f = 0) against GMRES with
// the direct product and each preconditioner that works with it, on a refined plane with a trace.
TEST(NonuniPhysics, EverySolutionMethodGivesTheSameImpedance)
{
    const std::string disc = "file=none contact decay_rect (20,10,0,22,3,2.5,1.25,-1,-1)";
    struct Method {
        const char* args;
        const char* why;
    } methods[] = {
        {"-s iterative -m direct -p off -t 1e-8", "unpreconditioned GMRES"},
        {"-s iterative -m direct -p diag -t 1e-8", "diagonal sparse-matrix preconditioner"},
        {"-s iterative -m direct -p seg -t 1e-8", "segment sparse-matrix preconditioner"},
    };
    for (double f : {0.0, 1e8}) {
        const std::string input = plane_input(disc, true, f);
        const Solved lu = solve(input);  // sparse LU at f = 0, dense LU otherwise
        ASSERT_GT(std::abs(lu.z), 0);
        for (const Method& m : methods) {
            const Solved it = solve(input, m.args);
            EXPECT_LT(std::abs(it.z - lu.z), 1e-5 * std::abs(lu.z)) << m.why << " at f = " << f << ": " << it.z
                                                                       << " against LU " << lu.z;
            EXPECT_EQ(it.meshes, lu.meshes) << m.why;
        }
    }
}

// The example of a trace over a plane refined only under the trace gives the impedance of the uniform example
// (the same 0.5 mm cells everywhere) at every frequency of the sweep, with fewer meshes.
TEST(NonuniPhysics, RefinedExampleMatchesTheUniformExample)
{
    auto run_example = [](const char* name, int& meshes) {
        ScratchDir dir;
        std::ifstream in(std::string(SOURCE_DIR) + "/examples/" + name);
        std::stringstream text;
        text << in.rdbuf();
        auto r = run_korvane(dir, text.str(), "-s ludecomp");
        EXPECT_EQ(r.status, 0) << name << r.out << r.err;
        auto at = r.out.find("Number of meshes:");
        meshes = at == std::string::npos ? 0 : std::atoi(r.out.c_str() + at + 17);
        return parse_result_file(dir.read("Zc.mat"));
    };
    int mu = 0, mn = 0;
    auto uniform_run = run_example("plane_uniform.inp", mu);
    auto refined_run = run_example("plane_nonuniform.inp", mn);
    ASSERT_EQ(uniform_run.blocks.size(), 4u);
    ASSERT_EQ(refined_run.blocks.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        auto zu = uniform_run.blocks[k].v.at(0), zn = refined_run.blocks[k].v.at(0);
        EXPECT_LT(std::abs(zn - zu), 5e-3 * std::abs(zu)) << "f = " << uniform_run.blocks[k].freq << ": " << zn
                                                          << " against " << zu;
    }
    EXPECT_LT(mn, mu * 2 / 3);
}

// Two equiv_rect contacts that short the whole west and east edges of a strip force a uniform current along it,
// so the DC resistance is the closed form L / (sigma t W) (the border strips, half a cell wide, make up exactly
// the width). Shorting means zero voltage along each edge: each rectangle node is tied to its centre through the
// plane.
TEST(NonuniPhysics, StripShortedAlongBothEdgesHasTheClosedFormResistance)
{
    struct Grid {
        int nx, ny;
        const char* why;
    } grids[] = {
        {1, 1, "one cell: two half-cell border strips"},
        {8, 4, "square cells"},
        {3, 5, "cells taller than wide, odd counts (the centre is not on the strip axis)"},
    };
    const double expected = 4e-3 / (5.8e7 * 1e-4 * 2e-3);  // L = 4 mm, t = 0.1 mm, W = 2 mm, copper
    for (const Grid& g : grids) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "* strip\n.units mm\ng1 x1=0 y1=0 z1=0 x2=4 y2=0 z2=0 x3=4 y3=2 z3=0 thick=0.1 file=none\n"
                      "+ contact initial_grid (%d,%d)\n"
                      "+ contact equiv_rect na (0,1,0,0.1,2.2) contact equiv_rect nb (4,1,0,0.1,2.2)\n"
                      ".external na nb\n.freq fmin=0 fmax=0 ndec=1\n.end\n",
                      g.nx, g.ny);
        ScratchDir dir;
        auto run = run_korvane(dir, text, "-s ludecomp -D on");
        ASSERT_EQ(run.status, 0) << g.why << run.out << run.err;
        auto records = korvane_test::read_mat4(dir.read("Ytemp.mat"));
        ASSERT_EQ(records.size(), 1u) << g.why;
        EXPECT_NEAR(1 / records[0].at(0, 0).real(), expected, 1e-9 * expected) << g.why;
    }
}

}  // namespace
