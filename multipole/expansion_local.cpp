// Local expansions of the 1/r kernel (no prefactor): Q2L forms them from charges, L2L moves them to a child centre,
// L2P evaluates them at target charges (M2L, the fourth operator that yields a local expansion, is in
// expansion_m2l.cpp). Exhaustion is reported under the module name "mulLocal".
//
// Local expansion about c of unit charges at (ρ_i, α_i, β_i), in the layout of multipole.h:
//     A(n,0) = n! P(n,0)(cos α_i) / ρ_i^(n+1),
//     A(n,m) = 2 (n−m)! P(n,m)(cos α_i) cos(mβ_i) / ρ_i^(n+1),  B(n,m) = the same with sin(mβ_i);
// its value at (ρ, α, β) is Σ_{n ≤ p, m ≤ n} ρ^n P(n,m)(cos α) / (n+m)! · (A(n,m) cos mβ + B(n,m) sin mβ), the
// addition theorem of 1/|r − r_i| for ρ < ρ_i truncated at order p (Greengard 1988, section 3.2).
#include "expansion_internal.h"

OpMatrix Q2L(std::span<Charge* const> charges, Point3 target, int p)
{
    OpMatrix M = alloc_op(multerms(p), static_cast<long>(charges.size()), AQ2L, KSITE("mulLocal"));
    if (M.empty())
        return M;
    ExpansionTables& t = expansion_tables(p);
    for (std::size_t i = 0; i < charges.size(); ++i) {
        const Charge& q = *charges[i];
        const Spherical s = xyz2sphere(q.x - target.x, q.y - target.y, q.z - target.z);
        evalLegendre(s.cos_alpha, p, t.legendre.data());
        fill_multiples(t, s, p);
        const double inv = 1.0 / s.rho;
        double rp = inv;  // ρ^−(n+1)
        for (int n = 0; n <= p; ++n) {
            M[static_cast<std::size_t>(cos_index(n, 0))][i] =
                t.f2(n, 0) * rp * t.legendre[static_cast<std::size_t>(tri(n, 0))];
            for (int m = 1; m <= n; ++m) {
                const double v = 2.0 * t.f2(n - m, 0) * rp * t.legendre[static_cast<std::size_t>(tri(n, m))];
                M[static_cast<std::size_t>(cos_index(n, m))][i] = v * t.cos_mb[static_cast<std::size_t>(m)];
                M[static_cast<std::size_t>(sin_index(p, n, m))][i] = v * t.sin_mb[static_cast<std::size_t>(m)];
            }
            rp *= inv;
        }
    }
    return M;
}

OpMatrix L2P(Point3 centre, std::span<Charge* const> targets, int p)
{
    OpMatrix M = alloc_op(static_cast<long>(targets.size()), multerms(p), AL2P, KSITE("mulLocal"));
    if (M.empty())
        return M;
    ExpansionTables& t = expansion_tables(p);
    for (std::size_t r = 0; r < targets.size(); ++r) {
        const Charge& q = *targets[r];
        const Spherical s = xyz2sphere(q.x - centre.x, q.y - centre.y, q.z - centre.z);
        evalLegendre(s.cos_alpha, p, t.legendre.data());
        fill_multiples(t, s, p);
        std::vector<double>& row = M[r];
        double rp = 1.0;  // ρ^n (0^0 = 1: a target at the centre sees only the order-0 term)
        for (int n = 0; n <= p; ++n) {
            row[static_cast<std::size_t>(cos_index(n, 0))] =
                rp * t.legendre[static_cast<std::size_t>(tri(n, 0))] * t.f2(0, n);
            for (int m = 1; m <= n; ++m) {
                const double v = rp * t.legendre[static_cast<std::size_t>(tri(n, m))] * t.f2(0, n + m);
                row[static_cast<std::size_t>(cos_index(n, m))] = v * t.cos_mb[static_cast<std::size_t>(m)];
                row[static_cast<std::size_t>(sin_index(p, n, m))] = v * t.sin_mb[static_cast<std::size_t>(m)];
            }
            rp *= s.rho;
        }
    }
    return M;
}

// L2L. With d = child − parent and the clean coefficients L = ε(m) Λ of Σ L(n,m) R(n,m)(r − parent), the addition
// theorem of the regular solid harmonics, R(n,m)(y + d) = Σ R(n−j, m−k)(d) R(j,k)(y) (Epton & Dembart 1995; the
// same theorem as Greengard 1988, section 3.2, in another normalisation), regroups the parent's polynomial about
// the child centre:
//     L'(j,k) = Σ_{n ≥ j, m} R(n−j, m−k)(d) L(n,m),
//     Λ'(j,k) = Σ ε(m) ε(m−k) ρ^(n−j) P(n−j, |m−k|)(cos α) / (n−j+|m−k|)! · e^{i(m−k)β} Λ(n,m).
// The truncated parent expansion is a polynomial of degree p, so the child's expansion of order p is the same
// function: exact.
OpMatrix L2L(Point3 parent, Point3 child, int p)
{
    OpMatrix M = alloc_op(multerms(p), multerms(p), AL2L, KSITE("mulLocal"));
    if (M.empty())
        return M;
    ExpansionTables& t = expansion_tables(p);
    regular_harmonics(t, xyz2sphere(child.x - parent.x, child.y - parent.y, child.z - parent.z), p);
    fill_translation(M, p, [&t](int j, int k, int n, int m) {
        const int a = n - j, b = m - k, ab = b < 0 ? -b : b;
        if (a < 0 || ab > a)
            return std::complex<double>();
        const double w = eps(m) * eps(b) * t.amp[static_cast<std::size_t>(tri(a, ab))];
        const double sb = b < 0 ? -1.0 : 1.0;  // e^{ibβ} = cos|b|β + i sgn(b) sin|b|β
        return std::complex<double>(w * t.cos_mb[static_cast<std::size_t>(ab)],
                                    w * sb * t.sin_mb[static_cast<std::size_t>(ab)]);
    });
    return M;
}
