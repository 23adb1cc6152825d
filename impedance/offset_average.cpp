// The transverse average <f>(z) of the parallel-filament function for |z| large against the cross-sections, and
// the 2-D antiderivatives of ln ρ that give its <ln ρ> term (see impedance_internal.h for the expansion).
//
// f(z; ρ) = √(z² + ρ²) − z·asinh(z/ρ) = |z|·[1 − ln 2|z| + ln ρ + Σ_{n≥1} (−1)^(n−1) a_n (ρ/z)^(2n) / (2n(2n−1))]
// for ρ < |z|, from the binomial series of the root and the asymptotic series of asinh; the only term not
// polynomial in ρ² is |z|·ln ρ, whose average is the 2-D closed form. The moments <ρ^(2n)> of the offset
// ρ² = X² + Y² are sums of positive terms (X and Y independent, each a centre plus a symmetric trapezoid), so
// they carry no cancellation.
#include <cassert>
#include <cmath>

#include "impedance_internal.h"

namespace {

constexpr int MAXK = 2 * SERIES_TERMS;

// The binomial sums of the moments are written as convolutions of moments divided by factorials.
struct Tables {
    double fact[MAXK + 2] = {};  // n!
    double inv_fact[MAXK + 2] = {};  // 1/n!
    double coef[SERIES_TERMS + 1] = {};  // (−1)^(n−1) a_n / (2n(2n−1))
    Tables()
    {
        fact[0] = 1.0;
        for (int k = 1; k <= MAXK + 1; ++k)
            fact[k] = fact[k - 1] * k;  // exact up to 22!, then rounded once
        for (int k = 0; k <= MAXK + 1; ++k)
            inv_fact[k] = 1.0 / fact[k];
        double a = 1.0;  // a_n = (2n)!/(4ⁿ n!²)
        for (int n = 1; n <= SERIES_TERMS; ++n) {
            a *= (2.0 * n - 1.0) / (2.0 * n);
            coef[n] = (n % 2 == 1 ? 1.0 : -1.0) * a / (2.0 * n * (2.0 * n - 1.0));
        }
    }
};
const Tables& tables()
{
    static const Tables t;
    return t;
}

// Even moments <X^(2k)>, k = 0..terms, of X = centre + U_a − U_b in units of `unit`. A zero width or a zero centre
// makes its convolution the identity (moments 1, 0, 0, ...), which is skipped.
void axis_moments(const OffsetAxis& ax, double unit, int terms, double* out)
{
    const Tables& t = tables();
    const double c = ax.centre / unit, ha = 0.5 * ax.width_a / unit, hb = 0.5 * ax.width_b / unit;
    // Centred uniform moments over (2i)!: <U^(2i)>/(2i)! = (w/2)^(2i)/(2i+1)!, i = 0..terms.
    double ua[SERIES_TERMS + 1], ub[SERIES_TERMS + 1];
    const double ha2 = ha * ha, hb2 = hb * hb;
    double pa = 1.0, pb = 1.0;
    for (int i = 0; i <= terms; ++i) {
        ua[i] = pa * t.inv_fact[2 * i + 1];
        ub[i] = pb * t.inv_fact[2 * i + 1];
        pa *= ha2;
        pb *= hb2;
    }
    // <V^(2j)>/(2j)! of the symmetric part V = U_a − U_b: Σ_i C(2j, 2i)·<U_a^(2i)>·<U_b^(2j−2i)> over (2j)!.
    double v[SERIES_TERMS + 1];
    if (hb == 0.0) {
        for (int j = 0; j <= terms; ++j)
            v[j] = ua[j];
    } else if (ha == 0.0) {
        for (int j = 0; j <= terms; ++j)
            v[j] = ub[j];
    } else {
        for (int j = 0; j <= terms; ++j) {
            double s = 0.0;
            for (int i = 0; i <= j; ++i)
                s += ua[i] * ub[j - i];
            v[j] = s;
        }
    }
    // <X^(2k)> = (2k)!·Σ_j c^(2k−2j)/(2k−2j)! · <V^(2j)>/(2j)!.
    if (c == 0.0) {
        for (int k = 0; k <= terms; ++k)
            out[k] = v[k] * t.fact[2 * k];
        return;
    }
    const double c2 = c * c;
    if (ha == 0.0 && hb == 0.0) {  // a point: the powers of the centre
        double pc = 1.0;
        for (int k = 0; k <= terms; ++k) {
            out[k] = pc;
            pc *= c2;
        }
        return;
    }
    double cp[SERIES_TERMS + 1];  // c^(2i)/(2i)!
    double pc = 1.0;
    for (int i = 0; i <= terms; ++i) {
        cp[i] = pc * t.inv_fact[2 * i];
        pc *= c2;
    }
    for (int k = 0; k <= terms; ++k) {
        double s = 0.0;
        for (int j = 0; j <= k; ++j)
            s += cp[k - j] * v[j];
        out[k] = s * t.fact[2 * k];
    }
}

// The number of terms the expansion needs from z_min on.
int series_terms(double rho_max, double z_min)
{
    // Terms beyond the n-th add less than coef_n·u^(2n) ≤ 1e-19 of |z| (a thousandth of the rounding of the
    // leading term); at the expansion's nearest point (u² = 1/16) that is all SERIES_TERMS of them.
    const Tables& t = tables();
    const double u2 = (rho_max / z_min) * (rho_max / z_min);
    double up = u2;
    for (int n = 1; n <= SERIES_TERMS; ++n) {
        if (std::fabs(t.coef[n]) * up < 1e-19)
            return n - 1;
        up *= u2;
    }
    return SERIES_TERMS;
}

}  // namespace

