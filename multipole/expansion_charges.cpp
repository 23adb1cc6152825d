// The operators between charges and expansions of the 1/r kernel (no prefactor): Q2M and Q2L form multipole and
// local expansions from unit charges (one column per charge), M2P and L2P evaluate them at target charges (one row
// per target). Exhaustion is reported under "mulMulti" (Q2M, M2P) or "mulLocal" (Q2L, L2P).
//
// For a charge or target at (ρ, α, β) from the centre, every entry is w(n,m) ρ^(±) P(n,m)(cos α) times cos(mβ)
// (cosine entries) or sin(mβ) (sine entries, m ≥ 1), in the layout of multipole.h:
//     Q2M  ρ^n        w = 1 (m = 0), 2 (m ≥ 1)          multipole coefficients of the charge
//     M2P  ρ^−(n+1)   w = (n−m)!/(n+m)!                 value of a multipole at the target
//     Q2L  ρ^−(n+1)   w = n! (m = 0), 2 (n−m)! (m ≥ 1)  local coefficients of the charge
//     L2P  ρ^n        w = 1/(n+m)!                      value of a local expansion at the target
// so that M2P·Q2M and L2P·Q2L are the addition theorem 1/|r − r'| = Σ_n Σ_{m ≤ n} (2 − δ_m0) (n−m)!/(n+m)!
// r_<^n / r_>^(n+1) P(n,m)(cos α) P(n,m)(cos α') cos m(β − β') truncated at order p (Greengard, "The Rapid
// Evaluation of Potential Fields in Particle Systems", 1988, section 3.2).
#include "expansion_internal.h"

namespace {

int memory_kind(ChargeOp op)
{
    return op == ChargeOp::Q2M ? AQ2M : op == ChargeOp::M2P ? AM2P : op == ChargeOp::Q2L ? AQ2L : AL2P;
}

bool one_row_per_charge(ChargeOp op) { return op == ChargeOp::M2P || op == ChargeOp::L2P; }

// Scratch of one fill: Legendre values to order p (tri(p, p) + 1), cos mβ and sin mβ (p + 1), one charge's
// coefficients ((p + 1)²).
struct Scratch {
    double* legendre;
    double* cos_mb;
    double* sin_mb;
    double* coeffs;
};

void fill(ChargeOp op, OpMatrix& M, std::span<Charge* const> charges, Point3 c, int p, const ExpansionTables& t,
          Scratch x)
{
    const bool rows = one_row_per_charge(op);                        // one row per charge, else a column
    const bool inverse = op == ChargeOp::M2P || op == ChargeOp::Q2L;  // ρ^−(n+1), else ρ^n
    const std::vector<double>& w = op == ChargeOp::Q2M   ? t.w_q2m
                                   : op == ChargeOp::M2P ? t.w_m2p
                                   : op == ChargeOp::Q2L ? t.w_q2l
                                                         : t.w_l2p;
    for (std::size_t i = 0; i < charges.size(); ++i) {
        const Charge& q = *charges[i];
        const Spherical s = xyz2sphere(q.x - c.x, q.y - c.y, q.z - c.z);
        evalLegendre(s.cos_alpha, p, x.legendre);
        fill_multiples(s, p, x.cos_mb, x.sin_mb);
        double* out = rows ? M[i] : x.coeffs;
        // ρ^n from 1 (0^0 = 1: at the centre only the order-0 term remains), or ρ^−(n+1) from 1/ρ.
        const double step = inverse ? 1.0 / s.rho : s.rho;
        double rp = inverse ? step : 1.0;
        for (int n = 0; n <= p; ++n) {
            const auto k0 = static_cast<std::size_t>(tri(n, 0));
            out[cos_index(n, 0)] = w[k0] * rp * x.legendre[k0];
            for (int m = 1; m <= n; ++m) {
                const auto k = static_cast<std::size_t>(tri(n, m));
                const double v = w[k] * rp * x.legendre[k];
                out[cos_index(n, m)] = v * x.cos_mb[m];
                out[sin_index(p, n, m)] = v * x.sin_mb[m];
            }
            rp *= step;
        }
        if (!rows)
            for (std::size_t k = 0; k < M.rows(); ++k)
                M[k][i] = out[k];
    }
}

OpMatrix charge_operator(ChargeOp op, std::span<Charge* const> charges, Point3 c, int p)
{
    OpMatrix M = alloc_charge_op(op, charges.size(), p);
    if (M.empty())
        return M;
    ExpansionTables& t = expansion_tables(p);
    fill(op, M, charges, c, p, t, {t.legendre.data(), t.cos_mb.data(), t.sin_mb.data(), t.coeffs.data()});
    return M;
}

}  // namespace

OpMatrix alloc_charge_op(ChargeOp op, std::size_t charges, int p, OpArena* arena)
{
    const long n = static_cast<long>(charges);
    const bool rows = one_row_per_charge(op);
    const bool local = op == ChargeOp::Q2L || op == ChargeOp::L2P;
    OpMatrix M = alloc_op(rows ? n : multerms(p), rows ? multerms(p) : n, memory_kind(op),
                          KSITE(local ? "mulLocal" : "mulMulti"), arena);
    if (!M.empty())
        expansion_tables(p);
    return M;
}

void fill_charge_op(ChargeOp op, OpMatrix& M, std::span<Charge* const> charges, Point3 c, int p,
                    ChargeOpScratch& scratch)
{
    if (M.empty())
        return;
    // The tables were built for order p by alloc_charge_op; here they are only read.
    const ExpansionTables& t = expansion_tables(p);
    scratch.legendre.resize(static_cast<std::size_t>(tri(p, p) + 1));
    scratch.cos_mb.resize(static_cast<std::size_t>(p + 1));
    scratch.sin_mb.resize(static_cast<std::size_t>(p + 1));
    scratch.coeffs.resize(static_cast<std::size_t>(multerms(p)));
    fill(op, M, charges, c, p, t,
         {scratch.legendre.data(), scratch.cos_mb.data(), scratch.sin_mb.data(), scratch.coeffs.data()});
}

OpMatrix Q2M(std::span<Charge* const> charges, Point3 c, int p) { return charge_operator(ChargeOp::Q2M, charges, c, p); }

OpMatrix M2P(Point3 source, std::span<Charge* const> targets, int p)
{
    return charge_operator(ChargeOp::M2P, targets, source, p);
}

OpMatrix Q2L(std::span<Charge* const> charges, Point3 target, int p)
{
    return charge_operator(ChargeOp::Q2L, charges, target, p);
}

OpMatrix L2P(Point3 centre, std::span<Charge* const> targets, int p)
{
    return charge_operator(ChargeOp::L2P, targets, centre, p);
}
