// The cube-based preconditioners against independent references: the dense inverse of Z_m, the dense
// M (R + jωL̃) Mᵗ with the couplings each variant keeps, and the self-term sums of the diagonal rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "precond_fixture.h"
#include "precond_internal.h"

namespace {

using namespace precond_test;

// Go-and-return loop of three bars, two filaments across each: 6 filaments, 3 filament meshes and one loop.
const char* const kLoopDeck =
    "loop of three bars\n.units mm\n.default sigma=5.8e4 w=0.5 h=0.2 nwinc=2 nhinc=1\n"
    "N1 x=0 y=0 z=0\nN2 x=20 y=0 z=0\nN3 x=20 y=2 z=0\nN4 x=0 y=2 z=0\n"
    "E1 N1 N2\nE2 N2 N3\nE3 N3 N4\n.external N1 N4\n.freq fmin=1e6 fmax=1e6 ndec=1\n.end\n";

// A bus of four bars 10 mm long broken into 2 mm pieces, shorted at the far end, ports at the near end: many
// small segments so that a hierarchy of 2 mm cubes has local and non-local meshes.
std::string bus_deck(const char* material = "sigma=5.8e4")
{
    // The first line is the deck's title, and the material text goes into the .default line, so
    // every bar and short has the same conductivity or penetration depth. Each segment is split
    // into two filaments across its width.
    std::string d = "bus\n.units mm\n.default " + std::string(material) + " w=0.4 h=0.2 nwinc=2 nhinc=1\n";
    // Node N<bar>_<k> sits at x = 2k mm, y = bar mm: b = 1, k = 3 gives "N1_3 x=6 y=1 z=0". Six
    // nodes bound the five pieces of a bar.
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k <= 5; ++k)
            d += "N" + std::to_string(b) + "_" + std::to_string(k) + " x=" + std::to_string(2 * k) +
                 " y=" + std::to_string(b) + " z=0\n";
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 5; ++k)
            d += "E" + std::to_string(b) + "_" + std::to_string(k) + " N" + std::to_string(b) + "_" +
                 std::to_string(k) + " N" + std::to_string(b) + "_" + std::to_string(k + 1) + "\n";
    // The three shorts join the x = 10 mm end of bars 1 to 3 to that of bar 0, so with the 20 bar
    // pieces the deck has 23 segments.
    for (int b = 1; b < 4; ++b)
        d += "ES" + std::to_string(b) + " N0_5 N" + std::to_string(b) + "_5\n";
    // Each port drives one of bars 1 to 3 against bar 0, which makes bar 0 the common return of
    // all three loops.
    for (int b = 1; b < 4; ++b)
        d += ".external N0_0 N" + std::to_string(b) + "_0\n";
    return d + ".freq fmin=1e7 fmax=1e7 ndec=1\n.end\n";
}

// Largest entry error of a, scaled by the largest magnitude in the reference b, so tiny entries
// are not held to their own relative accuracy. An error of 0.02 against a largest entry of 4 gives
// 0.005. b must be at least as large as a and hold a nonzero entry, because the result is a
// quotient by that maximum.
double max_rel_diff(const std::vector<std::vector<cx>>& a, const std::vector<std::vector<cx>>& b)
{
    double big = 0, diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j) {
            big = std::max(big, std::abs(b[i][j]));
            diff = std::max(diff, std::abs(a[i][j] - b[i][j]));
        }
    return diff / big;
}

