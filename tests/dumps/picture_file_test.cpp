// Panel picture files: the faces written for segments and planes, checked by reading the files back with a
// reader of the generic panel format written here, and the shading values of ports and planes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dumps.h"
#include "geometry.h"

namespace {

using V3 = std::array<double, 3>;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double len(const V3& a) { return std::sqrt(dot(a, a)); }

struct Face {
    std::string name;
    std::array<V3, 4> c;
};

struct Picture {
    std::string title_line;  // the first line, as written
    std::vector<Face> faces;
    std::vector<int> shades;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads a picture file in the generic panel format (title line beginning with '0', then Q, T, N and comment
// lines) and its shading file (one integer per line). Any line of another form fails the test.
Picture read_picture(const std::string& path, const std::string& shading_path)
{
    Picture pic;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::string line;
    std::getline(in, line);
    pic.title_line = line;
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line[0], '0');
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) {
            ADD_FAILURE() << "blank line " << number;
            break;
        }
        char kind = line[0];
        if (kind == '#' || kind == '%' || kind == '*')
            continue;
        if (kind != 'Q' && kind != 'q') {
            ADD_FAILURE() << "line " << number << ": " << line;
            break;
        }
        Face f;
        char word[64], name[64];
        int got = std::sscanf(line.c_str(), "%63s %63s %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", word, name,
                              &f.c[0][0], &f.c[0][1], &f.c[0][2], &f.c[1][0], &f.c[1][1], &f.c[1][2], &f.c[2][0],
                              &f.c[2][1], &f.c[2][2], &f.c[3][0], &f.c[3][1], &f.c[3][2]);
        if (got != 14) {
            ADD_FAILURE() << "line " << number << ": " << line;
            break;
        }
        f.name = name;
        pic.faces.push_back(f);
    }
    std::ifstream sh(shading_path);
    EXPECT_TRUE(sh.good()) << shading_path;
    while (std::getline(sh, line)) {
        char* end = nullptr;
        long v = std::strtol(line.c_str(), &end, 10);
        EXPECT_TRUE(end != line.c_str() && *end == '\0') << "shading line: " << line;
        pic.shades.push_back(static_cast<int>(v));
    }
    EXPECT_EQ(pic.shades.size(), pic.faces.size());
    return pic;
}

// A scratch directory for the files of one test.
class PictureFile : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/picture_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    Picture write(Problem& p)
    {
        write_picture_file(p, path("pic"), path("pic_shadings"));
        return read_picture(path("pic"), path("pic_shadings"));
    }

    std::string dir_;
};

Node* add_node(Problem& p, const char* name, double x, double y, double z)
{
    return create_node(p, name, p.num_nodes, x, y, z, NODE_NORMAL);
}

Segment* add_segment(Problem& p, const char* name, Node* a, Node* b, double w, double h,
                     std::optional<std::array<double, 3>> wdir = std::nullopt)
{
    return create_segment(p, name, a, b, h, w, 5.8e7, 0, 0, 1, 1, 2, 2, wdir, p.num_segs, 0);
}

// Coordinates are written with "%lg", six significant digits.
constexpr double written = 1e-5;

bool near(const V3& a, const V3& b) { return len(sub(a, b)) < written * std::max(1.0, len(a)); }

void expect_face(const Face& f, const std::array<V3, 4>& want)
{
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(near(f.c[k], want[k])) << "corner " << k << ": (" << f.c[k][0] << ", " << f.c[k][1] << ", "
                                           << f.c[k][2] << ")";
}

