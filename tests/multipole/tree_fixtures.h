// Helpers of the hierarchy and product tests: structures written as input text (a square spiral, a bus of
// parallel bars, a trace over a uniform plane), and the run's own pipeline from the text to the multipole
// hierarchy and, on request, to the mesh matrix M, the resistances R and the dense partial inductances L with
// M (R + jL) Mᵗ, which the product is compared with.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "graph.h"
#include "support/mesh_pipeline.h"
#include "impedance.h"
#include "multipole.h"
#include "options.h"

namespace tree_test {

// Square spiral of `turns` turns in the plane z = 0 (millimetres): corners on shrinking squares, one segment per
// side, the port between the outer and the inner end.
inline std::string spiral(int turns, int nwinc = 2, int nhinc = 1, double outer = 10.0, double pitch = 0.6)
{
    std::ostringstream s;
    s << "square spiral\n.units mm\n.default sigma=5.8e4 w=0.3 h=0.05 nwinc=" << nwinc << " nhinc=" << nhinc << "\n";
    int n = 0;
    double half = outer / 2;
    const double dx[4] = {-1, 1, 1, -1}, dy[4] = {-1, -1, 1, 1};
    for (int t = 0; t < turns; ++t) {
        for (int k = 0; k < 4; ++k) {
            s << "n" << n << " x=" << dx[k] * half << " y=" << dy[k] * half << " z=0\n";
            ++n;
            if (k == 3)
                half -= pitch;
        }
    }
    for (int i = 0; i + 1 < n; ++i)
        s << "e" << i << " n" << i << " n" << i + 1 << "\n";
    s << ".external n0 n" << n - 1 << "\n.freq fmin=1e6 fmax=1e6\n.end\n";
    return s.str();
}

// `bars` parallel bars along x (length `length` mm, pitch 0.5 mm), joined at x = length by a cross bar; port i
// between bar i's start and bar 0's start (nodes na<i>, nb<i>; bars e<i>, cross bars ec<i>).
inline std::string bus(int bars, double length = 10.0, int nwinc = 2)
{
    std::ostringstream s;
    s << "bus of parallel bars\n.units mm\n.default sigma=5.8e4 w=0.2 h=0.1 nwinc=" << nwinc << " nhinc=1\n";
    for (int i = 0; i < bars; ++i)
        s << "na" << i << " x=0 y=" << 0.5 * i << " z=0\nnb" << i << " x=" << length << " y=" << 0.5 * i << " z=0\n";
    for (int i = 0; i < bars; ++i)
        s << "e" << i << " na" << i << " nb" << i << "\n";
    for (int i = 0; i + 1 < bars; ++i)
        s << "ec" << i << " nb" << i << " nb" << i + 1 << "\n";
    for (int i = 1; i < bars; ++i)
        s << ".external na" << i << " na0 p" << i << "\n";
    s << ".freq fmin=1e6 fmax=1e6\n.end\n";
    return s.str();
}

// A trace 1 mm above a uniform 8 mm x 6 mm plane of seg1 × seg2 cells, returned through the plane.
inline std::string plane(int seg1 = 16, int seg2 = 12)
{
    std::ostringstream s;
    s << "trace over a plane\n.units mm\n"
      << "g1 x1=8 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=6 z3=0\n"
      << "+ thick=0.1 seg1=" << seg1 << " seg2=" << seg2 << " sigma=5.8e4\n"
      << "+ nin (1,3,0) nout (7,3,0)\n"
      << "n1 x=1 y=3 z=1\nn2 x=7 y=3 z=1\nn3 x=7 y=3 z=0.05\n"
      << "e1 n1 n2 w=0.5 h=0.05 nwinc=3\ne2 n2 n3 w=0.5 h=0.05\n"
      << ".equiv n3 nout\n.external n1 nin trace\n.freq fmin=1e6 fmax=1e6\n.end\n";
    return s.str();
}

// A cubic lattice of per_edge³ short bars along x (metres): bar (i, j, k) starts at spacing·(i, j, k) and is
// `length` long, of square cross-section `width`. No ports.
inline std::string lattice(int per_edge, double spacing, double length, double width)
{
    std::ostringstream s;
    s << "lattice\n.default w=" << width << " h=" << width << " sigma=5.8e7\n";
    int n = 0;
    for (int i = 0; i < per_edge; ++i)
        for (int j = 0; j < per_edge; ++j)
            for (int k = 0; k < per_edge; ++k, ++n)
                s << "np" << n << " x=" << spacing * i << " y=" << spacing * j << " z=" << spacing * k << "\nnq" << n
                  << " x=" << spacing * i + length << " y=" << spacing * j << " z=" << spacing * k << "\ne" << n
                  << " np" << n << " nq" << n << "\n";
    s << ".end\n";
    return s.str();
}

// Options as the command line would leave them for an iterative multipole run, with -l `level` (−1 auto).
inline Options multipole_options(int level = -1, int order = 2)
{
    Options o;
    o.soln_technique = ITERATIVE;
    o.mat_vect_prod = MULTIPOLE;
    o.precond = PRECOND_OFF;
    o.level = level;
    o.order = order;
    return o;
}

struct Built {
    Options opts;
    Problem p;
    std::unique_ptr<MultipoleSystem> sys;
    std::string out, err;  // what reading and the set-up printed
};

// Reads `input`, divides every segment into filaments, sets the material terms at fmin and builds the hierarchy.
// With `circuit`: graph scan, M and its columns, R, the dense L and the ω-free M R Mᵗ + j M L Mᵗ in MZMt.
// Without `capture` (inside a death test, whose own capture of stderr excludes another) out and err stay empty.
inline std::unique_ptr<Built> build(const std::string& input, const Options& opts, bool circuit = false,
                                    bool capture = true)
{
    auto b = std::make_unique<Built>();
    b->opts = opts;
    Problem& p = b->p;
    p.opts = &b->opts;
    if (capture) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    const int status = readGeom(in, p);
    std::fclose(in);
    gauss_setup(3);
    lookup_init();
    assign_filaments(p);
    set_conductor_coeffs(p, TWO_PI * p.fmin);
    b->sys = SetupMulti(p.charges, p);
    if (circuit) {
        test_support::scan_and_fill_meshes(p);
        p.L = PellAlloc<double>(p.num_fils, p.num_fils, KSITE("induct"));
        fill_R_and_L(p);
        p.MZMt = PellAlloc<cx>(p.num_mesh, p.num_mesh, KSITE("induct"));
        form_MZMt(p);
    }
    std::fflush(stdout);
    if (capture) {
        b->out = testing::internal::GetCapturedStdout();
        b->err = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(status, 0) << b->out;
    return b;
}

// Every Charge of the list, in list order.
inline std::vector<Charge*> charge_list(const Problem& p)
{
    std::vector<Charge*> v;
    for (Charge* c = p.charges; c != nullptr; c = c->next)
        v.push_back(c);
    return v;
}

}  // namespace tree_test
