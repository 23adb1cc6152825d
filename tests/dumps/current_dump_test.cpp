// Current-density and grid dumps: the J files and the Grid file written after a solve, on hand-built networks
// whose meshes come from the real mesh filling. The expected filament currents are summed here over the mesh
// rows (I = Mt x, row by row), independently of the column lists the dump walks; the Grid file is read back by
// scipy.io.loadmat.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dumps.h"
#include "graph/graph_builder.h"
#include "support/scratch_dir.h"

namespace {

using ::testing::ExitedWithCode;
using test_support::ScratchDir;

// Values are written with "%lg": six significant digits, so a relative error of at most half a unit in the sixth.
constexpr double kWritten = 5e-6;

bool close_to(double got, double want, double scale)
{
    return std::fabs(got - want) <= kWritten * std::max(std::fabs(want), scale);
}

// Filament currents I = Mt x from the mesh rows.
std::vector<cx> currents_from_rows(const Problem& p, const std::vector<cx>& x)
{
    std::vector<cx> current(static_cast<std::size_t>(p.num_fils));
    for (int m = 0; m < p.num_mesh; ++m)
        for (const MeshElement* e = p.meshes[m]; e != nullptr; e = e->next)
            current[e->fil_index] += static_cast<double>(e->sign) * x[m];
    return current;
}

// Distinct mesh currents, none zero, real and imaginary parts of both signs.
std::vector<cx> mesh_currents(int n)
{
    std::vector<cx> x(static_cast<std::size_t>(n));
    for (int m = 0; m < n; ++m)
        x[m] = cx(std::cos(1.3 * m + 0.4) * (1 + m), std::sin(0.7 * m + 1.1) * (2 + 0.5 * m));
    return x;
}

// Gives every filament its own start point, direction, length and area (the stand-in filament division only sets
// the end points): filament k of a segment starts k * 1e-4 m above the segment's node 0, ends at node 1, and has
// the area (k + 1) * 1e-7 m^2.
void shape_filaments(Problem& p)
{
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        for (std::size_t k = 0; k < s->filaments.size(); ++k) {
            Filament& f = s->filaments[k];
            f.z[0] += 1e-4 * static_cast<double>(k);
            f.dir_vec = {f.x[1] - f.x[0], f.y[1] - f.y[0], f.z[1] - f.z[0]};
            f.length = std::sqrt(f.dir_vec[0] * f.dir_vec[0] + f.dir_vec[1] * f.dir_vec[1] +
                                 f.dir_vec[2] * f.dir_vec[2]);
            f.area = 1e-7 * static_cast<double>(k + 1);
        }
}

// One line of a J file.
struct DensityLine {
    double pos[3], j[3];
};

std::vector<DensityLine> read_density_file(const std::string& path)
{
    std::vector<DensityLine> lines;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    const std::regex form(R"(^\S+ \S+ \S+  \S+ \S+ \S+$)");
    std::string text;
    while (std::getline(in, text)) {
        EXPECT_TRUE(std::regex_match(text, form)) << path << ": " << text;
        DensityLine l{};
        EXPECT_EQ(std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf", &l.pos[0], &l.pos[1], &l.pos[2], &l.j[0],
                              &l.j[1], &l.j[2]),
                  6)
            << text;
        lines.push_back(l);
    }
    return lines;
}

// A complex matrix read back from a Matlab file.
struct ReadMatrix {
    int rows = 0, cols = 0;
    std::vector<cx> v;  // row after row
    cx at(int r, int c) const { return v[static_cast<std::size_t>(r * cols + c)]; }
};

// Reads every matrix of a Matlab file with scipy.io.loadmat; false when python3 or scipy is missing.
bool load_with_scipy(const std::string& path, std::map<std::string, ReadMatrix>& out)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        return false;
    const std::string script =
        "import sys\n"
        "try:\n"
        "    import scipy.io, numpy\n"
        "except ImportError:\n"
        "    print('NOSCIPY'); sys.exit(0)\n"
        "d = scipy.io.loadmat(sys.argv[1])\n"
        "for k in sorted(d):\n"
        "    if k.startswith('__'): continue\n"
        "    a = numpy.asarray(d[k], dtype=complex)\n"
        "    print(k, a.shape[0], a.shape[1])\n"
        "    for z in a.flatten(order='C'): print(repr(z.real), repr(z.imag))\n";
    const std::string script_path = path + ".load.py";
    std::ofstream(script_path) << script;
    const std::string command = "/usr/bin/python3 '" + script_path + "' '" + path + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string text;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr)
        text += buf;
    const int status = pclose(pipe);
    if (text.rfind("NOSCIPY", 0) == 0)
        return false;
    EXPECT_EQ(status, 0) << text;
    std::istringstream in(text);
    std::string name;
    ReadMatrix m;
    while (in >> name >> m.rows >> m.cols) {
        m.v.assign(static_cast<std::size_t>(m.rows * m.cols), cx{});
        for (cx& z : m.v) {
            double re = 0, im = 0;
            in >> re >> im;
            z = cx(re, im);
        }
        out[name] = m;
    }
    return true;
}