// GMRES on Z_m P y = b with the dense Z_m; returns the iterations.
int gmres_iterations(Extracted& x, const std::vector<cx>& b)
{
    Problem& p = x.p;
    const int n = p.num_mesh;
    std::vector<cx> work(static_cast<std::size_t>(n)), sol(static_cast<std::size_t>(n));
    // The preconditioner acts first and Z_m second, so GMRES iterates on y and its residual is
    // that of the unpreconditioned system. The solution vector holds y rather than the mesh
    // currents P y, and is dropped because only the iteration count matters here.
    MatVec product = [&](std::vector<cx>& out, std::vector<cx>& in) {
        // P times the input goes to a separate vector, since every row of the product below needs
        // all of its entries.
        precond_apply(p, in, work);
        for (int i = 0; i < n; ++i) {
            cx s = 0;
            for (int j = 0; j < n; ++j)
                s += p.MZMt[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * work[static_cast<std::size_t>(j)];
            out[static_cast<std::size_t>(i)] = s;
        }
    };
    GmresWorkspace ws;
    // The solver's console output is captured and thrown away to keep the test log readable.
    testing::internal::CaptureStdout();
    const int it = gmres(b, sol, gmres_inner, product, n, n + 2, 1e-8, 1e-8, false, ws, nullptr, 0);
    testing::internal::GetCapturedStdout();
    return it;
}

// With every filament in one cube, each mesh is local and the local inverse covers the whole of
// Z_m, so P has to equal the dense inverse whichever source the inductances come from.
TEST(LocalPrecond, OneCubeGivesTheInverseOfZm)
{
    struct Case {
        const char* why;
        int variant;
        bool direct;      // the dense-Z_m build
        bool from_blocks; // the dense L removed: inductances from the direct blocks
    } cases[] = {
        {"loc, inductances from the direct blocks", LOCAL_LOC, false, true},
        {"posdef: every mesh is local and more than half inside the one cube", LOCAL_POSDEF, false, true},
        {"loc, inductances from the dense L", LOCAL_LOC, false, false},
        {"loc with the direct product: submatrix of Z_m", LOCAL_LOC, true, false},
    };
    for (const Case& c : cases) {
        Extracted x(kLoopDeck, 1e6);
        // The structure is about 20 mm long, so dividing by the 1 m edge gives index 0 in each
        // direction and the hierarchy has depth 0.
        HandHierarchy h(x, 1.0);  // one 1 m cube holds every filament
        ASSERT_EQ(h.sys.num_leaves, 1);
        const auto want = x.dense_inverse();
        // Clearing L proves that the build reads the direct blocks. It has to follow the
        // hierarchy's construction, which copies those blocks out of L. The reference is
        // unaffected, as it comes from Z_m.
        if (c.from_blocks)
            x.p.L.clear();
        PrecondWork w;
        PrecondReport rep;
        const int st = c.direct ? build_local_precond_direct(x.p, h.sys, w, rep)
                                : build_local_precond(x.p, h.sys, c.variant, x.omega, w, rep);
        ASSERT_EQ(st, PRECOND_BUILD_OK) << c.why;
        EXPECT_LT(max_rel_diff(x.dense_P(), want), 1e-9) << c.why;
        // When P is the exact inverse, Z_m P is the identity and the first Krylov vector already
        // contains the solution, so one iteration must suffice. This also exercises precond_apply,
        // which the entry comparison does not touch.
        const std::vector<cx> b(static_cast<std::size_t>(x.p.num_mesh), cx(1, 0));  // every mesh excited
        EXPECT_EQ(gmres_iterations(x, b), 1) << c.why;
    }
}

// For each mesh: does some cube holding one of its filaments have every filament of the mesh in itself or an
// adjacent cube? Such a mesh takes its row from a local inverse, any other the diagonal row.
bool wholly_local(const Extracted& x, const HandHierarchy& h, int m)
{
    // One entry per filament of the mesh; several filaments in the same cube just repeat it. A
    // mesh without filaments leaves the list empty and is reported as not local.
    std::vector<std::tuple<int, int, int>> cubes;
    for (const MeshElement* e = x.p.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next)
        cubes.push_back(cube_index(h, *e->fil));
    // Only cubes that hold a filament of the mesh are tried as the centre. Filaments at ix 0, 1
    // and 2 pass with centre 1, but filaments at ix 0 and 2 alone fail, although cube 1 would be
    // adjacent to both.
    for (const auto& q : cubes) {
        bool all = true;
        for (const auto& c : cubes)
            all = all && std::abs(std::get<0>(c) - std::get<0>(q)) <= 1 &&
                  std::abs(std::get<1>(c) - std::get<1>(q)) <= 1 && std::abs(std::get<2>(c) - std::get<2>(q)) <= 1;
        if (all)
            return true;
    }
    return false;
}

TEST(LocalPrecond, MeshesOutsideEveryRegionGetTheDiagonalRow)
{
    Extracted x(bus_deck(), 1e7);
    // The pieces of a bar have their midpoints at x = 1, 3, 5, 7 and 9 mm, hence ix 0 to 4 with 2
    // mm cubes. A loop running the full length of a bar therefore cannot fit in one cube and its
    // adjacent ones.
    HandHierarchy h(x, 2e-3);
    PrecondWork w;
    PrecondReport rep;
    ASSERT_EQ(build_local_precond(x.p, h.sys, LOCAL_LOC, x.omega, w, rep), PRECOND_BUILD_OK);
    int diagonal = 0, local = 0;
    for (int m = 0; m < x.p.num_mesh; ++m) {
        const PrecondElement* row = x.p.mesh_precond[static_cast<std::size_t>(m)];
        ASSERT_NE(row, nullptr) << "mesh " << m << " without a row";
        // For local meshes the test asks only that a row exists; their values are covered by the
        // comparison with the dense inverse.
        if (wholly_local(x, h, m)) {
            ++local;
            continue;
        }
        ++diagonal;
        // The diagonal row uses self terms alone: the sum of R and of L(f, f) over the mesh's
        // filaments. Signs do not enter because each would appear squared, and mutual inductances
        // between the mesh's own filaments are left out.
        double r = 0, l = 0;
        for (const MeshElement* e = x.p.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next) {
            r += x.p.R[static_cast<std::size_t>(e->fil_index)];
            l += x.p.L[static_cast<std::size_t>(e->fil_index)][static_cast<std::size_t>(e->fil_index)];
        }
        const cx want = 1.0 / cx(r, x.omega * l);
        // A diagonal row is exactly one element long, so any second element would be a coupling
        // that this mesh should not have.
        ASSERT_EQ(row->next, nullptr) << "mesh " << m;
        EXPECT_EQ(row->mesh, m);
        EXPECT_NEAR(std::abs(row->value - want) / std::abs(want), 0.0, 1e-12) << "mesh " << m;
    }
    // Both kinds of mesh must occur; otherwise a change of geometry or cube size could leave the
    // checks above with nothing to test.
    EXPECT_GT(diagonal, 0) << "the long loops through the port and the shorts span more than one region";
    EXPECT_GT(local, 0);
}

// Appends to x a copy of mesh k with every sign flipped and returns its number.
int append_flipped_copy(Extracted& x, int k)
{
    Problem& p = x.p;
    // The list is built through a pointer to the last link, which keeps the elements in the order
    // of the original. The links point into the pool, so its elements must stay in place while
    // more are added.
    MeshElement* head = nullptr;
    MeshElement** link = &head;
    for (const MeshElement* e = p.meshes[static_cast<std::size_t>(k)]; e != nullptr; e = e->next) {
        MeshElement* c = &p.mesh_element_pool.emplace_back(*e);
        c->sign = -e->sign;
        // The element was copied whole, so its link still leads into the original mesh and must be
        // cut before the copy is chained.
        c->next = nullptr;
        *link = c;
        link = &c->next;
    }
    // The mesh count must be raised before the column lists are rebuilt, or the new mesh would be
    // missing from them. The preconditioner rows are resized too, with every row empty. Z_m keeps
    // its old size, so a dense inverse has to be taken before this call.
    p.meshes.push_back(head);
    ++p.num_mesh;
    p.fil_meshes.clear();
    build_fil_meshes(p);
    p.mesh_precond.assign(static_cast<std::size_t>(p.num_mesh), nullptr);
    // Mesh numbers start at 0: with 4 meshes before the call, the copy is number 4.
    return p.num_mesh - 1;
}

TEST(LocalPrecond, DuplicateMeshesShareOneRowWithTheSignOfTheirRelation)
{
    Extracted x(kLoopDeck, 1e6);
    // Taken before the copy is added, while the mesh count still matches the size of Z_m. With the
    // duplicate included, two rows would differ only in sign and the matrix would have no inverse.
    const auto inv = x.dense_inverse();  // of the structure without the duplicate
    const int k = 0;
    const int d = append_flipped_copy(x, k);
    HandHierarchy h(x, 1.0);
    PrecondWork w;
    PrecondReport rep;
    testing::internal::CaptureStderr();
    ASSERT_EQ(build_local_precond(x.p, h.sys, LOCAL_LOC, x.omega, w, rep), PRECOND_BUILD_OK);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Duplicate mesh marked\n"), std::string::npos);
    const auto P = x.dense_P();
    // Rows 0 to d - 1 belong to the original meshes. Errors are measured against the diagonal
    // entry of the inverse, so that small off-diagonal entries are not judged by their own size.
    for (int r = 0; r < d; ++r) {
        for (int c = 0; c < d; ++c)
            EXPECT_NEAR(std::abs(P[r][c] - inv[r][c]) / std::abs(inv[r][r]), 0.0, 1e-9) << r << "," << c;
        // Applied to a vector v, the two columns together contribute P[r][k] (v[k] - v[d]), so the
        // duplicate's entry is folded into the original's with its orientation reversed. The value
        // is a plain negation, hence the exact comparison.
        EXPECT_EQ(P[r][d], -P[r][k]) << "the duplicate's column is the original's times the sign -1";
    }
    // The duplicate itself takes no row of the inverse: it gets the diagonal row.
    double rs = 0, ls = 0;
    for (const MeshElement* e = x.p.meshes[static_cast<std::size_t>(d)]; e != nullptr; e = e->next) {
        rs += x.p.R[static_cast<std::size_t>(e->fil_index)];
        ls += x.p.L[static_cast<std::size_t>(e->fil_index)][static_cast<std::size_t>(e->fil_index)];
    }
    EXPECT_NEAR(std::abs(P[d][d] - 1.0 / cx(rs, x.omega * ls)), 0.0, 1e-12 * std::abs(P[d][d]));
}

TEST(LocalPrecond, RowsThatShrinkBetweenBuildsKeepNoStaleEntries)
{
    // Regression: rows are reused between frequencies; a row that was longer at the previous build must lose its
    // tail. Build once with one big cube (long rows), then with small cubes (short rows), and compare with a
    // fresh build of the second kind.
    Extracted x(bus_deck(), 1e7);
    // The reference needs its own extraction and its own workspace, because the rows and work
    // storage of x carry over from the first build.
    Extracted fresh(bus_deck(), 1e7);
    HandHierarchy big(x, 1.0), small(x, 2e-3), small_fresh(fresh, 2e-3);
    PrecondWork w, w_fresh;
    PrecondReport rep;
    // The same rows and the same workspace w serve both builds, with nothing reset in between;
    // that reuse is what the test is about.
    ASSERT_EQ(build_local_precond(x.p, big.sys, LOCAL_LOC, x.omega, w, rep), PRECOND_BUILD_OK);
    ASSERT_EQ(build_local_precond(x.p, small.sys, LOCAL_LOC, x.omega, w, rep), PRECOND_BUILD_OK);
    ASSERT_EQ(build_local_precond(fresh.p, small_fresh.sys, LOCAL_LOC, fresh.omega, w_fresh, rep), PRECOND_BUILD_OK);
    for (int m = 0; m < x.p.num_mesh; ++m) {
        const PrecondElement* a = x.p.mesh_precond[static_cast<std::size_t>(m)];
        const PrecondElement* b = fresh.p.mesh_precond[static_cast<std::size_t>(m)];
        // The two rows are walked in step, which checks the order of the columns as well as the
        // values. The loop stops at the shorter row, so the length needs the separate check after
        // it.
        for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
            EXPECT_EQ(a->mesh, b->mesh);
            EXPECT_NEAR(std::abs(a->value - b->value), 0.0, 1e-12 * std::abs(b->value));
        }
        EXPECT_TRUE(a == nullptr && b == nullptr) << "row " << m << " has a different length";
    }
}

