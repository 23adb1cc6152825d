// Solves of the sparse matrix layer with KLU's factors: x = S⁻¹·b for one right-hand side, in place when x and b
// are the same array, otherwise through the matrix's solve buffer (2n doubles, allocated once).
//
// Lossless mode: S = j·B with B real (the imaginary parts), so S⁻¹·b = −j·B⁻¹·b. The real and imaginary parts of b
// are solved as the two columns of one real right-hand side block: with u = B⁻¹·Re b and v = B⁻¹·Im b,
// x = v − j·u. A real matrix solving a complex vector does the same without the factor −j: x = u + j·v.
#include <algorithm>

#include "sparse_internal.h"

namespace {

bool ready(const SparseMatrix& s) { return s.symbolic && s.numeric; }

std::vector<double>& buffer(SparseMatrix& s)
{
    if (s.solve_buffer.empty())
        s.solve_buffer = sparse_vector<double>(2L * s.n, KSITE("sparse"));
    return s.solve_buffer;
}

}  // namespace

int sparse_solve(SparseMatrix& s, std::span<const cx> b, std::span<cx> x)
{
    if (!ready(s))
        return SPARSE_NOT_FACTORED;
    const long n = s.n;
    if (static_cast<long>(b.size()) < n || static_cast<long>(x.size()) < n)
        return SPARSE_BAD_VECTOR;

    if (s.numeric_complex) {
        double* work;
        if (x.data() == b.data()) {
            work = reinterpret_cast<double*>(x.data());
        } else {
            work = buffer(s).data();
            std::copy_n(reinterpret_cast<const double*>(b.data()), 2 * n, work);
        }
        klu_z_solve(s.symbolic, s.numeric, s.n, 1, work, &s.control);
        s.klu_status = s.control.status;
        if (work != reinterpret_cast<double*>(x.data()))
            std::copy_n(work, 2 * n, reinterpret_cast<double*>(x.data()));
        return SPARSE_OK;
    }

    // Real factors: the real and the imaginary parts of b as two columns.
    std::vector<double>& work = buffer(s);
    for (long i = 0; i < n; ++i) {
        work[i] = b[i].real();
        work[n + i] = b[i].imag();
    }
    klu_solve(s.symbolic, s.numeric, s.n, 2, work.data(), &s.control);
    s.klu_status = s.control.status;
    for (long i = 0; i < n; ++i)
        x[i] = s.lossless ? cx(work[n + i], -work[i]) : cx(work[i], work[n + i]);
    return SPARSE_OK;
}

int sparse_solve(SparseMatrix& s, std::span<const double> b, std::span<double> x)
{
    if (!ready(s))
        return SPARSE_NOT_FACTORED;
    const long n = s.n;
    if (s.numeric_complex || s.lossless || static_cast<long>(b.size()) < n || static_cast<long>(x.size()) < n)
        return SPARSE_BAD_VECTOR;
    double* work;
    if (x.data() == b.data()) {
        work = x.data();
    } else {
        work = buffer(s).data();
        std::copy_n(b.data(), n, work);
    }
    klu_solve(s.symbolic, s.numeric, s.n, 1, work, &s.control);
    s.klu_status = s.control.status;
    if (work != x.data())
        std::copy_n(work, n, x.data());
    return SPARSE_OK;
}
