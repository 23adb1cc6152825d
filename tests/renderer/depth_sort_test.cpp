// Depth ordering: the pairwise test on hand-built configurations, the depth-first order, the -g report, the
// progress numbers, and the bounding-box-pruned graph build against the all-pairs reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "render_test_util.h"
#include "renderer.h"

namespace {

using Pt = std::array<double, 3>;

// Faces seen from straight above (elevation 0: the view direction is +z), eye 3 radii from the centre.
struct ViewedFaces {
  vistrel::Scene scene;
  vistrel::ViewRecord view;
};

ViewedFaces view_from_above(const std::vector<std::vector<Pt>>& faces, double scale = 1.0) {
  ViewedFaces s;
  for (size_t i = 0; i < faces.size(); ++i) {
    auto corners = faces[i];
    for (auto& c : corners)
      for (auto& x : c) x *= scale;
    s.scene.faces.push_back(vistrel_test::make_test_face(corners, static_cast<int>(i)));
  }
  vistrel::RenderOptions opts;
  opts.elevation = 0;
  s.view = vistrel::setup_view(s.scene, opts);
  return s;
}

std::vector<Pt> square(double x0, double y0, double size, double z) {
  return {{x0, y0, z}, {x0 + size, y0, z}, {x0 + size, y0 + size, z}, {x0, y0 + size, z}};
}

// Returns 0 for no order, 1 when face a is the deeper one and 2 when face b is. With a at z = 0
// and b at z = 1 inside its image the answer is 1, since the eye is above.
int order_of(const ViewedFaces& s, int a, int b) {
  return vistrel::is1stFaceDeeper(s.scene.faces[a], s.scene.faces[b], s.scene.faces, s.view);
}

TEST(RendererDepthSort, PairwiseTestCases) {
  struct Case {
    std::vector<std::vector<Pt>> faces;
    int expected;
    const char* why;
  };
  const Case cases[] = {
      {{square(0, 0, 10, 0), square(4, 4, 2, 1)}, 1, "small face in front of a large one, inside its image"},
      {{square(4, 4, 2, 1), square(0, 0, 10, 0)}, 2, "the same pair the other way round"},
      {{square(0, 0, 10, 1), square(4, 4, 2, 0)}, 2, "small face behind a large one"},
      {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{1, 0, 0}, {2, 0, 0.5}, {2, 1, 0.5}, {1, 1, 0}}},
       0,
       "side by side sharing an edge: no proper crossing, no mean strictly inside"},
      {{square(0, 0, 1, 0), square(1, 0, 1, 0)}, 0, "coplanar"},
      {{square(0, 0, 1, 0), square(5, 5, 1, 1)}, 0, "images apart"},
      {{square(0, 0, 4, 0), square(1, -1, 2, 1)}, 1, "crossing edges, the second face nearer"},
  };
  for (const auto& c : cases) {
    const ViewedFaces s = view_from_above(c.faces);
    // An ordering failure also returns 0 but prints a warning, so the empty stderr tells a plain
    // "no order" from that failure.
    testing::internal::CaptureStderr();
    EXPECT_EQ(order_of(s, 0, 1), c.expected) << c.why;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.why;
  }
}

TEST(RendererDepthSort, TolerancesScaleWithThePicture) {
  // The small-in-front case at micrometre size: the absolute part of the tolerances must not swallow it.
  for (const double scale : {1e-6, 1.0, 1e6}) {
    const ViewedFaces s = view_from_above({square(0, 0, 10, 0), square(4, 4, 2, 1)}, scale);
    // At scale 1e-6 the two planes are just 1e-6 apart, so a fixed tolerance above that gap would
    // turn the 1 into 0.
    EXPECT_EQ(order_of(s, 0, 1), 1) << "scale " << scale;
    const ViewedFaces cross = view_from_above({square(0, 0, 4, 0), square(1, -1, 2, 1)}, scale);
    EXPECT_EQ(order_of(cross, 0, 1), 1) << "scale " << scale;
  }
}

