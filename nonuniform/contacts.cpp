// Contacts of a nonuniform plane: the item grammar, and the refinements they make to the cell tree.
//
// All refinements reduce to one primitive, "refine at a point to sizes (mx, my)": split the leaf containing the
// point (EW when width/mx > height/my, else NS) until it is no larger than (mx, my), following the half that
// holds the point. A line is walked leaf by leaf, refining each at the point where the line enters it; rectangles
// are walked as a comb of such lines. Coordinate values stand for v * units + offset, lengths for w * units.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "fatal.h"
#include "graph.h"
#include "nonuniform.h"

namespace {

constexpr int max_cells = 20000000;  // refinement beyond this is refused (the run could not be solved anyway)

[[noreturn]] void contact_report(const std::string& type, const char* message, const char* rest,
                                 bool with_name = false)
{
    std::fflush(stdout);
    std::fprintf(stderr, "While reading in a %s contact:\n", type.c_str());
    std::fprintf(stderr, "%s\n%s", message, rest);
    if (with_name)
        std::fprintf(stderr, "The contact format is 'contact <type> <nodename> (val1,val2,...)'\n");
    else
        std::fprintf(stderr, "The contact format is 'contact <type> (val1,val2,...)'\n");
    std::fprintf(stderr, "Where type is a string, and valn is a floating point value\n");
    finish(1);
}

void print_values(const std::vector<double>& v)
{
    for (std::size_t k = 0; k < v.size(); ++k)
        std::fprintf(stderr, k == 0 ? "%lg" : ",%lg", v[k]);
}

void truncation_warning(const Contact& c, const char* text)
{
    std::fprintf(stderr, "Warning: While reading in a %s contact:\n", c.type.c_str());
    std::fprintf(stderr, "%s\n", text);
    std::fprintf(stderr, "contact %s (", c.type.c_str());
    print_values(c.values);
    std::fprintf(stderr, ")\n");
}

bool is_value_char(char ch) { return std::strchr("1234567890.e+-", ch) != nullptr || ch == ' ' || ch == '\t'; }

Contact* new_contact(Problem& p, const std::string& type, double units, double relx, double rely, double relz)
{
    account(static_cast<long>(sizeof(Contact)), IND, KSITE("nonuni"));
    auto owner = std::make_shared<Contact>();  // kept by the Problem for the run, as every record
    p.nonuni_records.push_back(owner);
    Contact* c = owner.get();
    c->type = type;
    c->units = units;
    c->relx = relx;
    c->rely = rely;
    c->relz = relz;
    return c;
}

// --- Refinement primitives ----------------------------------------------------------------------------------

void split_counted(NonuniPlane& np, Cell* c, SplitKind kind)
{
    if (np.num_cells > max_cells - 2)
        fatal_err("Error: refining plane %s would make more than %d cells; make the contact cell sizes larger\n",
                  np.gp->name.c_str(), max_cells);
    split_cell(np, c, kind);
}

// Refines the leaf `c` (containing (u, v)) to (mx, my); returns the leaf holding the point afterwards. A cell
// counts as small enough when it exceeds the size by less than 1e-9 of it: cell sides are differences of halved
// coordinates, which miss the exact value by a few units in the last place, and a size given as exactly that of
// a grid (100 mm / 512) must not split some cells once more than others.
Cell* refine_leaf(NonuniPlane& np, Cell* c, double u, double v, double mx, double my, int sx, int sy)
{
    const double tx = mx * (1 + 1e-9), ty = my * (1 + 1e-9);
    while (!c->is_hole && (c->x1 - c->x0 > tx || c->y1 - c->y0 > ty)) {
        double w = c->x1 - c->x0, h = c->y1 - c->y0;
        split_counted(np, c, w / mx > h / my ? SPLIT_EW : SPLIT_NS);
        c = containing_cell_towards(u, v, sx, sy, c);
        if (c == nullptr)
            nonuni_internal_error("refine: point left the cell being refined");
    }
    return c;
}

int sign_of(double d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

// Walks the segment (u1, v1) -> (u2, v2), both inside the plane, refining every leaf it passes to (mx, my).
void walk_line(NonuniPlane& np, double ua, double va, double ub, double vb, double mx, double my)
{
    const double du = ub - ua, dv = vb - va;
    const int sx = sign_of(du), sy = sign_of(dv);
    Cell* c = containing_cell_towards(ua, va, sx, sy, np.root);
    if (c == nullptr)
        c = containing_cell(ua, va, np.root);
    if (c == nullptr)
        nonuni_internal_error("walk_along_line: contain==NULL. line out of plane, probably");
    double u = ua, v = va, s = 0;
    for (;;) {
        c = refine_leaf(np, c, u, v, mx, my, sx, sy);
        if (sx == 0 && sy == 0)
            return;
        // Where the line leaves this leaf (line parameter s; past 1 when the line ends inside the leaf).
        constexpr double none = std::numeric_limits<double>::infinity();
        double sxe = none, sye = none;
        if (sx > 0)
            sxe = (c->x1 - ua) / du;
        else if (sx < 0)
            sxe = (c->x0 - ua) / du;
        if (sy > 0)
            sye = (c->y1 - va) / dv;
        else if (sy < 0)
            sye = (c->y0 - va) / dv;
        if (!(sxe > s))
            sxe = none;
        if (!(sye > s))
            sye = none;
        double next = std::min(sxe, sye);
        if (next == none)
            nonuni_internal_error("get_new_x_y: Vector never hits edge of box?");
        if (next >= 0.9999999999999)
            return;
        s = next;
        u = ua + s * du;
        v = va + s * dv;
        if (sxe == next)
            u = sx > 0 ? c->x1 : c->x0;
        if (sye == next)
            v = sy > 0 ? c->y1 : c->y0;
        c = containing_cell_towards(u, v, sx, sy, np.root);
        if (c == nullptr)
            return;  // reached the plane border
    }
}

// Clips the segment to the plane rectangle (Liang-Barsky); false when nothing of it lies inside.
bool clip_to_plane(const Cell* root, double& ua, double& va, double& ub, double& vb)
{
    double t0 = 0, t1 = 1, du = ub - ua, dv = vb - va;
    const double p[4] = {-du, du, -dv, dv};
    const double q[4] = {ua - root->x0, root->x1 - ua, va - root->y0, root->y1 - va};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0)
                return false;
            continue;
        }
        double r = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    if (t0 > t1)
        return false;
    double a_u = ua + t0 * du, a_v = va + t0 * dv, b_u = ua + t1 * du, b_v = va + t1 * dv;
    auto clamp = [](double t, double lo, double hi) { return std::min(std::max(t, lo), hi); };
    ua = clamp(a_u, root->x0, root->x1);
    va = clamp(a_v, root->y0, root->y1);
    ub = clamp(b_u, root->x0, root->x1);
    vb = clamp(b_v, root->y0, root->y1);
    return true;
}