// Reference S = M (R + jω L̃) Mᵗ with L̃(f, g) = L(f, g) where keep(f, g).
std::vector<std::vector<cx>> reference_S(const Extracted& x, const std::function<bool(int, int)>& keep)
{
    const auto M = x.dense_M();
    const Problem& p = x.p;
    std::vector<std::vector<cx>> S(static_cast<std::size_t>(p.num_mesh),
                                   std::vector<cx>(static_cast<std::size_t>(p.num_mesh)));
    // Each kept filament pair (f, g) adds its impedance to every mesh pair (a, b) where a contains
    // f and b contains g. The signs multiply: +1 in a and -1 in b subtract z from S[a][b].
    for (int f = 0; f < p.num_fils; ++f)
        for (int g = 0; g < p.num_fils; ++g) {
            if (!keep(f, g))
                continue;
            // Resistance belongs to a filament alone, so it enters only for f = g, while the
            // inductive part enters for every kept pair.
            const cx z(f == g ? p.R[f] : 0.0, x.omega * p.L[f][g]);
            for (int a = 0; a < p.num_mesh; ++a)
                if (M[a][f] != 0)
                    for (int b = 0; b < p.num_mesh; ++b)
                        if (M[b][g] != 0)
                            S[a][b] += static_cast<double>(M[a][f] * M[b][g]) * z;
        }
    return S;
}

