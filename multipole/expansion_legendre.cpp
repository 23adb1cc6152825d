// The ground of the expansion operators: factorials and even powers of i, spherical coordinates of a point about
// a centre, associated Legendre values, the shared factorial-ratio tables and the operator matrix allocation (on
// the heap, or cut from a system's arena).
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <new>

#include <sys/mman.h>

#include "expansion_internal.h"
#include "fatal.h"

double fact(int n)
{
    if (n < 0)
        fatal_err("fact: attempt to take factorial of neg no. %d\n", n);
    double f = 1.0;
    for (int k = 2; k <= n; ++k)
        f *= k;
    return f;
}

double iPwr(int e)
{
    if (e % 2 != 0)
        fatal_err("iPwr: odd exponent %d\n", e);
    return (e / 2) % 2 == 0 ? 1.0 : -1.0;
}

Spherical xyz2sphere(double dx, double dy, double dz)
{
    Spherical s;
    s.rho = std::sqrt(dx * dx + dy * dy + dz * dz);
    s.cos_alpha = s.rho == 0.0 ? 1.0 : dz / s.rho;
    if (dx != 0.0 || dy != 0.0) {
        s.beta = std::atan2(dy, dx);
        const double rxy = std::hypot(dx, dy);
        s.cos_beta = dx / rxy;
        s.sin_beta = dy / rxy;
    }
    return s;
}

void evalLegendre(double x, int N, double* P)
{
    assert(N >= 0);
    // s = sin α from the factored form, which keeps its relative accuracy near the poles; rounding can put
    // |x| a hair above 1, where s is 0.
    const double s = std::sqrt(std::fmax(0.0, (1.0 - x) * (1.0 + x)));
    double diag = 1.0;  // P(m, m)
    for (int m = 0; m <= N; ++m) {
        if (m > 0)
            diag *= -(2.0 * m - 1.0) * s;  // P(m,m) = (2m−1)!! (−s)^m
        P[tri(m, m)] = diag;
        if (m + 1 > N)
            break;
        P[tri(m + 1, m)] = (2.0 * m + 1.0) * x * diag;
        for (int n = m + 1; n < N; ++n)
            P[tri(n + 1, m)] = ((2.0 * n + 1.0) * x * P[tri(n, m)] - (n + m) * P[tri(n - 1, m)]) / (n - m + 1.0);
    }
}

ExpansionTables& expansion_tables(int p)
{
    static ExpansionTables t;
    assert(p >= 0);
    if (p <= t.order)
        return t;
    const int top = 2 * p;
    const auto side = static_cast<std::size_t>(top + 1);
    const auto tri_top = static_cast<std::size_t>(tri(top, top) + 1);
    const auto tri_p = static_cast<std::size_t>(tri(p, p) + 1);
    t.order = p;
    t.f2_side = top + 1;
    t.F1.assign(tri_p, 0.0);
    t.F2.assign(side * side, 0.0);
    t.w_q2m.assign(tri_p, 0.0);
    t.w_m2p.assign(tri_p, 0.0);
    t.w_q2l.assign(tri_p, 0.0);
    t.w_l2p.assign(tri_p, 0.0);
    t.legendre.assign(tri_top, 0.0);
    t.amp.assign(tri_top, 0.0);
    t.cos_mb.assign(side, 0.0);
    t.sin_mb.assign(side, 0.0);
    t.coeffs.assign(static_cast<std::size_t>(multerms(p)), 0.0);
    account(static_cast<long>(sizeof(double) *
                              (t.F1.size() + t.F2.size() + 4 * tri_p + t.legendre.size() + t.amp.size() +
                               t.cos_mb.size() + t.sin_mb.size() + t.coeffs.size())),
            AMSC, KSITE("mulMulti"));

    // F1(n, m) = (n+m)!/(n−m)!: row n starts at 1, F1(n, m) = F1(n, m−1)·(n−m+1)·(n+m).
    for (int n = 0; n <= p; ++n) {
        t.F1[static_cast<std::size_t>(tri(n, 0))] = 1.0;
        for (int m = 1; m <= n; ++m)
            t.F1[static_cast<std::size_t>(tri(n, m))] =
                t.F1[static_cast<std::size_t>(tri(n, m - 1))] * (n - m + 1) * (n + m);
    }
    // F2(a, b) = a!/b! as one product of the factors between b and a (no quotient of two large factorials).
    for (int a = 0; a <= top; ++a) {
        for (int b = 0; b <= top; ++b) {
            double r = 1.0;
            for (int k = std::min(a, b) + 1; k <= std::max(a, b); ++k)
                r *= k;
            t.F2[static_cast<std::size_t>(a * t.f2_side + b)] = a >= b ? r : 1.0 / r;
        }
    }
    for (int n = 0; n <= p; ++n) {
        for (int m = 0; m <= n; ++m) {
            const auto i = static_cast<std::size_t>(tri(n, m));
            t.w_q2m[i] = m == 0 ? 1.0 : 2.0;
            t.w_m2p[i] = 1.0 / t.F1[i];
            t.w_q2l[i] = (m == 0 ? 1.0 : 2.0) * t.f2(n - m, 0);
            t.w_l2p[i] = t.f2(0, n + m);
        }
    }
    return t;
}

