// Result file, Matlab level-4 records and matrix dumps. Binary files are read back with scipy.io.loadmat (an
// independent reader of the format) from /usr/bin/python3; text files are compared with their exact text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "result_files.h"

namespace {

// A matrix as scipy read it: rows x cols values in row order.
struct ReadMat {
    // The tests assert the shape before they index, because at() checks no bounds. Looking up a
    // name that was not in the file inserts an empty 0 x 0 entry, which such a check catches.
    int rows = 0, cols = 0;
    std::vector<cx> v;
    cx at(int i, int j) const { return v[static_cast<std::size_t>(i) * cols + j]; }
};

// Reads every record of a level-4 file with scipy, exactly as written, after checking each record's header.
const char* const kReader = R"(import sys, struct
try:
    import numpy as np
    import scipy.io
except ImportError:
    sys.exit(3)
data = open(sys.argv[1], 'rb').read()
pos, names = 0, []
while pos < len(data):
    typ, mrows, ncols, imagf, namlen = struct.unpack_from('<5i', data, pos)
    name = bytes(data[pos + 20:pos + 20 + namlen - 1]).decode()
    assert data[pos + 20 + namlen - 1] == 0, 'name not terminated'
    names.append(name)
    if typ != 0:
        sys.exit('unexpected type %d' % typ)
    pos += 20 + namlen + 8 * mrows * ncols * (2 if imagf else 1)
m = scipy.io.loadmat(sys.argv[1])
for name in names:
    a = np.atleast_2d(m[name])
    print(name, a.shape[0], a.shape[1])
    for x in a.flatten():
        x = complex(x)
        print(repr(x.real), repr(x.imag))
)";

// Fixture that makes a new empty directory the working directory of each test, because the writers
// under test create files by relative names such as M_t.dat. The working directory belongs to the
// whole process, not to one thread.
class ResultFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, not a pointer to a literal: mkdtemp replaces the six X characters in
        // place.
        char tmpl[] = "/tmp/korvane_result_files_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, hence the tests for empty
        // strings: a step that was not reached is not undone. The process leaves the directory
        // before deleting it, so it does not stay in a removed one.
        if (!old_cwd_.empty()) (void)chdir(old_cwd_.c_str());
        if (!dir_.empty()) (void)std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Reads all records of `file` (in the working directory) with scipy; skips the test without python3/scipy.
    std::map<std::string, ReadMat> load(const std::string& file)
    {
        // GTEST_SKIP and the ASSERT macros return from a void function, so this value-returning
        // helper cannot use them. It leaves the reason in skipped_ and hands back an empty map;
        // the caller has to test skipped_ before using the map.
        std::map<std::string, ReadMat> out;
        if (access("/usr/bin/python3", X_OK) != 0) {
            skipped_ = "/usr/bin/python3 is not installed";
            return out;
        }
        {
            std::ofstream script("reader.py");
            script << kReader;
        }
        std::string cmd = "/usr/bin/python3 reader.py '" + file + "' 2>&1";
        std::FILE* pipe = popen(cmd.c_str(), "r");
        std::string text;
        char buf[4096];
        std::size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, got);
        int status = pclose(pipe);
        // Status 3 is what kReader exits with when numpy or scipy cannot be imported, which is a
        // missing tool and not a bad file. Other non-zero statuses, such as a failed assert in the
        // script, fall through to the check below.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            skipped_ = "scipy is not installed for /usr/bin/python3";
            return out;
        }
        EXPECT_EQ(status, 0) << text;
        std::istringstream in(text);
        std::string name;
        // Parses the script's output: a line "r 2 3" is followed by six lines of real and
        // imaginary part. Python's repr prints enough digits to give back the identical double, so
        // the tests can compare without a tolerance.
        while (in >> name) {
            ReadMat& m = out[name];
            in >> m.rows >> m.cols;
            for (int k = 0; k < m.rows * m.cols; k++) {
                double re, im;
                in >> re >> im;
                m.v.emplace_back(re, im);
            }
        }
        return out;
    }

    std::string skipped_;
    std::string dir_, old_cwd_;
};

