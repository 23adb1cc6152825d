// Test helper: hand-built conductor networks and uniform plane grids for the loop and mesh tests, plus
// independent checks of what the mesh code produces (closed loops, independence of the meshes).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "graph.h"

struct Net {
    Problem p;
    Options opts;

    Net() { p.opts = &opts; }
    Net(const Net&) = delete;

    Node* node(const std::string& name, double x = 0, double y = 0, double z = 0)
    {
        Node* n = create_node(p, name, p.num_nodes, x, y, z, NODE_NORMAL);
        enter_node_name(p, n);
        return n;
    }
    // A bar with nwinc x nhinc filaments.
    Segment* seg(const std::string& name, Node* a, Node* b, int nwinc = 1, int nhinc = 1)
    {
        return create_segment(p, name, a, b, 1e-3, 1e-3, 5.8e7, 0, 0, nhinc, nwinc, 2.0, 2.0, std::nullopt,
                              p.num_segs, 0);
    }
    // A .external between the representatives of a and b, pushed newest first.
    Port* port(Node* a, Node* b, const std::string& portname = "")
    {
        PseudoSegment* ps = create_pseudo_seg(p, getrealnode(a), getrealnode(b), PSEUDO_PORT);
        Port* port = create_port(p, ps, p.num_extern, a->name, b->name, portname);
        port->next = p.externals;
        p.externals = port;
        ++p.num_extern;
        return port;
    }

    // A uniform plane of seg1 x seg2 cells of side h in the z = 0 plane, grid node (i, j) at (i h, j h, 0);
    // nodes listed in `holes` are of type 4 and lose their segments (as the plane builder does).
    GroundPlane* plane(const std::string& name, int seg1, int seg2, const std::set<std::pair<int, int>>& holes = {},
                       double h = 1e-3)
    {
        GroundPlane* gp = new_record(p.plane_pool, KSITE("test"));
        gp->name = name;
        gp->seg1 = seg1;
        gp->seg2 = seg2;
        gp->num_nodes1 = seg1 + 1;
        gp->num_nodes2 = seg2 + 1;
        gp->spacing_a = gp->spacing_b = h;
        gp->thick = 1e-4;
        gp->problem = &p;
        gp->grid_nodes.assign(static_cast<std::size_t>(seg1 + 1), std::vector<Node*>(static_cast<std::size_t>(seg2 + 1)));
        for (int j = 0; j <= seg2; ++j)
            for (int i = 0; i <= seg1; ++i) {
                int type = holes.count({i, j}) ? NODE_HOLE : NODE_PLANE;
                Node* n = create_node(p, "n" + name + std::to_string(i) + "_" + std::to_string(j), p.num_nodes,
                                      i * h, j * h, 0, type);
                n->gp = gp;
                n->i = i;
                n->j = j;
                gp->grid_nodes[i][j] = n;
            }
        auto hole = [&](int i, int j) { return holes.count({i, j}) != 0; };
        gp->grid_segs_a.assign(static_cast<std::size_t>(seg1), std::vector<Segment*>(static_cast<std::size_t>(seg2 + 1)));
        gp->grid_segs_b.assign(static_cast<std::size_t>(seg1 + 1), std::vector<Segment*>(static_cast<std::size_t>(seg2)));
        for (int j = 0; j <= seg2; ++j)
            for (int i = 0; i < seg1; ++i)
                if (!hole(i, j) && !hole(i + 1, j))
                    gp->grid_segs_a[i][j] = create_segment(p, "e1" + name + std::to_string(i) + "_" + std::to_string(j),
                                                           gp->grid_nodes[i][j], gp->grid_nodes[i + 1][j], 1e-4, h,
                                                           5.8e7, 0, 0, 1, 1, 2.0, 2.0, std::nullopt, p.num_segs, 1);
        for (int j = 0; j < seg2; ++j)
            for (int i = 0; i <= seg1; ++i)
                if (!hole(i, j) && !hole(i, j + 1))
                    gp->grid_segs_b[i][j] = create_segment(p, "e2" + name + std::to_string(i) + "_" + std::to_string(j),
                                                           gp->grid_nodes[i][j], gp->grid_nodes[i][j + 1], 1e-4, h,
                                                           5.8e7, 0, 0, 1, 1, 2.0, 2.0, std::nullopt, p.num_segs, 1);
        gp->num_mesh = seg1 * seg2;
        if (p.last_plane == nullptr)
            p.planes = gp;
        else
            p.last_plane->next = gp;
        p.last_plane = gp;
        ++p.num_planes;
        return gp;
    }
    // Attaches a reference point at grid node (i, j): the node may root a tree, and it is linked by a type-1
    // pseudo_seg to `link_to` (a node already in ref_nodes) when given.
    Node* ref(GroundPlane* gp, int i, int j, Node* link_to = nullptr)
    {
        Node* n = gp->grid_nodes[i][j];
        if (link_to != nullptr) {
            PseudoSegment* ps = create_pseudo_seg(p, n, link_to, PSEUDO_PLANE_REF);
            EdgeCell* cell = new_record(p.edge_cell_pool, KSITE("test"));
            cell->edge = Edge{EDGE_PSEUDO, ps};
            cell->next = gp->ref_links;
            gp->ref_links = cell;
        }
        gp->ref_nodes.push_back(n);
        n->visited = 0;
        return n;
    }