TEST_F(PictureFile, SingleBarHasItsFourLongFaces)
{
    Problem p;
    Node* a = add_node(p, "n1", 0, 0, 0);
    Node* b = add_node(p, "n2", 1, 0, 0);
    add_segment(p, "e1", a, b, 0.2, 0.1);
    Picture pic = write(p);
    EXPECT_EQ(slurp(path("pic")).substr(0, 33), "0 This is an inductance picture \n");
    ASSERT_EQ(pic.faces.size(), 4u);
    for (const Face& f : pic.faces)
        EXPECT_EQ(f.name, "0");
    EXPECT_EQ(pic.shades, (std::vector<int>{0, 0, 0, 0}));
    // u = (0, 1, 0), v = (0, 0, 1), W = (0, 0.1, 0), H = (0, 0, 0.05); faces -W, +W, +H, -H.
    expect_face(pic.faces[0], {{{0, -0.1, 0.05}, {0, -0.1, -0.05}, {1, -0.1, -0.05}, {1, -0.1, 0.05}}});
    expect_face(pic.faces[1], {{{0, 0.1, -0.05}, {0, 0.1, 0.05}, {1, 0.1, 0.05}, {1, 0.1, -0.05}}});
    expect_face(pic.faces[2], {{{0, -0.1, 0.05}, {0, 0.1, 0.05}, {1, 0.1, 0.05}, {1, -0.1, 0.05}}});
    expect_face(pic.faces[3], {{{0, -0.1, -0.05}, {0, 0.1, -0.05}, {1, 0.1, -0.05}, {1, -0.1, -0.05}}});
    // The exact text of one face line.
    EXPECT_NE(slurp(path("pic")).find("\nQ 0 0 -0.1 0.05 0 -0.1 -0.05 1 -0.1 -0.05 1 -0.1 0.05 \n"),
              std::string::npos);
    EXPECT_EQ(slurp(path("pic_shadings")), "0\n0\n0\n0\n");
}

