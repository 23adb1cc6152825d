// The block Arnoldi reduction against the full mesh equations solved densely in the test: moments, transfer
// function, the structure of the projected matrices, order limits, deflation and failure statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "impedance.h"
#include "rom.h"
#include "rom_fixtures.h"

using namespace rom_test;

namespace {

constexpr double two_pi = 6.283185307179586;

// Two ports on a 12-mesh structure; port 0 runs through two meshes with opposite signs.
Circuit two_port_circuit() { return random_circuit(12, 20, {{{0, 1}, {5, -1}}, {{1, 1}}}); }

double max_rel_moment_error(const Mat<double>& full, const Mat<double>& red)
{
    return max_abs_diff(full, red) / max_abs(full);
}

}  // namespace

// q block steps match the moments M_0 … M_(2q−1) of Y(s) about s = 0 to rounding, and (generically) not M_2q.
TEST(ArnoldiROM, MatchesTwoQMoments)
{
    const Circuit c = random_circuit(40, 60, {{{0, 1}, {5, -1}}, {{1, 1}}});
    const std::vector<Mat<double>> full = c.moments(12);
    for (int q = 1; q <= 5; ++q) {
        SCOPED_TRACE("q = " + std::to_string(q));
        RomStatus st;
        const RomModel model = reduce(c, q, &st);
        ASSERT_TRUE(st.ok());
        ASSERT_EQ(model.size, 2 * q);
        ASSERT_EQ(model.q, q);
        const std::vector<Mat<double>> red = reduced_moments(model, 2 * q + 1);
        for (int k = 0; k < 2 * q; ++k)
            EXPECT_LT(max_rel_moment_error(full[k], red[k]), 1e-11) << "moment " << k;
        // The next moment is dominated by the extreme eigenvalues, which the Krylov space captures early, so it
        // is close but not matched to rounding.
        EXPECT_GT(max_rel_moment_error(full[2 * q], red[2 * q]), 1e-8) << "moment " << 2 * q << " should differ";
    }
}

// The error of Y_r(jω) against the full solution falls as the order grows; at ωτ well below 1 the first orders
// are already accurate, and the model of full order reproduces Y at every frequency.
TEST(ArnoldiROM, TransferFunctionConvergesWithOrder)
{
    const Circuit c = random_circuit(40, 60, {{{0, 1}, {7, -1}}, {{1, 1}, {2, 1}}, {{30, -1}}}, 11);
    const double freqs[] = {1e3, 1e4, 1e5};  // time constants L/R ~ 0.1 µs: ωτ ≈ 0.001 … 0.1
    std::vector<Mat<cxd>> full;
    for (double f : freqs)
        full.push_back(c.Y(cxd(0, two_pi * f)));
    std::vector<std::vector<double>> err(std::size(freqs));
    for (int q = 1; q <= 8; ++q) {
        const RomModel model = reduce(c, q);
        for (std::size_t i = 0; i < std::size(freqs); ++i) {
            Mat<cxd> yr = reduced_Y(model, cxd(0, two_pi * freqs[i]));
            err[i].push_back(max_abs_diff(yr, full[i]) / max_abs(full[i]));
        }
    }
    for (std::size_t i = 0; i < std::size(freqs); ++i) {
        SCOPED_TRACE("f = " + std::to_string(freqs[i]));
        for (std::size_t q = 1; q < err[i].size(); ++q)
            EXPECT_LE(err[i][q], err[i][q - 1] * 1.01 + 1e-13) << "q = " << q + 1;
        EXPECT_LT(err[i].back(), err[i].front() * 1e-3);
    }
    EXPECT_LT(err[0][1], 1e-10);  // q = 2 at ωτ ≈ 0.001: four moments matched, error O((ωτ)⁴)

    // Full order: the Krylov space is the whole mesh space.
    const Circuit small = two_port_circuit();
    const RomModel model = reduce(small, 6);
    ASSERT_EQ(model.size, 12);
    for (double f : {1e3, 1e5, 1e7, 1e9}) {
        Mat<cxd> y = small.Y(cxd(0, two_pi * f));
        EXPECT_LT(max_abs_diff(reduced_Y(model, cxd(0, two_pi * f)), y) / max_abs(y), 1e-9) << "f = " << f;
    }
}

