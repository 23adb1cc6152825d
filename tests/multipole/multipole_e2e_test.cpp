// Whole runs with the multipole product: `-s iterative -m multi -p seg` (and -p diag, -p off) give the impedances
// of `-s ludecomp` on the structures of the suite, to the multipole truncation at the default order and to the
// GMRES tolerance where every cube is exact; the reduced model runs through the multipole product too.
#include <gtest/gtest.h>

#include "driver/run_korvane.h"

namespace {

using namespace korvane_test;

const char* const kBars =
    "bus of four bars returned through a cross bar\n.units mm\n.default sigma=5.8e4 w=0.2 h=0.1 nwinc=2 nhinc=2\n"
    "na0 x=0 y=0 z=0\nna1 x=0 y=0.5 z=0\nna2 x=0 y=1 z=0\nna3 x=0 y=1.5 z=0\n"
    "nb0 x=12 y=0 z=0\nnb1 x=12 y=0.5 z=0\nnb2 x=12 y=1 z=0\nnb3 x=12 y=1.5 z=0\n"
    "e0 na0 nb0\ne1 na1 nb1\ne2 na2 nb2\ne3 na3 nb3\nec0 nb0 nb1\nec1 nb1 nb2\nec2 nb2 nb3\n"
    ".external na1 na0 p1\n.external na2 na0 p2\n.external na3 na0 p3\n.freq fmin=1e4 fmax=1e8 ndec=0.5\n.end\n";

const char* const kLoops =
    "two coupled loops\n.units mm\n.default sigma=5.8e4 w=0.4 h=0.1 nwinc=3 nhinc=2\n"
    "na1 x=0 y=0 z=0\nna2 x=10 y=0 z=0\nna3 x=10 y=1 z=0\nna4 x=0 y=1 z=0\nea1 na1 na2\nea2 na2 na3\nea3 na3 na4\n"
    "nb1 x=0 y=2 z=0\nnb2 x=10 y=2 z=0\nnb3 x=10 y=3 z=0\nnb4 x=0 y=3 z=0\neb1 nb1 nb2\neb2 nb2 nb3\neb3 nb3 nb4\n"
    ".external na1 na4 a\n.external nb1 nb4 b\n.freq fmin=1e4 fmax=1e8 ndec=0.5\n.end\n";

const char* const kPlane =
    "trace over a plane\n.units mm\ng1 x1=10 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=6 z3=0\n"
    "+ thick=0.1 seg1=20 seg2=12 sigma=5.8e4\n+ nin (1,3,0) nout (9,3,0)\n"
    "n1 x=1 y=3 z=1\nn2 x=9 y=3 z=1\nn3 x=9 y=3 z=0.05\ne1 n1 n2 w=0.5 h=0.05 nwinc=4\ne2 n2 n3 w=0.5 h=0.05\n"
    ".equiv n3 nout\n.external n1 nin trace\n.freq fmin=1e6 fmax=1e9 ndec=1\n.end\n";

const char* const kHoles =
    "plane with holes\n.units mm\ngh x1=8 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=8 z3=0 thick=0.05 seg1=16 seg2=16\n"
    "+ hole rect (1,1,0,3,2,0)\n+ relx=4 hole circle (2,6,0,1.2)\n+ hole point (-2,5,0)\n"
    "+ na (0.5,0.5,) nb (7.5,,0) relx=0\n"
    "n1 x=0.5 y=0.5 z=0.5\nn2 x=7.5 y=0 z=0.5\ne1 n1 n2 w=0.2 h=0.05\nn3 x=7.5 y=0 z=0.05\ne2 n2 n3 w=0.2 h=0.05\n"
    ".equiv nb n3\n.external n1 na\n.freq fmin=1e3 fmax=1e6 ndec=1\n.end\n";

// Niobium-like lines with a normal-fluid conductivity of 1e8 S/m (100 S per micrometre as written): with
// d = σ μ0 λ² ω reaching 6 at 1e12 Hz the internal inductance falls by 1/(1 + d²) over the sweep, so the self
// terms of the direct blocks must follow it.
const char* const kSuperconductor =
    "superconducting loop\n.units um\n.default lambda=0.085 sigma=100 w=4 h=0.5 nwinc=3 nhinc=2\n"
    "n1 x=0 y=0 z=0\nn2 x=400 y=0 z=0\nn3 x=400 y=20 z=0\nn4 x=0 y=20 z=0\ne1 n1 n2\ne2 n2 n3\ne3 n3 n4\n"
    ".external n1 n4\n.freq fmin=1e8 fmax=1e12 ndec=1\n.end\n";

struct RunCase {
    const char* name;
    const char* input;
    const char* args;    // of the multipole run
    double tolerance;    // relative to the largest entry of each block
};

class MultipoleVsLu : public testing::TestWithParam<RunCase> {};

TEST_P(MultipoleVsLu, GivesTheLuImpedances)
{
    const RunCase& c = GetParam();
    ScratchDir lu_dir, mp_dir;
    // The same -l for both, so both solve the same divided structure.
    const std::string levels = std::string(c.args).find("-l ") == std::string::npos ? "" : " -l 1";
    KorvaneRun lu = run_korvane(lu_dir, c.input, "-s ludecomp" + levels);
    KorvaneRun mp = run_korvane(mp_dir, c.input, std::string("-s iterative -m multi -t 1e-8 -b 1e-8 ") + c.args);
    ASSERT_EQ(lu.status, 0) << lu.out << lu.err;
    ASSERT_EQ(mp.status, 0) << mp.out << mp.err;
    EXPECT_NE(mp.out.find("Percentage of multiplies done by multipole: 100%\n"), std::string::npos) << mp.out;
    EXPECT_EQ(mp.out.find("Warning: Convergence not reached"), std::string::npos) << mp.out;
    const ResultFile a = parse_result_file(lu_dir.read("Zc.mat"));
    const ResultFile b = parse_result_file(mp_dir.read("Zc.mat"));
    ASSERT_FALSE(a.blocks.empty());
    ASSERT_EQ(b.blocks.size(), a.blocks.size());
    for (std::size_t k = 0; k < a.blocks.size(); ++k) {
        ASSERT_EQ(b.blocks[k].v.size(), a.blocks[k].v.size());
        double scale = 0;
        for (const cx& z : a.blocks[k].v)
            scale = std::max(scale, std::abs(z));
        for (std::size_t e = 0; e < a.blocks[k].v.size(); ++e)
            EXPECT_LE(std::abs(a.blocks[k].v[e] - b.blocks[k].v[e]), c.tolerance * scale)
                << c.name << " f=" << a.blocks[k].freq << " entry " << e << ": " << a.blocks[k].v[e] << " vs "
                << b.blocks[k].v[e];
    }
}

// Tolerances: the result file prints six digits (5e-6); the expansions of order 2 approximate the couplings of
// cubes two apart to a few 1e-4 of the loop inductance, and of a trace over its return plane, a small difference
// of large partial inductances, to 2e-3.
INSTANTIATE_TEST_SUITE_P(
    Multipole, MultipoleVsLu,
    testing::Values(RunCase{"bars_seg", kBars, "-p seg", 1e-3},
                    RunCase{"loops_seg", kLoops, "-p seg", 1e-3},
                    RunCase{"loops_diag", kLoops, "-p diag", 1e-3},
                    RunCase{"loops_off", kLoops, "-p off", 1e-3},
                    RunCase{"loops_exact_cubes", kLoops, "-p seg -l 1", 5e-6},  // no expansion at depth 1
                    RunCase{"plane_seg", kPlane, "-p seg", 3e-3},
                    RunCase{"holes_seg", kHoles, "-p seg", 1e-3},
                    RunCase{"superconductor_seg", kSuperconductor, "-p seg", 1e-3}),
    [](const auto& info) { return std::string(info.param.name); });

// The reduced model with the multipole product: the SPICE subcircuit is written and -M ends the run.
TEST(Multipole, ReducedModelUsesTheMultipoleProduct)
{
    ScratchDir dir;
    KorvaneRun r = run_korvane(dir, kLoops, "-p seg -r 2 -M");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Computing 2 x 2 matrix vector products for Reduced order model:\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("multiplying M*(L)*transpose(M)"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.exists("equiv_circuitROM.spice"));
    EXPECT_FALSE(dir.exists("Zc.mat"));
}

}  // namespace
