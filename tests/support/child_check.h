// Test support: a check that starts OpenMP thread pools, run in a child process (a fresh run of the test binary,
// gtest's threadsafe death-test style) so that no pool stays in the test process, where later forked death
// tests would inherit it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace test_support {

// Runs `check` in a child process; it returns what failed (empty when everything held), which the test reports.
inline void expect_passes_in_child(const std::function<std::string()>& check, const std::string& why)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failed = check();
            std::fprintf(stderr, "%s", failed.c_str());
            std::exit(failed.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$")
        << why;
}

}  // namespace test_support