// Bars in any direction: every face lies on its side of the bar (±w/2 along the width direction u or ±h/2 along
// v = s x u), spans the bar's length and its width or height, in the order -W, +W, +H, -H.
TEST_F(PictureFile, BarsInAnyDirectionUseTheirWidthDirection)
{
    struct Case {
        const char* why;
        V3 from, to;
        std::optional<std::array<double, 3>> wdir;
        V3 u;  // expected width direction
    } cases[] = {
        {"vertical segment: x", {0, 0, 0}, {0, 0, 2}, std::nullopt, {1, 0, 0}},
        {"vertical downwards: x", {1, 1, 3}, {1, 1, 1}, std::nullopt, {1, 0, 0}},
        {"along y: horizontal perpendicular", {0, 0, 0}, {0, 1, 0}, std::nullopt, {-1, 0, 0}},
        {"rising diagonal: horizontal perpendicular", {0, 0, 0}, {3, 4, 5}, std::nullopt, {-0.8, 0.6, 0}},
        {"given width direction", {0, 0, 0}, {1, 0, 0}, std::array<double, 3>{0, 0, 1}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Problem p;
        Node* a = add_node(p, "n1", c.from[0], c.from[1], c.from[2]);
        Node* b = add_node(p, "n2", c.to[0], c.to[1], c.to[2]);
        Segment* s = add_segment(p, "e1", a, b, 0.3, 0.1, c.wdir);
        Picture pic = write(p);
        ASSERT_EQ(pic.faces.size(), 4u) << c.why;
        V3 axis = sub(c.to, c.from);
        double L = s->length;
        V3 t = {axis[0] / L, axis[1] / L, axis[2] / L};
        V3 v = {t[1] * c.u[2] - t[2] * c.u[1], t[2] * c.u[0] - t[0] * c.u[2], t[0] * c.u[1] - t[1] * c.u[0]};
        const double side[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};  // which of u, v is fixed, and its sign
        const double tol = written * std::max(1.0, L + len(c.from));
        for (int f = 0; f < 4; ++f) {
            double along_min = 1e9, along_max = -1e9;
            for (const V3& corner : pic.faces[f].c) {
                V3 d = sub(corner, c.from);
                double cu = dot(d, c.u), cv = dot(d, v), ct = dot(d, t);
                along_min = std::min(along_min, ct);
                along_max = std::max(along_max, ct);
                if (side[f][0] != 0)
                    EXPECT_NEAR(cu, side[f][0] * 0.15, tol) << c.why << " face " << f;
                else
                    EXPECT_NEAR(cv, side[f][1] * 0.05, tol) << c.why << " face " << f;
                EXPECT_LE(std::fabs(cu), 0.15 + tol) << c.why;
                EXPECT_LE(std::fabs(cv), 0.05 + tol) << c.why;
            }
            EXPECT_NEAR(along_min, 0, tol) << c.why;
            EXPECT_NEAR(along_max, L, tol) << c.why;
        }
    }
}

// A width direction along the segment leaves no height direction; the bar is drawn with the default one
// instead of coordinates that are not numbers.
TEST_F(PictureFile, WidthDirectionAlongTheSegmentFallsBackToTheDefault)
{
    Problem p;
    Node* a = add_node(p, "n1", 0, 0, 0);
    Node* b = add_node(p, "n2", 1, 0, 0);
    add_segment(p, "e1", a, b, 0.2, 0.1, std::array<double, 3>{1, 0, 0});
    Picture pic = write(p);
    ASSERT_EQ(pic.faces.size(), 4u);
    expect_face(pic.faces[0], {{{0, -0.1, 0.05}, {0, -0.1, -0.05}, {1, -0.1, -0.05}, {1, -0.1, 0.05}}});
}

// A problem read from input: three segments and one plane with two ports, one on the plane's reference node.
const char* const two_port_input =
    "two ports and a plane\n"
    "n1 x=0 y=0 z=1\n"
    "n2 x=1 y=0 z=1\n"
    "n3 x=2 y=0 z=1\n"
    "n4 x=3 y=0 z=1\n"
    "e1 n1 n2 w=0.1 h=0.1\n"
    "g1 x1=0 y1=0 z1=0 x2=2 y2=0 z2=0 x3=2 y3=1 z3=0 thick=0.02 seg1=2 seg2=1 nref (2,0,0)\n"
    "e2 n2 n3 w=0.1 h=0.1\n"
    "e3 n3 n4 w=0.1 h=0.1\n"
    ".external n1 n2\n"
    ".external n3 nref\n"
    ".end\n";

void read_problem(Problem& p, const char* text)
{
    std::FILE* in = fmemopen(const_cast<char*>(text), std::strlen(text), "r");
    testing::internal::CaptureStdout();
    int status = readGeom(in, p);
    testing::internal::GetCapturedStdout();
    std::fclose(in);
    ASSERT_EQ(status, 0);
}

// Segment number (position in `segments`) of every segment.
std::map<const Segment*, int> numbers(const Problem& p)
{
    std::map<const Segment*, int> out;
    int n = 0;
    for (const Segment* s = p.segments; s != nullptr; s = s->next)
        out[s] = n++;
    return out;
}

TEST_F(PictureFile, PlaneDrawSettings)
{
    // Segments in creation order: e1 (0), the plane's 4 first-direction and 3 second-direction segments (1..7),
    // e2 (8), e3 (9).
    struct Case {
        const char* why;
        int plane_draw;
        std::size_t faces;
    } cases[] = {
        {"off: outline of four slab edges", 0, 3 * 4 + 4},
        {"thin: one face per plane segment", 1, 3 * 4 + 7},
        {"thick: four faces per plane segment", 2, 3 * 4 + 7 * 4},
    };
    for (const Case& c : cases) {
        Options opts;
        opts.plane_draw = c.plane_draw;
        Problem p;
        p.opts = &opts;
        read_problem(p, two_port_input);
        ASSERT_EQ(p.num_segs, 10);
        Picture pic = write(p);
        ASSERT_EQ(pic.faces.size(), c.faces) << c.why;
        std::map<std::string, int> per_name;
        for (const Face& f : pic.faces)
            ++per_name[f.name];
        for (const char* bar : {"0", "8", "9"})
            EXPECT_EQ(per_name[bar], 4) << c.why << " " << bar;
        for (int k = 1; k <= 7; ++k)
            EXPECT_EQ(per_name[std::to_string(k)], c.plane_draw == 0 ? 0 : c.plane_draw == 1 ? 1 : 4) << c.why;
        // No port meshes yet: bars shade 0, plane segments P + 11 = 13.
        for (std::size_t f = 0; f < pic.faces.size(); ++f) {
            int n = std::stoi(pic.faces[f].name);
            int want = (n >= 1 && n <= 7) ? 13 : 0;
            EXPECT_EQ(pic.shades[f], want) << c.why << " face " << f;
        }
        if (c.plane_draw == 0) {
            // Outline faces 10..13: corner i and the next one, each shifted by half the thickness along the normal
            // (0, 0, -1) of (c1 - c2) x (c3 - c2).
            const GroundPlane& gp = *p.planes;
            for (int i = 0; i < 4; ++i) {
                const Face& f = pic.faces[12 + i];
                EXPECT_EQ(f.name, std::to_string(10 + i));
                int j = (i + 1) % 4;
                expect_face(f, {{{gp.x[i], gp.y[i], 0.01},
                                 {gp.x[i], gp.y[i], -0.01},
                                 {gp.x[j], gp.y[j], -0.01},
                                 {gp.x[j], gp.y[j], 0.01}}});
            }
        }
        if (c.plane_draw == 1) {
            // The top face of a plane segment lies at +H, half the thickness above the plane.
            for (const Face& f : pic.faces) {
                if (std::stoi(f.name) < 1 || std::stoi(f.name) > 7)
                    continue;
                for (const V3& corner : f.c)
                    EXPECT_NEAR(std::fabs(corner[2]), 0.01, written);
            }
        }
    }
}

// Hand-built mesh rows and port mesh lists as mesh filling leaves them.
MeshElement* mesh_row(Problem& p, std::initializer_list<Segment*> segs)
{
    MeshElement* head = nullptr;
    for (Segment* s : segs) {
        MeshElement* e = new_record(p.mesh_element_pool, KSITE("test"));
        e->fil = &s->filaments[0];
        e->fil_index = s->filaments[0].fil_index;
        e->next = head;
        head = e;
    }
    return head;
}

void add_port_mesh(Problem& p, Port* port, int mesh, int sign)
{
    PortMesh* pm = new_record(p.port_mesh_pool, KSITE("test"));
    pm->mesh = mesh;
    pm->sign = sign;
    pm->next = port->meshes;
    port->meshes = pm;
}

Segment* segment_named(const Problem& p, const std::string& name)
{
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        if (s->name == name)
            return s;
    ADD_FAILURE() << name;
    return nullptr;
}

TEST_F(PictureFile, RefinedShadingMarksPortMeshesAndPlanes)
{
    Options opts;
    opts.plane_draw = 1;
    Problem p;
    p.opts = &opts;
    read_problem(p, two_port_input);
    int fil = 0;
    for (Segment* s = p.segments; s != nullptr; s = s->next) {
        s->filaments.resize(1);
        s->filaments[0].segment = s;
        s->filaments[0].fil_index = fil++;
    }
    Segment* e1 = segment_named(p, "e1");
    Segment* e2 = segment_named(p, "e2");
    Segment* e3 = segment_named(p, "e3");
    Segment* plane_seg = p.planes->grid_segs_a[0][0];
    p.meshes = {mesh_row(p, {e1, e2}), mesh_row(p, {e2}), mesh_row(p, {plane_seg, e1})};
    Port* first = p.externals;  // n3 - nref, the last declared: number 1
    Port* second = first->next;  // n1 - n2: number 2
    add_port_mesh(p, first, 0, 1);
    add_port_mesh(p, first, 2, -1);
    add_port_mesh(p, second, 1, 1);
    // Marks left by earlier stages are cleared on both sides of the writer.
    e3->loops = 7;
    for (PseudoSegment& ps : p.pseudo_pool)
        ps.is_marked = 1;

    Picture pic = write(p);
    std::map<const Segment*, int> num = numbers(p);
    std::map<int, int> want = {{num[e1], 1}, {num[e2], 2}, {num[e3], 0}};
    for (const auto& column : p.planes->grid_segs_a)
        for (const Segment* s : column)
            want[num[s]] = 13;  // the plane wins over the first port's mesh 2
    for (const auto& column : p.planes->grid_segs_b)
        for (const Segment* s : column)
            want[num[s]] = 13;
    ASSERT_EQ(pic.faces.size(), 3 * 4 + 7u);
    for (std::size_t f = 0; f < pic.faces.size(); ++f)
        EXPECT_EQ(pic.shades[f], want.at(std::stoi(pic.faces[f].name))) << "face " << f;
    for (const Segment* s = p.segments; s != nullptr; s = s->next)
        EXPECT_EQ(s->loops, 0) << s->name;
    for (const PseudoSegment& ps : p.pseudo_pool)
        EXPECT_EQ(ps.is_marked, 0);
}

TEST_F(PictureFile, HolesLeaveGapsInThePictureAndItsNumbers)
{
    Options opts;
    opts.plane_draw = 2;
    Problem p;
    p.opts = &opts;
    read_problem(p, "holes\n"
                    "g1 x1=0 y1=0 z1=0 x2=2 y2=0 z2=0 x3=2 y3=2 z3=0 thick=0.02 seg1=2 seg2=2 hole point (1,1,0)\n"
                    ".end\n");
    ASSERT_EQ(p.num_segs, 8);  // 12 grid edges less the 4 at the centre node
    Picture pic = write(p);
    EXPECT_EQ(pic.faces.size(), 8 * 4u);
    for (int s : pic.shades)
        EXPECT_EQ(s, 11);
}

TEST_F(PictureFile, DriverPicturesAreNamedWithTheSuffix)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    Options opts;
    opts.suffix = "_run1";
    Problem p;
    p.opts = &opts;
    Node* a = add_node(p, "n1", 0, 0, 0);
    Node* b = add_node(p, "n2", 0, 1, 0);
    add_segment(p, "e1", a, b, 0.1, 0.1);
    testing::internal::CaptureStdout();
    make_simple_picture(p);
    make_refined_picture(p);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(out, "Making simple vistrel file...Done\nMaking refined vistrel file...Done\n");
    for (const char* name : {"vistrelfile_run1", "vistrelfile2_run1"}) {
        Picture pic = read_picture(path(name), path(std::string(name) + "_shadings"));
        EXPECT_EQ(pic.faces.size(), 4u) << name;
    }
}

