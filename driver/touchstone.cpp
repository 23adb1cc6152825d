// Touchstone 1.1 data blocks of the port matrices and the conversion of the impedance matrix to scattering
// parameters. Format: the Touchstone File Format Specification, version 1.1 (EIA/IBIS Open Forum, 2002):
// an option line "# <freq unit> <parameter> <format> R <n>", then per frequency the frequency followed by the
// matrix entries as pairs (here RI: real, imaginary). Two-port files list N11 N21 N12 N22 on one line; files of
// three or more ports list the matrix row by row, each row starting on a new line and holding at most four pairs
// per line. Z and Y entries are normalised by the option line's R, which is therefore 1 for ohms.
#include <cmath>
#include <cstdio>
#include <utility>

#include "network_files.h"

void write_touchstone_block(std::FILE* fp, double freq, const std::vector<cx>& m, int n)
{
    auto at = [&m, n](int i, int j) { return m[static_cast<std::size_t>(i) * n + j]; };
    auto pair = [fp](cx v) { std::fprintf(fp, " %.17g %.17g", v.real(), v.imag()); };
    std::fprintf(fp, "%.17g", freq);
    if (n == 2) {
        pair(at(0, 0));
        pair(at(1, 0));
        pair(at(0, 1));
        pair(at(1, 1));
        std::fprintf(fp, "\n");
        return;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (j > 0 && j % 4 == 0)
                std::fprintf(fp, "\n");
            pair(at(i, j));
        }
        std::fprintf(fp, "\n");
    }
}

std::vector<cx> z_to_s(const std::vector<cx>& z, int n, double z0)
{
    const std::size_t nn = static_cast<std::size_t>(n);
    // a = (Z + z0 I)^T, b = (Z - z0 I)^T; solve a x = b, then S = x^T.
    std::vector<cx> a(nn * nn), b(nn * nn);
    for (std::size_t i = 0; i < nn; ++i)
        for (std::size_t j = 0; j < nn; ++j) {
            const cx d = i == j ? cx(z0, 0) : cx(0, 0);
            a[j * nn + i] = z[i * nn + j] + d;
            b[j * nn + i] = z[i * nn + j] - d;
        }
    for (std::size_t k = 0; k < nn; ++k) {
        std::size_t piv = k;
        for (std::size_t r = k + 1; r < nn; ++r)
            if (std::abs(a[r * nn + k]) > std::abs(a[piv * nn + k]))
                piv = r;
        if (piv != k)
            for (std::size_t c = 0; c < nn; ++c) {
                std::swap(a[k * nn + c], a[piv * nn + c]);
                std::swap(b[k * nn + c], b[piv * nn + c]);
            }
        for (std::size_t r = k + 1; r < nn; ++r) {
            const cx f = a[r * nn + k] / a[k * nn + k];
            if (f == cx(0, 0))
                continue;
            for (std::size_t c = k; c < nn; ++c)
                a[r * nn + c] -= f * a[k * nn + c];
            for (std::size_t c = 0; c < nn; ++c)
                b[r * nn + c] -= f * b[k * nn + c];
        }
    }
    for (std::size_t k = nn; k-- > 0;)
        for (std::size_t c = 0; c < nn; ++c) {
            cx sum = b[k * nn + c];
            for (std::size_t j = k + 1; j < nn; ++j)
                sum -= a[k * nn + j] * b[j * nn + c];
            b[k * nn + c] = sum / a[k * nn + k];
        }
    std::vector<cx> s(nn * nn);
    for (std::size_t i = 0; i < nn; ++i)
        for (std::size_t j = 0; j < nn; ++j)
            s[i * nn + j] = b[j * nn + i];
    return s;
}