void walk_clipped(NonuniPlane& np, double ua, double va, double ub, double vb, double mx, double my)
{
    if (clip_to_plane(np.root, ua, va, ub, vb))
        walk_line(np, ua, va, ub, vb, mx, my);
}

void refine_rect(NonuniPlane& np, double left, double right, double bottom, double top, double mx, double my)
{
    for (double x = left; x < right; x += mx)
        walk_line(np, x, bottom, x, top, mx, my);
    walk_line(np, right, bottom, right, top, mx, my);
    for (double y = bottom; y < top; y += my)
        walk_line(np, left, y, right, y, mx, my);
    walk_line(np, left, top, right, top, mx, my);
}

// --- Per-type application -----------------------------------------------------------------------------------

struct Local {
    double u, v, w;
};

Local local_point(const NonuniPlane& np, const Contact& c, int first)
{
    const auto& val = c.values;
    auto l = plane_to_local(np, val[first] * c.units + c.relx, val[first + 1] * c.units + c.rely,
                            val[first + 2] * c.units + c.relz);
    return {l[0], l[1], l[2]};
}

bool in_plane(const NonuniPlane& np, double u, double v) { return containing_cell(u, v, np.root) != nullptr; }

void need_count(const Contact& c, int n, const char* message)
{
    if (c.count != n)
        contact_report(c.type, message, "");
}

void need_positive(const Contact& c, std::initializer_list<double> sizes)
{
    for (double s : sizes)
        if (!(s > 0) || !std::isfinite(s))
            contact_report(c.type, "Widths in x-dir and y-dir must be greater than 0.", "");
}

// Cell sizes below 1e-9 of the plane would need halvings past what double precision can tell apart.
void need_resolvable(const NonuniPlane& np, const Contact& c, double mx, double my)
{
    double size = std::max(np.root->x1, np.root->y1);
    if (mx < 1e-9 * size || my < 1e-9 * size)
        contact_report(c.type, "Cell sizes must be at least 1e-9 of the plane size.", "");
}

