// The uniform grid of a ground plane: grid nodes, plane segments and the nearest-grid-node search.
//
// Grid node (i, j), 0 <= i <= seg1, 0 <= j <= seg2, lies at corner 2 + i s1 + j s2 with s1 = (corner 1 -
// corner 2) / seg1 and s2 = (corner 3 - corner 2) / seg2. First-direction segments join (i, j) to (i + 1, j),
// second-direction segments (i, j) to (i, j + 1).
#include <cmath>
#include <cstdio>

#include "fatal.h"
#include "graph.h"
#include "plane_internal.h"

void make_plane_nodes(Problem& p, GroundPlane& gp)
{
    V3 c1 = corner(gp, 0), c2 = corner(gp, 1), c3 = corner(gp, 2);
    V3 s1 = (1.0 / gp.seg1) * (c1 - c2);
    V3 s2 = (1.0 / gp.seg2) * (c3 - c2);
    // Unit normal of the plane of the three corners, and the size the distance from it is measured against.
    V3 normal = cross(c1 - c2, c3 - c2);
    normal = (1.0 / norm(normal)) * normal;
    double size = gp.length1 + gp.length2;

    gp.num_nodes1 = gp.seg1 + 1;
    gp.num_nodes2 = gp.seg2 + 1;
    gp.grid_nodes.assign(static_cast<std::size_t>(gp.num_nodes1), {});
    for (auto& column : gp.grid_nodes)
        column = alloc_vector<Node*>(gp.num_nodes2, IND, KSITE("induct"));

    char name[64];
    for (int j = 0; j <= gp.seg2; ++j) {
        for (int i = 0; i <= gp.seg1; ++i) {
            V3 at = c2 + static_cast<double>(i) * s1 + static_cast<double>(j) * s2;
            std::string node_name = "n" + gp.name;
            std::snprintf(name, sizeof name, "%d_%d", i, j);
            node_name += name;
            Node* n = create_node(p, node_name, p.num_nodes, at[0], at[1], at[2], NODE_PLANE);
            n->gp = &gp;
            n->i = i;
            n->j = j;
            gp.grid_nodes[i][j] = n;
            if (std::fabs(dot(at - c2, normal)) / size >= 1e-13)
                std::printf("Possible internal error: something wrong with coordinates %lg %lg %lg\n", at[0],
                            at[1], at[2]);
        }
    }
}

void make_plane_segments(Problem& p, GroundPlane& gp)
{
    // Width directions: first-direction segments are as wide as the step along direction 2 (from corner 2
    // towards corner 3); second-direction segments along the unit vector from corner 1 towards corner 2.
    std::array<double, 3> width_a = {gp.ux2, gp.uy2, gp.uz2};
    std::array<double, 3> width_b = {-gp.ux1, -gp.uy1, -gp.uz1};

    gp.grid_segs_a.assign(static_cast<std::size_t>(gp.seg1), {});
    for (auto& column : gp.grid_segs_a)
        column = alloc_vector<Segment*>(gp.seg2 + 1, IND, KSITE("induct"));
    gp.grid_segs_b.assign(static_cast<std::size_t>(gp.seg1 + 1), {});
    for (auto& column : gp.grid_segs_b)
        column = alloc_vector<Segment*>(gp.seg2, IND, KSITE("induct"));

    char name[64];
    for (int j = 0; j <= gp.seg2; ++j) {
        for (int i = 0; i < gp.seg1; ++i) {
            Node* a = gp.grid_nodes[i][j];
            Node* b = gp.grid_nodes[i + 1][j];
            if (is_node_in_hole(a) || is_node_in_hole(b))
                continue;
            std::snprintf(name, sizeof name, "%d_%d", i, j);
            gp.grid_segs_a[i][j] = create_segment(p, "e1" + gp.name + name, a, b, gp.thick, gp.segwid1, gp.sigma,
                                                  gp.tau, gp.lambda, gp.hinc, 1, gp.rh, 2.0, width_a, p.num_segs, 1);
        }
    }
    for (int j = 0; j < gp.seg2; ++j) {
        for (int i = 0; i <= gp.seg1; ++i) {
            Node* a = gp.grid_nodes[i][j];
            Node* b = gp.grid_nodes[i][j + 1];
            if (is_node_in_hole(a) || is_node_in_hole(b))
                continue;
            std::snprintf(name, sizeof name, "%d_%d", i, j);
            gp.grid_segs_b[i][j] = create_segment(p, "e2" + gp.name + name, a, b, gp.thick, gp.segwid2, gp.sigma,
                                                  gp.tau, gp.lambda, gp.hinc, 1, gp.rh, 2.0, width_b, p.num_segs, 1);
        }
    }
    gp.num_mesh = gp.seg1 * gp.seg2;
}

Node* find_nearest_gpnode(double x, double y, double z, const GroundPlane* gp)
{
    V3 pt = {x, y, z};
    V3 u1 = {gp->ux1, gp->uy1, gp->uz1};
    V3 u2 = {gp->ux2, gp->uy2, gp->uz2};
    V3 d = pt - corner(*gp, 1);
    double fi = dot(u1, d) / gp->spacing_a + 0.5;
    double fj = dot(u2, d) / gp->spacing_b + 0.5;
    // Truncation towards zero; the range test is made on the real values so that no out-of-range conversion
    // to int can happen for points far away.
    if (!(fi > -1.0 && fi < gp->seg1 + 1.0 && fj > -1.0 && fj < gp->seg2 + 1.0))
        fatal_err("find_nearest_gpnode: point (%lg,%lg,%lg) is outside of gp %s\n", x, y, z, gp->name.c_str());
    int i = static_cast<int>(fi);
    int j = static_cast<int>(fj);
    Node* n = gp->grid_nodes[i][j];
    double r = norm(position(*n) - pt);
    if ((r - gp->diag / 2) / gp->diag * 0.5 > 0.001) {
        std::fprintf(stderr, "Warning: (%lg, %lg, %lg) is more than half a cell away from plane %s\n", x, y, z,
                     gp->name.c_str());
        std::fprintf(stderr, "  %lg > %lg.  Is the point really on the plane?\n", r, gp->diag / 2);
        if (std::fabs(dot(u1, u2)) > 1e-13) {
            std::fprintf(stderr, "find_nearest_gpnode: Edges of plane not perpendicular.\n");
            std::fprintf(stderr, " This is not yet supported in this function \n");
        }
    }
    return n;
}
