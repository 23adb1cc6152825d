// Processing of one nonuniform plane, in order: cell tree (hierarchy file or a single root), frame, contacts in
// three passes (initial grids, other refinements, equiv_rect), grid nodes, hierarchy picture, plane segments; and
// the reference-point nodes of the plane statement.
#include <cmath>
#include <cstdio>
#include <memory>

#include "fatal.h"
#include "nonuniform.h"

namespace {

void write_hierarchy_picture(NonuniPlane& np)
{
    const char* file_name = "hier.qui";
    std::FILE* f = std::fopen(file_name, "w");
    if (f == nullptr) {
        std::fprintf(stderr, "dump_leaf_cells_to_file: couldn't open file\n");
        return;
    }
    std::fprintf(f, "0 A nonuniform plane hierarchy: %s\n", file_name);
    for_each_leaf(np.root, [&](Cell* c) {
        std::fprintf(f, "Q %d  %lg %lg %lg  %lg %lg %lg  %lg %lg %lg  %lg %lg %lg\n", c->number, c->x0, c->y0, 0.0,
                     c->x1, c->y0, 0.0, c->x1, c->y1, 0.0, c->x0, c->y1, 0.0);
    });
    std::fclose(f);
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

int process_nonuni_plane(GroundPlane& gp, std::FILE* hier, const std::string& file_name, Problem& p)
{
    account(static_cast<long>(sizeof(NonuniPlane)), IND, KSITE("nonuni"));
    auto owner = std::make_shared<NonuniPlane>();  // kept by the Problem for the run, as every record
    p.nonuni_records.push_back(owner);
    NonuniPlane* np = owner.get();
    np->gp = &gp;

    // 1. The cell tree.
    if (hier != nullptr) {
        if (read_hierarchy_file(*np, hier, file_name) != 0)
            return 1;
    } else {
        account(static_cast<long>(sizeof(Cell)), IND, KSITE("nonuni"));
        np->root = &np->cell_pool.emplace_back();
        np->root->number = 1;
        np->num_cells = 1;
    }

    // 2. Frame: origin at corner 1 shifted half the thickness against the normal, u1 along the first edge.
    std::array<double, 3> c1 = {gp.x[0], gp.y[0], gp.z[0]}, c2 = {gp.x[1], gp.y[1], gp.z[1]},
                          c3 = {gp.x[2], gp.y[2], gp.z[2]};
    double length1 = std::sqrt((c2[0] - c1[0]) * (c2[0] - c1[0]) + (c2[1] - c1[1]) * (c2[1] - c1[1]) +
                               (c2[2] - c1[2]) * (c2[2] - c1[2]));
    double length2 = std::sqrt((c3[0] - c2[0]) * (c3[0] - c2[0]) + (c3[1] - c2[1]) * (c3[1] - c2[1]) +
                               (c3[2] - c2[2]) * (c3[2] - c2[2]));
    if (length1 != gp.length1 || length2 != gp.length2)
        nonuni_internal_error("How can nonuni magx and length1 be different?");
    for (std::size_t k = 0; k < 3; ++k) {
        np->u1[k] = (c2[k] - c1[k]) / length1;
        np->u2[k] = (c3[k] - c2[k]) / length2;
    }
    const auto& a = np->u1;
    const auto& b = np->u2;
    np->normal = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    for (std::size_t k = 0; k < 3; ++k)
        np->origin[k] = c1[k] - np->normal[k] * gp.thick / 2;

    // 3. Cell rectangles from the root down (halving splits of the file).
    np->root->x0 = 0;
    np->root->y0 = 0;
    np->root->x1 = length1;
    np->root->y1 = length2;
    // Halving more than max_depth times would make cells too small to tell apart in double precision.
    constexpr int max_depth = 200;
    std::vector<std::pair<Cell*, int>> stack = {{np->root, 0}};
    np->num_leaves = 0;
    while (!stack.empty()) {
        auto [c, depth] = stack.back();
        stack.pop_back();
        if (c->kids_type == KIDS_LEAF) {
            ++np->num_leaves;
            continue;
        }
        if (depth == max_depth) {
            std::fprintf(stderr, "Err: cell %d lies more than %d splits below the root\n", c->number, max_depth);
            std::fprintf(stderr, "  in hierarchy file %s of plane %s\n", file_name.c_str(), gp.name.c_str());
            return 1;
        }
        set_half_rects(c);
        stack.push_back({c->kids[1], depth + 1});
        stack.push_back({c->kids[0], depth + 1});
    }

    // 6. The single layer: plane segments lie in the mid-plane through corner 1.
    np->num_layers = 1;
    np->layer_thick = gp.thick;
    np->layer_offset = gp.thick / 2;
    gp.nonuni = np;

    // 7. Contacts in three passes (the list runs newest first; each pass takes it in list order). The grid nodes
    // are made after the refining passes, before the equiv_rect contacts that collect them.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2)
            resolve_grid_nodes(*np);
        for (Contact* c = gp.contacts; c != nullptr; c = c->next) {
            bool initial = starts_with(c->type, "initial");
            bool equiv = starts_with(c->type, "equiv_rect");
            bool mine = pass == 0 ? initial : pass == 1 ? !initial && !equiv : equiv;
            if (mine && c->done == 0)
                apply_contact(*c, *np, p);
        }
    }

    // 8. The hierarchy picture.
    if (p.opts != nullptr && (p.opts->makeQuorrelFile & QUORREL_HIERARCHY))
        write_hierarchy_picture(*np);

    // 9, 10. Segments and the mesh count.
    make_plane_segs(*np, p);
    gp.num_mesh = (np->num_layers - 1) * np->num_segs + np->num_leaves;
    return 0;
}

Node* nonuni_ref_node(const std::string& name, int number, double x, double y, double z, Problem& p,
                      GroundPlane& gp)
{
    NonuniPlane& np = *gp.nonuni;
    auto l = plane_to_local(np, x, y, z);
    Cell* leaf = containing_cell(l[0], l[1], np.root);
    if (leaf == nullptr)
        fatal_err("Error: Node for plane %s requested at %lg %lg %lg doesn't appear to be within the plane\n",
                  gp.name.c_str(), x, y, z);
    // The side facing the larger normalised offset from the leaf centre; along it, from its first corner, the
    // nodes while each next one is closer.
    double fx = (l[0] - (leaf->x0 + leaf->x1) / 2) / (leaf->x1 - leaf->x0);
    double fy = (l[1] - (leaf->y0 + leaf->y1) / 2) / (leaf->y1 - leaf->y0);
    GridNode* g;
    GridNode* end;
    bool vertical = std::fabs(fx) >= std::fabs(fy);
    if (vertical) {
        g = fx >= 0 ? leaf->se : leaf->sw;
        end = fx >= 0 ? leaf->ne : leaf->nw;
    } else {
        g = fy >= 0 ? leaf->nw : leaf->sw;
        end = fy >= 0 ? leaf->ne : leaf->se;
    }
    auto dist2 = [&](const GridNode* n) { return (n->x - l[0]) * (n->x - l[0]) + (n->y - l[1]) * (n->y - l[1]); };
    while (g != end) {
        GridNode* next = vertical ? g->adj_n : g->adj_e;
        if (next == nullptr)
            nonuni_internal_error("nonuni_ref_node: cell side without its chain of nodes");
        if (dist2(next) >= dist2(g))
            break;
        g = next;
    }
    if (g->user != nullptr)
        return g->user;
    Node* n = create_node(p, name, number, x, y, z, NODE_NORMAL);
    n->gp = &gp;
    n->gp_node = g;
    g->user = n;
    np.user_nodes.push_back(n);
    return n;
}

double effective_perimeter(const GridNode* g)
{
    double sum = 0;
    if (g->segs_n != nullptr)
        sum += g->segs_n->width;
    if (g->segs_e != nullptr)
        sum += g->segs_e->width;
    if (g->adj_s != nullptr && g->adj_s->segs_n != nullptr)
        sum += g->adj_s->segs_n->width;
    if (g->adj_w != nullptr && g->adj_w->segs_e != nullptr)
        sum += g->adj_w->segs_e->width;
    return sum;
}

namespace {

void parse_contact_hook(Problem& p, GroundPlane& gp, const char* text, double units, double relx, double rely,
                        double relz, std::size_t& used)
{
    gp.contacts = parse_contact(p, gp.contacts, text, units, relx, rely, relz, used);
}

double perimeter_hook(const Node* n) { return n->gp_node != nullptr ? effective_perimeter(n->gp_node) : 0.0; }

}  // namespace

void install_nonuni_ops(Problem& p)
{
    p.nonuni_ops.path = &path_through_nonuni_gp;
    p.nonuni_ops.mesh_list = &make_nonuni_Mlist;
    p.nonuni_ops.parse_contact = &parse_contact_hook;
    p.nonuni_ops.build = &process_nonuni_plane;
    p.nonuni_ops.ref_node = &nonuni_ref_node;
    p.nonuni_ops.perimeter = &perimeter_hook;
}