// Clips a rectangle to the plane with the warnings of rect and decay_rect ("rectangle" or "decay rectangle").
void clip_rect(const NonuniPlane& np, const Contact& c, const char* what, double& left, double& right,
               double& bottom, double& top)
{
    const Cell* root = np.root;
    char text[128];
    if (left < root->x0) {
        std::snprintf(text, sizeof text, "Left edge of %s not in plane.  Truncating.", what);
        truncation_warning(c, text);
        left = root->x0;
    }
    if (right > root->x1) {
        std::snprintf(text, sizeof text, "Right edge of %s not in plane.  Truncating.", what);
        truncation_warning(c, text);
        right = root->x1;
    }
    if (bottom < root->y0) {
        std::snprintf(text, sizeof text, "Bottom edge of %s not in plane.  Truncating.", what);
        truncation_warning(c, text);
        bottom = root->y0;
    }
    if (top > root->y1) {
        std::snprintf(text, sizeof text, "Top edge of %s not in plane.  Truncating.", what);
        truncation_warning(c, text);
        top = root->y1;
    }
}

// A rectangle wholly outside the plane would clip to nothing (or to a negative size): refused.
void need_overlap(const Contact& c, double left, double right, double bottom, double top)
{
    if (!(left < right) || !(bottom < top))
        contact_report(c.type, "Contact rectangle does not overlap the plane.", "");
}

void apply_point(Contact& c, NonuniPlane& np)
{
    need_count(c, 5, "Exactly 5 values required for a point contact.");
    Local p = local_point(np, c, 0);
    if (!in_plane(np, p.u, p.v))
        contact_report(c.type, "Contact point not in plane!", "");
    double mx = c.values[3] * c.units, my = c.values[4] * c.units;
    need_positive(c, {mx, my});
    need_resolvable(np, c, mx, my);
    refine_leaf(np, containing_cell(p.u, p.v, np.root), p.u, p.v, mx, my, 0, 0);
}

void apply_rect(Contact& c, NonuniPlane& np)
{
    need_count(c, 7, "Exactly 7 values required for a rect contact.");
    Local p = local_point(np, c, 0);
    const auto& val = c.values;
    double wx = val[3] * c.units, wy = val[4] * c.units, mx = val[5] * c.units, my = val[6] * c.units;
    double left = p.u - wx / 2, right = p.u + wx / 2, bottom = p.v - wy / 2, top = p.v + wy / 2;
    clip_rect(np, c, "rectangle", left, right, bottom, top);
    need_positive(c, {wx, wy, mx, my});
    need_resolvable(np, c, mx, my);
    need_overlap(c, left, right, bottom, top);
    refine_rect(np, left, right, bottom, top, mx, my);
}

void apply_decay_rect(Contact& c, NonuniPlane& np)
{
    need_count(c, 9, "Exactly 9 values required for a rect contact.");
    Local p = local_point(np, c, 0);
    const auto& val = c.values;
    double wx = val[3] * c.units, wy = val[4] * c.units, mx = val[5] * c.units, my = val[6] * c.units;
    double limx = val[7] * c.units, limy = val[8] * c.units;
    double left = p.u - wx / 2, right = p.u + wx / 2, bottom = p.v - wy / 2, top = p.v + wy / 2;
    clip_rect(np, c, "decay rectangle", left, right, bottom, top);
    need_positive(c, {wx, wy, mx, my});
    need_resolvable(np, c, mx, my);
    need_overlap(c, left, right, bottom, top);
    const double cu = (left + right) / 2, cv = (bottom + top) / 2;
    double W = right - left, H = top - bottom;
    if (mx >= W) {
        truncation_warning(c, "rectangle x width <= max cell width. Will set max_cell = 0.99 * rect_width\n"
                              "Note: Almost no gradual decay in x direction will result");
        mx = 0.99 * W;
    }
    if (my >= H) {
        truncation_warning(c, "rectangle y width <= max cell width. Will set max_cell = 0.99 * rect_width\n"
                              "Note: Almost no gradual decay in y direction will result");
        my = 0.99 * H;
    }
    const Cell* root = np.root;
    for (;;) {
        double l = std::max(cu - W / 2, root->x0), r = std::min(cu + W / 2, root->x1);
        double b = std::max(cv - H / 2, root->y0), t = std::min(cv + H / 2, root->y1);
        bool whole = l <= root->x0 && r >= root->x1 && b <= root->y0 && t >= root->y1;
        refine_rect(np, l, r, b, t, mx, my);
        if (whole || (limx >= 0 && limx <= mx && limy >= 0 && limy <= my))
            return;
        double qx = 1 / (1 - mx / W), qy = 1 / (1 - my / H);
        W *= qx;
        mx *= qx;
        H *= qy;
        my *= qy;
        if (W < 0 || H < 0 || mx < 0 || my < 0)
            nonuni_internal_error("do_decay_rect: width less than 0!");
    }
}

