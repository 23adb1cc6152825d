// Panel picture files: every segment as a rectangular bar (its four long faces, end caps left out), ground planes
// by outline, thin or thick, in the generic panel format read by vistrel, with a shading file of one integer per
// face.
#include <array>
#include <cmath>
#include <cstdio>

#include "dumps.h"
#include "fatal.h"

namespace {

using V3 = std::array<double, 3>;

V3 operator+(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 operator-(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 operator*(double s, const V3& a) { return {s * a[0], s * a[1], s * a[2]}; }
V3 cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const V3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// The two open files of one picture.
struct PictureFiles {
    std::FILE* picture = nullptr;
    std::FILE* shading = nullptr;
};

void write_face(PictureFiles& f, int number, const V3& a, const V3& b, const V3& c, const V3& d, int shade)
{
    std::fprintf(f.picture, "Q %d ", number);
    for (const V3* v : {&a, &b, &c, &d})
        std::fprintf(f.picture, "%lg %lg %lg ", (*v)[0], (*v)[1], (*v)[2]);
    std::fprintf(f.picture, "\n");
    std::fprintf(f.shading, "%d\n", shade);
}

void clear_marks(Problem& p)
{
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        s->loops = 0;
    for (PseudoSegment& ps : p.pseudo_pool)
        ps.is_marked = 0;
}

// Shading values, kept in each Segment's `loops`: ports from 1 in `externals` order, then planes from P + 11.
void set_shading(Problem& p)
{
    int k = 0;
    for (Port* port = p.externals; port != nullptr; port = port->next) {
        ++k;
        for (PortMesh* pm = port->meshes; pm != nullptr; pm = pm->next) {
            if (pm->mesh < 0 || static_cast<std::size_t>(pm->mesh) >= p.meshes.size())
                continue;  // a port mesh outside the mesh rows has nothing to draw
            for (MeshElement* e = p.meshes[pm->mesh]; e != nullptr; e = e->next)
                if (e->fil != nullptr && e->fil->segment != nullptr)
                    e->fil->segment->loops = k;
        }
    }
    int number = k + 11;
    for (GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next, ++number) {
        for (const auto& column : gp->grid_segs_a)
            for (Segment* s : column)
                if (s != nullptr)
                    s->loops = number;
        for (const auto& column : gp->grid_segs_b)
            for (Segment* s : column)
                if (s != nullptr)
                    s->loops = number;
    }
}

// Width direction of a segment drawn as a bar: its own when given, else horizontal and perpendicular to it
// (x for a vertical segment).
V3 default_width_dir(const V3& s, double length)
{
    if (std::fabs(s[0]) / length < 1e-13 && std::fabs(s[1]) / length < 1e-13)
        return {1, 0, 0};
    double h = std::sqrt(s[0] * s[0] + s[1] * s[1]);
    return {-s[1] / h, s[0] / h, 0};
}

void write_segment(PictureFiles& f, const Segment& seg, int n, int plane_draw)
{
    V3 p = {seg.node[0]->x, seg.node[0]->y, seg.node[0]->z};
    V3 q = {seg.node[1]->x, seg.node[1]->y, seg.node[1]->z};
    V3 s = q - p;
    V3 u = seg.width_dir ? V3{(*seg.width_dir)[0], (*seg.width_dir)[1], (*seg.width_dir)[2]}
                         : default_width_dir(s, seg.length);
    V3 v = cross(s, u);
    if (seg.width_dir && !(norm(v) > 1e-13 * seg.length)) {
        // A width direction along the segment leaves no height direction; draw it as if none were given.
        u = default_width_dir(s, seg.length);
        v = cross(s, u);
    }
    v = (1.0 / norm(v)) * v;
    V3 W = (0.5 * seg.width) * u;
    V3 H = (0.5 * seg.height) * v;
    bool thin = seg.type == 1 && plane_draw == 1;
    int shade = seg.loops;
    if (!thin) {
        write_face(f, n, p - W + H, p - W - H, q - W - H, q - W + H, shade);
        write_face(f, n, p + W - H, p + W + H, q + W + H, q + W - H, shade);
    }
    write_face(f, n, p - W + H, p + W + H, q + W + H, q - W + H, shade);
    if (!thin)
        write_face(f, n, p - W - H, p + W - H, q + W - H, q - W - H, shade);
}

// Thickness drawn for a plane outline: the plane's own for a nonuniform plane, else the height of its first
// grid segment (the first one present when holes removed some).
double outline_thickness(const GroundPlane& gp)
{
    if (gp.nonuni != nullptr)
        return gp.thick;
    for (const auto* grid : {&gp.grid_segs_a, &gp.grid_segs_b})
        for (const auto& column : *grid)
            for (const Segment* s : column)
                if (s != nullptr)
                    return s->height;
    return gp.thick;
}

// The four edge faces of a plane slab, numbered n, n + 1, n + 2, n + 3.
void write_plane_outline(PictureFiles& f, const GroundPlane& gp, int n)
{
    std::array<V3, 4> c;
    for (int k = 0; k < 4; ++k)
        c[k] = {gp.x[k], gp.y[k], gp.z[k]};
    V3 N = cross(c[0] - c[1], c[2] - c[1]);
    double len = norm(N);
    if (len / norm(c[0] - c[1]) > 1e-13)
        N = (1.0 / len) * N;
    V3 T = (0.5 * outline_thickness(gp)) * N;
    for (int i = 0; i < 4; ++i) {
        int j = (i + 1) % 4;
        write_face(f, n + i, c[i] - T, c[i] + T, c[j] + T, c[j] - T, 0);
    }
}

void make_picture(Problem& p, const char* message, const char* base)
{
    std::printf("%s", message);
    std::fflush(stdout);
    std::string name = base + (p.opts != nullptr ? p.opts->suffix : std::string());
    write_picture_file(p, name, name + "_" + "shadings");
    std::printf("Done\n");
}

}  // namespace

void write_picture_file(Problem& p, const std::string& picture_name, const std::string& shading_name)
{
    PictureFiles f;
    f.picture = std::fopen(picture_name.c_str(), "w");
    if (f.picture == nullptr)
        fatal("can't open vistrelfile to write \n");
    f.shading = std::fopen(shading_name.c_str(), "w");
    if (f.shading == nullptr)
        fatal("can't open %s to write \n", shading_name.c_str());

    int plane_draw = p.opts != nullptr ? p.opts->plane_draw : 0;
    clear_marks(p);
    set_shading(p);

    std::fprintf(f.picture, "0 This is an inductance picture \n");
    int n = 0;
    for (Segment* seg = p.segments; seg != nullptr; seg = seg->next, ++n) {
        if (seg->type == 1 && plane_draw == 0)
            continue;
        write_segment(f, *seg, n, plane_draw);
    }
    if (plane_draw == 0) {
        for (GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next) {
            write_plane_outline(f, *gp, n);
            n += 4;
        }
    }

    clear_marks(p);
    bool failed = std::ferror(f.picture) != 0 || std::ferror(f.shading) != 0;
    failed = (std::fclose(f.picture) != 0) || failed;
    failed = (std::fclose(f.shading) != 0) || failed;
    if (failed)
        fatal("couldn't write the picture files %s and %s\n", picture_name.c_str(), shading_name.c_str());
}

void make_simple_picture(Problem& p) { make_picture(p, "Making simple vistrel file...", "vistrelfile"); }

void make_refined_picture(Problem& p) { make_picture(p, "Making refined vistrel file...", "vistrelfile2"); }
