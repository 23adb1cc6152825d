// Death tests of this executable run their child as a fresh run of the test program ("threadsafe" style) rather
// than a fork: tests start OpenMP thread pools in this process, and a forked child of a process with a GNU
// OpenMP pool can wait forever for threads it does not have.
#include <gtest/gtest.h>

namespace {
const bool threadsafe_death_tests = [] {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return true;
}();
}  // namespace
