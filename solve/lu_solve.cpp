// Forward and back substitution with the factors of `ludecomp` (unit `cx_ludecomp`): L·U·x = b.
//
// Both sweeps run along the rows of the factored matrix, x[i] −= Σ A[i][c]·x[c], which reads every row once and
// contiguously: forward over c < i with the unit lower factor, backward over c > i with U followed by the division
// by A[i][i] (multiplication with its conjugate and division by its squared modulus).
//
// The dot products run on the calling thread alone (OneThread): OpenBLAS splits a zdotu of more than 10 000
// entries over its threads, and the partial sums then depend on the thread count (measured with OpenBLAS 0.3.21:
// a 20 000-entry zdotu on 1 and on 8 threads differs in the last bits). Serial sweeps give every order the bits of
// the one-thread run; several port solves run at once instead (driver).
#include <algorithm>

#include "blas_internal.h"
#include "parallel.h"
#include "solve.h"

void lu_solve(const Dense<cx>& a, std::span<cx> x, std::span<const cx> b, int n)
{
    if (n <= 0)
        return;
    if (x.data() != b.data())
        std::copy_n(b.data(), n, x.data());
    OneThread serial;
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
