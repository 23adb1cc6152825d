// The direct product of GMRES: out = Z_m·in with the dense mesh matrix held as separate rows.
//
// Each row is one dot product (OpenBLAS zdotu, vectorised: about a third of the time of a scalar complex
// multiply-add loop). The rows are spread over the threads (driver/parallel.h) and each zdotu runs on its own
// thread alone, so every entry is the same kernel call on the same data whatever the thread count.
//
// Several vectors at once (`dense_product_many`): each row is taken from memory once and dotted with every vector
// while it is in cache. For the mesh matrices of large runs (hundreds of megabytes and more) the product is bound
// by memory bandwidth, so k vectors cost little more than one. Each entry is still the same zdotu call, so every
// result is bit for bit that of `dense_product`.
#include "blas_internal.h"
#include "parallel.h"
#include "solve.h"

void dense_product_many(const Dense<cx>& a, std::span<const cx* const> in, std::span<cx* const> out, int n)
{
    const std::size_t k = in.size();
    parallel_for_scoped<OneThread>(n, 64, [&](long i, OneThread&) {
        const cx* row = a[static_cast<std::size_t>(i)].data();
        for (std::size_t v = 0; v < k; ++v)
            cblas_zdotu_sub(n, row, 1, in[v], 1, &out[v][i]);
    }, worth_threads(static_cast<double>(n) * n * static_cast<double>(k)));
}

void dense_product(const Dense<cx>& a, const cx* in, cx* out, int n)
{
    dense_product_many(a, std::span<const cx* const>(&in, 1), std::span<cx* const>(&out, 1), n);
}