void apply_line(Contact& c, NonuniPlane& np)
{
    need_count(c, 8, "Exactly 8 values required for a line contact.");
    Local a = local_point(np, c, 0);
    if (!in_plane(np, a.u, a.v))
        contact_report(c.type, "First point of contact line not in plane!", "");
    Local b = local_point(np, c, 3);
    if (!in_plane(np, b.u, b.v))
        contact_report(c.type, "Second point of contact line not in plane!", "");
    double mx = c.values[6] * c.units, my = c.values[7] * c.units;
    need_positive(c, {mx, my});
    need_resolvable(np, c, mx, my);
    walk_line(np, a.u, a.v, b.u, b.v, mx, my);
}

// The band around a trace: its centre line and edges at the trace's cell size, and lines three half-widths out
// at two and three times that size. Lines that run past the plane border are cut at the border (the trace may lie
// closer than three half-widths to the edge).
void apply_trace(Contact& c, NonuniPlane& np)
{
    need_count(c, 8, "Exactly 8 values required for a line contact.");
    Local a = local_point(np, c, 0);
    if (!in_plane(np, a.u, a.v))
        contact_report(c.type, "First point of contact trace not in plane!", "");
    Local b = local_point(np, c, 3);
    if (!in_plane(np, b.u, b.v))
        contact_report(c.type, "Second point of contact trace not in plane!", "");
    double width = c.values[6] * c.units, scale = c.values[7];
    if (!(width > 0) || !(scale >= 1))
        contact_report(c.type, "Width of trace must be greater than zero, and scale factor greater than 1.", "");
    double du = b.u - a.u, dv = b.v - a.v;
    double L = std::hypot(du, dv);
    if (!(L > 0))
        contact_report(c.type, "The two points of a trace must differ.", "");
    double h = width / 2, nu = -dv / L, nv = du / L;
    double sx, sy;
    if (du != 0 && dv != 0) {
        double r = std::fabs(dv) / std::fabs(du);
        double t = std::pow(r <= 1 ? scale : 1 / scale, r);
        sx = (r <= 1 ? h / r : h) * t;
        sy = (r <= 1 ? h : h / r) * t;
    } else if (dv == 0) {
        sx = std::fabs(du);
        sy = h;
    } else {
        sx = h;
        sy = std::fabs(dv);
    }
    double mx = std::min(L, sx), my = std::min(L, sy);
    need_resolvable(np, c, mx, my);
    auto shifted = [&](double k, double fx, double fy) {
        walk_clipped(np, a.u + k * h * nu, a.v + k * h * nv, b.u + k * h * nu, b.v + k * h * nv, fx, fy);
    };
    shifted(0, mx, my);
    shifted(1, mx, my);
    shifted(-1, mx, my);
    shifted(3, 2 * mx, 2 * my);
    shifted(-3, 3 * mx, 3 * my);
}

void apply_initial_grid(Contact& c, NonuniPlane& np, bool with_holes)
{
    need_count(c, 2, "Exactly 2 values required for an initial grid.");
    double fx = c.values[0], fy = c.values[1];
    if (!(std::fabs(fx - std::round(fx)) < 1e-13 && std::fabs(fy - std::round(fy)) < 1e-13))
        contact_report(c.type, "Both values should be integers: num cells in x, num in y.", "");
    if (!(fx >= 1 && fy >= 1 && fx * fy <= max_cells))
        contact_report(c.type, "Both values must be at least 1 (and their product at most 20000000).", "");
    int nx = static_cast<int>(std::round(fx)), ny = static_cast<int>(std::round(fy));
    if (np.root->kids_type != KIDS_LEAF)
        fatal_err("Error: attempting to cut an initial grid that has already be divided.\n x_cells=%d, "
                  "y_cells=%d\n",
                  nx, ny);
    cut_initial_grid(np, nx, ny);
    if (!with_holes || nx <= 1 || ny <= 1)
        return;
    for (int row = 1; row < ny; row += 2)
        for (int col = 1; col < nx; col += 2)
            np.root->kids[static_cast<std::size_t>(row * nx + col)]->is_hole = 1;
}

