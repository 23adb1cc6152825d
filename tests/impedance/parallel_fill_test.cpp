// The threaded fill of L: the same matrix, bit for bit, and the same five counters as the serial row-major walk,
// whatever the thread count; and the lookup table's ordered fill, in which a pair earlier in the serial order
// takes over an entry that a later pair stored first.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/child_check.h"
#include "impedance_fixtures.h"
#include "impedance_internal.h"

using imp_test::Builder;

namespace {

std::vector<const Filament*> by_number(const Problem& p)
{
    std::vector<const Filament*> fils(static_cast<std::size_t>(p.num_fils));
    for (Segment* s = p.segments; s != nullptr; s = s->next)
        for (const Filament& f : s->filaments)
            fils[static_cast<std::size_t>(f.fil_index)] = &f;
    return fils;
}

bool same_counts(const MutualStats& a, const MutualStats& b)
{
    return a.exact_mutual == b.exact_mutual && a.fourfil == b.fourfil && a.mutualfil == b.mutualfil &&
           a.found_in_table == b.found_in_table && a.perpendicular == b.perpendicular;
}

// A plane-like mesh of bars in x and y (many congruent pairs: table hits, exact and fourfil ranges, perpendicular
// pairs, far pairs), or a bus of parallel multi-filament bars.
void build(Builder& b, int kind)
{
    if (kind == 0) {
        const double pitch = 1e-3, w = 2e-4, t = 5e-5;
        for (int r = 0; r <= 6; ++r)
            for (int c = 0; c < 6; ++c) {
                b.seg({c * pitch, r * pitch, 0}, {(c + 1) * pitch, r * pitch, 0}, w, t);
                b.seg({r * pitch, c * pitch, 0}, {r * pitch, (c + 1) * pitch, 0}, w, t);
            }
    } else {
        for (int k = 0; k < 6; ++k)
            b.seg({0, k * 3e-4, 0}, {2e-2, k * 3e-4, 0}, 1e-4, 2e-5, 3, 2);
        b.seg({0, 0, 1e-1}, {2e-2, 0, 1e-1}, 1e-4, 2e-5);  // far above the bus: thin-filament formula
    }
    b.divide_all();
}

// One case: the serial walk, then fill_R_and_L on `threads` threads; "" when they agree, else what differs.
std::string compare_fill(int kind, int threads)
{
    Builder b;
    build(b, kind);
    Problem& p = b.p;
    const std::vector<const Filament*> fils = by_number(p);
    const std::size_t n = fils.size();

    // Reference: the serial row-major walk over pairs, lower-numbered filament first.
    lookup_init();
    reset_mutual_stats();
    std::vector<double> ref(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            ref[i * n + j] = ref[j * n + i] = mutual_inductance(*fils[i], *fils[j]);
    const MutualStats ref_counts = mutual_stats;
    lookup_release();
    if (ref_counts.found_in_table == 0 || ref_counts.exact_mutual == 0)
        return "the structure exercises neither table hits nor the exact formula";

    lookup_init();
    reset_mutual_stats();
    p.L = Dense<double>(n, std::vector<double>(n));
    omp_set_num_threads(threads);
    fill_R_and_L(p);
    lookup_release();
    std::string why;
    if (!same_counts(mutual_stats, ref_counts))
        why += "counters differ; ";
    int differing = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i != j && std::memcmp(&p.L[i][j], &ref[i * n + j], sizeof(double)) != 0)
                ++differing;
    if (differing != 0)
        why += std::to_string(differing) + " entries of L differ";
    return why;
}

}  // namespace

// Each case runs in a child process: the OpenMP threads it starts end with it, so that the fork() of later death
// tests (and the sanitizer build's leak check in their children) meets a process with one thread.
TEST(ParallelFill, SameMatrixAndCountsAsTheSerialWalk)
{
    struct Case {
        int kind;
        int threads;
        const char* why;
    } cases[] = {
        {0, 1, "one thread: the ordered fill degenerates to the serial walk"},
        {0, 4, "plane mesh: congruent pairs met out of order, entries taken over"},
        {0, 7, "thread count that does not divide the rows"},
        {1, 4, "bus of multi-filament bars, one far bar"},
    };
    for (const Case& k : cases)
        test_support::expect_passes_in_child([&] { return compare_fill(k.kind, k.threads); }, k.why);
}

TEST(ParallelFill, EarlierPairTakesOverAnEntryStoredByALaterOne)
{
    // Four bars in a row at equal spacing: pairs (0, 1), (1, 2) and (2, 3) are congruent.
    Builder b;
    for (int k = 0; k < 4; ++k)
        b.seg({0, k * 3e-4, 0}, {1e-2, k * 3e-4, 0}, 1e-4, 2e-5);
    b.divide_all();
    const std::vector<const Filament*> f = by_number(b.p);

    lookup_init();
    reset_mutual_stats();
    lookup_begin_ordered_fill(4);
    const double m23 = mutual_inductance(*f[2], *f[3]);  // row 2 first: computes and stores
    const double m01 = mutual_inductance(*f[0], *f[1]);  // row 0 later: computes again and takes the entry over
    EXPECT_EQ(mutual_stats.exact_mutual, 1);            // as in the serial walk: one computation ...
    EXPECT_EQ(mutual_stats.found_in_table, 1);          // ... and one hit
    lookup_row_done(0);
    lookup_row_done(1);  // watermark 2: the entry (owner row 0) is final
    EXPECT_EQ(mutual_inductance(*f[1], *f[2]), m01);    // a later row hits the owner's value
    EXPECT_EQ(mutual_stats.found_in_table, 2);
    const std::vector<LookupFixup> fixups = lookup_end_ordered_fill();

    // Only the pair of row 2 needs its value replaced, by the value of row 0's pair.
    ASSERT_EQ(fixups.size(), 1u);
    EXPECT_EQ(fixups[0].row, 2);
    EXPECT_EQ(fixups[0].col, 3);
    double v = 0;
    ASSERT_TRUE(lookup_fixup_value(fixups[0], v));
    EXPECT_EQ(v, m01);
    EXPECT_NEAR(m23 / m01, 1.0, 1e-12);  // congruent pairs: the two computations agree to rounding
    lookup_release();
}