// Ar = Yᵗ(−L_m)Y is symmetric (the operator is self-adjoint in the R_m⁻¹ inner product), negative definite, and
// block tridiagonal; Br holds R₀ in its first m rows only.
TEST(ArnoldiROM, ProjectedMatricesHaveLanczosStructure)
{
    const Circuit c = random_circuit(30, 45, {{{0, 1}}, {{3, 1}, {4, -1}}}, 3);
    const RomModel model = reduce(c, 6);
    ASSERT_EQ(model.size, 12);
    const Mat<double> ar = to_mat(*model.Ar, 12, 12);
    const double scale = max_abs(ar);
    EXPECT_LT(max_abs_diff(ar, transpose(ar)), 1e-10 * scale);
    for (int i = 0; i < 12; ++i) {
        EXPECT_LT(ar[i][i], 0.0);
        for (int j = 0; j < 12; ++j)
            if (std::abs(i / 2 - j / 2) > 1) {
                EXPECT_EQ(ar[i][j], 0.0) << i << "," << j;
            }
    }
    // Negative definite: the Cholesky factorization of −Ar exists.
    Mat<double> a = ar;
    for (auto& row : a)
        for (double& v : row)
            v = -v;
    for (int k = 0; k < 12; ++k) {
        ASSERT_GT(a[k][k], 0.0) << "pivot " << k;
        for (int i = k + 1; i < 12; ++i) {
            const double f = a[i][k] / a[k][k];
            for (int j = k; j < 12; ++j)
                a[i][j] -= f * a[k][j];
        }
    }
    for (int r = 2; r < 12; ++r)
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ((*model.Br)[r][k], 0.0);
    EXPECT_EQ((*model.Br)[1][0], 0.0);  // R₀ upper triangular
}

// q = 1 gives the m × m model of the starting block: with BᵗR_m⁻¹B = R₀ᵗR₀ (Cholesky), X₀ = B·R₀⁻¹ and
// Y₀ = R_m⁻¹·X₀: Ar = Y₀ᵗ(−L_m)Y₀, Br = R₀, Cr = Y₀ᵗB.
TEST(ArnoldiROM, OneBlockStepIsTheStartingBlockProjection)
{
    const Circuit c = two_port_circuit();
    const Mat<double> rm = c.Rm(), lm = c.Lm(), b = c.B();
    const Mat<double> g = matmul(transpose(b), solve(rm, b));
    // Cholesky G = R₀ᵗR₀ for 2 × 2.
    Mat<double> r0 = zeros<double>(2, 2);
    r0[0][0] = std::sqrt(g[0][0]);
    r0[0][1] = g[0][1] / r0[0][0];
    r0[1][1] = std::sqrt(g[1][1] - r0[0][1] * r0[0][1]);
    const Mat<double> x0 = transpose(solve(transpose(r0), transpose(b)));  // B·R₀⁻¹
    const Mat<double> y0 = solve(rm, x0);
    Mat<double> ar = matmul(matmul(transpose(y0), lm), y0);
    for (auto& row : ar)
        for (double& v : row)
            v = -v;
    const Mat<double> cr = matmul(transpose(y0), b);

    const RomModel model = reduce(c, 1);
    ASSERT_EQ(model.size, 2);
    EXPECT_LT(max_abs_diff(to_mat(*model.Ar, 2, 2), ar), 1e-10 * max_abs(ar));
    EXPECT_LT(max_abs_diff(to_mat(*model.Br, 2, 2), r0), 1e-10 * max_abs(r0));
    EXPECT_LT(max_abs_diff(to_mat(*model.Cr, 2, 2), cr), 1e-10 * max_abs(cr));
}

