// The model files: exact text of the Matlab script and the SPICE subcircuit for small hand-made models, their
// failure paths, and two evaluations of the written numbers (the Matlab matrices parsed back, and the script's
// pole–residue formulas evaluated with numpy against Y_r).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>

#include "rom.h"
#include "rom_fixtures.h"
#include "support/scratch_dir.h"

using namespace rom_test;

namespace {

// Turns a frequency f in hertz into the angular frequency ω, so that reduced_Y can be evaluated at
// s = jω.
constexpr double two_pi = 6.283185307179586;

// What a writer puts into a file.
std::string written(const std::function<void(std::FILE*)>& write)
{
    // The writers take a FILE*, so the text goes through an unnamed temporary file that is open
    // for both writing and reading and vanishes when closed. If none can be opened, the marker
    // text comes back and an exact comparison fails showing it.
    std::FILE* fp = std::tmpfile();
    if (fp == nullptr)
        return "<no tmpfile>";
    write(fp);
    std::fflush(fp);
    // Writing leaves the position at the end of the file. Without going back to the start the loop
    // below would read nothing, and C also requires a flush or a reposition between writing and
    // reading the same stream.
    std::rewind(fp);
    std::string s;
    char buf[4096];
    std::size_t n;
    // Appending by count rather than as a C string keeps the last, shorter block correct, since
    // buf is not null-terminated.
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        s.append(buf, n);
    std::fclose(fp);
    return s;
}

// A number as "%13.6lg  " prints it, given as its digits: right-aligned in 13 columns, two blanks after.
std::string num(const std::string& digits) { return std::string(13 - digits.size(), ' ') + digits + "  "; }
// A number in a SPICE element line ("%13.6lg", no trailing blanks).
std::string val(const std::string& digits) { return std::string(13 - digits.size(), ' ') + digits; }

// Each inner list becomes one row with exactly its values, so {{3}, {0}} is a 2 × 1 column and not
// rows of three and zero elements. Row lengths are not compared, so callers must pass rows of
// equal length.
Dense<double> dense(std::initializer_list<std::initializer_list<double>> rows)
{
    Dense<double> d;
    for (auto r : rows)
        d.emplace_back(r);
    return d;
}

// A 1-port model of order 2: Ar = [−2 0.5; 0.5 −1], Br = [3; 0], Cr = [1; 0.25].
RomModel one_port_model()
{
    RomModel m;
    m.size = 2;
    m.q = 2;
    m.m = m.p = 1;
    // Ar has to be symmetric here: the SPICE text expected of this model has a coupling capacitor
    // CA_1_0 only and no CA_0_1, so one triangle stands for both.
    m.Ar = dense({{-2, 0.5}, {0.5, -1}});
    m.Br = dense({{3}, {0}});
    m.Cr = dense({{1}, {0.25}});
    return m;
}

// A Problem with ports only (what the SPICE writer reads), given newest first as (index, name1, name2, portname).
struct PortList {
    // Holds the ports as well as the list over them: externals and the next links point into
    // port_pool. Those addresses stay in use while more ports are added, so the pool must be a
    // container that does not move its elements when it grows.
    Problem p;
    PortList(std::initializer_list<std::tuple<int, const char*, const char*, const char*>> ports)
    {
        // tail points at the link to be filled next, first the list head and then the next field
        // of the newest element. Appending this way keeps the list in argument order, which the
        // port comments in the SPICE file are checked against.
        Port** tail = &p.externals;
        for (auto [index, n1, n2, name] : ports) {
            Port* port = &p.port_pool.emplace_back();
            port->index = index;
            port->name1 = n1;
            port->name2 = n2;
            port->portname = name;
            *tail = port;
            tail = &port->next;
            ++p.num_extern;
        }
    }
};

// The code expected after the matrices when Ar, Br and Cr are all there. With Ar = S·Λ·S⁻¹, the
// model Y = Crᵗ(I − s·Ar)⁻¹Br splits into terms 1/(1 − sλ) = −(1/λ)/(s − 1/λ), which gives the
// poles 1/λ and the minus sign of the residues; mu already contains the factor 1/λ. The residues
// for output ii and input jj fill column (jj−1)·m + ii, so with two ports Y(1,2) is in column 3.
const char* const pole_residue_code =
    "\n%% Matlab code to obtain pole-residue form\n\n"
    "%% first some miscellaneous stuff\n"
    "[n, n2] = size(Ar);\n"
    "[n, m]  = size(Br);\n"
    "[n, p]  = size(Cr);\n"
    "q = n / m;\n"
    "Rpoles = zeros(n, 1);\n"
    "Rresid = zeros(n, p*m);\n"
    "%% now the poles\n"
    "[Sr, EVr] = eig(Ar);\n"
    "Rpoles = 1 ./ diag(EVr);\n"
    "%% now for the zeros\n"
    "mu = Cr.' * Sr * inv(sparse(EVr));\n"
    "nu = inv(Sr) * Br;\n"
    "for (ii = 1:p)   %%  for each row\n"
    "  for (jj = 1:m)  %% for each column\n"
    "     Rresid(:, (jj-1)*m + ii) = -mu(ii,:).' .* nu(:,jj);\n"
    "  end\n"
    "end\n\n\n";

}  // namespace

