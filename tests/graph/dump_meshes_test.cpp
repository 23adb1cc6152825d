// The meshes dump, in its text and Matlab forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graph_builder.h"

namespace {

namespace fs = std::filesystem;

// Runs in a scratch directory so the dump files do not collide with other tests.
struct InScratchDir {
    // Initialised before the constructor body runs, so it holds the directory from before the
    // change.
    fs::path old = fs::current_path();
    fs::path dir;
    InScratchDir()
    {
        // Process id plus test name keeps parallel runs and the tests of one run apart.
        dir = fs::temp_directory_path() / ("graph_dump_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    ~InScratchDir()
    {
        // Go back first, so that the process is not left standing in a directory that is being
        // deleted.
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

// Binary mode keeps the bytes of the Matlab form unchanged. A file that cannot be opened yields an
// empty string, so the caller's comparison fails instead of crashing.
std::string slurp(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A triangle of three bars: one loop mesh of three filaments.
struct Triangle : Net {
    Triangle()
    {
        Node* a = node("na", 0, 0, 0);
        Node* b = node("nb", 1, 0, 0);
        Node* c = node("nc", 1, 2, 0.5);
        seg("s1", a, b);
        seg("s2", b, c);
        seg("s3", c, a);
        // Must come after the segments: it numbers their filaments and fills the meshes. Here that
        // gives 3 filaments - 3 segments + 1 loop = 1 mesh.
        build();
    }
};

TEST(MeshesDump, TextFormListsFilamentEndsWithSeparators)
{
    InScratchDir scratch;
    Triangle net;
    ASSERT_EQ(net.p.num_mesh, 1);
    dump_meshes(net.p, "_t", false);
    std::string expected;
    char line[256];
    // Taking the order from the mesh itself keeps the test independent of where the loop starts.
    // The sign is ignored because the ends are written in stored order, whichever way the mesh
    // runs through the filament.
    for (auto [f, s] : mesh_elements(net.p, 0)) {
        (void)s;
        const Filament* fil = nullptr;
        for (Segment* seg = net.p.segments; seg != nullptr; seg = seg->next)
            if (seg->filaments[0].fil_index == f)
                fil = &seg->filaments[0];
        std::snprintf(line, sizeof line, "%lg %lg %lg %d\n %lg %lg %lg %d\n", fil->x[0], fil->y[0], fil->z[0], 1,
                      fil->x[1], fil->y[1], fil->z[1], 1);
        expected += line;
    }
    // One separator pair for the single mesh, marked by -1 in the last column, then the closing
    // row.
    expected += "0.0 0.0 0.0 -1.0\n0.0 0.0 0.0 0.0\n0.0 0.0 0.0 0.0\n";
    EXPECT_EQ(slurp("meshes_t.mat"), expected);
}

// Five 32-bit integers without padding, 20 bytes, so the start of the file can be copied straight
// into it.
struct Mat4Header {
    std::int32_t type, mrows, ncols, imagf, namlen;
};

TEST(MeshesDump, MatlabFormIsA5000By4ColumnMajorRecord)
{
    InScratchDir scratch;
    Triangle net;
    dump_meshes(net.p, "", true);
    std::string bytes = slurp("meshes.mat");
    // Header, then the name with its terminating zero, then 5000 x 4 doubles: 160027 bytes in all.
    ASSERT_EQ(bytes.size(), 20u + 7u + 8u * 20000u);
    Mat4Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    EXPECT_EQ(h.type, 0);
    EXPECT_EQ(h.mrows, 5000);
    EXPECT_EQ(h.ncols, 4);
    EXPECT_EQ(h.imagf, 0);
    EXPECT_EQ(h.namlen, 7);
    EXPECT_EQ(std::string(bytes.data() + 20), "meshes");
    std::vector<double> v(20000);
    // Offset 27 is not aligned for a double, so the values are copied out rather than read in
    // place.
    std::memcpy(v.data(), bytes.data() + 27, 8 * v.size());
    // Columns are stored one after another, so row 1 is made of values 1, 5001, 10001 and 15001.
    auto row = [&v](int r) { return std::vector<double>{v[r], v[5000 + r], v[10000 + r], v[15000 + r]}; };
    const MeshElement* e = net.p.meshes[0];
    // Element k fills rows 2k and 2k + 1, so three elements end at row 5 and the separator is row
    // 6.
    for (int k = 0; k < 3; ++k, e = e->next) {
        EXPECT_EQ(row(2 * k), (std::vector<double>{e->fil->x[0], e->fil->y[0], e->fil->z[0], 1.0}));
        EXPECT_EQ(row(2 * k + 1), (std::vector<double>{e->fil->x[1], e->fil->y[1], e->fil->z[1], 1.0}));
    }
    EXPECT_EQ(row(6), (std::vector<double>{0, 0, 0, -1}));
    for (int r = 7; r < 5000; ++r)
        ASSERT_EQ(row(r), (std::vector<double>{0, 0, 0, 0})) << r;
}

// A mesh longer than the record: elements stop once 4996 rows are used; the record keeps its size.
TEST(MeshesDump, LongMeshIsCutAtRow4995)
{
    InScratchDir scratch;
    Net net;
    Node* a = net.node("na", 0, 0, 0);
    Node* b = net.node("nb", 1, 0, 0);
    net.seg("s1", a, b);
    // A single bar has no loop, so only the filaments are set up and the meshes are linked by
    // hand.
    net.assign_filaments();
    Problem& p = net.p;
    // Sized at once, so the links between elements stay valid. At two rows each, 3000 elements
    // would need 6000 rows, more than the 5000 available.
    std::vector<MeshElement> elems(3000);
    for (std::size_t k = 0; k < elems.size(); ++k) {
        elems[k].fil = &p.segments->filaments[0];
        elems[k].next = k + 1 < elems.size() ? &elems[k + 1] : nullptr;
    }
    p.num_mesh = 2;
    p.meshes = {&elems[0], &elems[0]};

    dump_meshes(p, "", true);
    std::string bytes = slurp("meshes.mat");
    ASSERT_EQ(bytes.size(), 27u + 8u * 20000u);
    std::vector<double> v(20000);
    std::memcpy(v.data(), bytes.data() + 27, 8 * v.size());
    // The fourth column starts at 15000. Rows 0 to 4995 hold 2498 elements.
    EXPECT_EQ(v[3 * 5000 + 4995], 1.0);   // last element row
    EXPECT_EQ(v[3 * 5000 + 4996], -1.0);  // separator of mesh 1; mesh 2 is not written
    for (int r = 4997; r < 5000; ++r)
        EXPECT_EQ(v[3 * 5000 + r], 0.0) << r;

    // The same name is used again, so the text replaces the Matlab record. Text has no fixed size,
    // which leaves room for the separators of mesh 2.
    dump_meshes(p, "", false);
    std::string text = slurp("meshes.mat");
    int lines = 0;
    for (char ch : text)
        lines += ch == '\n';
    // 2498 elements (4996 rows) of mesh 1, then separators for both meshes, then the closing row.
    EXPECT_EQ(lines, 4996 + 2 + 2 + 1);
}

TEST(MeshesDumpDeath, UnopenableFileEndsTheRun)
{
    // In this style the child starts the test program afresh and runs this test from its
    // beginning, building its own Triangle.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Triangle net;
    // The suffix becomes part of the file name, which then points into a directory that does not
    // exist, so opening it fails.
    EXPECT_EXIT(dump_meshes(net.p, "/no/such/dir", false), ::testing::ExitedWithCode(1), "No open meshes.mat\n");
}

}  // namespace