// Runs each test in a scratch working directory (the dumps are written there).
class CurrentDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_dir_, sizeof old_dir_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_dir_), 0); }

    // Runs the dump and returns what it printed.
    std::string dump(Problem& p, const std::vector<cx>& x, int port, int freq)
    {
        testing::internal::CaptureStdout();
        dump_currents(p, x, port, freq);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    ScratchDir dir_;
    char old_dir_[4096] = {};
};

// A triangle n1-n2-n3 with a two-filament side, a port across n1-n2 and a dangling branch n3-n4: the dangling
// segment is on no mesh.
struct TriangleNet {
    Net net;
    Segment* dangling = nullptr;

    TriangleNet()
    {
        Node* n1 = net.node("n1", 0, 0, 0);
        Node* n2 = net.node("n2", 1e-2, 0, 0);
        Node* n3 = net.node("n3", 4e-3, 7e-3, 2e-3);
        Node* n4 = net.node("n4", 4e-3, 9e-3, 5e-3);
        net.seg("s1", n1, n2, 2);
        net.seg("s2", n2, n3);
        net.seg("s3", n3, n1, 1, 3);
        dangling = net.seg("s4", n3, n4);
        net.port(n1, n2);
        testing::internal::CaptureStdout();
        net.build();
        testing::internal::GetCapturedStdout();
        shape_filaments(net.p);
    }
};

TEST_F(CurrentDump, DensityFilesHoldEveryFilamentsCurrentOverItsArea)
{
    TriangleNet t;
    Problem& p = t.net.p;
    ASSERT_EQ(p.num_fils, 7);
    const std::vector<cx> x = mesh_currents(p.num_mesh);
    const std::vector<cx> current = currents_from_rows(p, x);
    ASSERT_EQ(current[t.dangling->filaments[0].fil_index], cx(0, 0)) << "fixture: the dangling branch has no mesh";

    EXPECT_EQ(dump(p, x, 0, 0), "saving to Jreal1_0.mat, Jimag1_0.mat, Jmag1_0.mat\n");
    EXPECT_FALSE(dir_.exists("Grid1_0.mat")) << "no planes, no grid file";

    struct Part {
        const char* file;
        double (*of)(cx);
    };
    const Part parts[] = {
        {"Jreal1_0.mat", [](cx i) { return i.real(); }},
        {"Jimag1_0.mat", [](cx i) { return i.imag(); }},
        {"Jmag1_0.mat", [](cx i) { return std::abs(i); }},
    };
    for (const Part& part : parts) {
        const std::vector<DensityLine> lines = read_density_file(part.file);
        ASSERT_EQ(lines.size(), 7u) << part.file << ": one line per filament";
        std::size_t k = 0;
        for (Segment* s = p.segments; s != nullptr; s = s->next)
            for (const Filament& f : s->filaments) {
                const DensityLine& l = lines[k++];
                const double value = part.of(current[f.fil_index]) / f.area;
                const double scale = std::abs(current[f.fil_index]) / f.area;
                const double start[3] = {f.x[0], f.y[0], f.z[0]};
                for (int d = 0; d < 3; ++d) {
                    EXPECT_TRUE(close_to(l.pos[d], start[d], 1e-9)) << part.file << " " << s->name << " pos " << d;
                    EXPECT_TRUE(close_to(l.j[d], value * f.dir_vec[d] / f.length, scale))
                        << part.file << " " << s->name << " filament " << f.fil_index << " component " << d << ": "
                        << l.j[d] << " vs " << value * f.dir_vec[d] / f.length;
                }
                if (s == t.dangling) {
                    for (double jd : l.j)
                        EXPECT_EQ(jd, 0.0) << part.file << ": a filament on no mesh writes a zero vector";
                }
            }
    }
}