TEST(WriteRomMatlab, OnePortOrderTwo)
{
    const std::string text = written([](std::FILE* fp) { EXPECT_TRUE(write_rom_matlab(fp, one_port_model())); });
    // A newline separates matrix rows, but the last row runs straight into "];" after its two
    // trailing blanks. num("-2") is eleven blanks, the two characters and two blanks, 15
    // characters in all.
    const std::string expected = "%% Reduced-order model state-space representation\n"
                                 "%% (read into matlab)\n\n"
                                 "Ar = [" + num("-2") + num("0.5") + "\n" + num("0.5") + num("-1") + "];\n\n"
                                 "Br = [" + num("3") + "\n" + num("0") + "];\n\n"
                                 "Cr = [" + num("1") + "\n" + num("0.25") + "];\n\n" +
                                 pole_residue_code;
    EXPECT_EQ(text, expected);
}

// Rows longer than five numbers continue with "...\n" after the fifth, tenth, … number.
TEST(WriteRomMatlab, LongRowsAreContinued)
{
    struct Case {
        int cols;
        const char* why;
    };
    // The counts lie on both sides of multiples of five, because the break depends on the position
    // of a number alone and not on whether another one follows.
    const Case cases[] = {
        {4, "short row: no continuation"},
        {5, "exactly five: \"...\" then the row ending"},
        {6, "one number after the continuation"},
        {10, "two continuations, the second right before the ending"},
        {11, "two continuations and one more number"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        // D maps inputs to outputs, so it has p rows and m columns. A single row keeps row
        // separators out of the expected text, leaving the continuations as its only line breaks
        // before the closing bracket.
        RomModel m;  // a model with only Dr (1 × cols): no pole–residue code either
        m.m = k.cols;
        m.p = 1;
        m.Dr = Dense<double>{std::vector<double>(static_cast<std::size_t>(k.cols), 1.5)};
        std::string row;
        // Counting from 1 puts a break after numbers 5 and 10. With 11 columns the last number
        // then stands alone on the third line; with 10 the closing bracket does.
        for (int c = 1; c <= k.cols; ++c)
            row += num("1.5") + (c % 5 == 0 ? "...\n" : "");
        const std::string text = written([&](std::FILE* fp) { write_rom_matlab(fp, m); });
        EXPECT_EQ(text, "%% Reduced-order model state-space representation\n%% (read into matlab)\n\nDr = [" + row +
                            "];\n\n");
    }
}

TEST(WriteRomMatlab, AbsentMatricesAreLeftOut)
{
    RomModel m = one_port_model();
    // Removing one matrix must drop its own section and the pole–residue code that uses it, while
    // the other matrices are still written.
    m.Cr.reset();
    const std::string text = written([&](std::FILE* fp) { write_rom_matlab(fp, m); });
    EXPECT_NE(text.find("Br = ["), std::string::npos);
    EXPECT_EQ(text.find("Cr = ["), std::string::npos);
    EXPECT_EQ(text.find("pole-residue"), std::string::npos) << "the pole–residue code needs Ar, Br and Cr";

    // A default model has none of the matrices, so only the two heading lines and a blank line
    // remain.
    const std::string empty = written([](std::FILE* fp) { write_rom_matlab(fp, RomModel{}); });
    EXPECT_EQ(empty, "%% Reduced-order model state-space representation\n%% (read into matlab)\n\n");
}

// The numbers of a reduced model read back from the script agree with the model to the six digits written.
TEST(WriteRomMatlab, NumbersReadBack)
{
    const Circuit c = random_circuit(12, 20, {{{0, 1}, {5, -1}}, {{1, 1}}});
    const RomModel model = reduce(c, 3);
    // Checked before the matrices are dereferenced below, since a model of order 0 has none, and
    // it also fixes the row counts expected there.
    ASSERT_EQ(model.size, 6);
    const std::string text = written([&](std::FILE* fp) { write_rom_matlab(fp, model); });
    struct Want {
        const char* name;
        const Dense<double>* d;
        int rows, cols;
    };
    for (const Want& w : {Want{"Ar", &*model.Ar, 6, 6}, Want{"Br", &*model.Br, 6, 2}, Want{"Cr", &*model.Cr, 6, 2}}) {
        SCOPED_TRACE(w.name);
        const std::size_t start = text.find(std::string(w.name) + " = [");
        ASSERT_NE(start, std::string::npos);
        const std::size_t end = text.find("];", start);
        // 6 is the length of "Ar = [", the same for all three names, so body starts at the first
        // number and stops before the closing bracket.
        std::string body = text.substr(start + 6, end - start - 6);
        // Continuations are joined before splitting into lines. A row of Ar has six numbers and is
        // written as five, "..." and one more; left alone it would count as two rows, and the dots
        // would stop the number extraction.
        std::istringstream rows(std::regex_replace(body, std::regex("\\.\\.\\.\n"), " "));
        std::string line;
        int r = 0;
        while (std::getline(rows, line)) {
            std::istringstream nums(line);
            double v;
            int col = 0;
            while (nums >> v) {
                // Must come before the lookup below, so that a surplus number in the file fails
                // the test instead of indexing past the row.
                ASSERT_LT(col, w.cols);
                const double want = (*w.d)[r][col];
                // Six significant digits leave a relative rounding error of at most 5e-6, reached
                // near a leading digit of 1, so 1e-5 allows twice that. The tiny constant keeps
                // the tolerance positive for zero entries.
                EXPECT_NEAR(v, want, 1e-5 * std::abs(want) + 1e-300) << r << "," << col;
                ++col;
            }
            EXPECT_EQ(col, w.cols) << "row " << r;
            ++r;
        }
        EXPECT_EQ(r, w.rows);
    }
}

// The script's pole–residue formulas (poles 1/λ of Ar's eigenvalues λ, residues −mu·nu) evaluated with numpy on the
// matrices parsed from the file reproduce Y_r(s) = Σ_k resid_k/(s − pole_k).
TEST(WriteRomMatlab, PoleResidueFormMatchesModel)
{
    // The file check comes first so that no shell is started without the interpreter. A non-zero
    // status from the import means numpy is unavailable, and the test is then skipped rather than
    // failed.
    if (!std::filesystem::exists("/usr/bin/python3") || std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null"))
        GTEST_SKIP() << "needs /usr/bin/python3 with numpy (Debian python3-numpy)";
    const Circuit c = random_circuit(12, 20, {{{0, 1}, {5, -1}}, {{1, 1}}});
    const RomModel model = reduce(c, 3);
    test_support::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    dir.write("rom.m", written([&](std::FILE* fp) { write_rom_matlab(fp, model); }));
    // mat() undoes the continuations, then takes each line as a row; re.S lets the pattern run
    // across line ends. The two loops go through outputs first and inputs second, printing one
    // line per entry of Y, and the reading loop in the test depends on that order.
    dir.write("eval.py", R"PY(
import re, sys, numpy as np
text = open(sys.argv[1]).read()
def mat(name):
    body = re.search(name + r' = \[(.*?)\];', text, re.S).group(1).replace('...\n', ' ')
    return np.array([[float(x) for x in row.split()] for row in body.split('\n')])
Ar, Br, Cr = mat('Ar'), mat('Br'), mat('Cr')
n, m = Br.shape
p = Cr.shape[1]
lam, Sr = np.linalg.eig(Ar)
poles = 1 / lam
mu = Cr.T @ Sr @ np.diag(1 / lam)
nu = np.linalg.inv(Sr) @ Br
s = 2j * np.pi * float(sys.argv[2])
for ii in range(p):
    for jj in range(m):
        resid = -mu[ii, :] * nu[:, jj]
        y = np.sum(resid / (s - poles))
        print(repr(y.real), repr(y.imag))
)PY");
    // A whole number of hertz, so the six decimals of std::to_string pass it to the script without
    // rounding and both sides use the same frequency.
    const double f = 2e5;
    const std::string cmd =
        "cd '" + dir.path() + "' && /usr/bin/python3 eval.py rom.m " + std::to_string(f) + " > out.txt";
    // The && chain makes a failed cd or a failing script show up as a non-zero status, before the
    // output is read.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::istringstream out(dir.read("out.txt"));
    const Mat<cxd> yr = reduced_Y(model, cxd(0, two_pi * f));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double re = 0, im = 0;
            ASSERT_TRUE(out >> re >> im);
            // The bound is relative to the largest entry of Y_r, not to each entry. It is looser
            // than the rounding of the written digits because the eigenvectors and their inverse
            // can magnify that rounding.
            EXPECT_LT(std::abs(cxd(re, im) - yr[i][j]), 1e-4 * max_abs(yr)) << i << "," << j;
        }
}

TEST(WriteRomSpice, OnePortOrderTwo)
{
    PortList ports({{0, "n1", "n2", "in"}});
    const std::string text = written([&](std::FILE* fp) {
        // The title still carries its line end here, yet the expected text has a single line break
        // after it; the other tests pass a title without one.
        EXPECT_TRUE(write_rom_spice(fp, one_port_model(), "two bars\n", "_x", ports.p));  // title as read
    });
    // The element values follow from the node equations. Br[0][0] = 3 appears negated as −3, and
    // Br[1][0] = 0 gives no line. The capacitors realize −Ar: between two states stands Ar[1][0] =
    // 0.5, and to ground the negated row sum, −(−2 + 0.5) = 1.5 for state 0 and −(0.5 − 1) = 0.5
    // for state 1.
    const std::string expected =
        "* Equivalent circuit for state-space model from analysis of Korvane file:\n"
        "* two bars\n"
        "* Korvane generates  A dx/dt = x + B Vin,  Iout = C^t x + D Vin\n"
        "* Note that regardless of what the original system modeled (say inductance),\n"
        "* this file will use only R's, C's, and VCCS's to represent the system\n"
        "* This is a 1-port model with the port nodes listed pairwise\n"
        "* Correspondence to Korvane nodes:\n"
        "*   Port 0:  n1  to  n2, port name: in\n"
        "* pn mn is a plus/minus port pair of nodes, where n is the port number\n"
        "\n.subckt ROMequiv_x  p0 m0\n"
        "* The coefficient of x is the identity == 1 ohm resistors to ground.\n"
        "RH_0_0 state0 0 1\n"
        "RH_1_1 state1 0 1\n"
        "\n"
        "* The B matrix. VCCS dependent on port voltages\n"
        "GB_0_0  state0 0 p0 m0   " + val("-3") + "\n"
        "* The C matrix. VCCS dependent on state variable\n"
        "GC_0_0   p0 m0 state0 0   " + val("1") + "\n"
        "GC_1_0   p0 m0 state1 0   " + val("0.25") + "\n"
        "* The A matrix.  Coefficient of dx/dt.  constructed from capacitors. A = A^t\n"
        "CA_0_0 state0 0  " + val("1.5") + " ic=0\n"
        "CA_1_0 state1 state0  " + val("0.5") + " ic=0\n"
        "CA_1_1 state1 0  " + val("0.5") + " ic=0\n"
        ".ends ROMequiv_x\n";
    EXPECT_EQ(text, expected);
}

// Two ports (newest first in the list), one without a name; zero entries give no element lines (a deflated state
// keeps only its resistor and a zero capacitor); the empty suffix names the subcircuit "ROMequiv".
TEST(WriteRomSpice, PortListAndZeroEntries)
{
    PortList ports({{1, "c", "d", ""}, {0, "a", "b", "left"}});
    RomModel m;
    m.size = 3;  // state 2 is a deflated one: all its entries zero
    m.q = 1;
    m.m = m.p = 2;
    m.Ar = dense({{-1, 0, 0}, {0, -4, 0}, {0, 0, 0}});
    // 1e-7 is tiny but not zero, so its source must still be written: only exact zeros are left
    // out, without a tolerance.
    m.Br = dense({{2, 0}, {0, 1e-7}, {0, 0}});
    m.Cr = dense({{0, 1}, {1, 0}, {0, 0}});
    const std::string text = written([&](std::FILE* fp) { write_rom_spice(fp, m, "t", "", ports.p); });
    EXPECT_NE(text.find("* This is a 2-port model"), std::string::npos);
    // The comments follow the list order, port 1 first, whereas the subcircuit's pins checked next
    // go by port number. Instances connect by pin position, so the pins must not depend on the
    // list order.
    EXPECT_NE(text.find("*   Port 1:  c  to  d\n*   Port 0:  a  to  b, port name: left\n"), std::string::npos);
    EXPECT_NE(text.find("\n.subckt ROMequiv  p0 m0 p1 m1\n"), std::string::npos);
    EXPECT_NE(text.find("GB_1_1  state1 0 p1 m1   " + val("-1e-07") + "\n"), std::string::npos);
    EXPECT_EQ(text.find("GB_0_1"), std::string::npos);
    EXPECT_EQ(text.find("GB_1_0"), std::string::npos);
    // The first index is the state and the second the port, as in Cr: Cr[0][1] = 1 lets state 0
    // drive a current at port 1.
    EXPECT_NE(text.find("GC_0_1   p1 m1 state0 0   " + val("1") + "\n"), std::string::npos);
    EXPECT_EQ(text.find("GC_0_0"), std::string::npos);
    EXPECT_EQ(text.find("CA_1_0"), std::string::npos) << "a zero coupling gives no capacitor";
    EXPECT_NE(text.find("CA_1_1 state1 0  " + val("4") + " ic=0\n"), std::string::npos);
    // Negating a zero row sum gives −0 in floating point, which printf would show with its sign.
    EXPECT_NE(text.find("CA_2_2 state2 0  " + val("0") + " ic=0\n"), std::string::npos) << "zero, not -0";
    EXPECT_NE(text.find("RH_2_2 state2 0 1\n"), std::string::npos);
    // Searching for the prefix covers both ports at once.
    EXPECT_EQ(text.find("GB_2_"), std::string::npos) << "no VCCS for the zero state";
    EXPECT_EQ(text.find("GC_2_"), std::string::npos) << "no VCCS for the zero state";
    EXPECT_TRUE(text.ends_with(".ends ROMequiv\n"));
}

// A model of order 0 (the zero-frequency sparse run computes none): the head and only the comments of the
// sections whose matrices are present.
TEST(WriteRomSpice, OrderZero)
{
    PortList ports({{0, "a", "b", "p"}});
    // The last line that does not depend on the matrices. Both cases compare everything after it
    // exactly, so any stray element line would fail.
    const std::string head_end = "* The coefficient of x is the identity == 1 ohm resistors to ground.\n";
    {
        SCOPED_TRACE("no matrices");
        RomModel m;
        m.m = m.p = 1;
        const std::string text = written([&](std::FILE* fp) { write_rom_spice(fp, m, "t", "", ports.p); });
        const std::size_t at = text.find(head_end);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at + head_end.size()), "\n.ends ROMequiv\n");
    }
    {
        SCOPED_TRACE("present but empty matrices");
        RomModel m;
        m.m = m.p = 1;
        // emplace() without arguments makes the matrix present but with no rows, unlike the case
        // above where it is absent. The section comments depend on presence, the element lines on
        // the contents.
        m.Ar.emplace();
        m.Br.emplace();
        m.Cr.emplace();
        const std::string text = written([&](std::FILE* fp) { write_rom_spice(fp, m, "t", "", ports.p); });
        const std::size_t at = text.find(head_end);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at + head_end.size()),
                  "\n* The B matrix. VCCS dependent on port voltages\n"
                  "* The C matrix. VCCS dependent on state variable\n"
                  "* The A matrix.  Coefficient of dx/dt.  constructed from capacitors. A = A^t\n"
                  ".ends ROMequiv\n");
    }
}

