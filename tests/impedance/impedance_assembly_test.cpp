// Conductor coefficients, R and L fill, and the mesh products against dense reference products.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "impedance_fixtures.h"
#include "impedance_internal.h"

using imp_test::Builder;

// The tests follow the filament model through its stages, each checked against closed forms or
// plain sums worked out here. Conductor coefficients are set per segment, scaled by length over
// area into R and the diagonal of L, and then combined through mesh signs into the complex mesh
// matrix. Order matters: segments are divided before L is sized, coefficients are set before the
// fill, and the lookup is initialised around every fill or mutual inductance call. The mesh matrix
// first carries plain inductance in its imaginary part and becomes an impedance only after the
// frequency step.
TEST(ConductorCoeffs, NormalAndSuperconductors)
{
    // Here r and l are the expected values before scaling by length/area. With lambda nonzero, l
    // at d = 0 is MU0·lambda², so 1e-7 gives MU0·1e-14.
    struct Case {
        double sigma, tau, lambda, omega, r, l;
        const char* why;
    } cases[] = {
        {5.8e7, 0, 0, 1e3, 1 / 5.8e7, 0, "copper: 1/sigma, no internal inductance"},
        {5.8e7, 2e-14, 0, 1e3, 1 / 5.8e7, 2e-14 / 5.8e7, "relaxation time adds tau/sigma"},
        {0, 0, 1e-7, 1e6, 0, MU0 * 1e-14, "lossless superconductor"},
        {1e6, 0, 1e-7, 0, 0, MU0 * 1e-14, "superconductor at zero frequency: d = 0"},
    };
    for (const Case& c : cases) {
        Builder b;
        Segment* s = b.seg({0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3);
        s->sigma = c.sigma;
        s->tau = c.tau;
        s->lambda = c.lambda;
        set_conductor_coeffs(b.p, c.omega);
        EXPECT_DOUBLE_EQ(s->r_coeff, c.r) << c.why;
        EXPECT_DOUBLE_EQ(s->l_coeff, c.l) << c.why;
    }
    // General superconductor: r + jωl = 1/(sigma − j/(ω a)).
    Builder b;
    Segment* s = b.seg({0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3);
    s->sigma = 3e6;
    s->lambda = 1.4e-7;
    const double omega = TWO_PI * 2e9, a = MU0 * s->lambda * s->lambda;
    set_conductor_coeffs(b.p, omega);
    // Multiplying out, with d = sigma·omega·a, gives r = omega·a·d/(1 + d²) and l = a/(1 + d²);
    // here d is about 9.3e-4.
    const cx z = 1.0 / cx(s->sigma, -1.0 / (omega * a));
    // Both parts are tiny, so ratios to the reference are compared, which makes the tolerance
    // relative.
    EXPECT_NEAR(s->r_coeff / z.real(), 1.0, 1e-12);
    EXPECT_NEAR(omega * s->l_coeff / z.imag(), 1.0, 1e-12);
}

namespace {

// Three segments divided into several filaments, R and L filled.
struct Assembled {
    Builder b;
    Assembled()
    {
        // The last four arguments are the divisions across width and height, then their ratios.
        // This segment yields 2·2 = 4 filaments, the next two 1·2 and 3·1.
        b.seg({0, 0, 0}, {0.01, 0, 0}, 1e-3, 0.5e-3, 2, 2, 2.0, 1.0);
        b.seg({0.01, 0, 0}, {0.01, 0.01, 0}, 1e-3, 0.5e-3, 1, 2);
        b.seg({0.01, 0.01, 0}, {0, 0.01, 0.002}, 1e-3, 0.5e-3, 3, 1);
        // Dividing sets num_fils, which sizes L below.
        b.divide_all();
        set_conductor_coeffs(b.p, TWO_PI * 1e3);
        b.p.L = PellAlloc<double>(b.p.num_fils, b.p.num_fils, KSITE("induct"));
        lookup_init();
        fill_R_and_L(b.p);
        lookup_release();
    }
    // Lists the filaments by fil_index, the index used by R and L. The pointers refer into the
    // segments' own storage, so they must not outlive this object.
    std::vector<const Filament*> fils() const
    {
        std::vector<const Filament*> v(static_cast<std::size_t>(b.p.num_fils));
        for (Segment* s = b.p.segments; s; s = s->next)
            for (const Filament& f : s->filaments)
                v[static_cast<std::size_t>(f.fil_index)] = &f;
        return v;
    }
};

}  // namespace

TEST(FillRL, ResistanceSelfAndMutualTerms)
{
    Assembled a;
    const Problem& p = a.b.p;
    ASSERT_EQ(p.num_fils, 4 + 2 + 3);
    const auto fils = a.fils();
    // The constructor has already released the lookup, and mutual_inductance is called again
    // below.
    lookup_init();
    for (int i = 0; i < p.num_fils; ++i) {
        const Filament& f = *fils[static_cast<std::size_t>(i)];
        EXPECT_DOUBLE_EQ(p.R[static_cast<std::size_t>(i)], f.length / (5.8e7 * f.area));
        EXPECT_DOUBLE_EQ(p.L[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)], self_inductance(f));
        for (int j = i + 1; j < p.num_fils; ++j) {
            // Symmetry is checked for exact equality, not within a tolerance.
            EXPECT_EQ(p.L[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)],
                      p.L[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)]);
            // The tolerance is absolute because some pairs, such as those of the perpendicular
            // first and second segments, have zero mutual inductance and allow no ratio.
            EXPECT_NEAR(p.L[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)],
                        mutual_inductance(f, *fils[static_cast<std::size_t>(j)]), 1e-22);
        }
    }
    lookup_release();
}

