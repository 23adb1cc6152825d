// Internal to multipole/: the helpers shared by the expansion operators (expansion_*.cpp) — spherical
// coordinates, associated Legendre values, the factorial-ratio tables, the operator matrix allocation, and the
// real/complex bookkeeping of the translation matrices. Nothing here is part of the library's public interface.
//
// Normalisation (the coefficient layout of multipole.h). With P(n,m) the associated Legendre function carrying
// the Condon–Shortley sign (−1)^m and a point at (ρ, α, β) from the centre, an expansion of order p holds the
// real coefficients A(n,m), 0 ≤ m ≤ n ≤ p, and B(n,m), 1 ≤ m ≤ n ≤ p; in complex form O(n,0) = A(n,0),
// O(n,m) = (A(n,m) − i B(n,m))/2 and O(n,−m) = conj O(n,m). The translations are derived in the "clean" solid
// harmonics
//     R(n,m)(r) = ρ^n P(n,m)(cos α) e^{imβ} / (n+m)!,      I(n,m)(r) = (n−m)! P(n,m)(cos α) e^{imβ} / ρ^{n+1},
// extended to m < 0 by P(n,−m) = (−1)^m (n−m)!/(n+m)! P(n,m), for which (with ε(m) = 1 for m ≥ 0 and (−1)^m
// for m < 0)
//     R(n,m) = ε(m) ρ^n P(n,|m|) e^{imβ} / (n+|m|)!,    I(n,m) = ε(m) (n−|m|)! P(n,|m|) e^{imβ} / ρ^{n+1},
// a multipole O(n,m) is the clean coefficient M(n,m) = ε(m) O(n,m) / (n+|m|)! of Σ M(n,m) I(n,m)(r − c), and a
// local Λ(n,m) the clean coefficient L(n,m) = ε(m) Λ(n,m) of Σ L(n,m) R(n,m)(r − c).
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "multipole.h"

// Spherical coordinates of d = point − centre: ρ = |d|; cos α = d_z/ρ (1 when ρ = 0); β = atan2(d_y, d_x)
// (0 when d_x = d_y = 0), with cos β and sin β also taken from the components (what the operators use).
struct Spherical {
    double rho = 0, cos_alpha = 1, beta = 0;
    double cos_beta = 1, sin_beta = 0;
};
Spherical xyz2sphere(double dx, double dy, double dz);

// Index of (n, m), 0 ≤ m ≤ n, in a triangular table: n(n+1)/2 + m.
inline int tri(int n, int m) { return n * (n + 1) / 2 + m; }
// Layout of an order-p expansion vector: A(n, m) and B(n, m) (m ≥ 1).
inline int cos_index(int n, int m) { return tri(n, m); }
inline int sin_index(int p, int n, int m) { return costerms(p) + n * (n - 1) / 2 + m - 1; }
// ε(m): 1 for m ≥ 0, (−1)^m for m < 0.
inline double eps(int m) { return (m >= 0 || (m % 2) == 0) ? 1.0 : -1.0; }

// Associated Legendre values P(n, m)(x), 0 ≤ m ≤ n ≤ N, at P[tri(n, m)] ((N+1)(N+2)/2 entries, sign (−1)^m
// included), by the recurrences in n for fixed m started from P(m,m) = (2m−1)!! (−s)^m and
// P(m+1,m) = (2m+1) x P(m,m), s = √(1 − x²).
void evalLegendre(double x, int N, double* P);

// Tables shared by every operator, built for the largest order asked for so far (memory class Miscellaneous).
// One set for the process, built and grown on one thread; its scratch serves the one-call operators, and
// fill_charge_op reads only its weights, from any thread, with scratch of its own.
struct ExpansionTables {
    int order = -1;                 // largest p the tables serve (Legendre and F2 run to 2·order)
    int f2_side = 0;                // 2·order + 1
    std::vector<double> F1;         // F1[tri(n, m)] = (n+m)!/(n−m)!, 0 ≤ m ≤ n ≤ order
    std::vector<double> F2;         // F2[a·f2_side + b] = a!/b!, 0 ≤ a, b ≤ 2·order
    // Weights of P(n,m) ρ^(±) e^{imβ} in the charge operators, at [tri(n, m)] to `order`:
    std::vector<double> w_q2m;      // 1 for m = 0, 2 for m ≥ 1
    std::vector<double> w_m2p;      // 1 / F1(n, m)
    std::vector<double> w_q2l;      // n! for m = 0, 2 (n−m)! for m ≥ 1
    std::vector<double> w_l2p;      // 1 / (n+m)!
    std::vector<double> legendre;   // scratch: Legendre values to order 2·order
    std::vector<double> amp;        // scratch: a shift vector's harmonics without e^{imβ}, triangular to 2·order
    std::vector<double> cos_mb;     // scratch: cos(mβ), 0 ≤ m ≤ 2·order
    std::vector<double> sin_mb;     // scratch: sin(mβ)
    std::vector<double> coeffs;     // scratch: one charge's (order+1)² entries

    double f1(int n, int m) const { return F1[static_cast<std::size_t>(tri(n, m))]; }
    double f2(int a, int b) const { return F2[static_cast<std::size_t>(a * f2_side + b)]; }
};

