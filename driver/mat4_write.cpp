// The Matlab level-4 record writer (MAT-file version 4 layout): five int32 header words
// (type, mrows, ncols, imagf, namlen), the zero-terminated name, then the real parts and, when imagf is 1, the
// imaginary parts, all little-endian whatever the host's byte order.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "result_files.h"

namespace {

// Shifting the value rather than copying its memory makes the result independent of the host:
// 0x01020304 becomes the bytes 4, 3, 2, 1.
void put_le32(unsigned char* out, std::uint32_t v)
{
    for (int k = 0; k < 4; k++) out[k] = static_cast<unsigned char>(v >> (8 * k));
}

// Writes `count` doubles in little-endian byte order.
bool put_doubles(std::FILE* fp, const double* values, std::size_t count)
{
    // Decided at compile time: a little-endian host already holds the file's byte order and can
    // write the whole array in one call.
    if constexpr (std::endian::native == std::endian::little) {
        return std::fwrite(values, sizeof(double), count, fp) == count;
    } else {
        unsigned char bytes[8];
        for (std::size_t i = 0; i < count; i++) {
            auto bits = std::bit_cast<std::uint64_t>(values[i]);
            for (int k = 0; k < 8; k++) bytes[k] = static_cast<unsigned char>(bits >> (8 * k));
            if (std::fwrite(bytes, 1, 8, fp) != 8) return false;
        }
        return true;
    }
}

}  // namespace

// Piece 0 writes the header and name before its values, and later pieces append values only. The
// caller must therefore send the pieces in order to the same stream and make the counts add up to
// mrows * ncols, or twice that with imagf 1; nothing here checks the total.
bool mat4_piece(std::FILE* fp, int type, const char* name, int mrows, int ncols, int imagf, const double* values,
                std::size_t count, int piece)
{
    if (piece == 0) {
        // The stored length includes the terminating zero, so "R" has length 2.
        std::size_t namlen = std::strlen(name) + 1;
        unsigned char header[20];
        const int words[5] = {type, mrows, ncols, imagf, static_cast<int>(namlen)};
        for (int k = 0; k < 5; k++) put_le32(header + 4 * k, static_cast<std::uint32_t>(words[k]));
        if (std::fwrite(header, 1, sizeof header, fp) != sizeof header) return false;
        if (std::fwrite(name, 1, namlen, fp) != namlen) return false;
    }
    // The test on count lets an empty matrix pass a null pointer.
    return count == 0 || put_doubles(fp, values, count);
}

bool mat4_write_real(std::FILE* fp, const char* name, int rows, int cols, const double* values)
{
    // Widened before multiplying, so the product is not limited to int. The values must already
    // lie column after column.
    std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    return mat4_piece(fp, MAT4_FULL, name, rows, cols, 0, values, n, 0);
}

namespace {
// Writes one part (real or imaginary, chosen by `part_of`) of a rows x cols matrix column after column.
template <class Matrix, class Part>
bool write_columns(std::FILE* fp, const char* name, const Matrix& m, int rows, int cols, int imagf, int& piece,
                   Part part_of)
{
    // Each row of the matrix is a block of its own while the record wants columns, so every column
    // is gathered here first.
    std::vector<double> column(static_cast<std::size_t>(rows));
    bool ok = true;
    for (int j = 0; j < cols && ok; j++) {
        for (int i = 0; i < rows; i++) column[i] = part_of(m[i][j]);
        // piece is the caller's counter and runs on across calls: for a 2 x 3 complex matrix the
        // real columns are pieces 0 to 2 and the imaginary ones 3 to 5, so the header appears
        // once.
        ok = mat4_piece(fp, MAT4_FULL, name, rows, cols, imagf, column.data(), column.size(), piece++);
    }
    return ok;
}
}  // namespace

bool mat4_write_real(std::FILE* fp, const char* name, const Dense<double>& m, int rows, int cols)
{
    int piece = 0;
    // Without columns the loop in write_columns would never run and even the header would be
    // missing.
    if (cols == 0 || rows == 0) return mat4_piece(fp, MAT4_FULL, name, rows, cols, 0, nullptr, 0, 0);
    return write_columns(fp, name, m, rows, cols, 0, piece, [](double v) { return v; });
}

bool mat4_write_complex(std::FILE* fp, const char* name, const Dense<cx>& m, int rows, int cols)
{
    int piece = 0;
    if (cols == 0 || rows == 0) return mat4_piece(fp, MAT4_FULL, name, rows, cols, 1, nullptr, 0, 0);
    // The left operand runs first, which puts all real parts ahead of the imaginary ones, and a
    // failure there skips the second half.
    return write_columns(fp, name, m, rows, cols, 1, piece, [](const cx& v) { return v.real(); }) &&
           write_columns(fp, name, m, rows, cols, 1, piece, [](const cx& v) { return v.imag(); });
}

bool mat4_write_complex_row(std::FILE* fp, const char* name, const cx* v, int n)
{
    std::vector<double> part(static_cast<std::size_t>(n));
    for (int j = 0; j < n; j++) part[j] = v[j].real();
    bool ok = mat4_piece(fp, MAT4_FULL, name, 1, n, 1, part.data(), part.size(), 0);
    for (int j = 0; j < n; j++) part[j] = v[j].imag();
    return ok && mat4_piece(fp, MAT4_FULL, name, 1, n, 1, part.data(), part.size(), 1);
}
