// Tests of the expansion operators against values computed independently of them: the direct sum Σ q_i/|r − r_i|,
// the truncated Legendre series of 1/|r − r'| (whose order-n term is ρ'^n/ρ^(n+1) P_n(cos γ) for the angle γ between
// the two points), Cartesian closed forms of the low-order coefficients, and the Taylor order of a local expansion.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "expansion_internal.h"
#include "multipole.h"

namespace {

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(Vec a) { return std::sqrt(dot(a, a)); }
Point3 pt(Vec a) { return {a.x, a.y, a.z}; }

// Charges at given points (the operators read only their centres).
class Charges {
public:
    Charges() = default;
    explicit Charges(const std::vector<Vec>& at)
    {
        for (Vec v : at)
            add(v);
    }
    void add(Vec v)
    {
        Charge& c = store_.emplace_back();
        c.x = v.x;
        c.y = v.y;
        c.z = v.z;
        ptrs_.push_back(&c);
        at_.push_back(v);
    }
    std::span<Charge* const> span() const { return ptrs_; }
    const std::vector<Vec>& at() const { return at_; }
    std::size_t size() const { return at_.size(); }

private:
    std::deque<Charge> store_;
    std::vector<Charge*> ptrs_;
    std::vector<Vec> at_;
};

std::vector<double> matvec(const OpMatrix& M, const std::vector<double>& x)
{
    std::vector<double> y(M.size(), 0.0);
    for (std::size_t r = 0; r < M.size(); ++r) {
        EXPECT_EQ(M[r].size(), x.size());
        for (std::size_t c = 0; c < x.size(); ++c)
            y[r] += M[r][c] * x[c];
    }
    return y;
}

double direct(const Charges& src, const std::vector<double>& q, Vec r)
{
    double s = 0;
    for (std::size_t i = 0; i < src.size(); ++i)
        s += q[i] / norm(r - src.at()[i]);
    return s;
}

// The Legendre polynomial P_n(x) by Bonnet's recurrence (m = 0 only, written here for the reference series).
double legendre_poly(int n, double x)
{
    double p0 = 1, p1 = x;
    if (n == 0)
        return p0;
    for (int k = 1; k < n; ++k) {
        double p2 = ((2 * k + 1) * x * p1 - k * p0) / (k + 1);
        p0 = p1;
        p1 = p2;
    }
    return p1;
}

// Σ_{n ≤ p} r_<^n / r_>^(n+1) P_n(cos γ): the truncated series of 1/|a − b| about the origin (a, b relative to
// the centre).
double series(Vec a, Vec b, int p)
{
    double ra = norm(a), rb = norm(b);
    double small = std::min(ra, rb), big = std::max(ra, rb);
    double cg = (ra == 0 || rb == 0) ? 1.0 : dot(a, b) / (ra * rb);
    double s = 0;
    for (int n = 0; n <= p; ++n)
        s += std::pow(small, n) / std::pow(big, n + 1) * legendre_poly(n, cg);
    return s;
}

// Points uniformly in a ball of radius a about c, and charges in [−1, 1] (fixed seed).
std::vector<Vec> ball(Vec c, double a, int count, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Vec> v;
    while (static_cast<int>(v.size()) < count) {
        Vec d{u(gen), u(gen), u(gen)};
        if (dot(d, d) <= 1.0)
            v.push_back(c + a * d);
    }
    return v;
}
std::vector<double> strengths(int count, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> q(static_cast<std::size_t>(count));
    for (double& x : q)
        x = u(gen);
    return q;
}
double abs_sum(const std::vector<double>& q)
{
    double s = 0;
    for (double x : q)
        s += std::fabs(x);
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Supporting functions
// ---------------------------------------------------------------------------------------------------------------

TEST(ExpansionSupport, FactorialsAndEvenPowersOfI)
{
    EXPECT_EQ(fact(-0), 1.0);
    EXPECT_EQ(fact(1), 1.0);
    EXPECT_EQ(fact(5), 120.0);
    EXPECT_EQ(fact(12), 479001600.0);
    EXPECT_EQ(iPwr(0), 1.0);
    EXPECT_EQ(iPwr(2), -1.0);
    EXPECT_EQ(iPwr(4), 1.0);
    EXPECT_EQ(iPwr(6), -1.0);
    EXPECT_EQ(iPwr(-2), -1.0);  // i^−2 = −1
    EXPECT_EQ(iPwr(-4), 1.0);
}

TEST(ExpansionSupportDeath, NegativeFactorialAndOddPowerStopWithStatusOne)
{
    EXPECT_EXIT(fact(-3), testing::ExitedWithCode(1), "^fact: attempt to take factorial of neg no. -3\n$");
    EXPECT_EXIT(iPwr(3), testing::ExitedWithCode(1), "^iPwr: odd exponent 3\n$");
    EXPECT_EXIT(iPwr(-1), testing::ExitedWithCode(1), "^iPwr: odd exponent -1\n$");
}

TEST(ExpansionSupport, LegendreValuesMatchClosedForms)
{
    // Closed forms with the Condon–Shortley sign, s = √(1 − x²).
    struct Case {
        int n, m;
        double (*f)(double x, double s);
    };
    const Case cases[] = {
        {0, 0, [](double, double) { return 1.0; }},
        {1, 0, [](double x, double) { return x; }},
        {1, 1, [](double, double s) { return -s; }},
        {2, 0, [](double x, double) { return 0.5 * (3 * x * x - 1); }},
        {2, 1, [](double x, double s) { return -3 * x * s; }},
        {2, 2, [](double, double s) { return 3 * s * s; }},
        {3, 0, [](double x, double) { return 0.5 * (5 * x * x * x - 3 * x); }},
        {3, 1, [](double x, double s) { return -1.5 * (5 * x * x - 1) * s; }},
        {3, 2, [](double x, double s) { return 15 * x * s * s; }},
        {3, 3, [](double, double s) { return -15 * s * s * s; }},
        {4, 0, [](double x, double) { return (35 * std::pow(x, 4) - 30 * x * x + 3) / 8; }},
        {4, 2, [](double x, double s) { return 7.5 * (7 * x * x - 1) * s * s; }},
        {4, 3, [](double x, double s) { return -105 * x * std::pow(s, 3); }},
        {5, 5, [](double, double s) { return -945 * std::pow(s, 5); }},
        {6, 6, [](double, double s) { return 10395 * std::pow(s, 6); }},
    };
    const int N = 6;
    std::vector<double> P(static_cast<std::size_t>(tri(N, N) + 1));
    for (double x : {-1.0, -0.7, -0.1, 0.0, 0.3, 0.95, 1.0}) {  // ±1: the poles, where every m ≥ 1 value is 0
        evalLegendre(x, N, P.data());
        double s = std::sqrt(1 - x * x);
        for (const Case& c : cases)
            EXPECT_NEAR(P[static_cast<std::size_t>(tri(c.n, c.m))], c.f(x, s), 1e-12 * (1 + std::fabs(c.f(x, s))))
                << "P(" << c.n << "," << c.m << ")(" << x << ")";
    }
    // Low orders write only their own triangle.
    std::vector<double> small(4, -7.0);
    evalLegendre(0.5, 1, small.data());
    EXPECT_EQ(small[3], -7.0);
}

TEST(ExpansionSupport, SphericalCoordinates)
{
    struct Case {
        Vec d;
        double rho, cos_alpha, beta;
        const char* why;
    };
    const double pi = std::acos(-1.0);
    const Case cases[] = {
        {{0, 0, 0}, 0, 1, 0, "at the centre: cos α = 1, β = 0"},
        {{0, 0, 2}, 2, 1, 0, "on +z: β = 0"},
        {{0, 0, -3}, 3, -1, 0, "on −z: β = 0"},
        {{1, 0, 0}, 1, 0, 0, "on +x"},
        {{0, -2, 0}, 2, 0, -pi / 2, "on −y: atan2 gives −π/2"},
        {{-1, 0, 0}, 1, 0, pi, "on −x: β = π"},
        {{1, 1, std::sqrt(2.0)}, 2, std::sqrt(0.5), pi / 4, "general"},
    };
    for (const Case& c : cases) {
        Spherical s = xyz2sphere(c.d.x, c.d.y, c.d.z);
        EXPECT_DOUBLE_EQ(s.rho, c.rho) << c.why;
        EXPECT_NEAR(s.cos_alpha, c.cos_alpha, 1e-15) << c.why;
        EXPECT_NEAR(s.beta, c.beta, 1e-15) << c.why;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Forming and evaluating expansions
// ---------------------------------------------------------------------------------------------------------------

TEST(Expansion, OrderTwoLayoutHoldsTheCartesianCoefficients)
{
    // A unit charge at d = (x, y, z) from the centre: ρ^n P(n,m)(cos α) e^{imβ} are the solid harmonics
    // z, −(x + iy), (2z² − x² − y²)/2, −3z(x + iy), 3(x + iy)², so with the factor 2 on m ≥ 1 the nine entries
    // A00, A10, A11, A20, A21, A22, B11, B21, B22 are known polynomials.
    const Vec c{0.5, -1.0, 2.0};
    const double x = 0.3, y = -0.7, z = 0.4;
    Charges one({c + Vec{x, y, z}});
    OpMatrix M = Q2M(one.span(), pt(c), 2);
    ASSERT_EQ(M.size(), 9u);
    const double expect[9] = {
        1, z, -2 * x, (2 * z * z - x * x - y * y) / 2, -6 * z * x, 6 * (x * x - y * y), -2 * y, -6 * z * y, 12 * x * y,
    };
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(M[static_cast<std::size_t>(i)].size(), 1u);
        EXPECT_NEAR(M[static_cast<std::size_t>(i)][0], expect[i], 1e-14) << "entry " << i;
    }
}

TEST(Expansion, OrderZeroIsTotalChargeAndInverseDistance)
{
    Charges src({{1, 2, 3}, {-1, 0.5, 0}, {0, 0, -2}});
    const std::vector<double> q{0.5, -2.0, 1.25};
    const Vec c{0.1, 0.2, 0.3}, far{30, -40, 10}, near{0.15, 0.1, 0.35};
    Charges tgt_far({far}), tgt_near({near});

    OpMatrix qm = Q2M(src.span(), pt(c), 0);
    ASSERT_EQ(qm.size(), 1u);
    EXPECT_NEAR(matvec(qm, q)[0], 0.5 - 2.0 + 1.25, 1e-15);  // the total charge
    OpMatrix mp = M2P(pt(c), tgt_far.span(), 0);
    ASSERT_EQ(mp.size(), 1u);
    ASSERT_EQ(mp[0].size(), 1u);
    EXPECT_NEAR(mp[0][0], 1 / norm(far - c), 1e-16);

    OpMatrix ql = Q2L(src.span(), pt(c), 0);
    double expect = 0;
    for (std::size_t i = 0; i < src.size(); ++i)
        expect += q[i] / norm(src.at()[i] - c);  // Σ q_i/ρ_i
    EXPECT_NEAR(matvec(ql, q)[0], expect, 1e-14);
    OpMatrix lp = L2P(pt(c), tgt_near.span(), 0);
    EXPECT_EQ(lp[0][0], 1.0);
}

TEST(Expansion, ChargeAtTheCentreHasOnlyTheOrderZeroTerm)
{
    const Vec c{1.0, -2.0, 0.5};
    Charges at_centre({c});
    for (int p : {0, 1, 3, 6}) {
        OpMatrix qm = Q2M(at_centre.span(), pt(c), p);
        OpMatrix lp = L2P(pt(c), at_centre.span(), p);
        ASSERT_EQ(qm.size(), static_cast<std::size_t>(multerms(p)));
        ASSERT_EQ(lp.size(), 1u);
        for (int i = 0; i < multerms(p); ++i) {
            EXPECT_EQ(qm[static_cast<std::size_t>(i)][0], i == 0 ? 1.0 : 0.0) << "Q2M p=" << p << " entry " << i;
            EXPECT_EQ(lp[0][static_cast<std::size_t>(i)], i == 0 ? 1.0 : 0.0) << "L2P p=" << p << " entry " << i;
        }
    }
}

TEST(Expansion, ChargeOnTheVerticalAxisHasNoAzimuthalTerms)
{
    // d_x = d_y = 0: β = 0 and P(n, m ≥ 1) = 0, so every m ≥ 1 entry (cosine and sine) of every operator that
    // reads the charge's position is exactly zero, whichever side of the centre it is on.
    const int p = 5;
    const Vec c{0.25, 0.5, -1.0};
    Charges axis({c + Vec{0, 0, 0.3}, c + Vec{0, 0, -0.6}});
    Charges far_axis({c + Vec{0, 0, 4.0}, c + Vec{0, 0, -7.0}});
    const OpMatrix cols[] = {Q2M(axis.span(), pt(c), p), Q2L(far_axis.span(), pt(c), p)};
    const OpMatrix rows[] = {M2P(pt(c), far_axis.span(), p), L2P(pt(c), axis.span(), p)};
    for (int n = 0; n <= p; ++n) {
        for (int m = 0; m <= n; ++m) {
            const auto ci = static_cast<std::size_t>(cos_index(n, m));
            for (std::size_t i = 0; i < 2; ++i) {
                for (const OpMatrix& M : cols)
                    if (m > 0) {
                        EXPECT_EQ(M[ci][i], 0.0);
                        EXPECT_EQ(M[static_cast<std::size_t>(sin_index(p, n, m))][i], 0.0);
                    } else {
                        EXPECT_NE(M[ci][i], 0.0);
                    }
                for (const OpMatrix& M : rows)
                    if (m > 0) {
                        EXPECT_EQ(M[i][ci], 0.0);
                        EXPECT_EQ(M[i][static_cast<std::size_t>(sin_index(p, n, m))], 0.0);
                    } else {
                        EXPECT_NE(M[i][ci], 0.0);
                    }
            }
        }
    }
}

TEST(Expansion, MultipoleAndLocalReproduceTheTruncatedSeriesOrderByOrder)
{
    // For one unit charge, multipole then evaluation (and local then evaluation) is the addition theorem summed
    // over m: it must equal the order-p truncation of 1/|r − r'| in Legendre polynomials of the angle between the
    // two points, for every p and in every direction (not just up to the truncation error).
    const Vec c{0.3, -0.2, 0.1};
    const Vec inner[] = {{0.2, 0.1, -0.3}, {0, 0, 0.4}, {-0.35, 0.05, 0}, {0.1, -0.3, -0.2}};
    const Vec outer[] = {{2, 1, -1}, {0, 0, -3}, {-1.5, -2, 0.5}, {0.1, 2.5, 0.2}};
    for (int p = 0; p <= 8; ++p) {
        for (Vec a : inner) {
            for (Vec b : outer) {
                Charges src({c + a}), tgt({c + b});
                const double m = matvec(M2P(pt(c), tgt.span(), p), matvec(Q2M(src.span(), pt(c), p), {1.0}))[0];
                EXPECT_NEAR(m, series(a, b, p), 1e-13) << "multipole p=" << p;
                Charges near_tgt({c + a}), far_src({c + b});
                const double l = matvec(L2P(pt(c), near_tgt.span(), p),
                                       matvec(Q2L(far_src.span(), pt(c), p), {1.0}))[0];
                EXPECT_NEAR(l, series(a, b, p), 1e-13) << "local p=" << p;
            }
        }
    }
}

TEST(Expansion, FarFieldOfAClusterIsWithinTheTruncationBound)
{
    // Sources in a ball of radius a, targets at distance ≥ R: |error| ≤ Σ|q| / (R − a) · (a/R)^(p+1)
    // (Greengard 1988, section 3.2), checked against the direct sum for p = 0 … 6.
    const Vec c{1.0, 2.0, -0.5};
    const double a = 0.5;
    Charges src(ball(c, a, 20, 7));
    const std::vector<double> q = strengths(20, 8);
    struct Case {
        Vec at;
        const char* why;
    };
    const Case cases[] = {
        {{2.0, 0, 0}, "R = 4a along x"},
        {{0, -1.5, 0.5}, "R ≈ 3.2a, skew"},
        {{0, 0, -6.0}, "R = 12a on the axis"},
    };
    for (const Case& t : cases) {
        Charges tgt({c + t.at});
        const double R = norm(t.at), exact = direct(src, q, c + t.at);
        for (int p = 0; p <= 6; ++p) {
            const double v = matvec(M2P(pt(c), tgt.span(), p), matvec(Q2M(src.span(), pt(c), p), q))[0];
            const double bound = abs_sum(q) / (R - a) * std::pow(a / R, p + 1);
            EXPECT_LE(std::fabs(v - exact), bound) << t.why << ", p=" << p;
        }
    }
}

TEST(Expansion, LocalFieldNearTheCentreIsWithinTheTruncationBound)
{
    // Sources at distance ≥ R from the centre, targets in a ball of radius a: the same bound with the roles of
    // sources and targets exchanged.
    const Vec c{-0.5, 0.25, 1.0};
    const double a = 0.4;
    Charges src({c + Vec{2, 0, 0}, c + Vec{0, -1.8, 0.9}, c + Vec{-1, 1, -1.5}, c + Vec{0, 0, 2.2}});
    const std::vector<double> q{1.0, -0.5, 0.75, 0.3};
    double R = 1e300;
    for (Vec s : src.at())
        R = std::min(R, norm(s - c));
    Charges tgt(ball(c, a, 10, 3));
    for (int p = 0; p <= 6; ++p) {
        const std::vector<double> v = matvec(L2P(pt(c), tgt.span(), p), matvec(Q2L(src.span(), pt(c), p), q));
        const double bound = abs_sum(q) / (R - a) * std::pow(a / R, p + 1);
        for (std::size_t r = 0; r < tgt.size(); ++r)
            EXPECT_LE(std::fabs(v[r] - direct(src, q, tgt.at()[r])), bound) << "p=" << p << " target " << r;
    }
}

TEST(Expansion, TruncationErrorFallsByTheRatioOfTheRadii)
{
    // A charge at distance a and a target at R on one line through the centre: the error after order p is the
    // geometric tail (a/R)^(p+1) / (R − a), so from p to p+1 it falls by exactly a/R, for the multipole and the
    // local expansion alike.
    const Vec c{0.2, 0.2, 0.2};
    struct Case {
        Vec dir;
        double a, R;
        const char* why;
    };
    const Case cases[] = {
        {{0, 0, 1}, 0.5, 2.0, "on the z axis, ratio 1/4"},
        {{1, 0, 0}, 0.3, 0.9, "on the x axis, ratio 1/3"},
        {{0.6, -0.8, 0}, 1.0, 5.0, "in the x-y plane, ratio 1/5"},
        {{0.48, 0.6, 0.64}, 0.2, 1.0, "skew, ratio 1/5"},
    };
    for (const Case& k : cases) {
        Charges inner({c + k.a * k.dir}), outer({c + k.R * k.dir});
        const double exact = 1 / (k.R - k.a);
        double prev_m = 0, prev_l = 0;
        for (int p = 0; p <= 6; ++p) {
            const double em = exact - matvec(M2P(pt(c), outer.span(), p), matvec(Q2M(inner.span(), pt(c), p), {1.0}))[0];
            const double el = exact - matvec(L2P(pt(c), inner.span(), p), matvec(Q2L(outer.span(), pt(c), p), {1.0}))[0];
            const double tail = std::pow(k.a / k.R, p + 1) / (k.R - k.a);
            EXPECT_NEAR(em, tail, 1e-12 * exact) << k.why << ", multipole p=" << p;
            EXPECT_NEAR(el, tail, 1e-12 * exact) << k.why << ", local p=" << p;
            if (p > 0) {
                EXPECT_NEAR(em / prev_m, k.a / k.R, 1e-8) << k.why << ", multipole p=" << p;
                EXPECT_NEAR(el / prev_l, k.a / k.R, 1e-8) << k.why << ", local p=" << p;
            }
            prev_m = em;
            prev_l = el;
        }
    }
}