Node* plane_user_node(NonuniPlane& np, Problem& p, GridNode* g, const std::string& name, double w)
{
    auto at = local_to_plane(np, g->x, g->y, w);
    Node* n = create_node(p, name, p.num_nodes, at[0], at[1], at[2], NODE_NORMAL);
    n->gp = np.gp;
    n->gp_node = g;
    g->user = n;
    np.user_nodes.push_back(n);
    return n;
}

// The grid nodes inside the rectangle become one node: the first one found is the centre, named by the contact
// through an alias; the others are made equivalent to it. So that the name can be used as a terminal and the
// short holds electrically, the centre is linked into the plane like a reference point, and every other node of
// the rectangle gets a plane connection to the centre; since both ends are one class, each such connection is a
// loop of its own whose mesh is the route between them through the plane (zero voltage across the short).
void apply_equiv_rect(Contact& c, NonuniPlane& np, Problem& p)
{
    need_count(c, 5, "Exactly 5 values required for a rect contact.");
    Local pt = local_point(np, c, 0);
    if (!in_plane(np, pt.u, pt.v))
        contact_report(c.type, "Contact equiv point not in plane!", "");
    double wx = c.values[3] * c.units, wy = c.values[4] * c.units;
    double left = std::max(pt.u - wx / 2, np.root->x0), right = std::min(pt.u + wx / 2, np.root->x1);
    double bottom = std::max(pt.v - wy / 2, np.root->y0), top = std::min(pt.v + wy / 2, np.root->y1);
    std::vector<GridNode*> inside;
    for_each_leaf(np.root, [&](Cell* leaf) {
        for (GridNode* g : {leaf->nw, leaf->ne, leaf->se, leaf->sw})
            if (g->x >= left && g->x <= right && g->y >= bottom && g->y <= top)
                inside.push_back(g);
    });
    const char* plane = np.gp->name.c_str();
    if (inside.empty()) {
        std::fprintf(stderr,
                     "Error: No nodes inside equiv_rect %s. Rectangle must be made larger,\n     or plane must be "
                     "refined more at that point\n",
                     c.name.c_str());
        return;
    }
    GroundPlane& gp = *np.gp;
    GridNode* cg = inside.front();
    Node* centre = cg->user;
    if (centre != nullptr) {
        std::fprintf(stderr, "Warning: equiv_rect %s's center node appears to be part of another contact\n",
                     c.name.c_str());
    } else {
        centre = plane_user_node(np, p, cg, "n" + np.gp->name + "_" + c.name + "_pseudo_center", pt.w);
        attach_plane_ref_node(p, gp, centre);
    }
    if (c.name.empty() || c.name[0] != 'n')
        fatal_err("create_pn: Invalid node name %s. First letter should be 'n'\n", c.name.c_str());
    PseudoNode* alias = new_record(p.pseudo_node_pool, KSITE("nonuni"));
    alias->node = centre;
    alias->name = c.name;
    alias->next = p.pseudo_nodes;
    p.pseudo_nodes = alias;

    char name[256];
    for (GridNode* g : inside) {
        if (g == cg)
            continue;
        Node* n = g->user;
        if (n == nullptr) {
            std::snprintf(name, sizeof name, "_pseudo_%lg_%lg", g->x, g->y);
            n = plane_user_node(np, p, g, "n" + std::string(plane) + "_" + c.name + name, pt.w);
        } else if (getrealnode(n) == getrealnode(centre)) {
            continue;  // met before through another leaf, or already shorted to this centre
        } else {
            std::fprintf(stderr, "Warning: contact appears to overlap another contact\n");
        }
        make_equiv(n, getrealnode(centre));
        create_pseudo_seg(p, centre, n, PSEUDO_PLANE_REF);
    }
}

}  // namespace