std::vector<std::vector<cx>> dense_of(SparseMatrix& s, int n)
{
    std::vector<std::vector<cx>> d(static_cast<std::size_t>(n), std::vector<cx>(static_cast<std::size_t>(n)));
    // sparse_entry counts rows and columns from 1, hence the shift. The matrix has to be read
    // before it is factored, while it still holds the values that were filled in.
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            d[a][b] = *sparse_entry(s, a + 1, b + 1);
    return d;
}

// Each fill is compared with a product formed directly from M, R and L, where the keep rule says
// which filament pairs count. Clearing L in some cases checks that the fill can work from the
// direct blocks alone.
TEST(CubePrecond, SparseFillsKeepTheCouplingsOfTheirRegion)
{
    enum Keep { ALL, SAME_CUBE, ADJACENT_CUBES };
    struct Case {
        const char* why;
        int variant;
        double edge, radius;
        Keep keep;
        bool from_blocks;
    } cases[] = {
        {"cube with one cube holding everything is the full Z_m", PRECOND_CUBE, 1.0, 0.87, ALL, false},
        {"the same from the direct blocks", PRECOND_CUBE, 1.0, 0.87, ALL, true},
        {"cube keeps the couplings within each 2 mm cube", PRECOND_CUBE, 2e-3, 0.87, SAME_CUBE, true},
        {"shells with a huge radius keeps every coupling of adjacent cubes", PRECOND_SHELLS, 2e-3, 1e12,
         ADJACENT_CUBES, true},
        {"the same from the dense L", PRECOND_SHELLS, 2e-3, 1e12, ADJACENT_CUBES, false},
    };
    for (const Case& c : cases) {
        Extracted x(bus_deck(), 1e7);
        HandHierarchy h(x, c.edge);
        const auto fils = x.filaments();
        // The rule looks at the cubes of the two filaments, not at the meshes: a mesh that crosses
        // several cubes still receives the couplings inside each of them.
        auto keep = [&](int f, int g) {
            const auto a = cube_index(h, *fils[f]), b = cube_index(h, *fils[g]);
            if (c.keep == ALL)
                return true;
            if (c.keep == SAME_CUBE)
                return a == b;
            return std::abs(std::get<0>(a) - std::get<0>(b)) <= 1 && std::abs(std::get<1>(a) - std::get<1>(b)) <= 1 &&
                   std::abs(std::get<2>(a) - std::get<2>(b)) <= 1;
        };
        // When everything is kept, the extracted Z_m itself is the reference, which also ties the
        // fill to the dense path. The other cases need L for their reference, so this must come
        // before L is cleared.
        const auto want = c.keep == ALL ? [&] {
            std::vector<std::vector<cx>> z(x.p.MZMt.begin(), x.p.MZMt.end());
            return z;
        }()
                                        : reference_S(x, keep);
        if (c.from_blocks)
            x.p.L.clear();
        int err = 0;
        auto s = sparse_create(x.p.num_mesh, true, err);
        PrecondReport rep;
        testing::internal::CaptureStdout();
        const int st = fill_cube_precond(x.p, h.sys, *s, c.variant, x.omega, c.radius, nullptr, rep);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(st, PRECOND_BUILD_OK) << c.why;
        EXPECT_LT(max_rel_diff(dense_of(*s, x.p.num_mesh), want), 1e-12) << c.why;
        // The report counts one matrix for each cube that holds filaments.
        EXPECT_EQ(rep.matrices, h.sys.num_leaves) << c.why;
    }
}

