// The exact blocks of the hierarchy: `calcp`, the partial inductance coupling two filaments, and the operators
// Q2P and Q2PD built from it. The values are those of the dense inductance matrix (impedance/): the mutual
// inductance computed with the lower-numbered filament first, and on the diagonal the self inductance plus the
// internal-inductance term l_coeff·ℓ/A of the segment. So a product over exact blocks only equals the dense one
// to rounding.
#include <algorithm>

#include "expansion_internal.h"
#include "impedance.h"
#include "impedance_internal.h"
#include "multipole_internal.h"

double calcp(const Charge* a, const Charge* b)
{
    const Filament& fa = *a->fil;
    const Filament& fb = *b->fil;
    if (fa.fil_index == fb.fil_index) {
        double self = self_inductance(fa);
        const double l_coeff = fa.segment->l_coeff;
        if (l_coeff != 0)
            self += l_coeff * fa.length / fa.area;
        return self;
    }
    return fa.fil_index < fb.fil_index ? mutual_inductance(fa, fb) : mutual_inductance(fb, fa);
}

void fill_Q2P(OpMatrix& m, std::span<Charge* const> sources, std::span<Charge* const> targets, int first_row)
{
    for (std::size_t r = 0; r < targets.size(); ++r)
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (first_row >= 0)
                lookup_set_place(first_row + static_cast<int>(r), static_cast<int>(i));
            m[r][i] = calcp(sources[i], targets[r]);
        }
}

void fill_Q2PD(OpMatrix& m, std::span<Charge* const> charges, int first_row)
{
    // calcp is symmetric (lower-numbered filament first), so each pair is computed once.
    const std::size_t n = charges.size();
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t i = r; i < n; ++i) {
            if (first_row >= 0)
                lookup_set_place(first_row + static_cast<int>(r), static_cast<int>(i));
            m[r][i] = m[i][r] = calcp(charges[i], charges[r]);
        }
}

OpMatrix Q2P(std::span<Charge* const> sources, std::span<Charge* const> targets)
{
    OpMatrix m = alloc_op(static_cast<long>(targets.size()), static_cast<long>(sources.size()), AQ2P, KSITE("direct"));
    fill_Q2P(m, sources, targets, -1);
    return m;
}

OpMatrix Q2PD(std::span<Charge* const> charges)
{
    const std::size_t n = charges.size();
    OpMatrix m = alloc_op(static_cast<long>(n), static_cast<long>(n), AQ2PD, KSITE("direct"));
    fill_Q2PD(m, charges, -1);
    return m;
}