TEST(WriteRomSpice, UnequalInputsAndOutputsWriteNothing)
{
    PortList ports({{0, "a", "b", "p"}});
    RomModel m = one_port_model();
    // Each port is one pair of nodes that takes the input voltage and carries the output current,
    // so the subcircuit needs p = m; here p = 2 and m = 1.
    m.p = 2;
    testing::internal::CaptureStderr();
    const std::string text = written([&](std::FILE* fp) { write_rom_spice(fp, m, "t", "", ports.p); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Inputs and outputs assumed to be coincident. No equiv cicuited dumped\n");
    // Not even the head is written, so the sizes have to be compared before the first output.
    EXPECT_EQ(text, "");
}

TEST(WriteRomSpice, DMatrixStopsBeforeTheEnd)
{
    PortList ports({{0, "a", "b", "p"}});
    RomModel m = one_port_model();
    m.Dr = dense({{0.5}});
    testing::internal::CaptureStderr();
    const std::string text = written([&](std::FILE* fp) { write_rom_spice(fp, m, "t", "", ports.p); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "D matrix not supported! (but would just be a bunch of VCCS's)\n");
    // Fixes where the writer stops: the resistors, B and C are already out, while the capacitors
    // of A and the closing line are not.
    EXPECT_TRUE(text.ends_with("GC_1_0   p0 m0 state1 0   " + val("0.25") + "\n")) << text;
    EXPECT_EQ(text.find(".ends"), std::string::npos);
    EXPECT_EQ(text.find("CA_"), std::string::npos);
}

// The subcircuit simulated by ngspice (AC analysis, one instance per driven port) draws the port currents of the
// reduced model: −I(V_i) of the sources equals Y_r(jω)·V to the six digits of the element values.
TEST(WriteRomSpice, NgspiceReproducesReducedAdmittance)
{
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ngspice not installed (Debian package ngspice)";
    const Circuit c = random_circuit(12, 20, {{{0, 1}, {5, -1}}, {{1, 1}, {3, -1}}});
    const RomModel model = reduce(c, 3);
    ASSERT_EQ(model.size, 6);
    // Supplies the port list that the writer takes names and numbers from; the model itself holds
    // only matrices.
    ProblemHolder h(c);

    test_support::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    dir.write("equiv_circuitROM_t.spice",
              written([&](std::FILE* fp) { write_rom_spice(fp, model, "random structure", "_t", h.p); }));
    // Each instance has 1 V on one port and 0 V on the other. The 0 V source shorts its port and
    // still measures the current, so the currents of X0 are column 0 of Y and those of X1 column
    // 1. The first line is the title, which SPICE never reads as an element.
    dir.write("net.cir", "reduced model driven port by port\n"
                         ".include equiv_circuitROM_t.spice\n"
                         "X0 a0 0 a1 0 ROMequiv_t\n"
                         "Va0 a0 0 DC 0 AC 1\n"
                         "Va1 a1 0 DC 0 AC 0\n"
                         "X1 b0 0 b1 0 ROMequiv_t\n"
                         "Vb0 b0 0 DC 0 AC 0\n"
                         "Vb1 b1 0 DC 0 AC 1\n"
                         ".control\n"
                         "ac dec 1 1e4 1e6\n"
                         "wrdata out.txt i(va0) i(va1) i(vb0) i(vb1)\n"
                         ".endc\n"
                         ".end\n");
    const std::string cmd = "cd '" + dir.path() + "' && ngspice -b net.cir > log.txt 2>&1";
    [[maybe_unused]] int rc = std::system(cmd.c_str());  // ngspice -b ends with 1 when it has no .print lines
    // The output file stands in for the exit status as the sign of success, and the simulator's
    // log is shown if it is absent.
    ASSERT_TRUE(dir.exists("out.txt")) << dir.read("log.txt");

    std::istringstream out(dir.read("out.txt"));
    std::string line;
    int rows = 0;
    while (std::getline(out, line)) {
        std::istringstream nums(line);
        // wrdata repeats the frequency before the real and imaginary part of each vector, so a
        // line holds twelve numbers and f is read four times with the same value. Index k follows
        // the order va0, va1, vb0, vb1; k = 2 is therefore port 0 with port 1 driven, the entry
        // Y01.
        double f = 0, re[4], im[4];
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(nums >> f >> re[k] >> im[k]) << line;
        const Mat<cxd> yr = reduced_Y(model, cxd(0, two_pi * f));
        const double scale = max_abs(yr);
        // Current into port i of the instance driving port j: −I(V) of the source on port i.
        const cxd sim[2][2] = {{-cxd(re[0], im[0]), -cxd(re[2], im[2])}, {-cxd(re[1], im[1]), -cxd(re[3], im[3])}};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_LT(std::abs(sim[i][j] - yr[i][j]), 1e-4 * scale) << "f = " << f << " Y" << i << j;
        ++rows;
    }
    // One point per decade from 1e4 to 1e6 Hz gives three rows. Without this check an empty output
    // file would pass, since the loop would compare nothing.
    EXPECT_EQ(rows, 3);
}