// A macro because GTEST_SKIP must return from the test itself and var must stay visible
// afterwards. It expands to two statements, so it cannot be the body of an unbraced if or loop.
#define LOAD_OR_SKIP(var, file)                    \
    auto var = load(file);                         \
    if (!skipped_.empty()) GTEST_SKIP() << skipped_

std::string slurp(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

int le32(const std::string& bytes, std::size_t at)
{
    unsigned v = 0;
    // Builds the value from the highest byte down: bytes 2, 1, 0, 0 give 1 * 256 + 2 = 258
    // whatever the host's byte order. The unsigned char cast stops a byte of 0x80 or more from
    // being sign-extended over the others.
    for (int k = 3; k >= 0; k--) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return static_cast<int>(v);
}

// Three ports declared p1 (port name a), p2 (b), p3 (unnamed); `externals` runs newest first.
struct ThreePorts {
    Options opts;
    Problem p;
    // p points to the opts member of the same object, so a ThreePorts must be used in place; a
    // copy would still refer to the original's options.
    ThreePorts()
    {
        p.opts = &opts;
        const char* names[3][3] = {{"n1", "n2", "a"}, {"n3", "n4", "b"}, {"n5", "gnd", ""}};
        for (int k = 0; k < 3; k++) {
            // The list links elements of port_pool by address, so the pool must not move earlier
            // elements as it grows.
            Port* port = &p.port_pool.emplace_back();
            port->index = k;
            port->y_column = k;
            port->name1 = names[k][0];
            port->name2 = names[k][1];
            port->portname = names[k][2];
            port->next = p.externals;
            p.externals = port;
        }
        // As many solved columns as ports is the case that prints an impedance block; the
        // admittance test lowers num_cols to 2 to get the other one.
        p.num_extern = 3;
        p.num_cols = 3;
        p.Y.assign(3, std::vector<cx>(3));
    }
};

}  // namespace

TEST(ResultFileText, ImpedanceBlockAndHeaderRunningNewestFirst)
{
    // Y already inverted by the caller: Z = (1-j)/2 [[2/3,-1/3,0],[-1/3,2/3,0],[0,0,1/4]]. Header rows run
    // newest port first, matrix rows by port index; the blank ending the block header starts the first row.
    ThreePorts t;
    const double z[3][3] = {{2.0 / 3, -1.0 / 3, 0}, {-1.0 / 3, 2.0 / 3, 0}, {0, 0, 0.25}};
    // Zeros are set apart because -0.5 * 0 is negative zero, which can print with a minus sign,
    // while the expected text has "+0j".
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) t.p.Y[i][j] = z[i][j] == 0 ? cx(0, 0) : cx(0.5 * z[i][j], -0.5 * z[i][j]);
    // fmemopen writes into buf, and fclose flushes it and adds the terminating zero, so buf may be
    // compared as a string only after the close.
    char buf[4096];
    std::FILE* fp = fmemopen(buf, sizeof buf, "w");
    write_result_header(fp, t.p);
    write_frequency_matrix(fp, t.p, 1e6);
    std::fclose(fp);
    EXPECT_STREQ(buf,
                 "Row 3:  n5  to  gnd\n"
                 "Row 2:  n3  to  n4, port name: b\n"
                 "Row 1:  n1  to  n2, port name: a\n"
                 "Impedance matrix for frequency = 1e+06 3 x 3\n"
                 "      0.333333     -0.333333j     -0.166667     +0.166667j             0            +0j \n"
                 "    -0.166667     +0.166667j      0.333333     -0.333333j             0            +0j \n"
                 "            0            +0j             0            +0j         0.125        -0.125j \n");
}

