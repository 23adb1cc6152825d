// The exact blocks of the hierarchy: `calcp`, the partial inductance coupling two filaments, and the operators
// Q2P and Q2PD built from it. The values are those of the dense inductance matrix (impedance/): the mutual
// inductance computed with the lower-numbered filament first, and on the diagonal the self inductance plus the
// internal-inductance term l_coeff·ℓ/A of the segment. So a product over exact blocks only equals the dense one
// to rounding.
#include <algorithm>

#include "impedance.h"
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

namespace {

OpMatrix exact_matrix(int rows, int cols, int kind)
{
    OpMatrix m;
    if (rows <= 0 || cols <= 0)
        return m;
    const long row_bytes = static_cast<long>(cols) * static_cast<long>(sizeof(double));
    account(static_cast<long>(rows) * static_cast<long>(sizeof(double*)), kind, KSITE("direct"));
    m.resize(static_cast<std::size_t>(rows));
    for (auto& row : m) {
        account(row_bytes, kind, KSITE("direct"));
        row.assign(static_cast<std::size_t>(cols), 0.0);
    }
    return m;
}

}  // namespace

OpMatrix Q2P(std::span<Charge* const> sources, std::span<Charge* const> targets)
{
    OpMatrix m = exact_matrix(static_cast<int>(targets.size()), static_cast<int>(sources.size()), AQ2P);
    for (std::size_t r = 0; r < targets.size(); ++r)
        for (std::size_t i = 0; i < sources.size(); ++i)
            m[r][i] = calcp(sources[i], targets[r]);
    return m;
}

OpMatrix Q2PD(std::span<Charge* const> charges)
{
    const std::size_t n = charges.size();
    OpMatrix m = exact_matrix(static_cast<int>(n), static_cast<int>(n), AQ2PD);
    // calcp is symmetric (lower-numbered filament first), so each pair is computed once.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t i = r; i < n; ++i)
            m[r][i] = m[i][r] = calcp(charges[i], charges[r]);
    return m;
}
