// Multipole expansions of the 1/r kernel (no prefactor): Q2M forms them from charges, M2M moves them to a parent
// centre, M2P evaluates them at target charges. Exhaustion is reported under the module name "mulMulti".
//
// Multipole of unit charges at (ρ_i, α_i, β_i) about c, in the layout of multipole.h:
//     A(n,0) = ρ_i^n P(n,0)(cos α_i),  A(n,m) = 2 ρ_i^n P(n,m)(cos α_i) cos(mβ_i),  B(n,m) = 2 ρ_i^n P(n,m) sin(mβ_i);
// its value at (ρ, α, β) is Σ_{n ≤ p, m ≤ n} [(n−m)!/(n+m)!] P(n,m)(cos α) ρ^−(n+1) (A(n,m) cos mβ + B(n,m) sin mβ),
// which is the addition theorem of 1/|r − r_i| for ρ_i < ρ truncated at order p (Greengard, "The Rapid Evaluation
// of Potential Fields in Particle Systems", 1988, section 3.2).
#include "expansion_internal.h"

OpMatrix Q2M(std::span<Charge* const> charges, Point3 c, int p)
{
    OpMatrix M = alloc_op(multerms(p), static_cast<long>(charges.size()), AQ2M, KSITE("mulMulti"));
    if (M.empty())
        return M;
    ExpansionTables& t = expansion_tables(p);
    for (std::size_t i = 0; i < charges.size(); ++i) {
        const Charge& q = *charges[i];
        const Spherical s = xyz2sphere(q.x - c.x, q.y - c.y, q.z - c.z);
        evalLegendre(s.cos_alpha, p, t.legendre.data());
        fill_multiples(t, s, p);
        double rp = 1.0;  // ρ^n (0^0 = 1: a charge at the centre has only the order-0 term)
        for (int n = 0; n <= p; ++n) {
            M[static_cast<std::size_t>(cos_index(n, 0))][i] = rp * t.legendre[static_cast<std::size_t>(tri(n, 0))];
            for (int m = 1; m <= n; ++m) {
                const double v = 2.0 * rp * t.legendre[static_cast<std::size_t>(tri(n, m))];
                M[static_cast<std::size_t>(cos_index(n, m))][i] = v * t.cos_mb[static_cast<std::size_t>(m)];
                M[static_cast<std::size_t>(sin_index(p, n, m))][i] = v * t.sin_mb[static_cast<std::size_t>(m)];
            }
            rp *= s.rho;
        }
    }
    return M;
}

OpMatrix M2P(Point3 source, std::span<Charge* const> targets, int p)
{
    OpMatrix M = alloc_op(static_cast<long>(targets.size()), multerms(p), AM2P, KSITE("mulMulti"));
    if (M.empty())
        return M;
    ExpansionTables& t = expansion_tables(p);
    for (std::size_t r = 0; r < targets.size(); ++r) {
        const Charge& q = *targets[r];
        const Spherical s = xyz2sphere(q.x - source.x, q.y - source.y, q.z - source.z);
        evalLegendre(s.cos_alpha, p, t.legendre.data());
        fill_multiples(t, s, p);
        std::vector<double>& row = M[r];
        const double inv = 1.0 / s.rho;
        double rp = inv;  // ρ^−(n+1)
        for (int n = 0; n <= p; ++n) {
            row[static_cast<std::size_t>(cos_index(n, 0))] = rp * t.legendre[static_cast<std::size_t>(tri(n, 0))];
            for (int m = 1; m <= n; ++m) {
                const double v = rp * t.legendre[static_cast<std::size_t>(tri(n, m))] / t.f1(n, m);
                row[static_cast<std::size_t>(cos_index(n, m))] = v * t.cos_mb[static_cast<std::size_t>(m)];
                row[static_cast<std::size_t>(sin_index(p, n, m))] = v * t.sin_mb[static_cast<std::size_t>(m)];
            }
            rp *= inv;
        }
    }
    return M;
}

// M2M. With d = child − parent, the clean coefficients translate by the addition theorem of the regular solid
// harmonics, R(n,m)(r + d) = Σ_{a ≤ n, |b| ≤ a} R(a,b)(d) R(n−a, m−b)(r) (Epton & Dembart, "Multipole translation
// theory for the three-dimensional Laplace and Helmholtz equations", SIAM J. Sci. Comput. 16, 1995; the same
// theorem as Greengard 1988, section 3.2, in another normalisation):
//     M'(j,k) = Σ_{n ≤ j, m} conj R(j−n, k−m)(d) · M(n,m),
// and in the layout's coefficients (M = ε(m) O / (n+|m|)!)
//     O'(j,k) = Σ ε(m) ε(k−m) F2(j+k, n+|m|) ρ^(j−n) P(j−n, |k−m|)(cos α) / (j−n+|k−m|)! · e^{−i(k−m)β} O(n,m).
// Every parent coefficient of order ≤ p is a finite sum of child coefficients of order ≤ p: the shift is exact.
OpMatrix M2M(Point3 child, Point3 parent, int p)
{
    OpMatrix M = alloc_op(multerms(p), multerms(p), AM2M, KSITE("mulMulti"));
    if (M.empty())
        return M;
    ExpansionTables& t = expansion_tables(p);
    regular_harmonics(t, xyz2sphere(child.x - parent.x, child.y - parent.y, child.z - parent.z), p);
    fill_translation(M, p, [&t](int j, int k, int n, int m) {
        const int a = j - n, b = k - m, ab = b < 0 ? -b : b, am = m < 0 ? -m : m;
        if (a < 0 || ab > a)
            return std::complex<double>();
        const double w = eps(m) * eps(b) * t.f2(j + k, n + am) * t.amp[static_cast<std::size_t>(tri(a, ab))];
        const double sb = b < 0 ? -1.0 : 1.0;  // e^{−ibβ} = cos|b|β − i sgn(b) sin|b|β
        return std::complex<double>(w * t.cos_mb[static_cast<std::size_t>(ab)],
                                    -w * sb * t.sin_mb[static_cast<std::size_t>(ab)]);
    });
    return M;
}
