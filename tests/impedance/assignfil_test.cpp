// Filament division: graded layers, local frame, numbering, array layout and Charges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "impedance_fixtures.h"
#include "impedance_internal.h"

using imp_test::Builder;

namespace {

// Offsets of the filaments of a segment along direction u from the segment axis (through node 0).
double offset_along(const Segment* s, const Filament& f, Vec3 u)
{
    Vec3 d{f.x[0] - s->node[0]->x, f.y[0] - s->node[0]->y, f.z[0] - s->node[0]->z};
    return dot(d, u);
}

}  // namespace

TEST(Assignfil, SingleFilamentIsTheSegment)
{
    Builder b;
    b.fil_count = 7;  // running number from earlier segments
    Segment* s = b.seg({0, 0, 0}, {2, 0, 0}, 0.3, 0.1);
    b.divide(s);
    ASSERT_EQ(s->num_fils, 1);
    const Filament& f = s->filaments[0];
    EXPECT_EQ(f.fil_index, 7);
    EXPECT_EQ(b.fil_count, 8);
    EXPECT_DOUBLE_EQ(f.x[0], 0.0);
    EXPECT_DOUBLE_EQ(f.x[1], 2.0);
    EXPECT_DOUBLE_EQ(f.y[0], 0.0);
    EXPECT_DOUBLE_EQ(f.z[1], 0.0);
    EXPECT_DOUBLE_EQ(f.width, 0.3);
    EXPECT_DOUBLE_EQ(f.height, 0.1);
    EXPECT_DOUBLE_EQ(f.area, 0.03);
    EXPECT_DOUBLE_EQ(f.length, 2.0);
    EXPECT_EQ(f.dir_vec[0], 2.0);
    ASSERT_NE(f.charge, nullptr);
    EXPECT_EQ(f.charge->fil, &f);
    EXPECT_EQ(b.head.next, f.charge);
    EXPECT_DOUBLE_EQ(f.charge->x, 1.0);
    EXPECT_DOUBLE_EQ(f.charge->length, 2.0);
    EXPECT_EQ(f.segment, s);
}

// Graded division along the height: thicknesses and centre offsets (in units of H), outermost layer first.
struct LayerCase {
    int n;
    double r;
    std::vector<double> thick;   // per distinct layer
    std::vector<double> offset;  // per distinct layer
    const char* why;
};

TEST(Assignfil, GradedLayersAlongHeight)
{
    const LayerCase cases[] = {
        {2, 1.0, {0.5}, {0.25}, "two equal layers at ±H/4"},
        {3, 2.0, {0.25, 0.5}, {0.375, 0.0}, "k = 1, e = 4: outer H/4 at ±3H/8, middle H/2 at 0"},
        {3, 1.0 + 5e-14, {1.0 / 3, 1.0 / 3}, {1.0 / 3, 0.0}, "ratio within 1e-13 of 1 treated as 1"},
        {4, 2.0, {1.0 / 6, 2.0 / 6}, {0.5 - 1.0 / 12, 0.5 - 1.0 / 12 - 0.5 * (1.0 + 2.0) / 6}, "k = 2, e = 6"},
        {1, 3.0, {1.0}, {0.0}, "a single layer is the whole height"},
    };
    for (const LayerCase& c : cases) {
        Builder b;
        const double H = 2.0;
        Segment* s = b.seg({0, 0, 0}, {1, 0, 0}, 1.0, H, 1, c.n, 1.0, c.r);
        b.divide(s);
        // Segment along +x: w = (0, 1, 0), h = (0, 0, 1); rows run from +h to −h.
        double total = 0;
        for (int row = 0; row < c.n; ++row) {
            const Filament& f = s->filaments[static_cast<std::size_t>(row)];
            total += f.height;
            const int layer = std::min(row, c.n - 1 - row);
            EXPECT_NEAR(f.height / H, c.thick[static_cast<std::size_t>(layer)], 1e-14) << c.why;
            double want = c.offset[static_cast<std::size_t>(layer)];
            if (row > c.n - 1 - row)
                want = -want;
            EXPECT_NEAR(offset_along(s, f, {0, 0, 1}) / H, want, 1e-14) << c.why << " row " << row;
        }
        EXPECT_NEAR(total, H, 1e-14) << c.why;
    }
}

