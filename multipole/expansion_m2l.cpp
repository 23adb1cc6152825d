// M2L: the local expansion about a target cube centre of the field of a source cube's multipole expansion (1/r
// kernel, no prefactor). Exhaustion is reported under the module name "mulLocal".
//
// With D = target − source, the clean multipole M = ε(m) O / (n+|m|)! of Σ M(n,m) I(n,m)(r − source) (notation of
// expansion_internal.h) and y = r − target, |y| < |D|, the translation theorem of the irregular solid harmonics
//     I(n,m)(D + y) = Σ_{j ≥ 0, |k| ≤ j} (−1)^(j+k) R(j,k)(y) I(n+j, m−k)(D)
// (Epton & Dembart, "Multipole translation theory for the three-dimensional Laplace and Helmholtz equations",
// SIAM J. Sci. Comput. 16, 1995; Greengard 1988, section 3.2, in another normalisation) gives the local
// coefficients L(j,k) = (−1)^(j+k) Σ_{n ≤ p, m} I(n+j, m−k)(D) M(n,m), and in the layout's coefficients
//     Λ(j,k) = (−1)^(j+k) Σ ε(m) ε(m−k) (j+n−|m−k|)! P(j+n, |m−k|)(cos α) e^{i(m−k)β} / (ρ^(j+n+1) (n+|m|)!) O(n,m),
// with (ρ, α, β) the spherical coordinates of D. Each Λ(j,k), j ≤ p, is the exact order-(j,k) coefficient of the
// field of the truncated source expansion; the only truncation is that of the local expansion at order p.
#include "expansion_internal.h"

OpMatrix M2L(Point3 source, Point3 target, int p)
{
    OpMatrix M = alloc_op(multerms(p), multerms(p), AM2L, KSITE("mulLocal"));
    if (M.empty())
        return M;
    ExpansionTables& t = expansion_tables(p);
    const int top = 2 * p;
    const Spherical s = xyz2sphere(target.x - source.x, target.y - source.y, target.z - source.z);
    evalLegendre(s.cos_alpha, top, t.legendre.data());
    fill_multiples(t, s, top);
    // t.amp[tri(N, μ)] = (N−μ)! P(N, μ)(cos α) / ρ^(N+1), so that I(N, ±μ)(D) = ε(±μ) t.amp e^{±iμβ}.
    const double inv = 1.0 / s.rho;
    double rp = inv;
    for (int N = 0; N <= top; ++N) {
        for (int mu = 0; mu <= N; ++mu) {
            const auto i = static_cast<std::size_t>(tri(N, mu));
            t.amp[i] = t.f2(N - mu, 0) * t.legendre[i] * rp;
        }
        rp *= inv;
    }
    fill_translation(M, p, [&t](int j, int k, int n, int m) {
        const double sign = ((j + k) % 2 == 0) ? 1.0 : -1.0;
        return sign * eps(m) * t.f2(0, n + (m < 0 ? -m : m)) * shift_term(t, j + n, m - k, 1.0);
    });
    return M;
}