void fill_multiples(const Spherical& s, int M, double* cos_mb, double* sin_mb)
{
    // e^{imβ} by repeated rotation: m ≤ 2p stays far below the point where the rounding of the recurrence
    // matters (it grows linearly, m·ε).
    const double c1 = s.cos_beta, s1 = s.sin_beta;
    cos_mb[0] = 1.0;
    sin_mb[0] = 0.0;
    for (int m = 1; m <= M; ++m) {
        cos_mb[m] = cos_mb[m - 1] * c1 - sin_mb[m - 1] * s1;
        sin_mb[m] = sin_mb[m - 1] * c1 + cos_mb[m - 1] * s1;
    }
}

void fill_multiples(ExpansionTables& t, const Spherical& s, int M)
{
    fill_multiples(s, M, t.cos_mb.data(), t.sin_mb.data());
}

void regular_harmonics(ExpansionTables& t, const Spherical& s, int N)
{
    evalLegendre(s.cos_alpha, N, t.legendre.data());
    fill_multiples(t, s, N);
    double rp = 1.0;  // ρ^a
    for (int a = 0; a <= N; ++a) {
        for (int b = 0; b <= a; ++b) {
            const auto i = static_cast<std::size_t>(tri(a, b));
            t.amp[i] = rp * t.legendre[i] * t.f2(0, a + b);
        }
        rp *= s.rho;
    }
}

namespace {

// Chunks of the arena: 32 MiB mappings shared by the blocks cut from them, and a mapping of its own for a block
// of a quarter of that or more (so that no more than a quarter of a chunk is left unused at its end).
constexpr std::size_t kChunkDoubles = std::size_t{1} << 22;
constexpr std::size_t kOwnChunkDoubles = kChunkDoubles / 4;
constexpr std::size_t kAlignDoubles = 2;  // 16 bytes, as the heap aligns (64 would cost some 3% more memory)

// A fresh anonymous mapping of `bytes` (zero pages, none touched yet), or null.
void* map_zeroed(std::size_t bytes)
{
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

OpArena::~OpArena()
{
    for (const Chunk& c : chunks_)
        munmap(c.base, c.bytes);
}

double* OpArena::take(std::size_t n)
{
    assert(n > 0);
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(double) - kChunkDoubles)
        return nullptr;
    n = (n + kAlignDoubles - 1) / kAlignDoubles * kAlignDoubles;
    if (n >= kOwnChunkDoubles) {
        void* p = map_zeroed(n * sizeof(double));
        if (p != nullptr)
            chunks_.push_back({p, n * sizeof(double)});
        return static_cast<double*>(p);
    }
    if (n > left_) {
        void* p = map_zeroed(kChunkDoubles * sizeof(double));
        if (p == nullptr)
            return nullptr;
        chunks_.push_back({p, kChunkDoubles * sizeof(double)});
        next_ = static_cast<double*>(p);
        left_ = kChunkDoubles;
    }
    double* block = next_;
    next_ += n;
    left_ -= n;
    return block;
}

OpMatrix alloc_op(long rows, long cols, int kind, AllocSite site, OpArena* arena)
{
    assert(rows >= 0 && cols >= 0);
    if (rows <= 0 || cols <= 0) {
        zero_request_warning(site);
        return {};
    }
    const long row_bytes = element_bytes(cols, static_cast<long>(sizeof(double)), site);
    const long bytes = element_bytes(rows, row_bytes + static_cast<long>(sizeof(double*)), site);
    account(bytes, kind, site);
    const auto r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
    if (arena != nullptr) {
        double* block = arena->take(r * c);
        if (block == nullptr)
            out_of_memory(site, bytes);
        return OpMatrix(r, c, block);
    }
    try {
        return OpMatrix(r, c);
    } catch (const std::bad_alloc&) {
        out_of_memory(site, bytes);
    }
}