TEST(ResultFileText, AdmittanceBlockWhenOnlySomeColumnsAreSolved)
{
    // -x b -x a: port b gets column 0, port a column 1, the unnamed port none.
    ThreePorts t;
    for (Port* port = t.p.externals; port != nullptr; port = port->next)
        port->y_column = port->portname == "b" ? 0 : port->portname == "a" ? 1 : -1;
    t.p.num_cols = 2;
    for (auto& row : t.p.Y) row.resize(2);
    // Rows follow the port index and columns follow y_column: this is port a's row under port b's
    // column. The next line sets the unnamed port's row under port a's column, and the untouched
    // entries stay zero from the constructor.
    t.p.Y[0][0] = cx(1.5, -2);
    t.p.Y[2][1] = cx(-1e-9, 3e7);
    char buf[4096];
    std::FILE* fp = fmemopen(buf, sizeof buf, "w");
    write_result_header(fp, t.p);
    write_frequency_matrix(fp, t.p, 0);
    std::fclose(fp);
    EXPECT_STREQ(buf,
                 "Row 3:  n5  to  gnd\n"
                 "Row 2:  n3  to  n4, port name: b\n"
                 "Row 1:  n1  to  n2, port name: a\n"
                 "Col 1: port name: b\n"
                 "Col 2: port name: a\n"
                 "ADMITTANCE matrix for frequency = 0 3 x 2\n"
                 "           1.5            -2j             0            +0j \n"
                 "            0            +0j             0            +0j \n"
                 "            0            +0j        -1e-09        +3e+07j \n");
}

TEST_F(ResultFiles, RecordLayoutReadBackByScipy)
{
    Dense<double> r{{1, 2, 3}, {4, 5, 6}};
    Dense<cx> c{{cx(1, -1), cx(2, 0.5)}, {cx(-3, 7), cx(4, 1e-300)}};
    const cx row[3] = {cx(0.25, 1), cx(-8, 0), cx(1e10, -2)};
    const double col_major[6] = {1, 2, 3, 10, 20, 30};  // 3 x 2, columns (1,2,3) and (10,20,30)
    {
        OutFile f(std::fopen("rec.mat", "wb"));
        ASSERT_TRUE(f);
        EXPECT_TRUE(mat4_write_real(f.get(), "r", r, 2, 3));
        EXPECT_TRUE(mat4_write_complex(f.get(), "MZMt", c, 2, 2));
        EXPECT_TRUE(mat4_write_complex_row(f.get(), "row", row, 3));
        EXPECT_TRUE(mat4_write_real(f.get(), "cm", 3, 2, col_major));
        close_checked(f, "rec.mat");
    }
    // The complex record's header and data order, byte for byte: type 0, 2 x 2, imagf 1, namlen 5, then the
    // real parts column after column and the imaginary parts column after column.
    std::string bytes = slurp("rec.mat");
    // 20 header bytes, the name with its zero (2) and six doubles (48) make 70, so the complex
    // record starts at byte 70 and its numbers at 70 + 25 = 95.
    const std::size_t at = 20 + 2 + 6 * 8;  // after the record "r"
    EXPECT_EQ(le32(bytes, at), 0);
    EXPECT_EQ(le32(bytes, at + 4), 2);
    EXPECT_EQ(le32(bytes, at + 8), 2);
    EXPECT_EQ(le32(bytes, at + 12), 1);
    EXPECT_EQ(le32(bytes, at + 16), 5);
    // The explicit length keeps the terminating zero in the string; namlen counts it, hence 5 for
    // a four-letter name.
    EXPECT_EQ(bytes.substr(at + 20, 5), std::string("MZMt\0", 5));
    const double expect[8] = {1, -3, 2, 4, -1, 7, 0.5, 1e-300};
    for (int k = 0; k < 8; k++) {
        double v;
        // memcpy because the numbers start at byte 95, which is not a multiple of 8, so a double
        // could not be read in place with proper alignment.
        std::memcpy(&v, bytes.data() + at + 25 + 8 * k, 8);
        EXPECT_EQ(v, expect[k]) << k;
    }

    LOAD_OR_SKIP(m, "rec.mat");
    ASSERT_EQ(m.size(), 4u);
    ASSERT_EQ(m["r"].rows, 2);
    ASSERT_EQ(m["r"].cols, 3);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(m["r"].at(i, j), cx(r[i][j], 0));
    ASSERT_EQ(m["MZMt"].rows, 2);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) EXPECT_EQ(m["MZMt"].at(i, j), c[i][j]);
    ASSERT_EQ(m["row"].rows, 1);
    ASSERT_EQ(m["row"].cols, 3);
    for (int j = 0; j < 3; j++) EXPECT_EQ(m["row"].at(0, j), row[j]);
    ASSERT_EQ(m["cm"].rows, 3);
    ASSERT_EQ(m["cm"].cols, 2);
    EXPECT_EQ(m["cm"].at(2, 0), cx(3, 0));
    EXPECT_EQ(m["cm"].at(0, 1), cx(10, 0));
}

