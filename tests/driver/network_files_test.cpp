// The Touchstone and CSV files written beside Zc.mat: whole runs checked by an independent Touchstone parser and
// numpy (network_files_check.py), physics of the numbers against closed forms, the -x refusal, and the format
// pieces (two-port order, line wrapping, CSV quoting, Z to S).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "network_files.h"
#include "run_korvane.h"

namespace {

using korvane_test::parse_result_file;
using korvane_test::run_korvane;
using korvane_test::run_shell;
using korvane_test::ScratchDir;

constexpr double pi = 3.141592653589793;
constexpr double sigma_cu = 5.8e7;  // S/m

// One copper bar 1 mm x 1 mm x 10 mm, one filament: a single uniform filament has R = l / (sigma w h) at every
// frequency.
const char* const kOnePort = R"(one copper bar with a port across it
.units mm
n1 x=0 y=0 z=0
n2 x=10 y=0 z=0
e1 n1 n2 w=1 h=1 sigma=5.8e4
.external n1 n2 bar
.freq fmin=1e3 fmax=1e9 ndec=1
.end
)";

// Three parallel bars 2 mm apart, each with its own port (the third unnamed): Z = R + j omega Lp, Lp the partial
// inductance matrix of the three bars.
const char* const kThreePort = R"(three parallel copper bars, one port each
.units mm
.default sigma=5.8e4 w=1 h=1
n1a x=0 y=0 z=0
n1b x=10 y=0 z=0
n2a x=0 y=2 z=0
n2b x=10 y=2 z=0
n3a x=0 y=4 z=0
n3b x=10 y=4 z=0
e1 n1a n1b
e2 n2a n2b
e3 n3a n3b
.external n1a n1b a
.external n2a n2b b
.external n3a n3b
.freq fmin=1e2 fmax=1e8 ndec=2
.end
)";

std::string python_check(const ScratchDir& dir, int ports, double z0, const std::vector<std::string>& labels)
{
    std::string cmd = "PYTHONPATH='" SOURCE_DIR "/python' /usr/bin/python3 '" SOURCE_DIR
                      "/tests/driver/network_files_check.py' . " +
                      std::to_string(ports) + " " + std::to_string(z0);
    for (const auto& l : labels)
        cmd += " '" + l + "'";
    const int status = run_shell(dir, cmd + " > .check_out 2>&1");
    return std::to_string(status) + ": " + dir.read(".check_out");
}

// Grover's self inductance of a straight rectangular bar (F. W. Grover, Inductance Calculations, 1946, eq. 7:17
// in SI form): L = 2e-7 l [ln(2l/(w+t)) + 1/2 + 0.2235 (w+t)/l], henries; a few tenths of a percent for l = 10 w.
double grover_bar(double l, double w, double t)
{
    return 2e-7 * l * (std::log(2 * l / (w + t)) + 0.5 + 0.2235 * (w + t) / l);
}

// Mutual inductance of two parallel filaments of length l at distance d (Grover eq. 1:9), henries.
double filament_mutual(double l, double d)
{
    return 2e-7 * (l * std::log(l / d + std::sqrt(1 + l * l / (d * d))) - std::sqrt(l * l + d * d) + d);
}

}  // namespace

