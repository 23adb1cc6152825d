// Saving a sparse matrix as a Matlab level-4 sparse record.
//
// A level-4 record is a header of five little-endian int32 words (type, mrows, ncols, imagf, namlen), the name
// with its terminating zero byte, then the mrows × ncols doubles column by column. The type word is
// 1000·M + 100·O + 10·P + T; here M = 0 (IEEE little-endian), O = 0, P = 0 (double) and T = 2 (sparse), so 2.
// A sparse matrix of order n with nnz entries is stored as an (nnz + 1) × 3 real matrix of rows
// (row, column, value), 1-based, or (nnz + 1) × 4 with (row, column, real, imaginary) for complex values (imagf
// stays 0: the fourth column marks a complex matrix); the last row is (n, n, 0[, 0]) and fixes the size.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "sparse_internal.h"

static_assert(std::endian::native == std::endian::little, "the records are written as little-endian (M = 0)");

namespace {

struct Triplet {
    int row, col;  // 1-based
    cx value;
};

// The entries of S in column order, rows increasing: from the column tables while they are live, else from the
// compressed arrays of the last conversion. Values are those of S (lossless: purely imaginary).
std::vector<Triplet> collect(const SparseMatrix& s)
{
    std::vector<Triplet> out;
    if (s.tables_live) {
        out.reserve(static_cast<std::size_t>(s.num_entries));
        for (const SparseColumn& c : s.columns) {
            const std::size_t first = out.size();
            for (const SparseEntry* head : c.buckets)
                for (const SparseEntry* e = head; e; e = e->next)
                    out.push_back({e->row, e->col, e->value});
            std::sort(out.begin() + static_cast<long>(first), out.end(),
                      [](const Triplet& a, const Triplet& b) { return a.row < b.row; });
        }
        return out;
    }
    out.reserve(static_cast<std::size_t>(s.nnz));
    for (int c = 0; c < s.n; ++c) {
        for (int k = s.col_start[c]; k < s.col_start[c + 1]; ++k) {
            cx v = s.values_complex ? cx(s.values[2 * k], s.values[2 * k + 1])
                                    : (s.lossless ? cx(0.0, s.values[k]) : cx(s.values[k], 0.0));
            out.push_back({s.row_index[k] + 1, c + 1, v});
        }
    }
    return out;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes one level-4 record header and name.
bool write_mat4_header(std::FILE* f, std::int32_t type, std::int32_t mrows, std::int32_t ncols, std::int32_t imagf,
                       const std::string& name)
{
    const std::int32_t header[5] = {type, mrows, ncols, imagf, static_cast<std::int32_t>(name.size() + 1)};
    return std::fwrite(header, sizeof header, 1, f) == 1 && std::fwrite(name.c_str(), name.size() + 1, 1, f) == 1;
}

}  // namespace

bool sparse_save(const SparseMatrix& s, const std::string& file, const std::string& name)
{
    const std::vector<Triplet> entries = collect(s);
    const bool complex_values = s.is_complex || s.lossless;
    const long rows = static_cast<long>(entries.size()) + 1;
    const int cols = complex_values ? 4 : 3;
    if (rows > INT32_MAX)
        return false;

    std::vector<double> data(static_cast<std::size_t>(rows) * cols);
    double* row_col = data.data();
    double* col_col = row_col + rows;
    double* re_col = col_col + rows;
    double* im_col = complex_values ? re_col + rows : nullptr;
    for (long k = 0; k + 1 < rows; ++k) {
        row_col[k] = entries[k].row;
        col_col[k] = entries[k].col;
        re_col[k] = entries[k].value.real();
        if (im_col)
            im_col[k] = entries[k].value.imag();
    }
    row_col[rows - 1] = s.n;
    col_col[rows - 1] = s.n;

    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "wb"));
    if (!f)
        return false;
    if (!write_mat4_header(f.get(), 2, static_cast<std::int32_t>(rows), cols, 0, name))
        return false;
    if (std::fwrite(data.data(), sizeof(double), data.size(), f.get()) != data.size())
        return false;
    return std::fclose(f.release()) == 0;
}