OffsetAverage make_offset_average(const OffsetAxis& ax, const OffsetAxis& ay, double rho_max, double ln_rho,
                                  double z_min)
{
    const Tables& t = tables();
    OffsetAverage a;
    a.rho_max = rho_max;
    a.ln_rho = ln_rho;
    a.z_min = z_min;
    a.terms = series_terms(rho_max, z_min);
    double mx[SERIES_TERMS + 1], my[SERIES_TERMS + 1];
    axis_moments(ax, rho_max, a.terms, mx);
    axis_moments(ay, rho_max, a.terms, my);
    for (int k = 0; k <= a.terms; ++k) {  // over k!: the binomial sum below becomes a convolution
        mx[k] *= t.inv_fact[k];
        my[k] *= t.inv_fact[k];
    }
    for (int n = 0; n <= a.terms; ++n) {
        double s = 0.0;
        for (int k = 0; k <= n; ++k)
            s += mx[k] * my[n - k];
        s *= t.fact[n];
        a.moment[static_cast<std::size_t>(n)] = s;
    }
    return a;
}

double averaged_f_series(const OffsetAverage& a, double z)
{
    const Tables& t = tables();
    const double az = std::fabs(z);
    assert(az >= a.z_min);  // the terms kept are those that matter from z_min on
    const double u2 = (a.rho_max / az) * (a.rho_max / az);
    double sum = 0.0, up = 1.0;
    for (int n = 1; n <= a.terms; ++n) {
        up *= u2;
        sum += t.coef[n] * a.moment[static_cast<std::size_t>(n)] * up;
    }
    return az * (1.0 - std::log(2.0 * az) + a.ln_rho + sum);
}

// ∂x²∂y² Λ = ln ρ:  Λ = −(1/24)[(x⁴ − 6x²y² + y⁴) ln ρ − 4xy(x² atan(y/x) + y² atan(x/y)) + (25/2) x²y²]
// (the real part of −ζ⁴(ln ζ − 25/12)/24, ζ = x + iy, less terms linear in x or in y).
double bar_ln_kernel(double x, double y)
{
    const double x2 = x * x, y2 = y * y, r2 = x2 + y2;
    if (r2 == 0.0)
        return 0.0;
    double v = (x2 * x2 - 6.0 * x2 * y2 + y2 * y2) * 0.5 * std::log(r2) + 12.5 * x2 * y2;
    if (x != 0.0 && y != 0.0)
        v -= 4.0 * x * y * (x2 * std::atan(y / x) + y2 * std::atan(x / y));
    return -v / 24.0;
}

// ∂x² Λ1 = ln √(x² + δ²):  Λ1 = ½[(x² − δ²)(ln q − 3/2) + 2xδ atan(x/δ)],  q = √(x² + δ²).
double tape_ln_kernel(double x, double delta)
{
    const double q2 = x * x + delta * delta;
    if (q2 == 0.0)
        return 0.0;
    double v = (x * x - delta * delta) * (0.5 * std::log(q2) - 1.5);
    if (delta != 0.0)
        v += 2.0 * x * delta * std::atan(x / delta);
    return 0.5 * v;
}

// ∂x∂y Λ2 = ln ρ:  Λ2 = xy(ln ρ − 3/2) + ½[x² atan(y/x) + y² atan(x/y)].
double perp_ln_kernel(double x, double y)
{
    const double r2 = x * x + y * y;
    if (r2 == 0.0)
        return 0.0;
    double v = x * y * (0.5 * std::log(r2) - 1.5);
    if (x != 0.0 && y != 0.0)
        v += 0.5 * (x * x * std::atan(y / x) + y * y * std::atan(x / y));
    return v;
}