    // Filament division stand-in: nwinc x nhinc filaments per segment, numbered in segment order, each running
    // between the segment's end points.
    void assign_filaments()
    {
        int f = 0;
        for (Segment* s = p.segments; s != nullptr; s = s->next) {
            s->num_fils = s->nwinc * s->nhinc;
            s->filaments.assign(static_cast<std::size_t>(s->num_fils), Filament{});
            for (Filament& fil : s->filaments) {
                fil.fil_index = f++;
                fil.segment = s;
                fil.x = {s->node[0]->x, s->node[1]->x};
                fil.y = {s->node[0]->y, s->node[1]->y};
                fil.z = {s->node[0]->z, s->node[1]->z};
            }
        }
        p.num_fils = f;
    }

    // The run's graph steps: filaments, scan, marks, hole loops, columns, the mesh estimate, fill M, columns of M.
    void build(const std::vector<std::string>& port_list = {})
    {
        assign_filaments();
        find_loops(p);
        clear_scan_marks(p);
        make_hole_loops(p);
        choose_port_columns(p, port_list);
        p.num_real_nodes = 0;
        for (Node* n = p.nodes; n != nullptr; n = n->next)
            p.num_real_nodes += getrealnode(n) == n;
        int planes = 0;
        for (GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next)
            planes += gp->num_mesh;
        p.num_loops = p.extra_meshes = count_loops(p);
        p.num_mesh = p.num_fils - p.num_segs + p.num_loops + planes;
        p.meshes = alloc_vector<MeshElement*>(p.num_mesh, IND, KSITE("test"));
        fill_M(p);
        build_fil_meshes(p);
    }
};

// Elements of one mesh as (filament number, sign).
inline std::vector<std::pair<int, int>> mesh_elements(const Problem& p, int m)
{
    std::vector<std::pair<int, int>> out;
    for (const MeshElement* e = p.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next)
        out.emplace_back(e->fil_index, e->sign);
    return out;
}

// Net current into each node class when a unit current flows around mesh m: every filament carries `sign` from
// its segment's node 0 to node 1, every port source the current -sign (of its PortMesh) from its node 0 to its
// node 1. A closed loop leaves every class balanced.
inline std::map<Node*, int> mesh_imbalance(const Problem& p, int m)
{
    std::map<Node*, int> net;
    for (const MeshElement* e = p.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next) {
        Segment* s = e->fil->segment;
        net[getrealnode(s->node[0])] -= e->sign;
        net[getrealnode(s->node[1])] += e->sign;
    }
    for (const Port* port = p.externals; port != nullptr; port = port->next)
        for (const PortMesh* pm = port->meshes; pm != nullptr; pm = pm->next)
            if (pm->mesh == m) {
                net[getrealnode(port->source->node[0])] += pm->sign;
                net[getrealnode(port->source->node[1])] -= pm->sign;
            }
    std::map<Node*, int> unbalanced;
    for (auto [n, v] : net)
        if (v != 0)
            unbalanced[n] = v;
    return unbalanced;
}

// Rank of the mesh-by-filament matrix M (dense Gaussian elimination with partial pivoting).
inline int mesh_rank(const Problem& p)
{
    std::vector<std::vector<double>> a(static_cast<std::size_t>(p.num_mesh),
                                       std::vector<double>(static_cast<std::size_t>(p.num_fils), 0.0));
    for (int m = 0; m < p.num_mesh; ++m)
        for (auto [f, s] : mesh_elements(p, m))
            a[m][f] += s;
    int rank = 0;
    for (int col = 0; col < p.num_fils && rank < p.num_mesh; ++col) {
        int best = rank;
        for (int r = rank; r < p.num_mesh; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[best][col]))
                best = r;
        if (std::fabs(a[best][col]) < 1e-9)
            continue;
        std::swap(a[best], a[rank]);
        for (int r = rank + 1; r < p.num_mesh; ++r) {
            double factor = a[r][col] / a[rank][col];
            for (int c = col; c < p.num_fils; ++c)
                a[r][c] -= factor * a[rank][c];
        }
        ++rank;
    }
    return rank;
}

// For death tests of messages printed on standard output: send standard output to the error stream, which is
// what the death-test matcher reads.
inline void stdout_to_stderr()
{
    std::fflush(stdout);
    dup2(fileno(stderr), fileno(stdout));
}
