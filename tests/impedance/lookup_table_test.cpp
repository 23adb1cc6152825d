// The mutual inductance lookup table: congruent pairs share an entry, signs, ground-plane key, memory figure.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "impedance_fixtures.h"
#include "impedance_internal.h"

using imp_test::Builder;

TEST(LookupTable, CongruentPairsAreHits)
{
    lookup_init();
    reset_mutual_stats();
    Builder b;
    // Reference pair: bars along x, about 1 mm × 2 mm and 1 mm × 1 mm, offset in y and z, close (exact range).
    // Binary fractions keep the translated and mirrored coordinates exact, so the keys match exactly.
    const double L = 0.125, s = 1.0 / 128, w = 1.0 / 1024, y = 3.0 / 1024, z = 1.0 / 1024;
    const Filament& a = b.fil({0, 0, 0}, {L, 0, 0}, w, 2 * w);
    const Filament& c = b.fil({s, y, z}, {L - s, y, z}, w, w);
    const double m = mutual_inductance(a, c);
    EXPECT_EQ(mutual_stats.found_in_table, 0);
    EXPECT_EQ(lookup_memory(), 256 * 24 + 256 * 16);

    struct Case {
        Vec3 a0, a1, c0, c1;
        double sign;
        const char* why;
    } cases[] = {
        {{1, 2, 3}, {1 + L, 2, 3}, {1 + s, 2 + y, 3 + z}, {1 + L - s, 2 + y, 3 + z}, 1, "translated"},
        {{0, 0, 0}, {L, 0, 0}, {s, -y, z}, {L - s, -y, z}, 1, "mirrored in y"},
        {{0, 0, 0}, {L, 0, 0}, {s, y, -z}, {L - s, y, -z}, 1, "mirrored in z"},
        {{0, 0, 0}, {-L, 0, 0}, {-s, y, z}, {s - L, y, z}, 1, "mirrored along the length"},
        {{0, 0, 0}, {L, 0, 0}, {L - s, y, z}, {s, y, z}, -1, "opposite directions"},
    };
    int hits = 0;
    for (const Case& k : cases) {
        const Filament& a2 = b.fil(k.a0, k.a1, w, 2 * w);
        const Filament& c2 = b.fil(k.c0, k.c1, w, w);
        EXPECT_EQ(mutual_inductance(a2, c2), k.sign * m) << k.why;
        EXPECT_EQ(mutual_stats.found_in_table, ++hits) << k.why;
    }
    // Swapped arguments, different cross-sections: the smaller one is always first in the key.
    EXPECT_EQ(mutual_inductance(c, a), m);
    EXPECT_EQ(mutual_stats.found_in_table, ++hits);
    // A different offset is a new entry.
    const Filament& far = b.fil({s, 2 * y, z}, {L - s, 2 * y, z}, w, w);
    const double m2 = mutual_inductance(a, far);
    EXPECT_EQ(mutual_stats.found_in_table, hits);
    EXPECT_NE(m2, m);
    EXPECT_EQ(mutual_inductance(a, far), m2);
    lookup_release();
    EXPECT_EQ(lookup_memory(), 0);
}

TEST(LookupTable, GroundPlanePairsHaveTheirOwnKey)
{
    lookup_init();
    reset_mutual_stats();
    Builder b;
    GroundPlane gp;
    const Filament& a = b.fil({0, 0, 0}, {0.1, 0, 0}, 1e-3, 1e-3);
    const Filament& c = b.fil({0, 3e-3, 0}, {0.1, 3e-3, 0}, 1e-3, 1e-3);
    const double m = mutual_inductance(a, c);
    Segment* s1 = b.seg({0, 1, 0}, {0.1, 1, 0}, 1e-3, 1e-3);
    Segment* s2 = b.seg({0, 1.003, 0}, {0.1, 1.003, 0}, 1e-3, 1e-3);
    s1->node[0]->gp = &gp;
    s2->node[0]->gp = &gp;
    b.divide(s1);
    b.divide(s2);
    EXPECT_NEAR(mutual_inductance(s1->filaments[0], s2->filaments[0]) / m, 1.0, 1e-12);  // computed again
    EXPECT_EQ(mutual_stats.found_in_table, 0);
    mutual_inductance(s1->filaments[0], s2->filaments[0]);
    EXPECT_EQ(mutual_stats.found_in_table, 1);
    lookup_release();
}