// The tables, (re)built when `p` exceeds the order they serve. Growth is charged to class Miscellaneous.
ExpansionTables& expansion_tables(int p);

// cos(mβ) and sin(mβ) for 0 ≤ m ≤ M into cos_mb[0..M], sin_mb[0..M]; the second form into t.cos_mb, t.sin_mb.
void fill_multiples(const Spherical& s, int M, double* cos_mb, double* sin_mb);
void fill_multiples(ExpansionTables& t, const Spherical& s, int M);

// The regular harmonics of a shift vector s up to order N: t.amp[tri(a, b)] = ρ^a P(a,b)(cos α) / (a+b)!,
// t.cos_mb, t.sin_mb the multiples of β, so that R(a, ±b)(s) = ε(±b) t.amp[tri(a, b)] e^{±ibβ}.
void regular_harmonics(ExpansionTables& t, const Spherical& s, int N);

// The harmonic R(a, b) or I(a, b) of a shift vector from its amplitude table: ε(b) t.amp[tri(a, |b|)] e^{±ibβ}
// with the sign of the exponent `phase` (+1 or −1); zero when |b| > a (so also for a < 0, a term beyond the
// translation's range).
inline std::complex<double> shift_term(const ExpansionTables& t, int a, int b, double phase)
{
    const int ab = b < 0 ? -b : b;
    if (ab > a)
        return {};
    const double w = eps(b) * t.amp[static_cast<std::size_t>(tri(a, ab))];
    const double sb = b < 0 ? -phase : phase;  // e^{±ibβ} = cos|b|β ± i sgn(b) sin|b|β
    return {w * t.cos_mb[static_cast<std::size_t>(ab)], w * sb * t.sin_mb[static_cast<std::size_t>(ab)]};
}

// A rows × cols operator matrix of memory class `kind`, zero-filled, counted as a dense matrix with row pointers
// (rows·sizeof(double*) + rows·cols·sizeof(double) bytes; the one block holds the rows·cols doubles), on the heap
// or, given `arena`, cut from it. A zero row or column count prints the zero-element warning and returns an empty
// matrix; exhaustion ends the run with the allocator's report.
OpMatrix alloc_op(long rows, long cols, int kind, AllocSite site, OpArena* arena = nullptr);

// The charge operators Q2M, M2P, Q2L, L2P (expansion_charges.cpp) in two steps, so that a set-up can allocate
// every block in its serial walk and fill the blocks on several threads: `alloc_charge_op` allocates the matrix
// for `charges` charges (counted in the operator's memory class, with the zero-element warning for none) and then
// makes sure the shared tables serve order p, in the order the one-call operators do both; `fill_charge_op` writes
// every entry of such a matrix, reading the shared tables and writing only the matrix and `scratch` (one per
// thread), with the arithmetic of the one-call operator.
enum class ChargeOp { Q2M, M2P, Q2L, L2P };
struct ChargeOpScratch {
    std::vector<double> legendre, cos_mb, sin_mb, coeffs;  // sized by fill_charge_op on first use
};
OpMatrix alloc_charge_op(ChargeOp op, std::size_t charges, int p, OpArena* arena = nullptr);
void fill_charge_op(ChargeOp op, OpMatrix& M, std::span<Charge* const> charges, Point3 c, int p,
                    ChargeOpScratch& scratch);

// Writes a translation between expansions of order p into the real (p+1)² × (p+1)² matrix `T` from its complex
// form: `coef(j, k, n, m)` (0 ≤ k ≤ j ≤ p, −n ≤ m ≤ n ≤ p) is the weight of input O(n, m) in output O(j, k),
// zero where the translation has no term. With O(n,±m) = (A ∓ iB)/2 on input and A = Re O(j,0),
// A = 2 Re O(j,k), B = −2 Im O(j,k) on output.
template <class Coef>
void fill_translation(OpMatrix& T, int p, Coef coef)
{
    using cd = std::complex<double>;
    for (int j = 0; j <= p; ++j) {
        for (int k = 0; k <= j; ++k) {
            double* a_row = T[static_cast<std::size_t>(cos_index(j, k))];
            double* b_row = k > 0 ? T[static_cast<std::size_t>(sin_index(p, j, k))] : nullptr;
            const double c = k == 0 ? 1.0 : 2.0;
            for (int n = 0; n <= p; ++n) {
                a_row[static_cast<std::size_t>(cos_index(n, 0))] = c * coef(j, k, n, 0).real();
                for (int m = 1; m <= n; ++m) {
                    const cd plus = coef(j, k, n, m), minus = coef(j, k, n, -m);
                    const cd wa = 0.5 * (plus + minus);           // weight of A(n, m)
                    const cd wb = cd(0.0, 0.5) * (minus - plus);  // weight of B(n, m)
                    const auto ca = static_cast<std::size_t>(cos_index(n, m));
                    const auto cb = static_cast<std::size_t>(sin_index(p, n, m));
                    a_row[ca] = c * wa.real();
                    a_row[cb] = c * wb.real();
                    if (b_row) {
                        b_row[ca] = -2.0 * wa.imag();
                        b_row[cb] = -2.0 * wb.imag();
                    }
                }
                if (b_row)
                    b_row[static_cast<std::size_t>(cos_index(n, 0))] = -2.0 * coef(j, k, n, 0).imag();
            }
        }
    }
}
