// The run's steps from the filaments to the mesh matrix, for harnesses that build a Problem outside the run
// driver (the multipole tests and benchmarks): graph scan, hole loops, every port's column, the mesh estimate,
// M and its columns. No Google Test dependency, so benchmarks include it too.
#pragma once

#include "graph.h"

namespace test_support {

inline void scan_and_fill_meshes(Problem& p)
{
    find_loops(p);
    clear_scan_marks(p);
    make_hole_loops(p);
    choose_port_columns(p, {});
    int planes = 0;
    for (GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next)
        planes += gp->num_mesh;
    p.num_loops = p.extra_meshes = count_loops(p);
    p.num_mesh = p.num_fils - p.num_segs + p.num_loops + planes;
    p.meshes.assign(static_cast<std::size_t>(p.num_mesh), nullptr);
    p.fil_meshes.assign(static_cast<std::size_t>(p.num_fils), nullptr);
    fill_M(p);
    build_fil_meshes(p);
}

}  // namespace test_support