namespace {

// Two segments: the first with filaments 0 and 1, the second with filament 2. Two meshes:
// {0 +, 1 -} and {1 +, 2 -}. Incidence rows: 0 (ground) {0 +}, 1 {0 -, 1 +}, 2 {1 -, 2 +}.
struct SmallStructure {
    Options opts;
    Problem p;
    SmallStructure()
    {
        p.opts = &opts;
        opts.suffix = "_t";
        opts.mat_vect_prod = DIRECT;
        Segment* s1 = &p.segment_pool.emplace_back();
        Segment* s2 = &p.segment_pool.emplace_back();
        s1->next = s2;
        p.segments = s1;
        // Both lists get their final size before fils takes the addresses; a later resize could
        // move the filaments and leave those pointers dangling.
        s1->filaments.resize(2);
        s2->filaments.resize(1);
        Filament* fils[3] = {&s1->filaments[0], &s1->filaments[1], &s2->filaments[0]};
        // The nine coordinates all differ (filament 2 gets 0.2, 1.5 and 5), so a swapped row or
        // column in the "pos" record cannot go unseen.
        for (int k = 0; k < 3; k++) {
            fils[k]->fil_index = k;
            fils[k]->area = 1e-6 * (k + 1);
            fils[k]->x[0] = 0.1 * k;
            fils[k]->y[0] = -0.5 + k;
            fils[k]->z[0] = 2.0 * k + 1;
        }
        p.num_fils = 3;
        p.R = {1e-3, 2e-3, 3.5e-3};
        p.L = {{1e-9, 2e-10, 3e-11}, {2e-10, 1.5e-9, 4e-10}, {3e-11, 4e-10, 2e-9}};
        add_mesh({{0, 1}, {1, -1}});
        add_mesh({{1, 1}, {2, -1}});
        p.num_mesh = 2;
        // The order of the calls numbers the rows, so the ground row has to come first: the A dump
        // leaves out row 0.
        add_row({{0, 1}});
        add_row({{0, -1}, {1, 1}});
        add_row({{1, -1}, {2, 1}});
    }
    // Walks the pairs backwards and pushes each at the front, so the finished list runs in the
    // order given: {0, 1}, {1, -1} starts at filament 0 with sign +1. An empty argument would
    // store a null head.
    void add_mesh(std::vector<std::pair<int, int>> elems)
    {
        MeshElement* head = nullptr;
        for (auto it = elems.rbegin(); it != elems.rend(); ++it) {
            MeshElement* e = &p.mesh_element_pool.emplace_back();
            e->fil_index = it->first;
            e->sign = it->second;
            e->next = head;
            head = e;
        }
        p.meshes.push_back(head);
    }
    void add_row(std::vector<std::pair<int, int>> elems)
    {
        IncidenceEntry* head = nullptr;
        for (auto it = elems.rbegin(); it != elems.rend(); ++it) {
            IncidenceEntry* e = &p.incidence_pool.emplace_back();
            e->fil_index = it->first;
            e->sign = it->second;
            e->next = head;
            head = e;
        }
        p.incidence_rows.push_back(head);
    }
};

}  // namespace

