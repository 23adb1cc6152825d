// Current-density and grid dumps (-d grids): after every solve, the complex current density of every filament as
// three text files and the currents of every uniform-plane segment as Matlab records, for plotting the current flow.
//
// Filament current from the mesh currents (the columns of M):
//     I_f = sum over the meshes m through f of sign(m, f) * x[m]
// and its current density J_f = I_f * e_f / a_f, with e_f = dir_vec / length the unit vector from the filament's
// end point 0 to end point 1 and a_f its cross-section area (A/m^2 per unit of x; x in amperes for a unit port
// voltage).
#include <cassert>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dumps.h"
#include "nonuniform.h"
#include "fatal.h"
#include "result_files.h"

namespace {

// Work storage kept for the whole run (it is allocated at the first call and counted as inductance-code memory):
// one complex current per filament and the two grid matrices of the uniform planes, enlarged to the needed size
// plus 10 in each dimension whenever a larger plane comes.
struct CurrentDumpWork {
    std::vector<cx> fil_current;
    Dense<cx> grid1, grid2;
    int grid_rows = 0, grid_cols = 0;  // capacity of grid1 and grid2
};

CurrentDumpWork& dump_work()
{
    static CurrentDumpWork work;
    return work;
}

OutFile open_or_die(const std::string& name, const char* mode)
{
    OutFile file(std::fopen(name.c_str(), mode));
    if (!file) fatal("couldn't open file %s\n", name.c_str());
    return file;
}

// I_f for every filament from the filament's column list of M.
void filament_currents(const Problem& p, const std::vector<cx>& x, std::vector<cx>& current)
{
    assert(p.fil_meshes.size() >= static_cast<std::size_t>(p.num_fils));
    for (int f = 0; f < p.num_fils; ++f) {
        cx sum = 0;
        for (const MeshSign* cell = p.fil_meshes[f]; cell != nullptr; cell = cell->next) {
            assert(cell->mesh >= 0 && static_cast<std::size_t>(cell->mesh) < x.size());
            if (cell->sign == 1)
                sum += x[cell->mesh];
            else
                sum -= x[cell->mesh];
        }
        current[f] = sum;
    }
}

// One "%lg %lg %lg  %lg %lg %lg\n" line: the start point and the vector value * e / area.
void write_density_line(std::FILE* fp, const Filament& fil, double value)
{
    double scale = value / fil.area;
    std::fprintf(fp, "%lg %lg %lg  %lg %lg %lg\n", fil.x[0], fil.y[0], fil.z[0],
                 scale * (fil.dir_vec[0] / fil.length), scale * (fil.dir_vec[1] / fil.length),
                 scale * (fil.dir_vec[2] / fil.length));
}

// The current of a plane segment: that of its first filament (the one the plane meshes run through).
cx segment_current(const Segment* s, const std::vector<cx>& current)
{
    assert(!s->filaments.empty());
    return current[static_cast<std::size_t>(s->filaments[0].fil_index)];
}

// Both grid matrices of one uniform plane, (seg2 + 1) rows by (seg1 + 1) columns, written as "grid1<name>" and
// "grid2<name>". Row r, column c is grid position (i, j) = (c, r): grid1 holds the direction-1 segment leaving node
// (c, r), grid2 the direction-2 one; 0 past the last column (grid1) or row (grid2) and where a hole removed the
// segment.
// A nonuniform plane: one text line per grid node in the node list order, the node's model position (its local
// x, y in the plane frame, on the segments' mid-plane), then the currents of its east- and north-going segments
// (0 +j 0 for a missing one); a node with neither segment is skipped.
void write_nonuniform_plane(std::FILE* fp, const NonuniPlane& np, const std::vector<cx>& current)
{
    for (const GridNode* g = np.gnodes; g != nullptr; g = g->next) {
        if (g->segs_e == nullptr && g->segs_n == nullptr)
            continue;
        auto at = local_to_plane(np, g->x, g->y, np.layer_offset);
        cx ie = g->segs_e != nullptr ? segment_current(g->segs_e, current) : cx(0);
        cx in = g->segs_n != nullptr ? segment_current(g->segs_n, current) : cx(0);
        std::fprintf(fp, "%lg %lg %lg   %lg +j %lg    %lg +j %lg\n", at[0], at[1], at[2], ie.real(), ie.imag(),
                     in.real(), in.imag());
    }
}

void write_uniform_plane(std::FILE* fp, const GroundPlane& gp, const std::vector<cx>& current, CurrentDumpWork& work)
{
    const int s1 = gp.seg1, s2 = gp.seg2;
    const int rows = s2 + 1, cols = s1 + 1;
    if (rows > work.grid_rows || cols > work.grid_cols) {
        work.grid_rows = rows + 10;
        work.grid_cols = cols + 10;
        work.grid1 = PellAlloc<cx>(work.grid_rows, work.grid_cols, KSITE("induct"));
        work.grid2 = PellAlloc<cx>(work.grid_rows, work.grid_cols, KSITE("induct"));
    }

    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const Segment* s = c < s1 ? gp.grid_segs_a[c][r] : nullptr;
            work.grid1[r][c] = 0;
            if (s == nullptr) continue;
            if (s->node[0] != gp.grid_nodes[c][r]) std::printf("You goofed 1\n");
            work.grid1[r][c] = segment_current(s, current);
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const Segment* s = r < s2 ? gp.grid_segs_b[c][r] : nullptr;
            work.grid2[r][c] = 0;
            if (s == nullptr) continue;
            if (s->node[0] != gp.grid_nodes[c][r]) std::printf("You goofed 2\n");
            work.grid2[r][c] = segment_current(s, current);
        }