TEST(NetworkFiles, OnePortTouchstoneAndCsvMatchZcAndTheClosedForms)
{
    ScratchDir dir;
    auto r = run_korvane(dir, kOnePort, "-s ludecomp --touchstone --touchstone-z0 50 --csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(python_check(dir, 1, 50, {"bar"}), "0: ok\n");

    // The numbers themselves: R exact for one filament, L within 1 % of Grover's bar formula.
    auto res = parse_result_file(dir.read("Zc.mat"));
    ASSERT_EQ(res.blocks.size(), 7u);
    const double r_dc = 10e-3 / (sigma_cu * 1e-3 * 1e-3);
    for (const auto& b : res.blocks) {
        EXPECT_NEAR(b.at(0, 0).real(), r_dc, 1e-5 * r_dc) << b.freq;
        EXPECT_NEAR(b.at(0, 0).imag() / (2 * pi * b.freq), grover_bar(10e-3, 1e-3, 1e-3),
                    0.01 * grover_bar(10e-3, 1e-3, 1e-3))
            << b.freq;
    }
}

TEST(NetworkFiles, ThreePortFilesKeepZcRowOrderAndNames)
{
    ScratchDir dir;
    auto r = run_korvane(dir, kThreePort, "-s ludecomp --touchstone-z0=75 --touchstone --csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(python_check(dir, 3, 75, {"a", "b", "n3a to n3b"}), "0: ok\n");

    // Rows in declaration order: Z is R on the diagonal and j omega times the partial inductances elsewhere,
    // the neighbours (2 mm) coupled more than the outer pair (4 mm).
    auto res = parse_result_file(dir.read("Zc.mat"));
    ASSERT_FALSE(res.blocks.empty());
    const auto& b = res.blocks.back();
    const double w = 2 * pi * b.freq;
    EXPECT_NEAR(b.at(0, 1).imag() / w, filament_mutual(10e-3, 2e-3), 0.01 * filament_mutual(10e-3, 2e-3));
    EXPECT_NEAR(b.at(0, 2).imag() / w, filament_mutual(10e-3, 4e-3), 0.01 * filament_mutual(10e-3, 4e-3));
    EXPECT_NEAR(b.at(1, 2).imag(), b.at(0, 1).imag(), 1e-5 * b.at(0, 1).imag());
}

TEST(NetworkFiles, AdmittanceColumnsWriteNoNetworkFile)
{
    ScratchDir dir;
    auto r = run_korvane(dir, kThreePort, "-s ludecomp -x a --touchstone-z0 50 --csv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Touchstone and CSV files hold the full impedance matrix; with -x only admittance "
                         "columns are computed, so none is written\n"),
              std::string::npos)
        << r.err;
    for (const char* name : {"Zc.z3p", "Zc.s3p", "Zc.csv"})
        EXPECT_FALSE(dir.exists(name)) << name;
    EXPECT_TRUE(dir.exists("Zc.mat"));
}

TEST(NetworkFiles, SuffixNamesEveryFile)
{
    ScratchDir dir;
    auto r = run_korvane(dir, kOnePort, "-s ludecomp -S Run2 --touchstone-z0 50 --csv");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"Zcrun2.mat", "Zcrun2.z1p", "Zcrun2.s1p", "Zcrun2.csv"})
        EXPECT_TRUE(dir.exists(name)) << name;
}

// The Touchstone 1.1 line layout for each port count.
TEST(NetworkFiles, TouchstoneBlockLayout)
{
    struct Case {
        int n;
        std::vector<int> numbers_per_line;  // numbers on each line of one block (the frequency included)
        const char* why;
    };
    const Case cases[] = {
        {1, {3}, "one pair after the frequency"},
        {2, {9}, "a two-port block is one line"},
        {3, {7, 6, 6}, "row by row from three ports on"},
        {4, {9, 8, 8, 8}, "four pairs still fit a line"},
        {5, {9, 2, 8, 2, 8, 2, 8, 2, 8, 2}, "rows wrap after four pairs"},
    };
    for (const Case& c : cases) {
        std::vector<cx> m;
        for (int i = 0; i < c.n * c.n; ++i)
            m.emplace_back(i + 1, -(i + 1));
        char* buf = nullptr;
        std::size_t size = 0;
        std::FILE* fp = open_memstream(&buf, &size);
        write_touchstone_block(fp, 1e6, m, c.n);
        std::fclose(fp);
        std::string text(buf, size);
        std::free(buf);
        std::vector<int> counts;
        std::vector<double> values;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            int count = 0;
            char* p = line.data();
            for (char* q; (void)(q = p), true;) {
                double v = std::strtod(p, &q);
                if (q == p)
                    break;
                values.push_back(v);
                ++count;
                p = q;
            }
            counts.push_back(count);
            start = end + 1;
        }
        EXPECT_EQ(counts, c.numbers_per_line) << c.why;
        // The two-port order is N11 N21 N12 N22; the other sizes go row by row.
        ASSERT_EQ(values.size(), 1u + 2u * c.n * c.n) << c.why;
        for (int k = 0; k < c.n * c.n; ++k) {
            int i = k / c.n, j = k % c.n;
            int entry = c.n == 2 ? j * c.n + i : i * c.n + j;
            EXPECT_EQ(values[1 + 2 * k], entry + 1) << c.why << " pair " << k;
            EXPECT_EQ(values[2 + 2 * k], -(entry + 1)) << c.why << " pair " << k;
        }
    }
}

// S (Z + z0) = Z - z0, including a Z whose first pivot of Z + z0 is zero (row exchange needed), and the one-port
// closed form (Z - z0) / (Z + z0).
TEST(NetworkFiles, ZToSSolvesTheDefiningEquation)
{
    const double z0 = 50;
    const std::vector<std::vector<cx>> cases = {
        {cx(25, 40)},
        {cx(-50, 0), cx(1, 2), cx(1, 2), cx(0, 30)},
        {cx(1, 300), cx(0, 20), cx(0, 5), cx(0, 20), cx(2, 310), cx(0, 20), cx(0, 5), cx(0, 20), cx(3, 290)},
    };
    for (const auto& z : cases) {
        const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(z.size()))));
        const std::vector<cx> s = z_to_s(z, n, z0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                cx lhs = 0;
                for (int k = 0; k < n; ++k)
                    lhs += s[i * n + k] * (z[k * n + j] + (k == j ? z0 : 0.0));
                const cx rhs = z[i * n + j] - (i == j ? z0 : 0.0);
                EXPECT_LT(std::abs(lhs - rhs), 1e-12 * (1 + std::abs(rhs))) << n << " " << i << " " << j;
            }
        if (n == 1) {
            EXPECT_LT(std::abs(s[0] - (z[0] - z0) / (z[0] + z0)), 1e-15);
        }
    }
}