TEST_F(ResultFiles, DumpsBeforeTheSweepInBothForms)
{
    SmallStructure s;
    s.opts.kind = KIND_MATLAB | KIND_TEXT;
    s.opts.dumpMats = DUMP_M | DUMP_A | DUMP_RL;
    testing::internal::CaptureStdout();
    write_matrix_dumps(s.p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // One line per mesh entry: mesh, filament and sign, with both indices counted from 1. Mesh 0
    // holding filament 1 with sign -1 becomes "1 2 -1", separated by tabs.
    EXPECT_EQ(slurp("M_t.dat"), "1\t1\t1\n1\t2\t-1\n2\t2\t1\n2\t3\t-1\n");
    EXPECT_EQ(slurp("A_t.dat"), "1\t1\t-1\n1\t2\t1\n2\t2\t-1\n2\t3\t1\n");  // ground row 0 left out
    EXPECT_EQ(slurp("R_t.dat"), "        0.001         0.002        0.0035 \n");
    EXPECT_EQ(slurp("L_t.dat"),
              "        1e-09         2e-10         3e-11 \n"
              "        2e-10       1.5e-09         4e-10 \n"
              "        3e-11         4e-10         2e-09 \n");

    LOAD_OR_SKIP(m, "M_t.mat");
    // The record named M is the 4 x 3 list of triplets, one row per mesh entry, not the 2 x 3 mesh
    // matrix itself.
    const int mtrip[4][3] = {{1, 1, 1}, {1, 2, -1}, {2, 2, 1}, {2, 3, -1}};
    ASSERT_EQ(m["M"].rows, 4);
    ASSERT_EQ(m["M"].cols, 3);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(m["M"].at(i, j), cx(mtrip[i][j], 0));

    auto a = load("A_t.mat");
    const int atrip[4][3] = {{1, 1, -1}, {1, 2, 1}, {2, 2, -1}, {2, 3, 1}};
    ASSERT_EQ(a["A"].rows, 4);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(a["A"].at(i, j), cx(atrip[i][j], 0));

    auto rl = load("RL_t.mat");
    ASSERT_EQ(rl.size(), 4u);
    ASSERT_EQ(rl["R"].rows, 1);
    ASSERT_EQ(rl["R"].cols, 3);
    ASSERT_EQ(rl["L"].rows, 3);
    ASSERT_EQ(rl["areas"].rows, 3);
    ASSERT_EQ(rl["areas"].cols, 1);
    ASSERT_EQ(rl["pos"].rows, 3);
    ASSERT_EQ(rl["pos"].cols, 3);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(rl["R"].at(0, k).real(), s.p.R[k]);
        for (int j = 0; j < 3; j++) EXPECT_EQ(rl["L"].at(k, j).real(), s.p.L[k][j]);
        EXPECT_EQ(rl["areas"].at(k, 0).real(), 1e-6 * (k + 1));
        EXPECT_EQ(rl["pos"].at(k, 0).real(), 0.1 * k);  // row k: filament k's first end point
        EXPECT_EQ(rl["pos"].at(k, 1).real(), -0.5 + k);
        EXPECT_EQ(rl["pos"].at(k, 2).real(), 2.0 * k + 1);
    }
}