TEST_F(CurrentDump, FileNamesCarrySuffixPortPlusOneAndFrequencyIndex)
{
    struct Case {
        const char* why;
        const char* suffix;
        int port, freq;
        const char* printed;
        const char* jreal;
    };
    const Case cases[] = {
        {"first port, first frequency", "", 0, 0, "saving to Jreal1_0.mat, Jimag1_0.mat, Jmag1_0.mat\n",
         "Jreal1_0.mat"},
        {"ports count from 1 in the name, frequencies from 0", "", 2, 11,
         "saving to Jreal3_11.mat, Jimag3_11.mat, Jmag3_11.mat\n", "Jreal3_11.mat"},
        {"the -S suffix sits between the stem and the port", "_b", 1, 4,
         "saving to Jreal_b2_4.mat, Jimag_b2_4.mat, Jmag_b2_4.mat\n", "Jreal_b2_4.mat"},
    };
    TriangleNet t;
    Problem& p = t.net.p;
    const std::vector<cx> x = mesh_currents(p.num_mesh);
    for (const Case& c : cases) {
        t.net.opts.suffix = c.suffix;
        EXPECT_EQ(dump(p, x, c.port, c.freq), c.printed) << c.why;
        EXPECT_EQ(read_density_file(c.jreal).size(), 7u) << c.why;
    }
}

// Three uniform planes in one Grid file: a plain 4 x 2 whose segments have two filaments through the thickness
// (the grid shows the first), the same with a point hole at node (2, 1), and a 1 x 1.
struct PlanesNet {
    Net net;
    GroundPlane* plain = nullptr;
    GroundPlane* holey = nullptr;
    GroundPlane* unit = nullptr;

    PlanesNet()
    {
        plain = net.plane("gp", 4, 2);
        for (Segment* s = net.p.segments; s != nullptr; s = s->next)
            s->nhinc = 2;
        holey = net.plane("gh", 4, 2, {{2, 1}});
        unit = net.plane("gu", 1, 1);
        testing::internal::CaptureStdout();
        net.build();
        testing::internal::GetCapturedStdout();
        shape_filaments(net.p);
    }
};

// Expected grid entry: the first filament's current of the segment, 0 where there is none.
cx expected_entry(const Segment* s, const std::vector<cx>& current)
{
    return s == nullptr ? cx(0, 0) : current[s->filaments[0].fil_index];
}

void expect_grids(const std::map<std::string, ReadMatrix>& records, const GroundPlane& gp,
                  const std::vector<cx>& current)
{
    const std::string names[2] = {"grid1" + gp.name, "grid2" + gp.name};
    for (int g = 0; g < 2; ++g) {
        auto it = records.find(names[g]);
        ASSERT_NE(it, records.end()) << names[g];
        const ReadMatrix& m = it->second;
        ASSERT_EQ(m.rows, gp.seg2 + 1) << names[g];
        ASSERT_EQ(m.cols, gp.seg1 + 1) << names[g];
        for (int r = 0; r < m.rows; ++r)
            for (int c = 0; c < m.cols; ++c) {
                const Segment* s = nullptr;
                if (g == 0 && c < gp.seg1)
                    s = gp.grid_segs_a[c][r];
                if (g == 1 && r < gp.seg2)
                    s = gp.grid_segs_b[c][r];
                const cx want = expected_entry(s, current);
                EXPECT_LE(std::abs(m.at(r, c) - want), 1e-14 * std::max(1.0, std::abs(want)))
                    << names[g] << " (" << r << ", " << c << "): " << m.at(r, c) << " vs " << want;
                if (s != nullptr) {
                    EXPECT_NE(want, cx(0, 0)) << "fixture: every plane segment carries current";
                }
            }
    }
}

