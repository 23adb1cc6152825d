// The ground plane statement (a line starting with g): keys, holes and reference points of the line, the checks,
// the uniform grid, and the links that attach reference points to the plane.
//
// Corners are numbered 1, 2, 3 in the order of their keys; corner 2 is the grid origin and the right-angle
// corner, direction 1 runs from corner 2 towards corner 1 and direction 2 from corner 2 towards corner 3.
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "fatal.h"
#include "graph.h"
#include "plane_internal.h"
#include "reader_internal.h"

namespace {

constexpr double half_pi = 1.570796327;
// |cos| of the angle at corner 2 that still counts as a right angle: corner coordinates written to about ten
// significant digits (a rotated plane) stay well inside it.
constexpr double max_corner_cosine = 1e-8;

// The value of file= as the user wrote it: statements are read folded to lower case, but a file name keeps its
// case. `w` is the folded word the scanner has just read (it ends at the scanner's position in `line`).
std::string file_name_as_written(const ReaderState& r, const std::string& line, const Scanner& s, const std::string& w)
{
    const std::size_t end = static_cast<std::size_t>(s.here() - line.c_str());
    if (r.as_written.size() != line.size() || end < w.size())
        return w;
    return r.as_written.substr(end - w.size(), w.size());
}

// "none" in any case: a plane of one root cell, no hierarchy file.
bool is_none(const std::string& file_word)
{
    std::string folded = file_word;
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded == "none";
}

// Parses a reference point's coordinate word: (x,y,z), (,y,z), (x,,z) or (x,y,) with no blanks; an empty
// coordinate is 0. The word must be exactly one of these forms.
bool parse_triple(const std::string& word, V3& out)
{
    if (word.size() < 2 || word.front() != '(' || word.back() != ')')
        return false;
    std::string inner = word.substr(1, word.size() - 2);
    std::array<std::string, 3> field;
    std::size_t a = inner.find(',');
    if (a == std::string::npos)
        return false;
    std::size_t b = inner.find(',', a + 1);
    if (b == std::string::npos || inner.find(',', b + 1) != std::string::npos)
        return false;
    field = {inner.substr(0, a), inner.substr(a + 1, b - a - 1), inner.substr(b + 1)};
    int empty = 0;
    for (int k = 0; k < 3; ++k) {
        if (field[k].empty()) {
            ++empty;
            out[k] = 0;
            continue;
        }
        const char* end = parse_double(field[k].c_str(), out[k]);
        if (end == nullptr || *end != '\0')
            return false;
    }
    return empty <= 1;
}

// Angle between two vectors (arc cosine of the normalised dot product).
double angle(const V3& a, const V3& b) { return std::acos(dot(a, b) / (norm(a) * norm(b))); }

bool debug_on(const Problem& p) { return p.opts != nullptr && p.opts->debug != 0; }

// Step 15: every reference point gets an alias for its nearest grid node; the nodes reference points attach to
// are joined by type-1 pseudo_segs (each new one to the nearest earlier one) so that the graph code can cross the
// plane between them.
void attach_reference_points(Problem& p, GroundPlane& gp, const V3& rel)
{
    bool first = true;
    int count = 0;
    for (RefPoint* rp = gp.refpoints; rp != nullptr; rp = rp->next) {
        if (first && debug_on(p))
            std::printf("adding reference nodes...\n");
        first = false;
        V3 at = V3{rp->x, rp->y, rp->z} + rel;
        Node* node;
        if (gp.nonuni != nullptr) {
            char name[64];
            std::snprintf(name, sizeof name, "_pseudo_%d", count);
            node = p.nonuni_ops.ref_node("n" + gp.name + name, p.num_nodes, at[0], at[1], at[2], p, gp);
        } else {
            node = find_nearest_gpnode(at[0], at[1], at[2], &gp);
        }
        ++count;
        if (is_node_in_hole(node))
            std::fprintf(stderr,
                         "Warning: ground plane node %s is in a hole.\n This could lead to an \"isolated section of "
                         "conductor\" error if this \n node is referenced later.\n",
                         rp->name.c_str());
        if (rp->name.empty() || rp->name[0] != 'n')
            fatal_err("create_pn: Invalid node name %s. First letter should be 'n'\n", rp->name.c_str());
        PseudoNode* alias = new_record(p.pseudo_node_pool, KSITE("induct"));
        alias->node = node;
        alias->name = rp->name;
        alias->next = p.pseudo_nodes;
        p.pseudo_nodes = alias;

        if (gp.nonuni != nullptr && debug_on(p) && !is_ref_coincident(gp, node))
            std::printf("Effective perimeter of contact point %s in meters: %lg\n", rp->name.c_str(),
                        p.nonuni_ops.perimeter(node));
        if (!attach_plane_ref_node(p, gp, node)) {
            std::fprintf(stderr, "Warning: ground plane node %s coincident with another node\n", rp->name.c_str());
            if (gp.nonuni != nullptr)
                std::fprintf(stderr, "  at coordinates (%lg, %lg, %lg) (meters)\n", node->x, node->y, node->z);
            continue;
        }
    }
}

// Step 16: link the plane at the end of `planes`; a second plane of the same name rejects the statement.
int link_plane(Problem& p, ReaderState& r, GroundPlane* plane)
{
    bool duplicate = false;
    for (GroundPlane* q = p.planes; q != nullptr; q = q->next)
        if (q->name == plane->name)
            duplicate = true;
    append_list(p.planes, p.last_plane, plane);
    ++r.plane_count;
    if (duplicate) {
        std::fprintf(stderr, "Error: Two ground planes with the name: %s\n", plane->name.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

bool is_ref_coincident(const GroundPlane& gp, Node* node)
{
    Node* rep = getrealnode(node);
    for (Node* other : gp.ref_nodes)
        if (getrealnode(other) == rep)
            return true;
    return false;
}

bool attach_plane_ref_node(Problem& p, GroundPlane& gp, Node* node)
{
    if (is_ref_coincident(gp, node))
        return false;
    // ref_nodes is kept in push order; as a list it runs newest first, which is the order searched here.
    if (!gp.ref_nodes.empty()) {
        Node* nearest = nullptr;
        double best = 0;
        for (auto it = gp.ref_nodes.rbegin(); it != gp.ref_nodes.rend(); ++it) {
            V3 d = position(**it) - position(*node);
            double d2 = dot(d, d);
            if (nearest == nullptr || d2 < best) {
                nearest = *it;
                best = d2;
            }
        }
        PseudoSegment* link = create_pseudo_seg(p, node, nearest, PSEUDO_PLANE_REF);
        EdgeCell* cell = new_record(p.edge_cell_pool, KSITE("induct"));
        cell->edge = Edge{EDGE_PSEUDO, link};
        cell->next = gp.ref_links;
        gp.ref_links = cell;
    }
    gp.ref_nodes.push_back(node);
    node->visited = 0;
    return true;
}

int read_plane(Problem& p, ReaderState& r, const std::string& line)
{
    Scanner s(line);
    GroundPlane gp;
    s.word(gp.name);
    const char* name = gp.name.c_str();

    const Defaults& d = r.defaults;
    gp.lambda = d.lambda.value;
    gp.sigma = gp.lambda == 0 ? d.sigma.value : 0.0;
    gp.tau = gp.lambda == 0 ? d.tau.value : 0.0;
    gp.hinc = 1;
    gp.rh = d.rh.value;

    static const char* const corner_keys[9] = {"x1", "y1", "z1", "x2", "y2", "z2", "x3", "y3", "z3"};
    bool corner_given[9] = {};
    std::optional<double> thick, segwid1, segwid2;
    std::optional<int> seg1, seg2;
    std::optional<std::string> file;
    V3 rel = {0, 0, 0};
    RefPoint* last_ref = nullptr;

    double v;
    int n;
    while (!s.at_end()) {
        bool matched = false;
        for (int k = 0; k < 9 && !matched; ++k) {
            if (s.key_double(corner_keys[k], v)) {
                double* axis = k % 3 == 0 ? gp.x.data() : k % 3 == 1 ? gp.y.data() : gp.z.data();
                axis[k / 3] = v * p.units;
                corner_given[k] = true;
                matched = true;
            }
        }
        if (matched)
            continue;
        if (s.key_double("thick", v))
            thick = v * p.units;
        else if (s.key_double("segwid1", v))
            segwid1 = v * p.units;
        else if (s.key_double("segwid2", v))
            segwid2 = v * p.units;
        else if (s.key_double("relx", v))
            rel[0] = v * p.units;
        else if (s.key_double("rely", v))
            rel[1] = v * p.units;
        else if (s.key_double("relz", v))
            rel[2] = v * p.units;
        else if (s.key_int("seg1", n))
            seg1 = n;
        else if (s.key_int("seg2", n))
            seg2 = n;
        else if (s.key_double("sigma", v))
            gp.sigma = v / p.units;
        else if (s.key_double("rho", v))
            gp.sigma = 1.0 / v / p.units;
        else if (s.key_double("tau", v))
            gp.tau = v;
        else if (s.key_double("lambda", v))
            gp.lambda = v * p.units;
        else if (s.key_int("nhinc", n))
            gp.hinc = n;
        else if (s.key_double("rh", v))
            gp.rh = v;
        else if (std::string w; s.key_word("file", w))
            file = file_name_as_written(r, line, s, w);
        else if (std::strncmp(s.rest(), "hole", 4) == 0) {
            const char* at = s.rest();
            std::size_t used = 0;
            Hole* h = parse_hole(p, at, p.units, rel[0], rel[1], rel[2], used);
            h->next = gp.holes;
            gp.holes = h;
            s.advance(static_cast<std::size_t>(at - s.here()) + used);
        } else if (std::strncmp(s.rest(), "contact", 7) == 0) {
            if (p.nonuni_ops.parse_contact == nullptr) {
                std::printf("Contacts refine nonuniform ground planes, which are not available in this version: "
                            "groundplane %s: %s\n",
                            name, s.rest());
                return 1;
            }
            const char* at = s.rest();
            std::size_t used = 0;
            p.nonuni_ops.parse_contact(p, gp, at, p.units, rel[0], rel[1], rel[2], used);
            s.advance(static_cast<std::size_t>(at - s.here()) + used);
        } else {
            // A reference point: a word beginning with n followed by a word beginning with "(".
            std::string tail = s.here();
            Scanner peek(tail);
            std::string ref_name, coords;
            if (!(peek.word(ref_name) && ref_name[0] == 'n' && peek.word(coords) && coords[0] == '(')) {
                std::printf("don't know which piece this is in groundplane %s: %s\n", name, s.rest());
                return 1;
            }
            V3 at;
            if (!parse_triple(coords, at)) {
                std::printf("Error: coordinates do not match correctly %s.\n", coords.c_str());
                std::printf("  Are there spaces in the string?\n");
                finish(1);
            }
            RefPoint* rp = new_record(p.refpoint_pool, KSITE("induct"));
            rp->name = ref_name;
            rp->x = at[0] * p.units;
            rp->y = at[1] * p.units;
            rp->z = at[2] * p.units;
            if (last_ref == nullptr)
                gp.refpoints = rp;
            else
                last_ref->next = rp;
            last_ref = rp;
            s.advance(static_cast<std::size_t>(peek.here() - tail.c_str()));
        }
    }

    if (gp.sigma == 0 && (d.sigma.given || gp.lambda == 0))
        gp.sigma = d.sigma.value;

    // Checks; each rejects the statement before anything is created.
    static const char axis_name[3] = {'x', 'y', 'z'};
    for (int a = 0; a < 3; ++a) {
        if (corner_given[a] && corner_given[3 + a] && corner_given[6 + a])
            continue;
        const double* axis = a == 0 ? gp.x.data() : a == 1 ? gp.y.data() : gp.z.data();
        std::printf(" %c coordinate not given for plane\n", axis_name[a]);
        for (int k = 0; k < 3; ++k)
            std::printf("%c-coordinate, point %d: %lg\n", axis_name[a], k, axis[k]);
        return 1;
    }
    if (!thick) {
        std::printf("Thickness not given for plane %s\n", name);
        return 1;
    }
    if (file) {
        if (seg1 || seg2) {
            std::printf("Can't specify both uniform plane discretization (seg1,seg2) and nonuniform "
                        "discretization file %s\n",
                        file->c_str());
            return 1;
        }
        if (!is_none(*file)) {
            std::FILE* f = std::fopen(file->c_str(), "r");
            if (f == nullptr) {
                std::printf("Couldn't open nonuniform hierarchy file %s for plane %s\n", file->c_str(), name);
                return 1;
            }
            std::fclose(f);
        }
    } else {
        if (!seg1) {
            std::printf("Segments (seg1) not given for plane %s\n", name);
            return 1;
        }
        if (!seg2) {
            std::printf("Segments (seg2) not given for plane %s\n", name);
            return 1;
        }
    }
    if (gp.rh < 1) {
        std::printf("Error: ratio of adjacent fils less than one for plane %s\n", name);
        return 1;
    }
    // Values the grid and the impedance formulas cannot work with.
    if (!(*thick > 0)) {
        std::printf("Error: thickness of plane %s must be greater than 0\n", name);
        return 1;
    }
    if ((segwid1 && !(*segwid1 > 0)) || (segwid2 && !(*segwid2 > 0))) {
        std::printf("Error: segwid1 and segwid2 must be greater than 0 for plane %s\n", name);
        return 1;
    }
    if (gp.hinc < 1) {
        std::printf("Error: nhinc must be at least 1 for plane %s\n", name);
        return 1;
    }
    if (!std::isfinite(gp.sigma)) {
        std::printf("Error: conductivity of plane %s is not finite (rho = 0?)\n", name);
        return 1;
    }
    if (gp.sigma < 0 || gp.lambda < 0) {
        std::printf("Error: sigma, rho and lambda must not be negative for plane %s\n", name);
        return 1;
    }
    if (!file) {
        if (*seg1 < 1 || *seg2 < 1) {
            std::printf("Error: seg1 and seg2 must be at least 1 for plane %s\n", name);
            return 1;
        }
        const long long grid_nodes = (static_cast<long long>(*seg1) + 1) * (static_cast<long long>(*seg2) + 1);
        if (grid_nodes > INT_MAX / 2) {
            std::printf("Error: plane %s has too many segments (seg1 = %d, seg2 = %d)\n", name, *seg1, *seg2);
            return 1;
        }
        // The grid's nodes and segments are made right here: refuse a grid the machine cannot hold.
        const double need = static_cast<double>(grid_nodes) * (sizeof(Node) + 2 * sizeof(Segment));
        if (need > static_cast<double>(physical_memory_bytes())) {
            std::printf("Error: plane %s (seg1 = %d, seg2 = %d) needs %.3g GB for its grid; this machine has %.3g GB\n",
                        name, *seg1, *seg2, need / 1e9, static_cast<double>(physical_memory_bytes()) / 1e9);
            return 1;
        }
    }
    // A reference name must not hide or be hidden by another name: the alias would never be found, or would
    // shadow an earlier reference point of the same name.
    for (RefPoint* rp = gp.refpoints; rp != nullptr; rp = rp->next) {
        bool taken = find_node(p, rp->name) != nullptr;
        for (RefPoint* q = gp.refpoints; q != rp && !taken; q = q->next)
            taken = q->name == rp->name;
        if (taken) {
            std::printf("Error: reference point name %s of plane %s is already used for another node\n",
                        rp->name.c_str(), name);
            return 1;
        }
    }

    // The grid origin, corner 2, must be the corner closest to a right angle.
    V3 c1 = corner(gp, 0), c2 = corner(gp, 1), c3 = corner(gp, 2);
    double alpha = angle(c2 - c1, c3 - c1);
    double beta = angle(c2 - c1, c3 - c2);
    double gamma = angle(c3 - c1, c2 - c3);
    if (!(std::fabs(half_pi - beta) < std::fabs(half_pi - alpha) &&
          std::fabs(half_pi - beta) < std::fabs(half_pi - gamma)))
        fatal("coordinates not set up correctly... not perpendicular\n");
    // Corner 2 must be a right angle, not only the best of the three: the grid, its spacing and the reference
    // point search assume a rectangle.
    if (std::fabs(std::cos(beta)) > max_corner_cosine) {
        std::printf("Error: corners of plane %s are not a rectangle (angle at corner 2 is %lg degrees)\n", name,
                    beta * 90.0 / half_pi);
        return 1;
    }

    V3 c4 = c1 + c3 - c2;
    gp.thick = *thick;
    if (file)
        gp.filename = *file;
    gp.x[3] = c4[0];
    gp.y[3] = c4[1];
    gp.z[3] = c4[2];
    gp.length1 = norm(c1 - c2);
    gp.length2 = norm(c3 - c2);

    if (file) {
        if (p.nonuni_ops.build == nullptr) {
            std::printf("Error: plane %s names the hierarchy file %s, but nonuniform ground planes are not "
                        "available in this version\n",
                        name, file->c_str());
            return 1;
        }
        if (gp.holes != nullptr) {
            std::printf("Error: hole pieces are not supported on nonuniform plane %s; an initial_mesh_grid "
                        "contact makes holes there\n",
                        name);
            return 1;
        }
        if (!(gp.length1 > 0) || !(gp.length2 > 0)) {
            std::printf("Error: plane %s has an edge of zero length\n", name);
            return 1;
        }
        std::FILE* hier = nullptr;
        if (!is_none(*file) && (hier = std::fopen(file->c_str(), "r")) == nullptr) {
            std::printf("Couldn't open nonuniform hierarchy file %s for plane %s\n", file->c_str(), name);
            return 1;
        }
        GroundPlane* plane = new_record(p.plane_pool, KSITE("induct"));
        *plane = std::move(gp);
        plane->problem = &p;
        int bad = p.nonuni_ops.build(*plane, hier, *file, p);
        if (hier != nullptr)
            std::fclose(hier);
        if (bad != 0)
            return 1;
        attach_reference_points(p, *plane, rel);
        return link_plane(p, r, plane);
    }

    gp.seg1 = *seg1;
    gp.seg2 = *seg2;
    double sin_theta = std::sin(angle(c1 - c2, c3 - c2));
    double sep1 = gp.length2 * sin_theta / gp.seg2;  // between neighbouring direction-1 segments
    double sep2 = gp.length1 * sin_theta / gp.seg1;  // between neighbouring direction-2 segments
    gp.segwid1 = segwid1 ? *segwid1 : sep1;
    gp.segwid2 = segwid2 ? *segwid2 : sep2;
    if (gp.segwid1 > sep1) {
        std::printf("Warning: segwid1 greater than segment separation for plane %s\n", name);
        std::printf(" Using segwid1 = %lg\n", sep1);
        gp.segwid1 = sep1;
    }
    if (gp.segwid2 > sep2) {
        std::printf("Warning: segwid2 greater than segment separation for plane %s\n", name);
        std::printf(" Using segwid2 = %lg\n", sep2);
        gp.segwid2 = sep2;
    }

    V3 s1 = (1.0 / gp.seg1) * (c1 - c2);
    V3 s2 = (1.0 / gp.seg2) * (c3 - c2);
    gp.spacing_a = norm(s1);
    gp.spacing_b = norm(s2);
    gp.ux1 = s1[0] / gp.spacing_a;
    gp.uy1 = s1[1] / gp.spacing_a;
    gp.uz1 = s1[2] / gp.spacing_a;
    gp.ux2 = s2[0] / gp.spacing_b;
    gp.uy2 = s2[1] / gp.spacing_b;
    gp.uz2 = s2[2] / gp.spacing_b;
    gp.diag = norm(s1 + s2);

    GroundPlane* plane = new_record(p.plane_pool, KSITE("induct"));
    *plane = std::move(gp);
    plane->problem = &p;
    name = plane->name.c_str();

    make_plane_nodes(p, *plane);
    apply_holes(*plane);
    make_plane_segments(p, *plane);
    attach_reference_points(p, *plane, rel);
    return link_plane(p, r, plane);
}