TEST_F(ResultFiles, InductanceNotDumpedWithMultipoleProductsOrSparseDC)
{
    struct Case {
        int mat_vect_prod, skip_dense_z, kind;
        const char* notice;
    };
    // The notice depends on the cause: multipole products are reported the same way for both
    // output kinds, while skip_dense_z has its own message even with DIRECT.
    const Case cases[] = {
        {MULTIPOLE, 0, KIND_TEXT, "L matrix not dumped.  Run with mat_vect_prod = DIRECT if this is desired\n"},
        {DIRECT, 1, KIND_TEXT, "L matrix not dumped since L = 0 since fmin = 0\n"},
        {MULTIPOLE, 0, KIND_MATLAB, "L matrix not dumped.  Run with mat_vect_prod = DIRECT if this is desired\n"},
    };
    for (const Case& c : cases) {
        SmallStructure s;
        s.opts.mat_vect_prod = c.mat_vect_prod;
        s.p.skip_dense_z = c.skip_dense_z;
        s.p.L.clear();  // not formed in these runs
        s.opts.kind = c.kind;
        s.opts.dumpMats = DUMP_RL;
        testing::internal::CaptureStdout();
        write_matrix_dumps(s.p);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.notice);
        EXPECT_FALSE(exists("L_t.dat"));
        if (c.kind == KIND_TEXT) {
            EXPECT_TRUE(exists("R_t.dat"));
        } else {
            auto rl = load("RL_t.mat");
            if (!skipped_.empty()) GTEST_SKIP() << skipped_;
            // L alone is left out; the other three records are still written. count() does not
            // insert a missing name, as operator[] would.
            EXPECT_EQ(rl.count("L"), 0u);
            EXPECT_EQ(rl.count("R") + rl.count("areas") + rl.count("pos"), 3u);
        }
        // The cases share one directory, so the file is removed lest the next text case pass on an
        // old copy.
        std::remove("R_t.dat");
    }
}

TEST_F(ResultFiles, SweepDumpsMZMtRightHandSidesAndDebugFiles)
{
    SmallStructure s;
    s.opts.kind = KIND_MATLAB | KIND_TEXT;
    s.p.MZMt = {{cx(3e-3, 2.5e-9), cx(-2e-3, -1e-9)}, {cx(-2e-3, -1e-9), cx(5.5e-3, 3e-9)}};
    testing::internal::CaptureStdout();
    write_mzmt_dumps(s.p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving MZMt...\n");
    EXPECT_EQ(slurp("MZMt_t.dat"),
              "        0.003      +2.5e-09j        -0.002        -1e-09j \n"
              "       -0.002        -1e-09j        0.0055        +3e-09j \n");

    {
        OutFile fb = open_rhs_file(s.opts);
        ASSERT_TRUE(fb);
        std::vector<cx> b = {cx(1, 0), cx(-1, 0), cx(9, 9)};  // longer than num_mesh: only 2 entries written
        // The two numbers become part of the record name, here b0_0 and below b3_1. The last
        // argument caps the length, so the third entry (9, 9) must not reach the file.
        write_rhs_record(fb.get(), 0, 0, b, 2);
        b[0] = 0;
        write_rhs_record(fb.get(), 3, 1, b, 2);
        close_checked(fb, "b_t.mat");
    }

    // Y of 3 ports x 2 columns, and the solver histories of 2 columns x 4 iterations.
    s.p.num_extern = 3;
    s.p.num_cols = 2;
    s.p.Y = {{cx(1, 2), cx(3, 4)}, {cx(5, 6), cx(7, 8)}, {cx(9, 10), cx(11, 12)}};
    // One row per solved column and one slot per iteration; slots past the column's count in
    // niters stay zero (3 iterations used, then 2).
    Dense<double> resids{{1, 0.1, 0.01, 0}, {1, 0.5, 0, 0}};
    Dense<double> rr{{2, 0.2, 0.02, 0}, {2, 0.6, 0, 0}};
    Dense<double> ri{{3, 0.3, 0.03, 0}, {3, 0.7, 0, 0}};
    std::vector<double> niters{3, 2};
    {
        OutFile fy = open_ycond_file(s.opts);
        ASSERT_TRUE(fy);
        // The 1 ends the record names (Ycond1, niters1), and the 4 is the number of iteration
        // slots, which becomes the column count of the residual records.
        write_ycond_records(fy.get(), s.p, 1, IterationHistory{resids, rr, ri, niters, 4});
        close_checked(fy, "Ycond_t.mat");
    }
    write_ytemp_file(s.p, 0);
    s.p.Y[2][1] = cx(-1, -1);
    write_ytemp_file(s.p, 1);  // rewritten, not appended

    LOAD_OR_SKIP(mz, "MZMt_t.mat");
    ASSERT_EQ(mz["MZMt"].rows, 2);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) EXPECT_EQ(mz["MZMt"].at(i, j), s.p.MZMt[i][j]);

    auto b = load("b_t.mat");
    ASSERT_EQ(b.size(), 2u);
    ASSERT_EQ(b["b0_0"].cols, 2);
    EXPECT_EQ(b["b0_0"].at(0, 0), cx(1, 0));
    EXPECT_EQ(b["b0_0"].at(0, 1), cx(-1, 0));
    EXPECT_EQ(b["b3_1"].at(0, 0), cx(0, 0));

    auto y = load("Ycond_t.mat");
    ASSERT_EQ(y.size(), 5u);
    ASSERT_EQ(y["Ycond1"].rows, 3);
    ASSERT_EQ(y["Ycond1"].cols, 2);
    EXPECT_EQ(y["Ycond1"].at(2, 0), cx(9, 10));
    EXPECT_EQ(y["Ycond1"].at(0, 1), cx(3, 4));
    ASSERT_EQ(y["resids1"].rows, 2);
    ASSERT_EQ(y["resids1"].cols, 4);
    EXPECT_EQ(y["resids1"].at(0, 2), cx(0.01, 0));
    EXPECT_EQ(y["resid_real1"].at(1, 1), cx(0.6, 0));
    EXPECT_EQ(y["resid_imag1"].at(0, 1), cx(0.3, 0));
    ASSERT_EQ(y["niters1"].rows, 1);
    EXPECT_EQ(y["niters1"].at(0, 0), cx(3, 0));
    EXPECT_EQ(y["niters1"].at(0, 1), cx(2, 0));

    auto t = load("Ytemp.mat");
    // One record, not two: the second write_ytemp_file call replaced the file of the first.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t["Ycond1"].at(2, 1), cx(-1, -1));
}