TEST(CubePrecond, AllSuperconductorStructureIsFactoredLossless)
{
    Extracted x(bus_deck("sigma=0 lambda=1e-7"), 1e7);
    // Confirms that the deck's sigma=0 reached every segment, since one lossy segment would make
    // the expected message and flag wrong.
    for (const Segment* s = x.p.segments; s != nullptr; s = s->next)
        ASSERT_EQ(s->sigma, 0);
    HandHierarchy h(x, 1.0);
    int err = 0;
    auto s = sparse_create(x.p.num_mesh, true, err);
    PrecondReport rep;
    testing::internal::CaptureStdout();
    ASSERT_EQ(fill_cube_precond(x.p, h.sys, *s, PRECOND_CUBE, x.omega, 0.87, nullptr, rep), PRECOND_BUILD_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("All segments are lossless superconductors.\n"), std::string::npos);
    // The flag must already be set by the fill, before the factorization starts.
    EXPECT_TRUE(s->lossless);
    ASSERT_EQ(sparse_factor(*s), 0);
    // One cube: S = Z_m, purely imaginary. A real right-hand side gives the dense solve's purely imaginary x.
    const int n = x.p.num_mesh;
    std::vector<cx> b(static_cast<std::size_t>(n), cx(1, 0)), got(static_cast<std::size_t>(n)), want(got);
    ASSERT_EQ(sparse_solve(*s, b, got), SPARSE_OK);
    Dense<cx> lu = x.p.MZMt;
    ASSERT_EQ(lu_factor(lu, n), 0);
    lu_solve(lu, want, b, n);
    for (int i = 0; i < n; ++i) {
        // For S = jX with X real, the solution is -j X⁻¹ b: a single entry S = 2j with b = 1 gives
        // -0.5j. The real part must be exactly zero, not merely small, so no rounding residue is
        // tolerated.
        EXPECT_EQ(got[i].real(), 0.0);
        EXPECT_NEAR(std::abs(got[i] - want[i]), 0.0, 1e-9 * std::abs(want[i]) + 1e-300);
    }
}