TEST(RendererDepthSort, TouchingFacesWarnAndGiveNoOrder) {
  // Triangle B dips through A's plane; its two edges cross A's long edge exactly where they pass z = 0, so the
  // test point lies on the line the two planes share.
  const ViewedFaces s = view_from_above({{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0.5, 0.5, -0.5}, {2.5, 0.5, 0.5}, {0.5, 2.5, 0.5}}});
  testing::internal::CaptureStderr();
  // B's edge from (0.5, 0.5, -0.5) to (2.5, 0.5, 0.5) passes z = 0 at its midpoint (1.5, 0.5, 0),
  // and its other rising edge at (0.5, 1.5, 0). Both points satisfy x + y = 2, the line of A's
  // long edge.
  EXPECT_EQ(order_of(s, 0, 1), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // The compared prefix ends before the printed alpha_fac value, so the test fixes the message but
  // not the number.
  EXPECT_EQ(err.rfind("\nis1stFaceDeeper: Warning, face ordering test failure\n  alpha_fac, face 0 = ", 0), 0u) << err;
  EXPECT_NE(err.find("Face 0, 3 sides, depth 0, mark 0, greylev 0\n  plane: n = (0 0 1) rhs = 0\n"
                     "  behind [depth(index)]: Corners\n  corner0  0.00000e+00  0.00000e+00  0.00000e+00 \n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Face 1, 3 sides"), std::string::npos);
  EXPECT_NE(err.find(" Projected corners\n  corner0 "), std::string::npos);
}

// Three strips that overlap cyclically: 0 over 1, 1 over 2, 2 over 0.
std::vector<std::vector<Pt>> cyclic_strips() {
  // Strip 0 rises along x and strip 1 along y, both from 0 to 1, while strip 2 lies flat at 0.5.
  // Where 0 and 1 overlap, x 2 to 3 and y 0 to 1, strip 0 is at least 2/3 high and strip 1 at most
  // 1/3.
  return {{{0, 0, 0}, {3, 0, 1}, {3, 1, 1}, {0, 1, 0}},
          {{2, 0, 0}, {3, 0, 0}, {3, 3, 1}, {2, 3, 1}},
          {{0.3, -0.5, 0.5}, {1.3, -0.5, 0.5}, {3.3, 3.5, 0.5}, {2.3, 3.5, 0.5}}};
}

