/*
 * Checks a table of sweep bounds and decade steps against the frequencies sweep_frequencies
 * returns, first their number, then each point.
 */
#include <gtest/gtest.h>

#include "driver.h"

namespace {

TEST(Sweep, FrequencySequence)
{
    struct Case {
        const char* why;
        double fmin, fmax, log_step;
        std::vector<double> expected;
    } cases[] = {
        {"one per decade; 1.001 absorbs rounding of the last point", 1e3, 1e6, 1.0, {1e3, 1e4, 1e5, 1e6}},
        {"fmin = 0 runs the single DC point", 0, 1e9, 1.0, {0.0}},
        {"fmin above 1.001 fmax runs nothing", 2e3, 1e3, 1.0, {}},
        {"fmin = fmax runs once", 5e5, 5e5, 0.1, {5e5}},
        {"half decades", 1, 100, 0.5, {1, 3.1622776601683795, 10, 31.622776601683793, 100}},
    };
    for (const Case& c : cases) {
        std::vector<double> f = sweep_frequencies(c.fmin, c.fmax, c.log_step);
        ASSERT_EQ(f.size(), c.expected.size()) << c.why;
        // The tolerance is relative, so for an expected 0.0 it is 0 and the DC point must come out
        // exactly zero.
        for (std::size_t k = 0; k < f.size(); ++k)
            EXPECT_NEAR(f[k], c.expected[k], 1e-12 * c.expected[k]) << c.why << " point " << k;
    }
}

}  // namespace