TEST(CubePrecond, AMeshWithoutFilamentsIsReportedUncovered)
{
    Extracted x(kLoopDeck, 1e6);
    // An empty element list stands for a mesh that no cube can reach. The count is raised with it,
    // and the sparse matrix is created afterwards so that it has a row for this mesh.
    x.p.meshes.push_back(nullptr);
    ++x.p.num_mesh;
    HandHierarchy h(x, 1.0);
    int err = 0;
    auto s = sparse_create(x.p.num_mesh, true, err);
    PrecondReport rep;
    EXPECT_EQ(fill_cube_precond(x.p, h.sys, *s, PRECOND_CUBE, x.omega, 0.87, nullptr, rep), PRECOND_MESHES_UNCOVERED);
    // The report names the mesh by its number from 0, here the last one.
    EXPECT_EQ(rep.uncovered, std::vector<int>{x.p.num_mesh - 1});
}

TEST(CubePrecond, LsDumpListsTheLocalInductances)
{
    Extracted x(kLoopDeck, 1e6);
    HandHierarchy h(x, 1.0);
    int err = 0;
    auto s = sparse_create(x.p.num_mesh, true, err);
    PrecondReport rep;
    std::FILE* ls = std::tmpfile();
    ASSERT_EQ(fill_cube_precond(x.p, h.sys, *s, PRECOND_CUBE, x.omega, 0.87, ls, rep), PRECOND_BUILD_OK);
    // The dump stays open after the fill, so the test can rewind it, read it back and close it.
    std::rewind(ls);
    int f = 0, g = 0, lines = 0;
    double l = 0;
    // Each line holds two filament numbers counted from 1 and their inductance. Reading stops at
    // the end of the file or at the first line that does not parse, and the line count below then
    // exposes a dump that was cut short.
    while (std::fscanf(ls, "%d\t%d\t%lg\n", &f, &g, &l) == 3) {
        ++lines;
        EXPECT_NEAR(l, x.p.L[f - 1][g - 1], 1e-12 * std::abs(x.p.L[f - 1][g - 1]));
    }
    std::fclose(ls);
    // Zero inductances are not listed. Bars E1 and E3 are perpendicular to E2, and perpendicular
    // filaments have no mutual inductance in theory; with exact zeros there, 4 · 4 + 2 · 2 = 20 of
    // the 36 pairs remain.
    int nonzero = 0;
    for (int a = 0; a < x.p.num_fils; ++a)
        for (int b = 0; b < x.p.num_fils; ++b)
            nonzero += x.p.L[a][b] != 0;
    EXPECT_EQ(lines, nonzero);
}

