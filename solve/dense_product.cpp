// The direct product of GMRES: out = Z_m·in with the dense mesh matrix held as separate rows.
//
// Each row is one dot product (OpenBLAS zdotu, vectorised: about a third of the time of a scalar complex
// multiply-add loop). The rows are spread over the threads (driver/parallel.h) and each zdotu runs on its own
// thread alone, so every entry is the same kernel call on the same data whatever the thread count.
#include "blas_internal.h"
#include "parallel.h"
#include "solve.h"

void dense_product(const Dense<cx>& a, const cx* in, cx* out, int n)
{
    parallel_for_scoped<OneThread>(n, 64, [&](long i, OneThread&) {
        cblas_zdotu_sub(n, a[static_cast<std::size_t>(i)].data(), 1, in, 1, &out[i]);
    }, worth_threads(static_cast<double>(n) * n));
}