TEST_F(ResultFiles, UnopenableFilesEndTheRun)
{
    // A suffix naming a missing directory makes every file impossible to create.
    SmallStructure s;
    s.opts.suffix = "/no/such/dir";
    s.opts.kind = KIND_TEXT;
    s.opts.dumpMats = DUMP_M;
    // EXPECT_EXIT matches the child's standard error only, so descriptor 1 is pointed at it inside
    // the child; the test process keeps its own standard output.
    auto on_stderr = [](auto&& body) {
        dup2(2, 1);  // the messages of these paths go to standard output
        body();
    };
    EXPECT_EXIT(on_stderr([&] { open_result_file(s.opts); }), ::testing::ExitedWithCode(1),
                "^couldn't open file Zc/no/such/dir\\.mat\n$");
    EXPECT_EXIT(on_stderr([&] { open_ycond_file(s.opts); }), ::testing::ExitedWithCode(1),
                "^couldn't open file Ycond/no/such/dir\\.mat\n$");
    EXPECT_EXIT(on_stderr([&] { write_matrix_dumps(s.p); }), ::testing::ExitedWithCode(1), "^Couldn't open file\n$");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(open_rhs_file(s.opts));  // the right-hand-side file is optional
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No open fb\n");
}

// The 65536 doubles take 524288 bytes. The result of mat4_write_real is not looked at, so the
// failure has to come out of close_checked, which is given the path for the message. Exit status 7
// keeps a failed open apart from the expected status 1.
TEST(ResultFilesDeath, FailedWriteIsNotReportedAsSuccess)
{
    // /dev/full accepts the open and fails every write: the dump must not end as if the file were complete.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            OutFile f(std::fopen("/dev/full", "wb"));
            if (!f) std::exit(7);
            std::vector<double> big(1 << 16, 1.0);
            mat4_write_real(f.get(), "big", 1, static_cast<int>(big.size()), big.data());
            close_checked(f, "/dev/full");
        },
        ::testing::ExitedWithCode(1), "^Error writing file /dev/full\n$");
}