TEST(FillRL, InternalInductanceAndSuperconductorUpdate)
{
    Builder b;
    Segment* s = b.seg({0, 0, 0}, {0.01, 0, 0}, 1e-3, 1e-3, 1, 2);
    s->sigma = 1e6;
    s->lambda = 1e-7;
    // The copper segment is the control: the later superconductor update must leave its resistance
    // unchanged.
    Segment* cu = b.seg({0, 0.01, 0}, {0.01, 0.01, 0}, 1e-3, 1e-3);
    b.divide_all();
    b.p.L = PellAlloc<double>(b.p.num_fils, b.p.num_fils, KSITE("induct"));
    // Zero frequency makes d = 0, so the superconductor has no resistance and its full internal
    // inductance MU0·lambda².
    set_conductor_coeffs(b.p, 0.0);
    lookup_init();
    fill_R_and_L(b.p);
    lookup_release();
    const Filament& f = s->filaments[0];
    const std::size_t i = static_cast<std::size_t>(f.fil_index);
    EXPECT_EQ(b.p.R[i], 0.0);
    EXPECT_DOUBLE_EQ(b.p.L[i][i], self_inductance(f) + MU0 * 1e-14 * f.length / f.area);
    const double r_cu = b.p.R[static_cast<std::size_t>(cu->filaments[0].fil_index)];
    const double off = b.p.L[0][1];
    update_superconductors(b.p, TWO_PI * 1e9);
    const double a = MU0 * 1e-14, d = 1e6 * a * TWO_PI * 1e9;
    EXPECT_DOUBLE_EQ(b.p.R[i], a * TWO_PI * 1e9 * d / (1 + d * d) * f.length / f.area);
    // The expected value holds the self term plus one internal term, so the update has to replace
    // the zero-frequency term, not add to it.
    EXPECT_DOUBLE_EQ(b.p.L[i][i], self_inductance(f) + a / (1 + d * d) * f.length / f.area);
    EXPECT_EQ(b.p.R[static_cast<std::size_t>(cu->filaments[0].fil_index)], r_cu);
    EXPECT_EQ(b.p.L[0][1], off);
}

namespace {

// Prepends a record and returns the new head, so callers get ascending lists by pushing in
// descending order.
MeshElement* push_element(Problem& p, MeshElement* head, int fil, int sign)
{
    MeshElement* e = new_record(p.mesh_element_pool, KSITE("induct"));
    e->fil_index = fil;
    e->sign = sign;
    e->next = head;
    return e;
}

// Builds meshes (sorted element lists) and the matching column lists from a dense sign matrix.
void set_meshes(Problem& p, const std::vector<std::vector<int>>& M)
{
    // Each row of M needs num_fils entries, so the segments must be divided first.
    const int n = static_cast<int>(M.size());
    p.num_mesh = n;
    p.meshes.assign(static_cast<std::size_t>(n), nullptr);
    p.fil_meshes.assign(static_cast<std::size_t>(p.num_fils), nullptr);
    // Filaments run downwards because of the prepending: a row using 1 and 2 pushes 2, then 1, and
    // reads 1, 2.
    for (int i = 0; i < n; ++i)
        for (int f = p.num_fils - 1; f >= 0; --f)
            if (M[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)] != 0)
                p.meshes[static_cast<std::size_t>(i)] = push_element(p, p.meshes[static_cast<std::size_t>(i)], f,
                                                                     M[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)]);
    // The same nonzero entries are now listed by filament, with mesh indices ascending.
    for (int f = 0; f < p.num_fils; ++f)
        for (int i = n - 1; i >= 0; --i)
            if (M[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)] != 0) {
                MeshSign* c = new_record(p.mesh_sign_pool, KSITE("induct"));
                c->mesh = i;
                c->sign = M[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)];
                c->next = p.fil_meshes[static_cast<std::size_t>(f)];
                p.fil_meshes[static_cast<std::size_t>(f)] = c;
            }
    p.MZMt = PellAlloc<cx>(n, n, KSITE("induct"));
}

}  // namespace