TEST_F(CurrentDump, GridFileHoldsFirstFilamentCurrentsOfEveryPlaneSegment)
{
    PlanesNet t;
    Problem& p = t.net.p;
    const std::vector<cx> x = mesh_currents(p.num_mesh);
    const std::vector<cx> current = currents_from_rows(p, x);
    // The thickness filaments of the plain plane differ, so showing the wrong one would be seen.
    const Segment* s = t.plain->grid_segs_a[1][1];
    ASSERT_EQ(s->filaments.size(), 2u);
    ASSERT_NE(current[s->filaments[0].fil_index], current[s->filaments[1].fil_index]);

    EXPECT_EQ(dump(p, x, 1, 3),
              "saving to Jreal2_3.mat, Jimag2_3.mat, Jmag2_3.mat\n"
              "saving to file Grid2_3...\n"
              "saving grid1gp...\nsaving grid2gp...\n"
              "saving grid1gh...\nsaving grid2gh...\n"
              "saving grid1gu...\nsaving grid2gu...\n");

    // The raw records: type 0, complex, in plane order, 3 x 5 for a 4 x 2 plane.
    std::ifstream in("Grid2_3.mat", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::vector<std::string> order;
    for (;;) {
        std::int32_t head[5];
        if (!in.read(reinterpret_cast<char*>(head), sizeof head))
            break;
        std::vector<char> name(static_cast<std::size_t>(head[4]));
        in.read(name.data(), head[4]);
        order.emplace_back(name.data());
        EXPECT_EQ(head[0], 0) << order.back();
        EXPECT_EQ(head[3], 1) << order.back();
        EXPECT_EQ(head[4], static_cast<int>(order.back().size()) + 1);
        if (order.back() != "grid1gu" && order.back() != "grid2gu") {
            EXPECT_EQ(head[1], 3) << order.back();
            EXPECT_EQ(head[2], 5) << order.back();
        }
        in.seekg(16 * static_cast<std::streamoff>(head[1]) * head[2], std::ios::cur);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"grid1gp", "grid2gp", "grid1gh", "grid2gh", "grid1gu", "grid2gu"}));

    std::map<std::string, ReadMatrix> records;
    if (!load_with_scipy("Grid2_3.mat", records))
        GTEST_SKIP() << "/usr/bin/python3 with scipy is not available to read the Grid file back";
    ASSERT_EQ(records.size(), 6u);
    for (const GroundPlane* gp : {t.plain, t.holey, t.unit})
        expect_grids(records, *gp, current);

    // The edge rows and the hole, spelled out.
    for (const char* name : {"grid1gp", "grid1gh"})
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(records[name].at(r, 4), cx(0, 0)) << name << ": the last column of grid1 is 0";
    for (const char* name : {"grid2gp", "grid2gh"})
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(records[name].at(2, c), cx(0, 0)) << name << ": the last row of grid2 is 0";
    // Node (2, 1) is in the hole: its segments a[1][1], a[2][1], b[2][0], b[2][1] are gone.
    EXPECT_EQ(records["grid1gh"].at(1, 1), cx(0, 0));
    EXPECT_EQ(records["grid1gh"].at(1, 2), cx(0, 0));
    EXPECT_EQ(records["grid2gh"].at(0, 2), cx(0, 0));
    EXPECT_EQ(records["grid2gh"].at(1, 2), cx(0, 0));
    EXPECT_NE(records["grid1gp"].at(1, 1), cx(0, 0)) << "the same place without the hole";
}

TEST_F(CurrentDump, GridSegmentNotStartingAtItsNodeWarnsAndIsStillWritten)
{
    Net net;
    GroundPlane* gp = net.plane("g", 2, 2);
    testing::internal::CaptureStdout();
    net.build();
    testing::internal::GetCapturedStdout();
    shape_filaments(net.p);
    std::swap(gp->grid_segs_a[1][0]->node[0], gp->grid_segs_a[1][0]->node[1]);
    std::swap(gp->grid_segs_b[0][1]->node[0], gp->grid_segs_b[0][1]->node[1]);
    const std::vector<cx> x = mesh_currents(net.p.num_mesh);
    EXPECT_EQ(dump(net.p, x, 0, 0),
              "saving to Jreal1_0.mat, Jimag1_0.mat, Jmag1_0.mat\n"
              "saving to file Grid1_0...\n"
              "You goofed 1\nYou goofed 2\n"
              "saving grid1g...\nsaving grid2g...\n");
    std::map<std::string, ReadMatrix> records;
    if (!load_with_scipy("Grid1_0.mat", records))
        GTEST_SKIP() << "/usr/bin/python3 with scipy is not available to read the Grid file back";
    expect_grids(records, *gp, currents_from_rows(net.p, x));
}

TEST_F(CurrentDump, UnopenableFileEndsTheRun)
{
    struct Case {
        const char* why;
        const char* blocked;  // a directory of this name stands where the file should go
        const char* message;
    };
    const Case cases[] = {
        {"first density file", "Jreal1_0.mat", "couldn't open file Jreal1_0.mat\n"},
        {"a later density file", "Jmag1_0.mat", "couldn't open file Jmag1_0.mat\n"},
        {"the grid file", "Grid1_0.mat", "couldn't open file Grid1_0.mat\n"},
    };
    PlanesNet t;
    const std::vector<cx> x = mesh_currents(t.net.p.num_mesh);
    for (const Case& c : cases) {
        ScratchDir cell;
        ASSERT_EQ(chdir(cell.path().c_str()), 0);
        ASSERT_EQ(mkdir(c.blocked, 0755), 0);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                dump_currents(t.net.p, x, 0, 0);
            },
            ExitedWithCode(1), std::string(c.message))
            << c.why;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
}

}  // namespace