TEST(SparsePrecond, DiagAndSegFromTheDirectBlocksEqualTheDenseFills)
{
    for (int variant : {PRECOND_DIAG, PRECOND_SEG}) {
        Extracted x(bus_deck(), 1e7);
        // The filaments of one segment lie within its 0.4 mm width, far less than a 2 mm cube, so
        // their couplings are found in the block of one cube or of two neighbours.
        HandHierarchy h(x, 2e-3);
        int err = 0;
        auto dense = sparse_create(x.p.num_mesh, true, err);
        auto blocks = sparse_create(x.p.num_mesh, true, err);
        ASSERT_EQ(fill_sparse_precond(x.p, *dense, variant, x.omega), SPARSE_OK);
        // The dense fill has finished with L by now, and the hierarchy holds its own copies, so
        // the second fill has only the blocks to draw on.
        x.p.L.clear();
        ASSERT_EQ(fill_sparse_precond_blocks(x.p, h.sys, *blocks, variant, x.omega), SPARSE_OK);
        // Equal counts show that both fills create the same number of entries, which the value
        // comparison alone would not reveal if one of them stored extra zeros.
        EXPECT_EQ(sparse_entry_count(*dense), sparse_entry_count(*blocks));
        EXPECT_LT(max_rel_diff(dense_of(*blocks, x.p.num_mesh), dense_of(*dense, x.p.num_mesh)), 1e-15) << variant;
    }
}

// In the complex case, subtracting row 1 from row 2 without an exchange leaves (0, 0, 3 - j), a
// zero second pivot. Row 3 becomes (0, 1 - 4j, 3) and has to take its place.
TEST(GaussJordan, InvertsMatricesThatNeedRowExchanges)
{
    struct Case {
        const char* why;
        int n;
        std::vector<cx> a;
        bool invertible;
    } cases[] = {
        {"zero leading pivot: elimination without exchanges would divide by zero", 2, {0, 1, 1, 0}, true},
        {"complex, zero in the second pivot after one step", 3, {1, 2, cx(0, 1), 1, 2, 3, cx(0, 2), 1, 1}, true},
        {"1 x 1", 1, {cx(3, 4)}, true},
        {"singular: two equal rows", 2, {1, 2, 1, 2}, false},
    };
    for (const Case& c : cases) {
        // The inversion overwrites its argument, so it works on a copy and the original stays
        // available for the product check.
        std::vector<cx> inv = c.a;
        // Two equal rows leave a row of zeros after the first step, so no pivot remains and the
        // function returns false. The content of the array is not examined in that case.
        ASSERT_EQ(gauss_jordan_invert(inv, c.n), c.invertible) << c.why;
        if (!c.invertible)
            continue;
        for (int i = 0; i < c.n; ++i)
            for (int j = 0; j < c.n; ++j) {
                // The entries are stored row after row. Checking A times the result is enough: for
                // a square matrix, a right inverse is the inverse.
                cx s = 0;
                for (int k = 0; k < c.n; ++k)
                    s += c.a[i * c.n + k] * inv[k * c.n + j];
                EXPECT_NEAR(std::abs(s - cx(i == j ? 1 : 0, 0)), 0.0, 1e-14) << c.why;
            }
    }
}