TEST(RendererDepthSort, CyclicOverlapStillOrdersAndReportsTheCycle) {
  ViewedFaces s = view_from_above(cyclic_strips());
  // A behind list names the nearer faces that a face lies behind. Result 2 for (0, 1) makes face 1
  // the deeper one and puts 0 in its list; the next two results put 2 in face 0's list and 1 in
  // face 2's.
  EXPECT_EQ(order_of(s, 0, 1), 2);
  EXPECT_EQ(order_of(s, 0, 2), 1);
  EXPECT_EQ(order_of(s, 1, 2), 2);
  testing::internal::CaptureStdout();
  vistrel::build_depth_graph(s.scene.faces, s.view);
  // The sort follows the behind lists, so the graph must be built first. No order can satisfy a
  // cycle: face 1 lands at depth 2 although face 0, at depth 0, lies over it, and the report lists
  // that edge as inconsistent.
  const auto ordered = vistrel::depthSortFaces(s.scene.faces);
  vistrel::dump_depth_graph(ordered, s.scene.faces, stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // Behind lists 0: [2], 1: [0], 2: [1]; the depth-first walk from face 0 reaches 2, then 1.
  EXPECT_EQ(out,
            "Adjacency graph has cycles\n"
            "depth order (input order) - lower numbers are deeper\n"
            "0 (0): 1 (2)\n"
            "1 (2): 2 (1)\n"
            "2 (1): 0 (0)\n"
            "\nVertices whose depth lists are inconsistent\n"
            "2 (1): 0 (0)\n");
}

TEST(RendererDepthSort, StackOfSquaresIsPaintedBottomUp) {
  // Squares shrinking upward, listed top first: every one must be painted after the ones below it.
  std::vector<std::vector<Pt>> faces;
  for (int i = 0; i < 6; ++i) faces.push_back(square(i * 0.5, i * 0.5, 10 - i, i));
  // After the reversal index 0 is the top square and index 5 the bottom one, so a sort that merely
  // kept the input order would fail.
  std::reverse(faces.begin(), faces.end());
  ViewedFaces s = view_from_above(faces);
  testing::internal::CaptureStdout();
  vistrel::build_depth_graph(s.scene.faces, s.view);
  const auto ordered = vistrel::depthSortFaces(s.scene.faces);
  vistrel::dump_depth_graph(ordered, s.scene.faces, stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(ordered.size(), 6u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(ordered[k]->index, 5 - k) << "depth " << k;
  EXPECT_EQ(out.rfind("Adjacency graph has no cycles\n", 0), 0u);
  EXPECT_EQ(out.find("inconsistent"), std::string::npos);
  // The bottom square (index 5) has all five others behind it, in index order.
  EXPECT_NE(out.find("0 (5): 5 (0) 4 (1) 3 (2) 2 (3) 1 (4)\n"), std::string::npos) << out;
}

TEST(RendererDepthSort, ProgressNumbers) {
  struct Case {
    // One number is printed per 20 faces: 45 faces give 20 and 40, 19 give none, and the line
    // breaks after 200, the tenth number.
    int faces;
    std::string expected;
  } cases[] = {{45, "20 40 "}, {19, ""}, {201, "20 40 60 80 100 120 140 160 180 200 \n"}};
  for (const auto& c : cases) {
    std::vector<std::vector<Pt>> faces;
    // Unit squares spaced 2 apart in one plane do not overlap, so the graph has no edges to
    // report.
    for (int i = 0; i < c.faces; ++i) faces.push_back(square(2.0 * i, 0, 1, 0));
    ViewedFaces s = view_from_above(faces);
    testing::internal::CaptureStdout();
    vistrel::build_depth_graph(s.scene.faces, s.view);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.faces << " faces";
  }
}

TEST(RendererDepthSort, PrunedGraphEqualsAllPairs) {
  // Random triangles and quadrilaterals of mixed sizes and orientations, many overlapping; seen from an oblique
  // view. Behind lists (contents and order) and the warning output must match the all-pairs build.
  std::mt19937 rng(12345);
  // The fixed seed repeats the scene from run to run, but the distributions may draw differently
  // in another standard library.
  std::uniform_real_distribution<double> pos(0.0, 10.0), size(0.05, 2.5), tilt(-1.0, 1.0);
  vistrel::Scene scene;
  for (int i = 0; i < 400; ++i) {
    const Pt c{pos(rng), pos(rng), pos(rng) * 0.3};
    // u and v need not be unit length or perpendicular. The corners are an affine image of a
    // regular polygon, so a quadrilateral also comes out flat and convex.
    const Pt u{tilt(rng), tilt(rng), tilt(rng)};
    const Pt v{tilt(rng), tilt(rng), tilt(rng)};
    const double s = size(rng);
    std::vector<Pt> corners;
    const int sides = i % 3 == 0 ? 3 : 4;
    const double angle0 = 2 * M_PI * pos(rng) / 10;
    for (int k = 0; k < sides; ++k) {
      const double a = angle0 + 2 * M_PI * k / sides;
      corners.push_back({c[0] + s * (std::cos(a) * u[0] + std::sin(a) * v[0]),
                         c[1] + s * (std::cos(a) * u[1] + std::sin(a) * v[1]),
                         c[2] + s * (std::cos(a) * u[2] + std::sin(a) * v[2])});
    }
    scene.faces.push_back(vistrel_test::make_test_face(corners, i));
  }
  vistrel::RenderOptions opts;
  opts.azimuth = 30;
  opts.elevation = 60;
  const auto view = vistrel::setup_view(scene, opts);
  // Copied after setup_view and before either build, so both builds start from identical faces and
  // store their behind lists separately.
  auto reference = scene.faces;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  vistrel::build_depth_graph_all_pairs(reference, view);
  const std::string ref_err = testing::internal::GetCapturedStderr();
  const std::string ref_out = testing::internal::GetCapturedStdout();
  // GoogleTest allows one capture per stream at a time, so the reference output is collected
  // before this one starts.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  vistrel::build_depth_graph(scene.faces, view);
  const std::string fast_err = testing::internal::GetCapturedStderr();
  const std::string fast_out = testing::internal::GetCapturedStdout();
  size_t edges = 0;
  for (size_t i = 0; i < scene.faces.size(); ++i) {
    EXPECT_EQ(scene.faces[i].behind, reference[i].behind) << "face " << i;
    edges += reference[i].behind.size();
  }
  // Two empty graphs would also compare equal, hence the minimum; 400 faces make 79800 pairs.
  EXPECT_GT(edges, 200u) << "the scene must exercise many overlaps";
  EXPECT_EQ(fast_err, ref_err);
  EXPECT_EQ(fast_out, ref_out);
}

TEST(RendererDepthSortDeathTest, NoFacesIsAZeroRequest) {
  std::vector<vistrel::Face> none;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vistrel::depthSortFaces(none).empty());
  // The compared prefix ends before the line number, so moving code within depth_sort.cpp does not
  // break the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("zero element request in file `depth_sort.cpp' at line ", 0), 0u);
}

}  // namespace