TEST(Assignfil, LocalFrameOfAxisAndZSegments)
{
    Builder b;
    // Along +x: w = (0, 1, 0), h = (0, 0, 1).
    Segment* sx = b.seg({0, 0, 0}, {1, 0, 0}, 1.0, 1.0, 2, 2);
    b.divide(sx);
    const Filament& f0 = sx->filaments[0];  // number 0: (+h, +w)
    EXPECT_NEAR(f0.y[0], 0.25, 1e-15);
    EXPECT_NEAR(f0.z[0], 0.25, 1e-15);
    // Along z without a width direction: w = (1, 0, 0), h = d × w / |d × w| = (0, 1, 0).
    Segment* sz = b.seg({0, 0, 0}, {0, 0, 3}, 1.0, 1.0, 2, 2);
    b.divide(sz);
    const Filament& g0 = sz->filaments[0];
    EXPECT_NEAR(g0.x[0], 0.25, 1e-15);
    EXPECT_NEAR(g0.y[0], 0.25, 1e-15);
    // An explicit width direction is used as given.
    Segment* sw = b.seg({0, 0, 0}, {1, 0, 0}, 1.0, 1.0, 2, 1, 1.0, 1.0, std::array<double, 3>{0, 0, 1});
    b.divide(sw);
    EXPECT_NEAR(sw->filaments[0].z[0], 0.25, 1e-15);  // +w along +z
    EXPECT_NEAR(sw->filaments[0].y[0], 0.0, 1e-15);
}

TEST(Assignfil, TwoByTwoNumberingAndSerpentineLayout)
{
    Builder b;
    b.fil_count = 10;
    Segment* s = b.seg({0, 0, 0}, {1, 0, 0}, 1.0, 1.0, 2, 2);
    b.divide(s);
    // Numbers (+h,+w)=10, (+h,−w)=11, (−h,+w)=12, (−h,−w)=13 stored as [10, 11, 13, 12].
    const int want[4] = {10, 11, 13, 12};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(s->filaments[static_cast<std::size_t>(k)].fil_index, want[k]);
    EXPECT_GT(s->filaments[0].y[0], 0);  // +w
    EXPECT_LT(s->filaments[1].y[0], 0);  // −w
    EXPECT_LT(s->filaments[2].y[0], 0);  // row 1 runs from the −w edge
    EXPECT_LT(s->filaments[2].z[0], 0);  // −h
}

TEST(Assignfil, ArrayNeighboursAndChargeOrderAcrossSegments)
{
    Builder b;
    Segment* s1 = b.seg({0, 0, 0}, {1, 0, 0}, 1.0, 0.6, 5, 3, 2.0, 1.5);
    Segment* s2 = b.seg({0, 2, 0}, {0, 3, 0}, 0.4, 0.4, 3, 4, 1.0, 2.0);
    b.divide(s1);
    b.divide(s2);
    EXPECT_EQ(b.fil_count, 15 + 12);
    // Numbers are contiguous per segment and continue across segments.
    for (const Segment* s : {s1, s2}) {
        std::vector<int> nums;
        for (const Filament& f : s->filaments)
            nums.push_back(f.fil_index);
        std::sort(nums.begin(), nums.end());
        for (std::size_t k = 1; k < nums.size(); ++k)
            EXPECT_EQ(nums[k], nums[k - 1] + 1);
    }
    EXPECT_EQ(s2->filaments.front().fil_index >= 15, true);
    // Consecutive array entries are physical neighbours: their centres differ by half the sum of the sizes in one
    // direction only.
    for (const Segment* s : {s1, s2})
        for (std::size_t k = 1; k < s->filaments.size(); ++k) {
            const Filament& a = s->filaments[k - 1];
            const Filament& c = s->filaments[k];
            Vec3 d{c.x[0] - a.x[0], c.y[0] - a.y[0], c.z[0] - a.z[0]};
            Vec3 u_w, u_h;
            fil_frame(a, u_w, u_h);
            const double dw = std::fabs(dot(d, u_w)), dh = std::fabs(dot(d, u_h));
            const bool same_row = dh < 1e-12;
            if (same_row)
                EXPECT_NEAR(dw, 0.5 * (a.width + c.width), 1e-12);
            else
                EXPECT_TRUE(dw < 1e-12 && std::fabs(dh - 0.5 * (a.height + c.height)) < 1e-12);
        }
    // The charge list runs in filament-number order.
    int expect = 0;
    for (const Charge* c = b.head.next; c != nullptr; c = c->next, ++expect) {
        EXPECT_EQ(c->fil->fil_index, expect);
        EXPECT_EQ(c->fil->charge, c);
        EXPECT_DOUBLE_EQ(c->x, 0.5 * (c->fil->x[0] + c->fil->x[1]));
    }
    EXPECT_EQ(expect, 27);
    // Areas add up to the segment's.
    double area = 0;
    for (const Filament& f : s1->filaments)
        area += f.area;
    EXPECT_NEAR(area, s1->area, 1e-14);
}

TEST(Assignfil, FilamentsAndChargesAreCounted)
{
    Builder b;
    Segment* s = b.seg({0, 0, 0}, {1, 0, 0}, 1.0, 1.0, 3, 2);
    const long before = memcount;
    b.divide(s);
    EXPECT_EQ(memcount - before, static_cast<long>(6 * sizeof(Filament) + 6 * sizeof(Charge)));
}
