// The mesh matrix M: one row (Mesh) per independent loop of filaments, entries +1/-1 by the direction of the mesh
// current through each filament; and its columns, the meshes through each filament.
//
// Rows, in order: the fundamental and hole loops found by the graph scan, the filament meshes that let current
// redistribute among the parallel filaments of one segment, and the cell meshes of the ground planes.
#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "graph.h"
#include "graph_internal.h"

namespace {

// Appends rows to p.meshes, refusing to go past the estimate `num_mesh`.
struct MeshRows {
    Problem& p;
    int count = 0;

    void add(MeshElement* m)
    {
        if (count >= p.num_mesh || static_cast<std::size_t>(count) >= p.meshes.size())
            fatal_err("uh oh, mesh > num_mesh\n");
        p.meshes[static_cast<std::size_t>(count++)] = m;
    }
};

MeshElement* element(Problem& p, Filament* fil, int sign, MeshElement* next)
{
    MeshElement* m = new_record(p.mesh_element_pool, KSITE("induct"));
    m->fil_index = fil->fil_index;
    m->fil = fil;
    m->sign = sign;
    m->next = next;
    return m;
}

// Cell meshes of a uniform plane: cell (i, j), j outer, present only when its four segments all exist. The cell
// current circulates (i, j) -> (i, j+1) -> (i+1, j+1) -> (i+1, j) -> (i, j).
void uniform_plane_meshes(Problem& p, GroundPlane& gp, MeshRows& rows)
{
    int made = 0;
    for (int j = 0; j < gp.seg2; ++j) {
        for (int i = 0; i < gp.seg1; ++i) {
            Segment* a0 = grid_seg_a(gp, i, j);
            Segment* b1 = grid_seg_b(gp, i + 1, j);
            Segment* a1 = grid_seg_a(gp, i, j + 1);
            Segment* b0 = grid_seg_b(gp, i, j);
            if (a0 == nullptr || b1 == nullptr || a1 == nullptr || b0 == nullptr)
                continue;
            struct Item {
                Filament* fil;
                int sign;
            } items[4] = {{first_filament(a0), -1}, {first_filament(b1), -1}, {first_filament(a1), 1},
                          {first_filament(b0), 1}};
            std::stable_sort(std::begin(items), std::end(items),
                             [](const Item& l, const Item& r) { return l.fil->fil_index < r.fil->fil_index; });
            MeshElement* head = nullptr;
            for (int k = 3; k >= 0; --k)
                head = element(p, items[k].fil, items[k].sign, head);
            if (++made > gp.num_mesh)
                fatal("something wrong with meshes, numesh != counter \n");
            rows.add(head);
        }
    }
}

}  // namespace

void fill_M(Problem& p)
{
    if (p.meshes.empty() && p.num_mesh > 0)
        p.meshes = alloc_vector<MeshElement*>(p.num_mesh, IND, KSITE("induct"));
    MeshRows rows{p};

    // 1. Loop meshes: trees newest first (the hole tree first when there is one), loops newest first.
    for (Tree* t = p.trees; t != nullptr; t = t->next)
        for (EdgePath* loop = t->loops; loop != nullptr; loop = loop->next)
            if (MeshElement* m = make_mesh_from_path(p, *loop, rows.count); m != nullptr)
                rows.add(m);
    if (rows.count > p.extra_meshes) {
        std::fprintf(stderr, "Internal Error: Bad estimate for extra_meshes\n");
        fatal_err("   One solution is to change FILS_PER_MESH to 1\n");
    }

    // 2. Filament meshes: consecutive filaments k, k+1 of each segment.
    for (Segment* s = p.segments; s != nullptr; s = s->next) {
        const int nf = static_cast<int>(s->filaments.size());
        for (int k = 0; k + 1 < nf; ++k) {
            Filament* f0 = &s->filaments[static_cast<std::size_t>(k)];
            Filament* f1 = &s->filaments[static_cast<std::size_t>(k + 1)];
            rows.add(element(p, f0, 1, element(p, f1, -1, nullptr)));
        }
    }

    // 3. Plane meshes.
    for (GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next) {
        if (gp->nonuni != nullptr) {
            if (p.nonuni_ops.mesh_list == nullptr)
                fatal_err("Internal error in nonuniform plane code: %s\n",
                          "no mesh function for nonuniform planes was supplied to the graph code");
            std::size_t limit = std::min(p.meshes.size(), static_cast<std::size_t>(std::max(p.num_mesh, 0)));
            std::span<MeshElement*> free_rows(p.meshes.data() + rows.count,
                                              limit - static_cast<std::size_t>(rows.count));
            int made = p.nonuni_ops.mesh_list(gp, free_rows);
            if (made < 0 || static_cast<std::size_t>(made) > free_rows.size())
                fatal_err("uh oh, mesh > num_mesh\n");
            rows.count += made;
        } else {
            uniform_plane_meshes(p, *gp, rows);
        }
    }

    if (rows.count > p.num_mesh)
        fatal_err("uh oh, mesh > num_mesh\n");
    p.num_mesh = rows.count;
}

void build_fil_meshes(Problem& p)
{
    if (p.num_fils <= 0)
        return;
    if (p.fil_meshes.empty())
        p.fil_meshes = alloc_vector<MeshSign*>(p.num_fils, IND, KSITE("induct"));
    std::fill(p.fil_meshes.begin(), p.fil_meshes.end(), nullptr);
    std::vector<MeshSign*> tails(p.fil_meshes.size(), nullptr);
    for (int i = 0; i < p.num_mesh; ++i) {
        int previous = -1;
        for (MeshElement* e = p.meshes[static_cast<std::size_t>(i)]; e != nullptr; e = e->next) {
            if (e->fil_index == previous)
                std::printf("Internal Warning: Mesh %d contains the same filament multiple times\n", i);
            previous = e->fil_index;
            if (e->fil_index < 0 || static_cast<std::size_t>(e->fil_index) >= p.fil_meshes.size())
                fatal("Internal error: mesh %d names filament %d of %d\n", i, e->fil_index, p.num_fils);
            MeshSign* cell = new_record(p.mesh_sign_pool, KSITE("induct"));
            cell->mesh = i;
            cell->sign = e->sign;
            // Meshes are visited in ascending order, so appending keeps each column sorted.
            auto f = static_cast<std::size_t>(e->fil_index);
            if (tails[f] == nullptr)
                p.fil_meshes[f] = cell;
            else
                tails[f]->next = cell;
            tails[f] = cell;
        }
    }
}
