// Solves of the sparse matrix layer with KLU's factors: x = S⁻¹·b for one right-hand side, in place when x and b
// are the same array, otherwise through a solve buffer (2n doubles, allocated once).
//
// Lossless mode: S = j·B with B real (the imaginary parts), so S⁻¹·b = −j·B⁻¹·b. The real and imaginary parts of b
// are solved as the two columns of one real right-hand side block: with u = B⁻¹·Re b and v = B⁻¹·Im b,
// x = v − j·u. A real matrix solving a complex vector does the same without the factor −j: x = u + j·v.
//
// Concurrent solves (SparseSolveWork). klu_solve / klu_z_solve read the symbolic analysis and the factors
// (Pnum, Lip, Llen, Uip, Ulen, LUbx, Udiag, Rs, Offp, Offi, Offx) and write only two things: the permuted and
// scaled right-hand side in the numeric record's `Xwork` (at most 4n entries, for up to four right-hand sides at a
// time; `Xwork` is the start of `Work`, `worksize` bytes) and `status` of the control record. A concurrent solve
// therefore passes a shallow copy of the numeric record whose `Xwork` points to the solver's own array of
// `worksize` bytes, and its own control record: the factors are shared read-only, and the arithmetic is that of
// the ordinary solve, operation for operation, so the results are the same bits. This keeps KLU's own solve (its
// block triangular form, off-diagonal blocks and scaling) rather than a re-implementation on extracted factors,
// which would copy the factors and need its own tests against KLU.
#include <algorithm>

#include "sparse_internal.h"

namespace {

bool ready(const SparseMatrix& s) { return s.symbolic && s.numeric; }

// The solve proper: x = S⁻¹·b through `numeric` (the matrix's record or a copy of it) and `control`, with `buffer`
// (2n doubles, allocated here when it is first needed or too short for this order) when the right-hand side must be copied or split.
void solve_with(const SparseMatrix& s, klu_numeric* numeric, klu_common& control, std::vector<double>& buffer,
                std::span<const cx> b, std::span<cx> x)
{
    const long n = s.n;
    if (static_cast<long>(buffer.size()) < 2 * n && !(s.numeric_complex && x.data() == b.data()))
        buffer = sparse_vector<double>(2L * n, KSITE("sparse"));

    if (s.numeric_complex) {
        double* work;
        if (x.data() == b.data()) {
            work = reinterpret_cast<double*>(x.data());
        } else {
            work = buffer.data();
            std::copy_n(reinterpret_cast<const double*>(b.data()), 2 * n, work);
        }
        klu_z_solve(s.symbolic, numeric, s.n, 1, work, &control);
        if (work != reinterpret_cast<double*>(x.data()))
            std::copy_n(work, 2 * n, reinterpret_cast<double*>(x.data()));
        return;
    }

    // Real factors: the real and the imaginary parts of b as two columns.
    for (long i = 0; i < n; ++i) {
        buffer[i] = b[i].real();
        buffer[n + i] = b[i].imag();
    }
    klu_solve(s.symbolic, numeric, s.n, 2, buffer.data(), &control);
    for (long i = 0; i < n; ++i)
        x[i] = s.lossless ? cx(buffer[n + i], -buffer[i]) : cx(buffer[i], buffer[n + i]);
}

}  // namespace

int sparse_solve(SparseMatrix& s, std::span<const cx> b, std::span<cx> x)
{
    if (!ready(s))
        return SPARSE_NOT_FACTORED;
    const long n = s.n;
    if (static_cast<long>(b.size()) < n || static_cast<long>(x.size()) < n)
        return SPARSE_BAD_VECTOR;
    solve_with(s, s.numeric, s.control, s.solve_buffer, b, x);
    s.klu_status = s.control.status;
    return SPARSE_OK;
}

int sparse_solve(const SparseMatrix& s, SparseSolveWork& w, std::span<const cx> b, std::span<cx> x)
{
    if (!ready(s))
        return SPARSE_NOT_FACTORED;
    const long n = s.n;
    if (static_cast<long>(b.size()) < n || static_cast<long>(x.size()) < n)
        return SPARSE_BAD_VECTOR;
    // The factorization's whole workspace, and never less than the 4n entries of the solve (complex or real).
    const std::size_t entry = s.numeric_complex ? 2 : 1;
    const std::size_t doubles = std::max((s.numeric->worksize + sizeof(double) - 1) / sizeof(double),
                                         4 * entry * static_cast<std::size_t>(n));
    if (w.xwork.size() < doubles)
        w.xwork = sparse_vector<double>(static_cast<long>(doubles), KSITE("sparse"));
    klu_numeric own = *s.numeric;
    own.Xwork = w.xwork.data();
    w.control = s.control;
    solve_with(s, &own, w.control, w.buffer, b, x);
    w.klu_status = w.control.status;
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
        if (s.solve_buffer.empty())
            s.solve_buffer = sparse_vector<double>(2L * n, KSITE("sparse"));
        work = s.solve_buffer.data();
        std::copy_n(b.data(), n, work);
    }
    klu_solve(s.symbolic, s.numeric, s.n, 1, work, &s.control);
    s.klu_status = s.control.status;
    if (work != x.data())
        std::copy_n(work, n, x.data());
    return SPARSE_OK;
}
