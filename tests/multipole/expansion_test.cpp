// Tests of the expansion operators against values computed independently of them: the direct sum Σ q_i/|r − r_i|,
// the truncated Legendre series of 1/|r − r'| (whose order-n term is ρ'^n/ρ^(n+1) P_n(cos γ) for the angle γ between
// the two points), Cartesian closed forms of the low-order coefficients, and the Taylor order of a local expansion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
    std::vector<double> y(M.rows(), 0.0);
    EXPECT_EQ(M.cols(), x.size());
    for (std::size_t r = 0; r < M.rows(); ++r) {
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
        EXPECT_NEAR(s.cos_beta, std::cos(c.beta), 1e-15) << c.why;  // the operators' multiples of β start here
        EXPECT_NEAR(s.sin_beta, std::sin(c.beta), 1e-15) << c.why;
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
    ASSERT_EQ(M.rows(), 9u);
    ASSERT_EQ(M.cols(), 1u);
    const double expect[9] = {
        1, z, -2 * x, (2 * z * z - x * x - y * y) / 2, -6 * z * x, 6 * (x * x - y * y), -2 * y, -6 * z * y, 12 * x * y,
    };
    for (int i = 0; i < 9; ++i) {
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
    ASSERT_EQ(qm.rows(), 1u);
    EXPECT_NEAR(matvec(qm, q)[0], 0.5 - 2.0 + 1.25, 1e-15);  // the total charge
    OpMatrix mp = M2P(pt(c), tgt_far.span(), 0);
    ASSERT_EQ(mp.rows(), 1u);
    ASSERT_EQ(mp.cols(), 1u);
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
        ASSERT_EQ(qm.rows(), static_cast<std::size_t>(multerms(p)));
        ASSERT_EQ(lp.rows(), 1u);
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

// ---------------------------------------------------------------------------------------------------------------
// Translations
// ---------------------------------------------------------------------------------------------------------------

namespace {

// The eight kid slots of a parent at the origin with kid offset h, plus shifts along an axis (β = 0, s = 0) and a
// skew one.
std::vector<Vec> shifts(double h)
{
    std::vector<Vec> v;
    for (int sx : {-1, 1})
        for (int sy : {-1, 1})
            for (int sz : {-1, 1})
                v.push_back({sx * h, sy * h, sz * h});
    v.push_back({0, 0, h});
    v.push_back({0, 0, -h});
    v.push_back({0.3 * h, -1.1 * h, 0.4 * h});
    return v;
}

}  // namespace

TEST(Translation, ZeroShiftIsTheIdentity)
{
    // M2M and L2L between a centre and itself keep every coefficient: this pins the real/complex bookkeeping of
    // the cosine and sine entries (a swapped sign or factor 2 shows up here as a non-identity entry).
    const Point3 c{0.7, -0.3, 1.1};
    for (int p : {0, 1, 2, 5}) {
        const OpMatrix mm = M2M(c, c, p), ll = L2L(c, c, p);
        for (int r = 0; r < multerms(p); ++r)
            for (int k = 0; k < multerms(p); ++k) {
                const auto ru = static_cast<std::size_t>(r), ku = static_cast<std::size_t>(k);
                EXPECT_NEAR(mm[ru][ku], r == k ? 1.0 : 0.0, 1e-15) << "M2M p=" << p << " (" << r << "," << k << ")";
                EXPECT_NEAR(ll[ru][ku], r == k ? 1.0 : 0.0, 1e-15) << "L2L p=" << p << " (" << r << "," << k << ")";
            }
    }
}

TEST(Translation, MultipoleShiftIsExactForTheRetainedOrders)
{
    // The parent multipole built by M2M from a kid's multipole is the multipole of the kid's charges about the
    // parent centre: its coefficients agree with forming it there directly, and its field at a far point is the
    // order-p Legendre series of the charges about the parent (not merely within the truncation error).
    const Vec parent{1.0, 0.5, -2.0};
    const double h = 0.25;
    const std::vector<double> q = strengths(6, 11);
    for (int p : {0, 1, 2, 4, 6}) {
        for (Vec s : shifts(h)) {
            const Vec kid = parent + s;
            Charges src(ball(kid, h, 6, 12));
            const std::vector<double> shifted = matvec(M2M(pt(kid), pt(parent), p), matvec(Q2M(src.span(), pt(kid), p), q));
            const std::vector<double> formed = matvec(Q2M(src.span(), pt(parent), p), q);
            ASSERT_EQ(shifted.size(), static_cast<std::size_t>(multerms(p)));
            for (std::size_t i = 0; i < formed.size(); ++i)
                EXPECT_NEAR(shifted[i], formed[i], 1e-13 * (1 + std::fabs(formed[i]))) << "p=" << p << " entry " << i;
            const Vec far = parent + Vec{3.0, -2.0, 1.5};
            Charges tgt({far});
            double expect = 0;
            for (std::size_t i = 0; i < src.size(); ++i)
                expect += q[i] * series(src.at()[i] - parent, far - parent, p);
            EXPECT_NEAR(matvec(M2P(pt(parent), tgt.span(), p), shifted)[0], expect, 1e-13) << "p=" << p;
        }
    }
}

TEST(Translation, LocalShiftIsExact)
{
    // The kid's local expansion from L2L evaluates, anywhere, to the parent's truncated local expansion: the
    // order-p Legendre series of the far charges about the parent centre.
    const Vec parent{-0.5, 0.0, 0.75};
    const double h = 0.25;
    Charges src({parent + Vec{3, 0, 0}, parent + Vec{-1, 2.5, 1}, parent + Vec{0, 0, -2.5}});
    const std::vector<double> q{0.8, -1.2, 0.5};
    for (int p : {0, 1, 2, 4, 6}) {
        const std::vector<double> loc = matvec(Q2L(src.span(), pt(parent), p), q);
        for (Vec s : shifts(h)) {
            const Vec kid = parent + s;
            Charges tgt(ball(kid, h, 4, 21));
            const std::vector<double> v = matvec(L2P(pt(kid), tgt.span(), p), matvec(L2L(pt(parent), pt(kid), p), loc));
            for (std::size_t r = 0; r < tgt.size(); ++r) {
                double expect = 0;
                for (std::size_t i = 0; i < src.size(); ++i)
                    expect += q[i] * series(tgt.at()[r] - parent, src.at()[i] - parent, p);
                EXPECT_NEAR(v[r], expect, 1e-13) << "p=" << p << " target " << r;
            }
        }
    }
}

TEST(Translation, MultipoleToLocalOfAPointSourceIsItsLocalExpansion)
{
    // A charge at the source centre has an exact order-0 multipole, so M2L must produce the exact local
    // coefficients of 1/|r − s| about the target: those Q2L forms from the charge itself, and a field equal to the
    // Legendre series about the target.
    const Vec s{0.2, -0.4, 0.6};
    const Vec offsets[] = {{2, 0, 0}, {0, 0, 3}, {0, 0, -2.5}, {-1.5, 1.0, 0.5}, {0.5, -2.0, -1.0}};
    for (int p : {0, 1, 2, 5}) {
        for (Vec d : offsets) {
            const Vec t = s + d;
            Charges src({s});
            const std::vector<double> loc = matvec(M2L(pt(s), pt(t), p), matvec(Q2M(src.span(), pt(s), p), {1.0}));
            const std::vector<double> direct_loc = matvec(Q2L(src.span(), pt(t), p), {1.0});
            for (std::size_t i = 0; i < loc.size(); ++i)
                EXPECT_NEAR(loc[i], direct_loc[i], 1e-13 * (1 + std::fabs(direct_loc[i]))) << "p=" << p << " entry " << i;
            Charges tgt(ball(t, 0.3, 3, 5));
            const std::vector<double> v = matvec(L2P(pt(t), tgt.span(), p), loc);
            for (std::size_t r = 0; r < tgt.size(); ++r)
                EXPECT_NEAR(v[r], series(tgt.at()[r] - t, s - t, p), 1e-13) << "p=" << p;
        }
    }
}

TEST(Translation, MultipoleToLocalMatchesTheTruncatedFieldToOrderP)
{
    // Every local coefficient of order j ≤ p must be the exact Taylor coefficient of the field of the truncated
    // source multipole: then the local expansion differs from that field (evaluated by M2P) by O(h^(p+1)) at
    // distance h from the target centre, and halving h divides the difference by 2^(p+1). A wrong coefficient of
    // order j ≤ p would leave an O(h^j) difference.
    const Vec s{0.0, 0.0, 0.0}, t{1.2, -0.9, 0.7};
    Charges src(ball(s, 0.3, 8, 31));
    const std::vector<double> q = strengths(8, 32);
    const Vec dir{0.48, -0.36, 0.8};
    for (int p = 0; p <= 5; ++p) {
        const std::vector<double> multi = matvec(Q2M(src.span(), pt(s), p), q);
        const std::vector<double> loc = matvec(M2L(pt(s), pt(t), p), multi);
        double err[2];
        for (int k = 0; k < 2; ++k) {
            const double h = k == 0 ? 0.08 : 0.04;
            Charges at({t + h * dir});
            err[k] = std::fabs(matvec(L2P(pt(t), at.span(), p), loc)[0] - matvec(M2P(pt(s), at.span(), p), multi)[0]);
        }
        const double order = std::log2(err[0] / err[1]);
        EXPECT_NEAR(order, p + 1, 0.25) << "p=" << p << " errors " << err[0] << ", " << err[1];
    }
}

TEST(Translation, WholeChainReproducesTheDirectSumWithinTheTruncationBound)
{
    // Three levels: two source kids (Q2M about each, M2M to the source parent), one M2L between well-separated
    // parents, L2L to two target kids, L2P at their targets. With sources within a of the source parent, targets
    // within b of the target parent and R between the parents, the dropped terms of the double expansion of
    // 1/|r − r'| sum to at most Σ|q| ((a+b)/R)^(p+1) / (R − a − b).
    const double h = 0.25;  // kid offset per coordinate; kids hold points within h of their centre
    const Vec sp{0, 0, 0}, tp{2.5, 1.5, -2.0};
    const Vec s_kids[] = {sp + Vec{-h, h, -h}, sp + Vec{h, -h, h}};
    const Vec t_kids[] = {tp + Vec{h, h, -h}, tp + Vec{-h, -h, h}};
    Charges src_kid[2] = {Charges(ball(s_kids[0], h, 5, 41)), Charges(ball(s_kids[1], h, 7, 42))};
    Charges tgt_kid[2] = {Charges(ball(t_kids[0], h, 4, 43)), Charges(ball(t_kids[1], h, 3, 44))};
    const std::vector<double> q[2] = {strengths(5, 45), strengths(7, 46)};
    const double a = h * std::sqrt(3.0) + h, b = a, R = norm(tp - sp);
    double prev_err = 1e300;
    for (int p = 0; p <= 6; ++p) {
        std::vector<double> multi(static_cast<std::size_t>(multerms(p)), 0.0);
        for (int k = 0; k < 2; ++k) {
            const std::vector<double> m = matvec(M2M(pt(s_kids[k]), pt(sp), p), matvec(Q2M(src_kid[k].span(), pt(s_kids[k]), p), q[k]));
            for (std::size_t i = 0; i < m.size(); ++i)
                multi[i] += m[i];
        }
        const std::vector<double> loc = matvec(M2L(pt(sp), pt(tp), p), multi);
        const double bound = (abs_sum(q[0]) + abs_sum(q[1])) * std::pow((a + b) / R, p + 1) / (R - a - b);
        double worst = 0;
        for (int k = 0; k < 2; ++k) {
            const std::vector<double> v = matvec(L2P(pt(t_kids[k]), tgt_kid[k].span(), p), matvec(L2L(pt(tp), pt(t_kids[k]), p), loc));
            for (std::size_t r = 0; r < tgt_kid[k].size(); ++r) {
                const Vec at = tgt_kid[k].at()[r];
                const double exact = direct(src_kid[0], q[0], at) + direct(src_kid[1], q[1], at);
                worst = std::max(worst, std::fabs(v[r] - exact));
                EXPECT_LE(std::fabs(v[r] - exact), bound) << "p=" << p << " kid " << k << " target " << r;
            }
        }
        EXPECT_LT(worst, prev_err) << "p=" << p;  // more terms, smaller error
        prev_err = worst;
    }
    EXPECT_LT(prev_err, 1e-4);
}

// ---------------------------------------------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------------------------------------------

namespace {

struct OpCase {
    const char* name;
    int kind;
    OpMatrix (*build)(std::span<Charge* const> charges, int p);
    bool charges_are_rows;  // M2P, L2P: one row per target; Q2M, Q2L: one column per source; else square
    const char* module;
};

const Point3 kA{0, 0, 0}, kB{3, -1, 2};
const OpCase kOps[] = {
    {"Q2M", AQ2M, [](std::span<Charge* const> c, int p) { return Q2M(c, kA, p); }, false, "mulMulti"},
    {"M2M", AM2M, [](std::span<Charge* const>, int p) { return M2M(kA, kB, p); }, false, "mulMulti"},
    {"M2P", AM2P, [](std::span<Charge* const> c, int p) { return M2P(kB, c, p); }, true, "mulMulti"},
    {"Q2L", AQ2L, [](std::span<Charge* const> c, int p) { return Q2L(c, kB, p); }, false, "mulLocal"},
    {"L2L", AL2L, [](std::span<Charge* const>, int p) { return L2L(kA, kB, p); }, false, "mulLocal"},
    {"L2P", AL2P, [](std::span<Charge* const> c, int p) { return L2P(kA, c, p); }, true, "mulLocal"},
    {"M2L", AM2L, [](std::span<Charge* const>, int p) { return M2L(kB, kA, p); }, false, "mulLocal"},
};

}  // namespace

TEST(ExpansionMemory, EachOperatorChargesItsOwnClassByTheMatrixSize)
{
    // A matrix of r rows and c columns counts r row pointers and r rows of c doubles, in its own class only.
    Charges five({{0.1, 0, 0}, {0, 0.2, 0}, {0, 0, 0.3}, {-0.1, 0.1, 0}, {0.05, 0.05, 0.05}});
    for (const OpCase& op : kOps) {
        for (int p : {0, 2, 6}) {
            const auto before = mem_by_kind;
            const OpMatrix M = op.build(five.span(), p);
            const long sq = multerms(p);
            const bool square = op.kind == AM2M || op.kind == AL2L || op.kind == AM2L;
            const long rows = op.charges_are_rows ? 5 : sq;
            const long cols = square ? sq : op.charges_are_rows ? sq : 5;
            ASSERT_EQ(static_cast<long>(M.rows()), rows) << op.name;
            ASSERT_EQ(static_cast<long>(M.cols()), cols) << op.name;
            for (int k = 0; k <= AQ2PD; ++k) {
                const long grown = mem_by_kind[static_cast<std::size_t>(k)] - before[static_cast<std::size_t>(k)];
                const long expect = k == op.kind ? rows * static_cast<long>(sizeof(double*)) +
                                                       rows * cols * static_cast<long>(sizeof(double))
                                                 : 0;
                EXPECT_EQ(grown, expect) << op.name << " p=" << p << " class " << k;
            }
        }
    }
}

TEST(ExpansionMemory, EmptyChargeSetWarnsAndGivesNoMatrix)
{
    // A matrix over no charges is a zero-element request: the allocator's warning names the module, nothing is
    // counted, and the caller goes on with an empty matrix.
    const Charges none;
    for (const OpCase& op : kOps) {
        if (op.kind == AM2M || op.kind == AL2L || op.kind == AM2L)
            continue;  // square operators never see charges
        const auto before = mem_by_kind;
        testing::internal::CaptureStderr();
        const OpMatrix M = op.build(none.span(), 2);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(M.empty()) << op.name;
        EXPECT_THAT(err, testing::MatchesRegex(std::string("zero element request in file `") + op.module +
                                               "' at line [0-9]+\n"))
            << op.name;
        EXPECT_EQ(mem_by_kind, before) << op.name;
    }
}

TEST(ExpansionMemoryDeath, ExhaustionNamesTheOperatorModule)
{
    // An operator matrix that no longer fits ends the run with the allocator's report under its module's name.
    Charges one({{0.1, 0.2, 0.3}});
    for (const OpCase& op : kOps) {
        EXPECT_EXIT(
            {
                expansion_tables(6);  // the shared tables exist before the limit is set
                alloc_set_limit(memcount);
                op.build(one.span(), 6);
            },
            testing::ExitedWithCode(1),
            std::string("korvane: out of memory in file `") + op.module + "' at line [0-9]+\n")
            << op.name;
    }
}

// The two-step form of the charge operators that the set-up uses (allocation in the serial walk, fill on a thread
// with its own scratch, from the heap or the system's arena) gives the one-call operator bit for bit and counts the
// same memory; a scratch used before at another order serves as well.
TEST(ExpansionMemory, AllocateThenFillEqualsTheOneCallOperator)
{
    Charges five({{0.1, 0, 0}, {0, 0.2, 0}, {0, 0, 0.3}, {-0.1, 0.1, 0}, {0.05, 0.05, 0.05}});
    struct Case {
        const char* name;
        ChargeOp op;
        OpMatrix (*one_call)(std::span<Charge* const> charges, int p);
        Point3 centre;
    } cases[] = {
        {"Q2M", ChargeOp::Q2M, [](std::span<Charge* const> c, int p) { return Q2M(c, kA, p); }, kA},
        {"M2P", ChargeOp::M2P, [](std::span<Charge* const> c, int p) { return M2P(kB, c, p); }, kB},
        {"Q2L", ChargeOp::Q2L, [](std::span<Charge* const> c, int p) { return Q2L(c, kB, p); }, kB},
        {"L2P", ChargeOp::L2P, [](std::span<Charge* const> c, int p) { return L2P(kA, c, p); }, kA},
    };
    ChargeOpScratch scratch;
    OpArena arena;
    for (const Case& c : cases) {
        for (int p : {3, 0, 6}) {  // the scratch grows and shrinks between orders
            c.one_call(five.span(), p);  // the expansion tables of order p exist (and are counted) before the count
            const auto before = mem_by_kind;
            const OpMatrix want = c.one_call(five.span(), p);
            const auto one_call_bytes = mem_by_kind;
            for (OpArena* from : {static_cast<OpArena*>(nullptr), &arena}) {
                const auto start = mem_by_kind;
                OpMatrix got = alloc_charge_op(c.op, five.size(), p, from);
                for (std::size_t k = 0; k < start.size(); ++k)
                    EXPECT_EQ(mem_by_kind[k] - start[k], one_call_bytes[k] - before[k]) << c.name << " class " << k;
                fill_charge_op(c.op, got, five.span(), c.centre, p, scratch);
                ASSERT_EQ(got.rows(), want.rows()) << c.name;
                ASSERT_EQ(got.cols(), want.cols()) << c.name;
                EXPECT_EQ(std::memcmp(got.data(), want.data(), want.rows() * want.cols() * sizeof(double)), 0)
                    << c.name << " p=" << p << (from ? " from the arena" : " on the heap");
            }
        }
    }
}

// Blocks cut from an arena are zero, 16-byte aligned and disjoint, across the end of a shared chunk and for a
// block large enough for a mapping of its own; a copy of a matrix on arena storage owns its block and outlives the
// arena.
TEST(OperatorArena, BlocksAreZeroAlignedAndDisjoint)
{
    OpMatrix copy;
    {
        OpArena arena;
        struct Block {
            double* at;
            std::size_t n;
        };
        std::vector<Block> blocks;
        // Sizes (doubles): one (the smallest), odd (rounded up to the alignment), a tenth of a shared chunk, many
        // that run past its end, and 2^21 (half a chunk: a mapping of its own).
        std::vector<std::size_t> sizes = {1, 3, 419431};
        for (int k = 0; k < 12; ++k)
            sizes.push_back(400001);
        sizes.push_back(std::size_t{1} << 21);
        sizes.push_back(5);
        for (std::size_t n : sizes) {
            double* at = arena.take(n);
            ASSERT_NE(at, nullptr) << n;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % 16, 0u) << n;
            EXPECT_TRUE(std::all_of(at, at + n, [](double v) { return v == 0.0; })) << n;
            std::fill(at, at + n, static_cast<double>(blocks.size() + 1));
            blocks.push_back({at, n});
        }
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const double mark = static_cast<double>(k + 1);
            EXPECT_TRUE(std::all_of(blocks[k].at, blocks[k].at + blocks[k].n, [mark](double v) { return v == mark; }))
                << "block " << k << " was overwritten";
        }
        OpMatrix on_arena(2, 3, arena.take(6));
        on_arena[1][2] = 4.5;
        copy = on_arena;
        EXPECT_NE(copy.data(), on_arena.data());
    }
    ASSERT_EQ(copy.rows(), 2u);
    ASSERT_EQ(copy.cols(), 3u);
    EXPECT_EQ(copy[1][2], 4.5);
    EXPECT_EQ(copy[0][0], 0.0);
}