// Kind 0 means no preconditioner, kind 2 goes with the LOCAL_ variants and kind 3 with the sparse
// PRECOND_ ones. A variant is therefore meaningful only together with its kind.
TEST(PrecondSelect, EverySettingMapsToItsFamily)
{
    struct Case {
        int soln, product, setting;
        int kind, variant;
        bool posdef_ignored;
        const char* why;
    } cases[] = {
        {ITERATIVE, MULTIPOLE, PRECOND_ON, 3, PRECOND_CUBE, false, "the default: sparse cube"},
        {ITERATIVE, DIRECT, PRECOND_SPARSE, 3, PRECOND_CUBE, false, "sparse and cube are on"},
        {ITERATIVE, MULTIPOLE, PRECOND_DIA, 3, PRECOND_DIAG, false, ""},
        {ITERATIVE, MULTIPOLE, PRECOND_SEGMENT, 3, PRECOND_SEG, false, ""},
        {ITERATIVE, DIRECT, PRECOND_SHELL, 3, PRECOND_SHELLS, false, ""},
        {ITERATIVE, MULTIPOLE, PRECOND_LOC, 2, LOCAL_LOC, false, ""},
        {ITERATIVE, MULTIPOLE, PRECOND_POSDEF, 2, LOCAL_POSDEF, false, ""},
        {ITERATIVE, DIRECT, PRECOND_POSDEF, 2, LOCAL_LOC, true, "posdef needs the hierarchy blocks: loc rule"},
        {ITERATIVE, MULTIPOLE, PRECOND_OFF, 0, 0, false, "off"},
        {LUDECOMP, DIRECT, PRECOND_ON, 0, 0, false, "LU solutions use no preconditioner"},
    };
    for (const Case& c : cases) {
        Options o;
        o.soln_technique = c.soln;
        o.mat_vect_prod = c.product;
        o.precond = c.setting;
        const PrecondChoice got = precond_choose(o);
        EXPECT_EQ(got.kind, c.kind) << c.why;
        // Without a preconditioner the variant has no meaning and is left unchecked.
        if (c.kind != 0) {
            EXPECT_EQ(got.variant, c.variant) << c.why;
        }
        EXPECT_EQ(got.posdef_ignored, c.posdef_ignored) << c.why;
    }
}

TEST(PrecondDump, PreHoldsPColumnAfterColumn)
{
    Extracted x(bus_deck(), 1e7);
    HandHierarchy h(x, 2e-3);
    PrecondWork w;
    PrecondReport rep;
    ASSERT_EQ(build_local_precond(x.p, h.sys, LOCAL_LOC, x.omega, w, rep), PRECOND_BUILD_OK);
    std::FILE* fp = std::tmpfile();
    ASSERT_TRUE(write_precond_matrix(fp, x.p));
    std::rewind(fp);
    // The header is five ints, of which the test checks the row count, the column count, a 1 for
    // the presence of an imaginary part and the length of the name.
    int head[5];
    ASSERT_EQ(std::fread(head, sizeof(int), 5, fp), 5u);
    const int n = x.p.num_mesh;
    EXPECT_EQ(head[1], n);
    EXPECT_EQ(head[2], n);
    EXPECT_EQ(head[3], 1);
    char name[8] = {};
    // The length includes the terminating zero, so "Pre" takes 4 bytes; asserting it first keeps
    // the read within the buffer and the data aligned behind it.
    ASSERT_EQ(head[4], 4);
    ASSERT_EQ(std::fread(name, 1, 4, fp), 4u);
    EXPECT_STREQ(name, "Pre");
    std::vector<double> v(2 * static_cast<std::size_t>(n) * n);
    ASSERT_EQ(std::fread(v.data(), sizeof(double), v.size(), fp), v.size());
    std::fclose(fp);
    const auto P = x.dense_P();
    // All real parts come first and all imaginary parts follow, so the second block starts n²
    // values in.
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Column j starts at j n. With n = 3, P[1][2] has its real part at 2 · 3 + 1 = 7 and
            // its imaginary part at 9 + 7 = 16. The doubles are stored in binary, so they must
            // come back unchanged.
            EXPECT_EQ(v[static_cast<std::size_t>(j) * n + i], P[i][j].real());
            EXPECT_EQ(v[nn + static_cast<std::size_t>(j) * n + i], P[i][j].imag());
        }
}

}  // namespace
