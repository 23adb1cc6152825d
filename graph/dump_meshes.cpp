// The meshes dump (-d meshes): the filaments of every mesh as pairs of end points, for plotting the loops.
//
// Rows (x, y, z, mesh number), two per mesh element (the filament's end points 0 and 1), meshes numbered from 1;
// after each mesh a separator row (0, 0, 0, -1) and a row of zeros. At most 4996 rows of elements are written.
#include <cstdio>
#include <string>
#include <vector>

#include "graph.h"
#include "graph_internal.h"
#include "result_files.h"

namespace {

constexpr int dump_rows = 5000;
constexpr int dump_cols = 4;
constexpr int last_element_row = 4995;  // elements are written while the row index is at most this

void dump_matlab(std::FILE* fp, const Problem& p, const std::string& name)
{
    std::vector<double> m(static_cast<std::size_t>(dump_rows) * dump_cols, 0.0);
    // Stored column after column, as every Matlab level-4 reader expects.
    auto at = [&m](int row, int col) -> double& { return m[static_cast<std::size_t>(col) * dump_rows + row]; };
    int row = 0;
    for (int i = 0; i < p.num_mesh && row <= last_element_row; ++i) {
        const double number = i + 1;
        for (const MeshElement* e = p.meshes[static_cast<std::size_t>(i)]; e != nullptr && row <= last_element_row;
             e = e->next) {
            for (int end = 0; end < 2; ++end, ++row) {
                at(row, 0) = e->fil->x[static_cast<std::size_t>(end)];
                at(row, 1) = e->fil->y[static_cast<std::size_t>(end)];
                at(row, 2) = e->fil->z[static_cast<std::size_t>(end)];
                at(row, 3) = number;
            }
        }
        at(row, 3) = -1.0;  // separator; the row after it stays zero
        row += 2;
    }
    if (!mat4_piece(fp, MAT4_FULL, "meshes", dump_rows, dump_cols, 0, m.data(), m.size(), 0))
        fatal("Error writing file %s\n", name.c_str());
}

void dump_text(std::FILE* fp, const Problem& p)
{
    int rows = 0;
    for (int i = 0; i < p.num_mesh; ++i) {
        const int number = i + 1;
        for (const MeshElement* e = p.meshes[static_cast<std::size_t>(i)]; e != nullptr && rows < 4996; e = e->next) {
            std::fprintf(fp, "%lg %lg %lg %d\n %lg %lg %lg %d\n", e->fil->x[0], e->fil->y[0], e->fil->z[0], number,
                         e->fil->x[1], e->fil->y[1], e->fil->z[1], number);
            rows += 2;
        }
        std::fprintf(fp, "0.0 0.0 0.0 -1.0\n");
        std::fprintf(fp, "0.0 0.0 0.0 0.0\n");
        rows += 2;
    }
    std::fprintf(fp, "0.0 0.0 0.0 0.0\n");
}

}  // namespace

void dump_meshes(const Problem& p, const std::string& suffix, bool matlab_form)
{
    const std::string name = "meshes" + suffix + ".mat";
    OutFile file(std::fopen(name.c_str(), matlab_form ? "wb" : "w"));
    if (!file)
        fatal_err("No open meshes.mat\n");
    if (matlab_form)
        dump_matlab(file.get(), p, name);
    else
        dump_text(file.get(), p);
    close_checked(file, name);
}