void write_to_stderr(Problem& p, const std::string& picture, const std::string& shading)
{
    dup2(STDERR_FILENO, STDOUT_FILENO);
    write_picture_file(p, picture, shading);
}

TEST_F(PictureFile, UnopenableFilesEndTheRun)
{
    Problem p;
    EXPECT_EXIT(write_to_stderr(p, path("no/such/dir"), path("s")), testing::ExitedWithCode(1),
                "can't open vistrelfile to write \n");
    EXPECT_EXIT(write_to_stderr(p, path("pic"), path("no/such/dir_shadings")), testing::ExitedWithCode(1),
                "can't open .*no/such/dir_shadings to write \n");
}

// The renderer accepts the picture and its shading file, and the PostScript it makes is read by Ghostscript.
TEST_F(PictureFile, RendersThroughVistrel)
{
    struct stat st;
    if (stat(VISTREL_BIN, &st) != 0)
        GTEST_SKIP() << "vistrel not built";
    Options opts;
    Problem p;
    p.opts = &opts;
    read_problem(p, two_port_input);
    write_picture_file(p, path("vistrelfile"), path("vistrelfile_shadings"));
    std::string cmd = "cd '" + dir_ + "' && '" VISTREL_BIN "' vistrelfile -q > vistrel.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(path("vistrel.log"));
    ASSERT_EQ(stat(path("vistrelfile.ps").c_str(), &st), 0) << slurp(path("vistrel.log"));
    EXPECT_NE(slurp(path("vistrel.log")).find("number of panels: 16"), std::string::npos) << slurp(path("vistrel.log"));
    if (std::system("command -v gs > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ghostscript not installed";
    std::string gs = "cd '" + dir_ + "' && gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=nullpage vistrelfile.ps > gs.log 2>&1";
    EXPECT_EQ(std::system(gs.c_str()), 0) << slurp(path("gs.log"));
}

}  // namespace