TEST(MeshProducts, AgainstDenseProducts)
{
    Assembled a;
    Problem& p = a.b.p;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(-1, 1);
    // Five meshes stay below the nine filaments; form_MZMt exits when there are more meshes than
    // filaments.
    std::vector<std::vector<int>> M(5, std::vector<int>(static_cast<std::size_t>(p.num_fils), 0));
    for (auto& row : M)
        for (int& v : row)
            v = pick(rng);
    M[0].assign(static_cast<std::size_t>(p.num_fils), 0);
    M[0][3] = 1;  // a mesh with one filament
    set_meshes(p, M);
    form_MZMt(p);
    const double omega = 2e5;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // R is diagonal, so one filament sum suffices, while L couples every pair and needs
            // two.
            double r = 0, l = 0;
            for (int f = 0; f < p.num_fils; ++f) {
                r += M[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)] *
                     M[static_cast<std::size_t>(j)][static_cast<std::size_t>(f)] * p.R[static_cast<std::size_t>(f)];
                for (int g = 0; g < p.num_fils; ++g)
                    l += M[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)] *
                         p.L[static_cast<std::size_t>(f)][static_cast<std::size_t>(g)] *
                         M[static_cast<std::size_t>(j)][static_cast<std::size_t>(g)];
            }
            const cx z = p.MZMt[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            // The small absolute term covers mesh pairs whose resistance sum is zero.
            EXPECT_NEAR(z.real(), r, 1e-12 * std::fabs(r) + 1e-30) << i << "," << j;
            // Signed terms can cancel, so the error is measured against a typical self term, not
            // the sum itself.
            EXPECT_NEAR(z.imag(), l, 1e-12 * std::fabs(p.L[0][0])) << i << "," << j;
        }
    EXPECT_DOUBLE_EQ(p.MZMt[0][0].real(), p.R[3]);
    EXPECT_DOUBLE_EQ(p.MZMt[0][0].imag(), p.L[3][3]);
    // Only the imaginary parts are multiplied by omega; the resistances stay.
    put_in_frequency(p, omega);
    EXPECT_DOUBLE_EQ(p.MZMt[0][0].imag(), omega * p.L[3][3]);
    EXPECT_DOUBLE_EQ(p.MZMt[0][0].real(), p.R[3]);
    // M L Mt alone writes the imaginary parts only.
    p.MZMt[1][2] = cx(42.0, 0.0);
    form_MLMt(p);
    // The marker 42 survives, while the next check shows the imaginary part back at plain L,
    // without the omega factor.
    EXPECT_EQ(p.MZMt[1][2].real(), 42.0);
    EXPECT_EQ(p.MZMt[0][0].imag(), p.L[3][3]);
}

TEST(MeshProducts, SharedFilamentWithOppositeSigns)
{
    Assembled a;
    Problem& p = a.b.p;
    std::vector<std::vector<int>> M(2, std::vector<int>(static_cast<std::size_t>(p.num_fils), 0));
    // The meshes share only filament 2, with signs 1 and -1, so both off-diagonal resistances are
    // 1·(-1)·R[2].
    M[0][1] = 1;
    M[0][2] = 1;
    M[1][2] = -1;
    M[1][5] = 1;
    set_meshes(p, M);
    form_MZMt(p);
    EXPECT_DOUBLE_EQ(p.MZMt[0][1].real(), -p.R[2]);
    EXPECT_DOUBLE_EQ(p.MZMt[1][0].real(), -p.R[2]);
}

TEST(MeshProductsDeathTest, MoreMeshesThanFilaments)
{
    Builder b;
    b.seg({0, 0, 0}, {1, 0, 0}, 1e-3, 1e-3);
    b.divide_all();
    b.p.L = PellAlloc<double>(1, 1, KSITE("induct"));
    std::vector<std::vector<int>> M(2, std::vector<int>(1, 1));
    set_meshes(b.p, M);
    // The call runs in a child process, so its exit does not end the test run. The anchored
    // pattern allows no other error output.
    EXPECT_EXIT(form_MZMt(b.p), testing::ExitedWithCode(1), "^Uh oh, more meshes than filaments, I'm confused\n$");
}
