// Partial self inductance of a rectangular bar.
//
// Closed form of the partial self inductance of a straight bar of rectangular cross-section, after Hoer and Love,
// "Exact inductance equations for rectangular conductors with applications to more complicated geometries",
// J. Res. NBS 69C (1965). With w = W/L, t = T/L the bar's self inductance is
//     Lp = mu0 · S,   S = (2/π)·L·(z1 + z2 − z3 − z4 − z5),
// the five groups below being dimensionless. Every term is bounded for thin and for short bars, so the sum loses
// at most about one digit to cancellation (checked against long double in the tests).
#include <cmath>

#include "impedance.h"

double self_S(double W, double L, double T)
{
    const double w = W / L, t = T / L;
    const double w2 = w * w, t2 = t * t;
    const double r = std::sqrt(w2 + t2);
    const double aw = std::sqrt(w2 + 1.0);
    const double at = std::sqrt(t2 + 1.0);
    const double ar = std::sqrt(w2 + t2 + 1.0);

    const double z1 = 0.25 * (std::asinh(w / at) / w + std::asinh(t / aw) / t + std::asinh(1.0 / r));
    const double z2 = (1.0 / 24.0) *
                      (t2 / w * std::asinh(w / (t * at * (r + ar))) + w2 / t * std::asinh(t / (w * aw * (r + ar))) +
                       t2 / w2 * std::asinh(w2 / (t * r * (at + ar))) +
                       w2 / t2 * std::asinh(t2 / (w * r * (aw + ar))) +
                       1.0 / (w * t2) * std::asinh(w * t2 / (at * (aw + ar))) +
                       1.0 / (t * w2) * std::asinh(t * w2 / (aw * (at + ar))));
    const double z3 = (1.0 / 6.0) * (std::atan(w * t / ar) / (w * t) + t / w * std::atan(w / (t * ar)) +
                                     w / t * std::atan(t / (w * ar)));
    const double z4 = (1.0 / 60.0) *
                      (w2 * (r + ar + w + aw) / ((r + w) * (r + ar) * (w + aw) * (aw + ar)) +
                       t2 * (r + ar + t + at) / ((r + t) * (r + ar) * (t + at) * (at + ar)) +
                       (aw + ar + 1.0 + at) / ((aw + 1.0) * (aw + ar) * (at + 1.0) * (at + ar)));
    const double z5 = 0.05 * (1.0 / (aw + ar) + 1.0 / (r + ar) + 1.0 / (at + ar));

    return (2.0 / M_PI) * L * (z1 + z2 - z3 - z4 - z5);
}

double self_inductance(const Filament& f) { return MU0 * self_S(f.width, f.length, f.height); }