TEST(LookupTable, RotatedPairsAreNotStored)
{
    lookup_init();
    Builder b;
    const Filament& a = b.fil({0, 0, 0}, {0.1, 0, 0}, 1e-3, 2e-3, std::array<double, 3>{0, 1, 0});
    const Filament& c = b.fil({0, 4e-3, 0}, {0.1, 4e-3, 0}, 1e-3, 2e-3, std::array<double, 3>{0, 0, 1});
    mutual_inductance(a, c);
    EXPECT_EQ(lookup_memory(), 0);
    lookup_release();
}

TEST(LookupTable, PoolsGrowInBlocksOf256)
{
    lookup_init();
    Builder b;
    const Filament& a = b.fil({0, 0, 0}, {0.1, 0, 0}, 1e-3, 1e-3);
    // 30 distinct offsets: the first entry takes ten nodes, each further one (differing at level 8) two.
    for (int k = 0; k < 30; ++k) {
        const double y = 2e-3 + 1e-4 * k;
        const Filament& c = b.fil({0, y, 0}, {0.1, y, 0}, 1e-3, 1e-3);
        mutual_inductance(a, c);
    }
    EXPECT_EQ(lookup_memory(), 256 * 24 + 256 * 16);  // 10 + 29·2 = 68 nodes, 30 cells of 16 bytes (value, owner)
    for (int k = 30; k < 130; ++k) {
        const double y = 2e-3 + 1e-4 * k;
        const Filament& c = b.fil({0, y, 0}, {0.1, y, 0}, 1e-3, 1e-3);
        mutual_inductance(a, c);
    }
    EXPECT_EQ(lookup_memory(), 2 * 256 * 24 + 256 * 16);  // 10 + 129·2 = 268 nodes
    lookup_release();
    EXPECT_EQ(lookup_memory(), 0);
}

TEST(LookupTable, LongSiblingListsFindEveryEntry)
{
    // 300 parallel bars beside one reference bar at distinct offsets: one sibling list of 300 nodes at level 8
    // (long lists are also searched by bisection of a snapshot that lags behind the insertions). Inserted from
    // the largest value down (each new node at the end), from the smallest up (each at the front) and shuffled;
    // then every stored key is found again, also when perturbed within the key tolerance, and a key between two
    // stored ones is a new entry.
    const double w = 1.0 / 1024, L = 0.125;
    const int n = 300;
    auto offset = [&](double k) { return 12 * w + k * (36 * w / n); };  // fourfil range: 20 d ≤ D ≤ 100 d
    struct Order {
        int (*at)(int i);
        const char* why;
    } orders[] = {
        {[](int i) { return i; }, "increasing offsets: every insertion at the front"},
        {[](int i) { return n - 1 - i; }, "decreasing offsets: every insertion at the end"},
        {[](int i) { return (i * 7) % n; }, "shuffled"},
    };
    for (const Order& o : orders) {
        lookup_init();
        reset_mutual_stats();
        Builder b;
        const Filament& a = b.fil({0, 0, 0}, {L, 0, 0}, w, w);
        std::vector<double> first(n);
        for (int i = 0; i < n; ++i) {
            const int k = o.at(i);
            const double y = offset(k);
            first[static_cast<std::size_t>(k)] = mutual_inductance(a, b.fil({0, y, 0}, {L, y, 0}, w, w));
        }
        EXPECT_EQ(mutual_stats.found_in_table, 0) << o.why;
        for (int k = 0; k < n; ++k) {
            const double y = offset(k) * (1 + 1e-15 * (k % 3 - 1));
            EXPECT_EQ(mutual_inductance(a, b.fil({0, y, 0}, {L, y, 0}, w, w)), first[static_cast<std::size_t>(k)])
                << o.why << ", offset " << k;
        }
        EXPECT_EQ(mutual_stats.found_in_table, n) << o.why;
        const double between = offset(n / 2 + 0.5);
        const double m = mutual_inductance(a, b.fil({0, between, 0}, {L, between, 0}, w, w));
        EXPECT_EQ(mutual_stats.found_in_table, n) << o.why;
        EXPECT_GT(m, first[n / 2 + 1]) << o.why;  // closer bars couple more
        EXPECT_LT(m, first[n / 2]) << o.why;
        lookup_release();
    }
}