Contact* parse_contact(Problem& p, Contact* list, const char* text, double units, double relx, double rely, double relz,
                       std::size_t& used)
{
    const char* s = text;
    while (*s == ' ' || *s == '\t')
        ++s;
    char word[1000];
    int n = 0;
    if (std::sscanf(s, "%999s%n", word, &n) != 1 || std::strcmp(word, "contact") != 0)
        fatal_err("Internal Error:  %s is not the word 'contact'\n", s);
    s += n;
    char type_buf[20];
    n = 0;
    if (std::sscanf(s, " %19[^ \t(]%n", type_buf, &n) != 1)
        contact_report("", "Missing contact type.", s);
    s += n;
    std::string type = type_buf;
    const bool named = type == "equiv_rect" || type == "connection";
    std::string name;
    if (named) {
        n = 0;
        if (std::sscanf(s, " %999[^ \t(]%n", word, &n) != 1)
            contact_report(type, "Missing node name of the contact.", s, true);
        name = word;
        s += n;
    }
    while (*s == ' ' || *s == '\t')
        ++s;
    if (*s != '(')
        contact_report(type, "Values for contact must start with '('", s, type == "connection");
    ++s;
    // Count: one value per run of value characters; a separator directly before ")" starts no value.
    int count = 1;
    const char* q = s;
    for (; *q != ')'; ++q) {
        if (*q == '\0')
            contact_report(type, "Contact values did not end with ')'", s, type == "connection");
        if (!is_value_char(*q)) {
            const char* after = q + 1;
            while (*after == ' ' || *after == '\t')
                ++after;
            if (*after != ')')
                ++count;
        }
    }
    std::vector<double> values;
    const char* r = s;
    for (int k = 0; k < count; ++k) {
        char* end = nullptr;
        double v = std::strtod(r, &end);
        if (end == r || !std::isfinite(v))
            contact_report(type, "Couldn't read value starting at:", r, type == "connection");
        values.push_back(v);
        r = end;
        while (*r == ' ' || *r == '\t')
            ++r;
        if (*r == ',')
            ++r;
        while (*r == ' ' || *r == '\t')
            ++r;
    }
    if (*r != ')')
        contact_report(type, "Contact values must be separated by commas; extra text before ')':", r,
                       type == "connection");
    used = static_cast<std::size_t>(r + 1 - text);

    if (type == "connection") {
        if (count != 6)
            contact_report("connection", "connection type contact must have 6 values", "", true);
        const double x = values[0], y = values[1], z = values[2], wx = values[3], wy = values[4], rel = values[5];
        if (!(rel > 0))
            contact_report("connection", "The relative size of a connection must be greater than 0.", "", true);
        Contact* eq = new_contact(p, "equiv_rect", units, relx, rely, relz);
        eq->name = name;
        eq->values = {x, y, z, wx, wy};
        eq->count = 5;
        Contact* decay = new_contact(p, "decay_rect", units, relx, rely, relz);
        decay->values = {x, y, z, wx, wy, wx / rel, wy / rel, -1, -1};
        decay->count = 9;
        std::printf("Translating contact connection %s into:\n", name.c_str());
        std::printf("contact decay_rect (");
        for (std::size_t k = 0; k < decay->values.size(); ++k)
            std::printf(k == 0 ? "%lg" : ",%lg", decay->values[k]);
        std::printf(")\n");
        std::printf("contact equiv_rect %s (", name.c_str());
        for (std::size_t k = 0; k < eq->values.size(); ++k)
            std::printf(k == 0 ? "%lg" : ",%lg", eq->values[k]);
        std::printf(")\n");
        eq->next = list;
        decay->next = eq;
        return decay;
    }
    Contact* c = new_contact(p, type, units, relx, rely, relz);
    c->name = name;
    c->values = std::move(values);
    c->count = count;
    c->next = list;
    return c;
}

void apply_contact(Contact& c, NonuniPlane& np, Problem& p)
{
    const char* t = c.type.c_str();
    if (std::strncmp(t, "rect", 4) == 0)
        apply_rect(c, np);
    else if (std::strncmp(t, "line", 4) == 0)
        apply_line(c, np);
    else if (std::strncmp(t, "point", 5) == 0)
        apply_point(c, np);
    else if (std::strncmp(t, "decay_rect", 10) == 0)
        apply_decay_rect(c, np);
    else if (std::strncmp(t, "equiv_rect", 10) == 0)
        apply_equiv_rect(c, np, p);
    else if (std::strncmp(t, "initial_grid", 10) == 0)
        apply_initial_grid(c, np, false);
    else if (std::strncmp(t, "initial_mesh_grid", 10) == 0)
        apply_initial_grid(c, np, true);
    else if (std::strncmp(t, "trace", 5) == 0)
        apply_trace(c, np);
    else
        contact_report(c.type, "Unknown type of contact", "");
    c.done = 1;
}
