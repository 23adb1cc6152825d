// The shifts of an expansion to another centre by the addition theorem of the regular solid harmonics: M2M (a
// kid's multipole to its parent centre, module "mulMulti") and L2L (a parent's local expansion to a kid centre,
// module "mulLocal"). 1/r kernel, no prefactor.
//
// In the clean harmonics of expansion_internal.h the theorem reads
//     R(n,m)(r + d) = Σ_{a ≤ n, |b| ≤ a} R(a,b)(d) R(n−a, m−b)(r)
// (Epton & Dembart, "Multipole translation theory for the three-dimensional Laplace and Helmholtz equations",
// SIAM J. Sci. Comput. 16, 1995; the same theorem as Greengard, "The Rapid Evaluation of Potential Fields in
// Particle Systems", 1988, section 3.2, in another normalisation). With d = kid centre − parent centre:
//
// M2M: M'(j,k) = Σ_{n ≤ j, m} conj R(j−n, k−m)(d) M(n,m), and in the layout's coefficients (M = ε(m) O/(n+|m|)!)
//     O'(j,k) = Σ ε(m) F2(j+k, n+|m|) ε(k−m) ρ^(j−n) P(j−n, |k−m|)(cos α) / (j−n+|k−m|)! e^{−i(k−m)β} O(n,m).
// Every parent coefficient of order ≤ p is a finite sum of kid coefficients of order ≤ p: exact.
//
// L2L: L'(j,k) = Σ_{n ≥ j, m} R(n−j, m−k)(d) L(n,m), and in the layout's coefficients (L = ε(m) Λ)
//     Λ'(j,k) = Σ ε(m) ε(m−k) ρ^(n−j) P(n−j, |m−k|)(cos α) / (n−j+|m−k|)! e^{i(m−k)β} Λ(n,m).
// The truncated parent expansion is a polynomial of degree p, so the kid's expansion of order p is the same
// function: exact.
#include "expansion_internal.h"

namespace {

// A shift between `child` and `parent` centres of order p: the regular harmonics of d = child − parent, then the
// complex weights `coef(t, j, k, n, m)` written as the real matrix.
template <class Coef>
OpMatrix regular_shift(Point3 child, Point3 parent, int p, int kind, AllocSite site, Coef coef)
{
    OpMatrix M = alloc_op(multerms(p), multerms(p), kind, site);
    if (M.empty())
        return M;
    ExpansionTables& t = expansion_tables(p);
    regular_harmonics(t, xyz2sphere(child.x - parent.x, child.y - parent.y, child.z - parent.z), p);
    fill_translation(M, p, [&t, &coef](int j, int k, int n, int m) { return coef(t, j, k, n, m); });
    return M;
}

}  // namespace

OpMatrix M2M(Point3 child, Point3 parent, int p)
{
    return regular_shift(child, parent, p, AM2M, KSITE("mulMulti"),
                         [](const ExpansionTables& t, int j, int k, int n, int m) {
                             return eps(m) * t.f2(j + k, n + (m < 0 ? -m : m)) * shift_term(t, j - n, k - m, -1.0);
                         });
}

OpMatrix L2L(Point3 parent, Point3 child, int p)
{
    return regular_shift(child, parent, p, AL2L, KSITE("mulLocal"),
                         [](const ExpansionTables& t, int j, int k, int n, int m) {
                             return eps(m) * shift_term(t, n - j, m - k, 1.0);
                         });
}
