// The dense operator of the reduction: W = −L_m·Y with L_m = M·L·Mᵗ held in the imaginary parts of the Problem's
// dense mesh matrix (filled by form_MLMt before the reduction; the real parts are not read).
#include <cassert>

#include "rom.h"

RomMultiply rom_dense_multiply(const Problem& problem)
{
    return [&problem](Dense<double>& W, const Dense<double>& basis, int first, int count) {
        const int n = problem.num_mesh;
        assert(problem.MZMt.size() >= static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            const std::vector<cx>& row = problem.MZMt[static_cast<std::size_t>(k)];
            assert(row.size() >= static_cast<std::size_t>(n));
            for (int c = 0; c < count; ++c) {
                const std::vector<double>& y = basis[static_cast<std::size_t>(first + c)];
                double sum = 0.0;
                for (int j = 0; j < n; ++j)
                    sum += row[static_cast<std::size_t>(j)].imag() * y[static_cast<std::size_t>(j)];
                W[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] = -sum;
            }
        }
    };
}
