#include <gtest/gtest.h>

#include "alloc.h"

TEST(AllocDeath, ZeroElementRequestNamesModuleAndLine)
{
    EXPECT_EXIT(alloc_vector<double>(0, IND, AllocSite{"induct", 42}), ::testing::ExitedWithCode(1),
                "zero element request in file `induct' at line 42\nPellAlloc: Couldn't get space. Needed 0\n");
}

TEST(AllocDeath, UnknownKind)
{
    EXPECT_EXIT(account(8, 11, KSITE("induct")), ::testing::ExitedWithCode(1), "CALLOC: unknown memory type 11\n");
}

TEST(AllocDeath, ExhaustionPrintsReportWhoseTotalIsTheSumOfKinds)
{
    // The report lists the eleven kinds and a checked total equal to their sum: 3 KiB of Q2M + 5 KiB of
    // inductance memory = 8 KiB, then the row of 512 doubles that no longer fits.
    EXPECT_EXIT(
        {
            mem_by_kind.fill(0);
            account(3 * 1024, AQ2M, KSITE("mulSetup"));
            account(5 * 1024, IND, KSITE("induct"));
            alloc_set_limit(memcount + 100);
            PellAlloc<double>(2, 512, AllocSite{"induct", 7});
        },
        ::testing::ExitedWithCode(1),
        "korvane: out of memory in file `induct' at line 7\n \\(NULL pointer on 4096 byte request\\)\n"
        " Q2M  matrix memory allocated: +3 kilobytes\n(.*\n){9} Inductance mem. allocated: +5 kilobytes\n"
        " Total memory \\(check w/above\\): +8 kilobytes\nPellAlloc: Couldn't get space. Needed 4096\n");
}

TEST(Alloc, DenseRowsAreIndependentAndCounted)
{
    long before = memcount;
    Dense<cx> m = PellAlloc<cx>(3, 4, KSITE("induct"));
    ASSERT_EQ(m.size(), 3u);
    m[1][3] = cx(2.0, -1.0);
    EXPECT_EQ(m[2][0], cx(0.0, 0.0));  // writing past row 1 never reaches row 2
    EXPECT_EQ(m[1][0], cx(0.0, 0.0));
    EXPECT_EQ(memcount - before, static_cast<long>(3 * sizeof(cx*) + 3 * 4 * sizeof(cx)));
}