// Port labels that hold a comma or a quote are quoted as RFC 4180 says; R and L only on the diagonal, L empty at
// zero frequency (no inductance is defined there).
TEST(NetworkFiles, CsvQuotingAndDiagonalColumns)
{
    const std::vector<cx> z = {cx(1, 2), cx(0, 1), cx(0, 1), cx(3, 4)};
    struct Case {
        double f;
        const char* expected;
        const char* why;
    };
    const Case cases[] = {
        {0, "0,1,1,\"a,b\",\"a,b\",1,2,1,\n0,1,2,\"a,b\",\"q\"\"x\",0,1,,\n0,2,1,\"q\"\"x\",\"a,b\",0,1,,\n"
            "0,2,2,\"q\"\"x\",\"q\"\"x\",3,4,3,\n",
         "zero frequency: no L"},
        {0.5 / pi, "0.15915494309189535,1,1,\"a,b\",\"a,b\",1,2,1,2\n"
                   "0.15915494309189535,1,2,\"a,b\",\"q\"\"x\",0,1,,\n"
                   "0.15915494309189535,2,1,\"q\"\"x\",\"a,b\",0,1,,\n"
                   "0.15915494309189535,2,2,\"q\"\"x\",\"q\"\"x\",3,4,3,4\n",
         "omega = 1: L = Im Z"},
    };
    for (const Case& c : cases) {
        char* buf = nullptr;
        std::size_t size = 0;
        std::FILE* fp = open_memstream(&buf, &size);
        write_csv_block(fp, c.f, z, {"a,b", "q\"x"});
        std::fclose(fp);
        EXPECT_EQ(std::string(buf, size), c.expected) << c.why;
        std::free(buf);
    }
}

// The reader module on the Matlab dumps and current densities of a run: the same arrays as scipy's reader, and
// resistances and currents that obey l / (sigma A) and Kirchhoff.
TEST(NetworkFiles, ReaderModuleReadsEveryDump)
{
    ScratchDir dir;
    std::ifstream deck(SOURCE_DIR "/examples/loop3.inp");
    std::stringstream text;
    text << deck.rdbuf();
    // -a off keeps the legs whole (2 x 2 filaments each), the layout reader_check.py describes.
    auto r = run_korvane(dir, text.str(), "-s ludecomp -a off -d on -d grids");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_shell(dir, "PYTHONPATH='" SOURCE_DIR "/python' /usr/bin/python3 '" SOURCE_DIR
                             "/tests/driver/reader_check.py' > .check 2>&1"),
              0)
        << dir.read(".check");
    EXPECT_EQ(dir.read(".check"), "ok\n");
}

// Regression: two ports on the same node pair make the admittance matrix singular; the inversion without pivoting
// then printed NaN in Zc.mat and the run still ended with status 0. Now the ports are refused before solving, and
// the network files, which tools read without looking, receive no data line.
TEST(NetworkFiles, SingularAdmittanceMatrixFailsTheRun)
{
    ScratchDir dir;
    const std::string deck = "two ports on one bar\n.units mm\nn1 x=0 y=0 z=0\nn2 x=10 y=0 z=0\n"
                             "e1 n1 n2 w=1 h=1 sigma=5.8e4\n.external n1 n2 a\n.external n1 n2 b\n"
                             ".freq fmin=1e3 fmax=1e4\n.end\n";
    auto r = run_korvane(dir, deck, "-s ludecomp --touchstone --csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ports a and b are both between n1 and n2"), std::string::npos) << r.err;
    const std::string zc = dir.read("Zc.mat");
    EXPECT_EQ(zc.find("nan"), std::string::npos) << zc;
    const std::string z = dir.read("Zc.z2p");
    const std::size_t option = z.rfind("# Hz Z RI R 1\n");
    if (option != std::string::npos) {
        EXPECT_EQ(z.substr(option), "# Hz Z RI R 1\n");  // no data line after the option line
    }
    const std::string csv = dir.read("Zc.csv");
    EXPECT_TRUE(csv.empty() || csv == "f_Hz,row,col,row_port,col_port,re,im,R_ohm,L_H\n") << csv;
}