    std::printf("saving grid1%s...\n", gp.name.c_str());
    mat4_write_complex(fp, ("grid1" + gp.name).c_str(), work.grid1, rows, cols);
    std::printf("saving grid2%s...\n", gp.name.c_str());
    mat4_write_complex(fp, ("grid2" + gp.name).c_str(), work.grid2, rows, cols);
}

}  // namespace

void dump_currents(Problem& p, const std::vector<cx>& x, int port_index, int freq_index)
{
    CurrentDumpWork& work = dump_work();
    if (work.fil_current.size() < static_cast<std::size_t>(p.num_fils))
        work.fil_current = alloc_vector<cx>(p.num_fils, IND, KSITE("induct"));
    filament_currents(p, x, work.fil_current);

    const char* sfx = p.opts != nullptr ? p.opts->suffix.c_str() : "";
    const int port = port_index + 1;
    std::printf("saving to Jreal%s%d_%d.mat, Jimag%s%d_%d.mat, Jmag%s%d_%d.mat\n", sfx, port, freq_index, sfx, port,
                freq_index, sfx, port, freq_index);
    auto name = [&](const char* stem, const char* ext) {
        return stem + std::string(sfx) + std::to_string(port) + "_" + std::to_string(freq_index) + ext;
    };
    const std::string real_name = name("Jreal", ".mat"), imag_name = name("Jimag", ".mat"),
                      mag_name = name("Jmag", ".mat");
    OutFile freal = open_or_die(real_name, "w");
    OutFile fimag = open_or_die(imag_name, "w");
    OutFile fmag = open_or_die(mag_name, "w");

    for (const Segment* s = p.segments; s != nullptr; s = s->next)
        for (const Filament& fil : s->filaments) {
            const cx i = work.fil_current[static_cast<std::size_t>(fil.fil_index)];
            write_density_line(freal.get(), fil, i.real());
            write_density_line(fimag.get(), fil, i.imag());
            write_density_line(fmag.get(), fil, std::sqrt(i.real() * i.real() + i.imag() * i.imag()));
        }
    close_checked(freal, real_name);
    close_checked(fimag, imag_name);
    close_checked(fmag, mag_name);

    if (p.num_planes == 0) return;

    std::printf("saving to file Grid%s%d_%d...\n", sfx, port, freq_index);
    const std::string grid_name = name("Grid", ".mat");
    OutFile fgrid = open_or_die(grid_name, "wb");
    for (const GroundPlane* gp = p.planes; gp != nullptr; gp = gp->next) {
        if (gp->nonuni != nullptr) {
            write_nonuniform_plane(fgrid.get(), *gp->nonuni, work.fil_current);
            continue;
        }
        write_uniform_plane(fgrid.get(), *gp, work.fil_current, work);
    }
    close_checked(fgrid, grid_name);
}
