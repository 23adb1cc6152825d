// The "Pre" dump of the local-inversion preconditioner: P as one complex num_mesh × num_mesh Matlab level-4
// record, written one column at a time from the rows of P (no dense copy of P is formed).
#include "result_files.h"
#include "solve.h"

bool write_precond_matrix(std::FILE* fp, const Problem& p)
{
    const int n = p.num_mesh;
    // The columns of P: for each column, its (row, value) entries.
    struct Entry {
        int row;
        cx value;
    };
    std::vector<std::vector<Entry>> columns(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        for (const PrecondElement* e = p.mesh_precond[static_cast<std::size_t>(i)]; e != nullptr; e = e->next)
            columns[static_cast<std::size_t>(e->mesh)].push_back({i, e->value});
    if (n == 0)
        return mat4_piece(fp, MAT4_FULL, "Pre", 0, 0, 1, nullptr, 0, 0);
    std::vector<double> column(static_cast<std::size_t>(n));
    int piece = 0;
    for (int part = 0; part < 2; ++part)
        for (int j = 0; j < n; ++j) {
            std::fill(column.begin(), column.end(), 0.0);
            for (const Entry& e : columns[static_cast<std::size_t>(j)])
                column[static_cast<std::size_t>(e.row)] += part == 0 ? e.value.real() : e.value.imag();
            if (!mat4_piece(fp, MAT4_FULL, "Pre", n, n, 1, column.data(), column.size(), piece++))
                return false;
        }
    return true;
}
