/*
 * Checks that fill_sparse_precond builds the mesh matrix from the resistances plus just those
 * inductances that the chosen variant keeps. Structure sets up a small Problem with its segments,
 * column lists, R and L, and keeps a dense copy of M beside it. Its reference method then forms
 * each entry by a plain double sum over filaments, with a predicate that decides which inductances
 * count. The tests compare the two, check that both variants agree when a segment has one
 * filament, and check the status returned without a dense L.
 */
#include <gtest/gtest.h>

#include "solve.h"

namespace {

// A hand-made structure: `fils_per_seg` filaments in each of two segments, three meshes with given signs, and
// a dense symmetric L and R. Enough to compare the preconditioner fills with M (R + jwL~) M^t formed here.
struct Structure {
    Problem p;
    std::vector<std::vector<int>> m;  // dense M: meshes x filaments, entries -1, 0, +1

    explicit Structure(int fils_per_seg)
    {
        const int nf = 2 * fils_per_seg;
        p.num_fils = nf;
        p.num_mesh = 3;
        // Links the two segments in order: the first becomes the list head, the second the
        // successor of the first. Filament numbers run on across segments, so with 3 per segment
        // they hold 0–2 and 3–5.
        Segment* prev = nullptr;
        for (int k = 0; k < 2; ++k) {
            Segment* s = &p.segment_pool.emplace_back();
            s->filaments.resize(fils_per_seg);
            for (int f = 0; f < fils_per_seg; ++f)
                s->filaments[f].fil_index = k * fils_per_seg + f;
            (prev ? prev->next : p.segments) = s;
            prev = s;
        }
        m.assign(3, std::vector<int>(nf, 0));
        for (int f = 0; f < nf; ++f) {
            m[0][f] = 1;                       // every filament in mesh 0
            m[1][f] = f % 2 ? -1 : 1;          // alternate signs in mesh 1
            m[2][f] = f < fils_per_seg ? 1 : 0;  // mesh 2 only through the first segment
        }
        p.fil_meshes.assign(nf, nullptr);
        // Insertion at the head with mesh running downwards leaves each filament's list in
        // ascending mesh order; zero entries of M get no element.
        for (int f = 0; f < nf; ++f)
            for (int mesh = 2; mesh >= 0; --mesh)
                if (m[mesh][f] != 0) {
                    MeshSign* c = &p.mesh_sign_pool.emplace_back();
                    c->mesh = mesh;
                    c->sign = m[mesh][f];
                    c->next = p.fil_meshes[f];
                    p.fil_meshes[f] = c;
                }
        p.R.resize(nf);
        p.L.assign(nf, std::vector<double>(nf));
        // The off-diagonal inductances depend on i + j only, which makes L symmetric; L[0][1] and
        // L[1][0] are both 5e-11. They are smaller than the diagonal but not zero, so a pair
        // wrongly kept or dropped changes the result.
        for (int i = 0; i < nf; ++i) {
            p.R[i] = 1e-3 * (i + 1);
            for (int j = 0; j < nf; ++j)
                p.L[i][j] = i == j ? 1e-9 * (2 + i) : 1e-10 / (1 + i + j);
        }
    }

    // Entry (a, b) of M (R + jw L~) M^t with L~ = L where keep(f, g).
    template <class Keep>
    cx reference(int a, int b, double omega, Keep keep) const
    {
        // The resistance enters only where f equals g, since R is diagonal. keep must therefore
        // accept equal indices, or the resistances would be lost as well.
        cx sum = 0;
        for (int f = 0; f < p.num_fils; ++f)
            for (int g = 0; g < p.num_fils; ++g)
                if (keep(f, g))
                    sum += static_cast<double>(m[a][f] * m[b][g]) * cx(f == g ? p.R[f] : 0.0, omega * p.L[f][g]);
        return sum;
    }
};

TEST(SparsePrecond, DiagAndSegAreMRMtPlusTheKeptInductances)
{
    const double omega = 2 * 3.141592653589793 * 1e6;
    const int per_seg = 3;
    Structure st(per_seg);
    int err = 0;
    auto s = sparse_create(3, true, err);
    ASSERT_TRUE(s);
    struct Case {
        int variant;
        bool (*keep)(int, int);
    } cases[] = {
        {PRECOND_DIAG, [](int f, int g) { return f == g; }},
        {PRECOND_SEG, [](int f, int g) { return f / 3 == g / 3; }},  // same segment
    };
    // Both variants fill the same matrix with no clear in between, so the fill has to replace the
    // earlier contents. The 3 in the segment predicate must match per_seg.
    for (const Case& c : cases) {
        ASSERT_EQ(fill_sparse_precond(st.p, *s, c.variant, omega), SPARSE_OK);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                cx want = st.reference(a, b, omega, c.keep);
                cx got = *sparse_entry(*s, a + 1, b + 1);
                // The bound is relative to the expected entry; the tiny absolute term keeps it
                // above zero if that entry is zero.
                EXPECT_NEAR(std::abs(got - want), 0.0, 1e-12 * std::abs(want) + 1e-30) << c.variant << a << b;
            }
    }
}

TEST(SparsePrecond, SegEqualsDiagForSingleFilamentSegments)
{
    // With one filament per segment, the only pair inside a segment is a filament with itself, so
    // both variants keep the same inductances and the entries must match exactly.
    Structure st(1);
    int err = 0;
    auto diag = sparse_create(3, true, err);
    auto seg = sparse_create(3, true, err);
    ASSERT_EQ(fill_sparse_precond(st.p, *diag, PRECOND_DIAG, 1e7), SPARSE_OK);
    ASSERT_EQ(fill_sparse_precond(st.p, *seg, PRECOND_SEG, 1e7), SPARSE_OK);
    EXPECT_EQ(sparse_entry_count(*diag), sparse_entry_count(*seg));
    for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
            EXPECT_EQ(*sparse_entry(*diag, a, b), *sparse_entry(*seg, a, b));
}

TEST(SparsePrecond, NeedsTheDenseInductanceMatrix)
{
    Structure st(2);
    // Only the inductances are removed; segments, column lists and R stay valid, so the status can
    // be put down to the empty L.
    st.p.L.clear();
    int err = 0;
    auto s = sparse_create(3, true, err);
    EXPECT_EQ(fill_sparse_precond(st.p, *s, PRECOND_SEG, 1.0), SPARSE_BAD_VECTOR);
}

}  // namespace
