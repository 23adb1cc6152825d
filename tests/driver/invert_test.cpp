/*
 * Checks the in-place complex inversion two ways: seeded random matrices must multiply back to the
 * identity, and a single entry must match its closed-form reciprocal.
 */
#include <gtest/gtest.h>

#include <random>

#include "result_files.h"

namespace {

TEST(CxInvert, InverseTimesOriginalIsIdentity)
{
    for (int n : {1, 2, 7, 30}) {
        std::mt19937 gen(n);
        std::uniform_real_distribution<double> u(-1, 1);
        Dense<cx> a(n, std::vector<cx>(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                a[i][j] = cx(u(gen), u(gen)) + (i == j ? cx(n + 2.0, 1.0) : cx(0, 0));  // no pivoting needed
        // The inversion overwrites its argument, so `a` keeps the original for the product.
        Dense<cx> inv = a;
        cx_invert(inv, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                cx s = 0;
                for (int k = 0; k < n; ++k)
                    s += a[i][k] * inv[k][j];
                EXPECT_NEAR(std::abs(s - (i == j ? cx(1, 0) : cx(0, 0))), 0.0, 1e-13) << n << " " << i << " " << j;
            }
    }
}

TEST(CxInvert, OneByOneIsTheReciprocal)
{
    Dense<cx> y{{cx(3, 4)}};
    cx_invert(y, 1);
    // 1/(3+4i) = 0.12-0.16i; doubles near 0.12 lie about 1.4e-17 apart, so this tolerance demands
    // exact agreement.
    EXPECT_NEAR(std::abs(y[0][0] - cx(3, -4) / 25.0), 0.0, 1e-17);
}

}  // namespace