// The requested order q·m is cut to m·⌊N/m⌋ when it reaches the mesh count (equality included).
TEST(ArnoldiROM, OrderLimitedByMeshCount)
{
    struct Case {
        int N, m, q;
        int size;  // expected order
        const char* warning;  // expected warning, or null
        const char* why;
    };
    const Case cases[] = {
        {12, 2, 5, 10, nullptr, "q·m = 10 < 12: as requested"},
        {12, 2, 6, 12,
         "\n**Warning: Reduced order model would have higher order (2 x 6 = 12) than\n** the original system (12)!  "
         "Will compute a 12th order model instead. **\n\n",
         "q·m = N: the warning already, the order stays 12"},
        {12, 2, 7, 12,
         "\n**Warning: Reduced order model would have higher order (2 x 7 = 14) than\n** the original system (12)!  "
         "Will compute a 12th order model instead. **\n\n",
         "q·m > N"},
        {12, 5, 3, 10,
         "\n**Warning: Reduced order model would have higher order (5 x 3 = 15) than\n** the original system (12)!  "
         "Will compute a 10th order model instead. **\n\n",
         "N not a multiple of m: ⌊12/5⌋ = 2 steps"},
        {3, 5, 1, 0,
         "\n**Warning: Reduced order model would have higher order (5 x 1 = 5) than\n** the original system (3)!  "
         "Will compute a 0th order model instead. **\n\n",
         "more ports than meshes: no steps, an empty model"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        std::vector<std::vector<std::pair<int, int>>> ports;
        for (int i = 0; i < k.m; ++i)
            ports.push_back({{i % k.N, 1}});
        const Circuit c = random_circuit(k.N, k.N + 6, ports, 5);
        ProblemHolder h(c);
        Dense<double> B, C;
        ASSERT_TRUE(build_port_matrices(h.p, B, C).ok());
        RomModel model;
        ArnoldiROM(B, C, h.p, 1, rom_dense_multiply(h.p), model);  // first call of the process, if it is
        testing::internal::CaptureStderr();
        const RomStatus st = ArnoldiROM(B, C, h.p, k.q, rom_dense_multiply(h.p), model);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(st.ok());
        const std::string again = "ArnoldiROM called more than once, you should fix memory to make this efficient\n";
        ASSERT_EQ(err.substr(0, again.size()), again);
        err = err.substr(again.size());
        EXPECT_EQ(err, k.warning ? k.warning : "");
        EXPECT_EQ(model.size, k.size);
        EXPECT_EQ(model.q, k.size / k.m);
        EXPECT_EQ(model.m, k.m);
        EXPECT_EQ(model.p, k.m);
        EXPECT_EQ(model.Ar.has_value(), k.size > 0);
        EXPECT_EQ(model.Br.has_value(), k.size > 0);
        EXPECT_EQ(model.Cr.has_value(), k.size > 0);
        EXPECT_FALSE(model.Dr.has_value());
    }
}

// Ports that add no new direction are deflated instead of being divided by a vanishing norm: the model stays
// finite and keeps matching the full admittance (zero rows and columns for a port without meshes).
TEST(ArnoldiROM, DependentPortsAreDeflated)
{
    struct Case {
        std::vector<std::vector<std::pair<int, int>>> ports;
        const char* why;
    };
    const Case cases[] = {
        {{{{0, 1}}, {}, {{2, -1}}}, "a port whose mesh list is empty (no loop through it)"},
        {{{{0, 1}, {3, 1}}, {{0, 1}, {3, 1}}}, "two ports through the same meshes"},
        {{{{0, 1}}, {{1, 1}}, {{0, -1}, {1, -1}}}, "a port that is minus the sum of two others"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const Circuit c = random_circuit(12, 18, k.ports, 9);
        RomStatus st;
        const RomModel model = reduce(c, 3, &st);
        ASSERT_TRUE(st.ok());
        ASSERT_GT(model.size, 0);
        for (const Dense<double>* d : {&*model.Ar, &*model.Br, &*model.Cr})
            for (const auto& row : *d)
                for (double v : row)
                    ASSERT_TRUE(std::isfinite(v));
        const std::vector<Mat<double>> full = c.moments(2);
        const std::vector<Mat<double>> red = reduced_moments(model, 2);
        for (int k2 = 0; k2 < 2; ++k2)
            EXPECT_LT(max_abs_diff(full[k2], red[k2]), 1e-8 * max_abs(full[k2])) << "moment " << k2;
        const Mat<cxd> y = c.Y(cxd(0, two_pi * 1e4));
        EXPECT_LT(max_abs_diff(reduced_Y(model, cxd(0, two_pi * 1e4)), y), 1e-6 * max_abs(y));
    }
}

// The progress lines on standard output.
TEST(ArnoldiROM, PrintsProgress)
{
    const Circuit c = two_port_circuit();
    testing::internal::CaptureStdout();
    const RomModel model = reduce(c, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Computing 3 x 2 matrix vector products for Reduced order model:\n1: 0 1 \n2: 0 1 \n3: 0 1 \n");
    EXPECT_EQ(model.size, 6);
}

// L_m from form_MLMt (the impedance assembly's M·L·Mᵗ into the imaginary parts of MZMt) gives the same model as
// L_m computed in the test.
TEST(ArnoldiROM, DenseProductReadsFormMLMt)
{
    const Circuit c = two_port_circuit();
    const RomModel expected = reduce(c, 3);
    ProblemHolder h(c);
    for (auto& row : h.p.MZMt)
        for (cx& z : row)
            z = cx(0.0, 0.0);
    form_MLMt(h.p);
    Dense<double> B, C;
    ASSERT_TRUE(build_port_matrices(h.p, B, C).ok());
    RomModel model;
    ASSERT_TRUE(ArnoldiROM(B, C, h.p, 3, rom_dense_multiply(h.p), model).ok());
    ASSERT_EQ(model.size, expected.size);
    const Mat<double> want = to_mat(*expected.Ar, 6, 6);
    EXPECT_LT(max_abs_diff(to_mat(*model.Ar, 6, 6), want), 1e-12 * max_abs(want));
}

// Failures come back as statuses, with an empty model.
TEST(ArnoldiROM, FailuresReturnStatus)
{
    const Circuit c = two_port_circuit();
    {
        SCOPED_TRACE("all resistances zero (lossless): R_m is singular");
        Circuit lossless = c;
        std::fill(lossless.R.begin(), lossless.R.end(), 0.0);
        RomStatus st;
        const RomModel model = reduce(lossless, 2, &st);
        EXPECT_EQ(st.code, ROM_FACTOR);
        EXPECT_EQ(st.detail, 1);
        EXPECT_EQ(model.size, 0);
        EXPECT_FALSE(model.Ar.has_value());
    }
    {
        SCOPED_TRACE("a filament column naming a mesh beyond N");
        ProblemHolder h(c);
        Dense<double> B, C;
        ASSERT_TRUE(build_port_matrices(h.p, B, C).ok());
        h.p.fil_meshes[3]->mesh = 12;
        RomModel model;
        EXPECT_EQ(ArnoldiROM(B, C, h.p, 2, rom_dense_multiply(h.p), model).code, ROM_MRMT_INDEX);
    }
    {
        SCOPED_TRACE("sizes that do not fit");
        ProblemHolder h(c);
        Dense<double> B, C;
        ASSERT_TRUE(build_port_matrices(h.p, B, C).ok());
        RomModel model;
        EXPECT_EQ(ArnoldiROM(B, C, h.p, 0, rom_dense_multiply(h.p), model).code, ROM_BAD_SIZE);
        Dense<double> short_b(B.begin(), B.begin() + 5);
        EXPECT_EQ(ArnoldiROM(short_b, C, h.p, 2, rom_dense_multiply(h.p), model).code, ROM_BAD_SIZE);
        EXPECT_EQ(ArnoldiROM(Dense<double>{}, C, h.p, 2, rom_dense_multiply(h.p), model).code, ROM_BAD_SIZE);
    }
}

// B and C: column `index` of each port holds the signs of its meshes.
TEST(BuildPortMatrices, FillsPortColumns)
{
    const Circuit c = random_circuit(6, 8, {{{0, 1}, {5, -1}}, {}, {{2, -1}}});
    ProblemHolder h(c);
    Dense<double> B, C;
    ASSERT_TRUE(build_port_matrices(h.p, B, C).ok());
    ASSERT_EQ(B.size(), 6u);
    ASSERT_EQ(B[0].size(), 3u);
    EXPECT_EQ(to_mat(B, 6, 3), c.B());
    EXPECT_EQ(to_mat(C, 6, 3), c.B());
}

TEST(BuildPortMatrices, OutOfBoundsEntriesAreReported)
{
    struct Case {
        int mesh, index;
        const char* why;
    };
    const Case cases[] = {
        {6, 0, "mesh number = num_mesh"},
        {-1, 0, "negative mesh number"},
        {2, 2, "port index = num_extern"},
        {2, -1, "negative port index"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        const Circuit c = random_circuit(6, 8, {{{0, 1}}, {{1, 1}}});
        ProblemHolder h(c);
        h.p.externals->meshes->mesh = k.mesh;
        if (k.index != 0)
            h.p.externals->index = k.index;
        Dense<double> B, C;
        EXPECT_EQ(build_port_matrices(h.p, B, C).code, ROM_PORT_INDEX);
    }
}

// The program's messages for failed steps: standard error, exit status 1.
TEST(RomFatalDeathTest, PrintsMessageAndExits)
{
    struct Case {
        RomStatus status;
        const char* regex;
    };
    const Case cases[] = {
        {{ROM_PORT_INDEX, 7}, "^Indexing into matrix C out of bounds\n$"},
        {{ROM_SPARSE_CREATE, 2}, "^Couldn't create sparse matrix, err 2\n$"},
        {{ROM_MRMT_INDEX, 0}, "^Indexing into matrix MRMt out of bounds\n$"},
        {{ROM_FACTOR, 1}, "^Error on factor: 1\n$"},
        {{ROM_SOLVE, 3}, "^Error on sparse solve\n$"},
    };
    for (const Case& k : cases)
        EXPECT_EXIT(rom_fatal(k.status), testing::ExitedWithCode(1), k.regex);
}
