// Forward and back substitution with the factors of `ludecomp` (unit `cx_ludecomp`): L·U·x = b.
//
// Both sweeps run along the rows of the factored matrix, x[i] −= Σ A[i][c]·x[c], which reads every row once and
// contiguously: forward over c < i with the unit lower factor, backward over c > i with U followed by the division
// by A[i][i] (multiplication with its conjugate and division by its squared modulus).
#include <algorithm>

#include "blas_internal.h"
#include "solve.h"

void lu_solve(const Dense<cx>& a, std::span<cx> x, std::span<const cx> b, int n)
{
    if (n <= 0)
        return;
    if (x.data() != b.data())
        std::copy_n(b.data(), n, x.data());
    cx sum;
    for (int i = 1; i < n; ++i) {
        cblas_zdotu_sub(i, a[i].data(), 1, x.data(), 1, &sum);
        x[i] -= sum;
    }
    for (int i = n - 1; i >= 0; --i) {
        if (int len = n - 1 - i; len > 0) {
            cblas_zdotu_sub(len, a[i].data() + i + 1, 1, x.data() + i + 1, 1, &sum);
            x[i] -= sum;
        }
        x[i] = cx_div(x[i], a[i][i]);
    }
}
