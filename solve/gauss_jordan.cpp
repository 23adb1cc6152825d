// In-place inversion of the small dense local mesh matrices of the preconditioners: Gauss–Jordan elimination
// with partial pivoting (the row of largest modulus in the pivot column is exchanged into place; the exchanges are
// undone as column exchanges of the inverse at the end), about 2n³ complex operations.
#include <cmath>
#include <utility>

#include "precond_internal.h"

bool gauss_jordan_invert(std::vector<cx>& a, int n)
{
    const auto N = static_cast<std::size_t>(n);
    std::vector<int> perm(N);
    auto at = [&a, N](std::size_t r, std::size_t c) -> cx& { return a[r * N + c]; };
    for (std::size_t k = 0; k < N; ++k) {
        std::size_t piv = k;
        double big = std::abs(at(k, k));
        for (std::size_t r = k + 1; r < N; ++r)
            if (double v = std::abs(at(r, k)); v > big) {
                big = v;
                piv = r;
            }
        if (!(big > 0) || !std::isfinite(big))
            return false;
        perm[k] = static_cast<int>(piv);
        if (piv != k)
            for (std::size_t c = 0; c < N; ++c)
                std::swap(at(k, c), at(piv, c));
        const cx inv = 1.0 / at(k, k);
        at(k, k) = 1.0;
        for (std::size_t c = 0; c < N; ++c)
            at(k, c) *= inv;
        for (std::size_t r = 0; r < N; ++r) {
            if (r == k)
                continue;
            const cx factor = at(r, k);
            if (factor == cx(0, 0))
                continue;
            at(r, k) = 0.0;
            for (std::size_t c = 0; c < N; ++c)
                at(r, c) -= factor * at(k, c);
        }
    }
    for (std::size_t k = N; k-- > 0;)
        if (const auto piv = static_cast<std::size_t>(perm[k]); piv != k)
            for (std::size_t r = 0; r < N; ++r)
                std::swap(at(r, k), at(r, piv));
    return true;
}
