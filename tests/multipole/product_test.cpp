// The multipole product against the dense product M (R + jωL) Mᵗ x of the impedance code, on a spiral, a bus and
// a trace over a plane: equal to rounding when every cube is exact; with expansions, close to the product with
// L̃ (exact blocks where the hierarchy holds them, 1e-7 (l_f·l_g)/|c_f − c_g| elsewhere) within a truncation
// error that falls with the order, and close to the dense product within the far-field model's error. Far
// perpendicular filaments couple exactly zero, far parallel ones as 1e-7 ℓ²/d. Wrong sizes panic.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>

#include "multipole_internal.h"
#include "tree_fixtures.h"

namespace {

using namespace tree_test;

constexpr double kOmega = TWO_PI * 1e6;

std::vector<cx> random_mesh_vector(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cx> x(static_cast<std::size_t>(n));
    for (cx& v : x)
        v = cx(u(gen), u(gen));
    return x;
}

// y = (M R Mᵗ + jω M L Mᵗ) x from the ω-free MZMt the fixture formed.
std::vector<cx> dense_product(const Problem& p, const std::vector<cx>& x)
{
    std::vector<cx> y(x.size());
    for (int i = 0; i < p.num_mesh; ++i) {
        cx sum = 0;
        for (int j = 0; j < p.num_mesh; ++j) {
            const cx z = p.MZMt[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            sum += cx(z.real(), kOmega * z.imag()) * x[static_cast<std::size_t>(j)];
        }
        y[static_cast<std::size_t>(i)] = sum;
    }
    return y;
}

// The same with L̃: the dense L for the pairs the hierarchy applies exactly (a leaf's own and its neighbours'
// Charges, and the sources of its exact evaluation blocks), the point-filament far field for every other pair.
std::vector<cx> model_product(const Problem& p, const MultipoleSystem& sys, const std::vector<cx>& x)
{
    const std::size_t nf = static_cast<std::size_t>(p.num_fils);
    std::vector<const Charge*> by_index(static_cast<std::size_t>(sys.num_charges) + 1);
    for (const Charge* c = p.charges; c != nullptr; c = c->next)
        by_index[static_cast<std::size_t>(c->index)] = c;
    std::vector<std::vector<char>> exact(nf, std::vector<char>(nf, 0));
    auto mark = [&](const Cube* b, const double* slice, int size) {
        const int first = static_cast<int>(slice - sys.q.data());
        for (const Charge* t : b->charges)
            for (int k = 0; k < size; ++k)
                exact[static_cast<std::size_t>(t->fil->fil_index)]
                     [static_cast<std::size_t>(by_index[static_cast<std::size_t>(first + k)]->fil->fil_index)] = 1;
    };
    for (const Cube* b = sys.leaf_list; b != nullptr; b = b->next_leaf) {
        mark(b, b->q_slice, b->num_charges);
        for (const Cube* n : b->neighbors)
            mark(b, n->q_slice, n->num_charges);
        for (std::size_t k = 0; k < b->eval_kind.size(); ++k)
            if (b->eval_kind[k] == 1)
                mark(b, b->eval_sources[k], b->eval_sizes[k]);
    }
    std::vector<const Filament*> fil(nf);
    for (const Charge* c = p.charges; c != nullptr; c = c->next)
        fil[static_cast<std::size_t>(c->fil->fil_index)] = c->fil;
    std::vector<cx> ib(nf), v(nf);
    for (std::size_t f = 0; f < nf; ++f)
        for (const MeshSign* m = p.fil_meshes[f]; m != nullptr; m = m->next)
            ib[f] += static_cast<double>(m->sign) * x[static_cast<std::size_t>(m->mesh)];
    for (std::size_t f = 0; f < nf; ++f)
        for (std::size_t g = 0; g < nf; ++g) {
            double l = p.L[f][g];
            if (!exact[f][g]) {
                const Charge* a = fil[f]->charge;
                const Charge* b = fil[g]->charge;
                const double r = std::sqrt((a->x - b->x) * (a->x - b->x) + (a->y - b->y) * (a->y - b->y) +
                                           (a->z - b->z) * (a->z - b->z));
                const auto& la = fil[f]->dir_vec;
                const auto& lb = fil[g]->dir_vec;
                l = 1e-7 * (la[0] * lb[0] + la[1] * lb[1] + la[2] * lb[2]) / r;
            }
            v[f] += l * ib[g];
        }
    std::vector<cx> y(x.size());
    for (int m = 0; m < p.num_mesh; ++m)
        for (const MeshElement* e = p.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next) {
            const std::size_t f = static_cast<std::size_t>(e->fil_index);
            y[static_cast<std::size_t>(m)] += static_cast<double>(e->sign) * (p.R[f] * ib[f] + cx(0, kOmega) * v[f]);
        }
    return y;
}

double relative_error(const std::vector<cx>& a, const std::vector<cx>& ref)
{
    double num = 0, den = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        num += std::norm(a[i] - ref[i]);
        den += std::norm(ref[i]);
    }
    return std::sqrt(num / den);
}

std::vector<cx> multipole_product(Built& b, std::vector<cx> x)
{
    std::vector<cx> y(x.size());
    compute_psi(y, *b.sys, x, b.p.num_mesh, b.p.charges, kOmega, b.p.R, b.p);
    return y;
}

struct StructureCase {
    const char* name;
    std::string input;
};

const StructureCase kStructures[] = {
    {"spiral", spiral(6)},
    {"bus", bus(8)},
    {"plane", plane()},
};

class ProductVsDense : public testing::TestWithParam<StructureCase> {};

// -l 0: one cube, one Q2PD block holding the dense L itself.
TEST_P(ProductVsDense, EqualsTheDenseProductToRoundingWhenEveryCubeIsExact)
{
    auto b = build(GetParam().input, multipole_options(0), true);
    const std::vector<cx> x = random_mesh_vector(b->p.num_mesh, 7);
    EXPECT_LT(relative_error(multipole_product(*b, x), dense_product(b->p, x)), 1e-13);
}

// Level 3: expansions at levels 2 and 3 on these structures for orders 0 to 3 (from order 4 on, (order+1)² ≥ 25
// Charges make most cubes exact). The truncation error against L̃ falls with the order (order 3: about 1e-4 on
// these structures), and from order 2 on the product is within 2e-3 of the dense one, the far-field model of
// filaments two cubes apart (which is exact once every cube is).
TEST_P(ProductVsDense, TruncationErrorFallsWithTheOrder)
{
    std::vector<double> errors;
    for (int order : {0, 1, 2, 3}) {
        auto b = build(GetParam().input, multipole_options(3, order), true);
        const MultipoleSystem& sys = *b->sys;
        bool expanded = false;
        for (int l = 2; l <= sys.depth; ++l)
            expanded = expanded || sys.expanded_list[static_cast<std::size_t>(l)] != nullptr;
        ASSERT_TRUE(expanded) << "order " << order << ": no expansion to test";
        const std::vector<cx> x = random_mesh_vector(b->p.num_mesh, 11);
        const std::vector<cx> y = multipole_product(*b, x);
        errors.push_back(relative_error(y, model_product(b->p, sys, x)));
        if (order >= 2) {
            EXPECT_LT(relative_error(y, dense_product(b->p, x)), 2e-3) << "order " << order;
        }
    }
    for (std::size_t k = 1; k < errors.size(); ++k)
        EXPECT_LT(errors[k], errors[k - 1]) << "order " << k;
    EXPECT_LT(errors.back(), 1e-3);
    EXPECT_LT(errors.back(), 0.05 * errors.front());
}

// The passes shared among threads sum every entry in one thread's order, and the scatter of the currents and the
// gather of the voltages, leaf by leaf, write each entry from one thread: the product with 3, 4 or 7 threads
// equals the one with 1 thread bit for bit, also on a second product (the blocked layout is set up by the first).
// Level 4, order 1: some 100 to 230 leaves and 24 to 57 expanded cubes at level 3.
TEST_P(ProductVsDense, AnyThreadCountGivesTheSameBitsAsOne)
{
    auto b = build(GetParam().input, multipole_options(4, 1), true);
    const MultipoleSystem& sys = *b->sys;
    std::size_t level3 = 0;
    for (const Cube* c = sys.expanded_list[3]; c != nullptr; c = c->next_expanded)
        ++level3;
    // Enough cubes that the leaves and the level-3 expansions are shared among the threads (16 or more).
    ASSERT_GE(sys.num_leaves, 64);
    ASSERT_GE(level3, 20u);
    const std::vector<cx> x = random_mesh_vector(b->p.num_mesh, 5), x2 = random_mesh_vector(b->p.num_mesh, 6);
    const int saved = omp_get_max_threads();
    const int saved_dynamic = omp_get_dynamic();
    omp_set_dynamic(0);  // exactly the threads asked for, whatever the machine's load
    omp_set_num_threads(1);
    const std::vector<cx> one = multipole_product(*b, x), one2 = multipole_product(*b, x2);
    using Bits = std::array<std::uint64_t, 2>;
    for (int threads : {3, 4, 7}) {
        omp_set_num_threads(threads);
        const std::vector<cx> many = multipole_product(*b, x), many2 = multipole_product(*b, x2);
        ASSERT_EQ(one.size(), many.size());
        for (std::size_t i = 0; i < one.size(); ++i) {
            EXPECT_EQ(std::bit_cast<Bits>(one[i]), std::bit_cast<Bits>(many[i])) << threads << " threads, mesh " << i;
            EXPECT_EQ(std::bit_cast<Bits>(one2[i]), std::bit_cast<Bits>(many2[i]))
                << threads << " threads, mesh " << i << ", second product";
        }
    }
    omp_set_num_threads(saved);
    omp_set_dynamic(saved_dynamic);
}

INSTANTIATE_TEST_SUITE_P(Multipole, ProductVsDense, testing::ValuesIn(kStructures),
                         [](const auto& info) { return std::string(info.param.name); });

// Eight bars of 26 filaments along x, one per level-3 cell (expanded cubes up to order 4: 26 > 25), and a bar
// along y in the last cell.
std::string chain_with_crossing_bar()
{
    std::ostringstream s;
    s << "chain\n.default w=0.1 h=0.1 sigma=5.8e7 nwinc=13 nhinc=2\n";
    for (int i = 0; i < 8; ++i)
        s << "na" << i << " x=" << i + 0.25 << " y=0 z=0\nnb" << i << " x=" << i + 0.75 << " y=0 z=0\ne" << i
          << " na" << i << " nb" << i << "\n";
    s << "nc0 x=7.5 y=-0.25 z=0\nnc1 x=7.5 y=0.25 z=0\nec nc0 nc1\n.end\n";
    return s.str();
}

// A unit current in one filament of the first bar: the voltage along a far perpendicular filament is exactly
// zero (l_f·l_g = 0 in every kernel pass), along a far parallel one 1e-7 ℓ²/d to the truncation error of order 4
// (the pair meets through the level-2 cubes 0 and 3, of edge 1.9 m: measured 2e-4).
TEST(Multipole, FarFilamentsCoupleByTheirLengthVectors)
{
    auto b = build(chain_with_crossing_bar(), multipole_options(3, 4));
    ASSERT_EQ(find_cube(*b->sys, 3, 0, 0, 0)->multi_exact, 0);
    Problem& p = b->p;
    const Segment* first = p.segments;
    const Segment* last_x = nullptr;
    const Segment* cross = nullptr;
    for (const Segment* s = p.segments; s != nullptr; s = s->next) {
        if (s->name == "e7")
            last_x = s;
        if (s->name == "ec")
            cross = s;
    }
    ASSERT_TRUE(last_x && cross);
    std::vector<double> current(static_cast<std::size_t>(p.num_fils), 0.0), voltage(current.size(), 0.0);
    const Filament& source = first->filaments[0];
    current[static_cast<std::size_t>(source.fil_index)] = 1.0;
    const double* in[1] = {current.data()};
    double* out[1] = {voltage.data()};
    multipole_L_product(*b->sys, p.charges, in, out, 1);
    for (const Filament& f : cross->filaments)
        EXPECT_EQ(voltage[static_cast<std::size_t>(f.fil_index)], 0.0);
    const Filament& target = last_x->filaments[0];
    const double d = std::hypot(std::hypot(target.charge->x - source.charge->x, target.charge->y - source.charge->y),
                                target.charge->z - source.charge->z);
    const double far = 1e-7 * source.length * target.length / d;
    EXPECT_NEAR(voltage[static_cast<std::size_t>(target.fil_index)], far, 1e-3 * far);
}

// A superconductor with a normal-fluid conductivity: at a new frequency its internal inductance l_coeff·ℓ/A changes,
// and the diagonal of its direct block follows it, as the dense L's does.
TEST(Multipole, SelfTermsOfSuperconductorsFollowTheFrequency)
{
    const std::string input = "superconducting bar\n.units um\nn1 x=0 y=0 z=0\nn2 x=50 y=0 z=0\n"
                              "e1 n1 n2 w=4 h=0.5 lambda=0.085 sigma=100 nwinc=2\n.external n1 n2\n"
                              ".freq fmin=1e8 fmax=1e12\n.end\n";
    auto b = build(input, multipole_options(0));
    Problem& p = b->p;
    const double omega = TWO_PI * 1e12;
    p.R.assign(static_cast<std::size_t>(p.num_fils), 0.0);
    update_superconductors(p, omega);
    update_multipole_self_terms(*b->sys);
    const Segment& seg = *p.segments;
    const double a = MU0 * seg.lambda * seg.lambda, d = seg.sigma * a * omega;
    ASSERT_GT(d, 1.0);  // 1e8 S/m: the internal inductance has fallen well below its first-frequency value
    EXPECT_NEAR(seg.l_coeff, a / (1 + d * d), 1e-12 * a);
    const Cube& cube = *b->sys->leaf_list;
    for (std::size_t r = 0; r < cube.charges.size(); ++r) {
        const Filament& f = *cube.charges[r]->fil;
        const double expected = self_inductance(f) + a / (1 + d * d) * f.length / f.area;
        EXPECT_NEAR((*cube.near_ops[0])[r][r], expected, 1e-12 * expected);
    }
}

TEST(MultipoleDeathTest, ProductOfTheWrongSizePanics)
{
    auto b = build(bus(3), multipole_options(0), true);
    std::vector<cx> x(static_cast<std::size_t>(b->p.num_mesh) + 1), y(x.size());
    EXPECT_DEATH(compute_psi(y, *b->sys, x, b->p.num_mesh + 1, b->p.charges, kOmega, b->p.R, b->p),
                 "Quorrel: panic in file `SetupComputePsi' at line [0-9]+\\.");
    std::vector<double> q(b->sys->q.size()), pv(b->sys->p.size());
    EXPECT_DEATH(capsolve(*b->sys, q, pv, b->sys->num_charges), "Quorrel: panic in file `capsolve' at line [0-9]+\\.");
}

}  // namespace
