// View projection: faces from panels, the eye and view plane, the up axis, rotation, translation and scaling
// to the page, and the failure messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "render_test_util.h"
#include "renderer.h"

using vistrel_test::make_test_face;
using vistrel_test::ScratchDir;

namespace {

using Pt = std::array<double, 3>;

// Builds a scene directly from corner lists, without panel files. A face's index is its place in
// the list, and the axis lines are made whether or not the options ask for them to be drawn.
vistrel::Scene scene_of(const std::vector<std::vector<Pt>>& faces, const vistrel::RenderOptions& opts) {
  vistrel::Scene s;
  for (size_t i = 0; i < faces.size(); ++i) s.faces.push_back(make_test_face(faces[i], static_cast<int>(i)));
  s.axes = vistrel::make_axis_lines(opts.axeslength);
  return s;
}

// The corners run counterclockwise seen from above, so make_test_face gives this square the normal
// (0, 0, 1).
const std::vector<Pt> kUnitSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST(RendererProjection, EyeAndViewPlane) {
  vistrel::RenderOptions opts;
  // The square has side 2, so its centre is (1, 1, 0) and its radius, half the diagonal, is
  // sqrt(2).
  vistrel::Scene s = scene_of({{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}}, opts);
  const auto view = vistrel::setup_view(s, opts);
  const double a = 50 * M_PI / 180;
  // The expected values use 50 degrees for both azimuth and elevation, the defaults. Elevation is
  // measured from the z axis, hence the cosine in the z component.
  const Pt d{std::cos(a) * std::sin(a), std::sin(a) * std::sin(a), std::cos(a)};
  const double R = std::sqrt(2.0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(view.centre[c], c < 2 ? 1 : 0, 1e-15);
    EXPECT_NEAR(view.direction[c], d[c], 1e-15);
    EXPECT_NEAR(view.point[c], view.centre[c] + 3 * R * d[c], 1e-12) << "eye 3 radii from the centre";
  }
  EXPECT_NEAR(view.radius, R, 1e-15);
  // The view plane is the set of points p with direction . p = rhs. At the centre (1, 1, 0) that
  // product is d[0] + d[1], and moving 2 R along the unit direction adds 2 R.
  EXPECT_NEAR(view.rhs, d[0] + d[1] + 2 * R, 1e-12) << "view plane 2 radii from the centre";
  // The value is the eye's signed distance from the face plane. It is read from the scene after
  // the call because setup_view works on the faces in place.
  EXPECT_GE(s.faces[0].normal[0] * view.point[0] + s.faces[0].normal[1] * view.point[1] +
                s.faces[0].normal[2] * view.point[2] - s.faces[0].rhs,
            0.0)
      << "face planes are oriented toward the eye";
  // A line point far away moves the centre and enlarges the radius.
  vistrel::Scene with_line = scene_of({{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}}, opts);
  vistrel::Line far;
  far.from = {0, 0, 0};
  far.to = {10, 0, 0};
  with_line.lines.push_back(far);
  const auto wider = vistrel::setup_view(with_line, opts);
  // With the line's end the x values reach from 0 to 10. The centre is the middle of that range,
  // 5, and not the mean of the points, which would be about 2.33.
  EXPECT_NEAR(wider.centre[0], 5, 1e-15);
  EXPECT_GT(wider.radius, 5.0);
}

// Page direction of the model z axis after projection (axes drawn so that they are mapped too).
std::array<double, 2> z_axis_on_page(vistrel::RenderOptions opts) {
  // The options are a copy, so switching the axes on here leaves the caller's settings alone.
  opts.draw_axes = true;
  vistrel::Scene s = scene_of({kUnitSquare}, opts);
  const auto view = vistrel::setup_view(s, opts);
  // project_picture needs the view that setup_view returns and overwrites the scene's coordinates
  // with page positions, so the axis has to be read after this call.
  vistrel::project_picture(s, view, opts);
  const auto& z = s.axes[2];
  const double dx = z[1][0] - z[0][0], dy = z[1][1] - z[0][1];
  // Dividing by the length leaves the direction alone, so the result does not depend on how the
  // picture was scaled to the page.
  const double len = std::hypot(dx, dy);
  return {dx / len, dy / len};
}

TEST(RendererProjection, UpAxisAndRotation) {
  // x and y are the expected unit direction of the z axis on the page. A positive rotation turns
  // the picture clockwise: 90 takes up, (0, 1), to right, (1, 0).
  struct Case {
    double rotation;
    double x, y;
    const char* why;
  } cases[] = {{0, 0, 1, "defaults: the model z axis points up the page"},
               {90, 1, 0, "rotation 90 turns the picture by -90 degrees: up becomes right"},
               {-90, -1, 0, "rotation -90: up becomes left"},
               {180, 0, -1, ""}};
  for (const auto& c : cases) {
    vistrel::RenderOptions opts;
    opts.rotation = c.rotation;
    const auto dir = z_axis_on_page(opts);
    EXPECT_NEAR(dir[0], c.x, 1e-9) << c.why;
    EXPECT_NEAR(dir[1], c.y, 1e-9) << c.why;
  }
  // With up axis x, the model x axis points up the page.
  vistrel::RenderOptions opts;
  opts.upaxis = vistrel::kUpX;
  opts.draw_axes = true;
  vistrel::Scene s = scene_of({kUnitSquare}, opts);
  const auto view = vistrel::setup_view(s, opts);
  vistrel::project_picture(s, view, opts);
  // Pointing up means that both ends of the axis share the same page x, while the tip has the
  // larger page y.
  EXPECT_NEAR(s.axes[0][1][0] - s.axes[0][0][0], 0.0, 1e-9);
  EXPECT_GT(s.axes[0][1][1] - s.axes[0][0][1], 0.0);
}

TEST(RendererProjection, PageFrameAndScaling) {
  // The view plane is parallel to these faces, so their proportions survive the projection and the
  // tighter limit sets the size. For 10 by 1, the width allows 540/10 = 54 and the height 720/1 =
  // 720, so width decides and the height becomes 54. For 0.5 by 10, the height allows 72 and the
  // width 1080, so height decides and the width becomes 36.
  struct Case {
    std::vector<Pt> face;
    double scale;
    bool width_limited;
    const char* why;
  } cases[] = {{{{0, 0, 0}, {10, 0, 0}, {10, 0, 1}, {0, 0, 1}}, 1, true, "wide picture: limited by 540/xmax"},
               {{{0, 0, 0}, {0.5, 0, 0}, {0.5, 0, 10}, {0, 0, 10}}, 1, false, "tall picture: limited by 720/ymax"},
               {{{0, 0, 0}, {0.5, 0, 0}, {0.5, 0, 10}, {0, 0, 10}}, 0.5, false, "scale 0.5 halves the picture"}};
  for (const auto& c : cases) {
    vistrel::RenderOptions opts;
    opts.azimuth = -90;  // looking along +y at the x-z plane
    opts.elevation = 90;
    opts.scale = c.scale;
    vistrel::Scene s = scene_of({c.face}, opts);
    const auto view = vistrel::setup_view(s, opts);
    vistrel::project_picture(s, view, opts);
    // The start values lie far outside the page, so the first corner replaces them.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int k = 0; k < 4; ++k) {
      x0 = std::min(x0, s.faces[0].corners[k][0]);
      x1 = std::max(x1, s.faces[0].corners[k][0]);
      y0 = std::min(y0, s.faces[0].corners[k][1]);
      y1 = std::max(y1, s.faces[0].corners[k][1]);
      EXPECT_EQ(s.faces[0].corners[k][2], 0.0);
    }
    // The lower left corner of the picture stays at (34, 34) whatever the scale. Scaling moves
    // only the far edges: at scale 0.5 the tall picture ends at 34 + 360.
    EXPECT_NEAR(x0, 34, 1e-9) << c.why;
    EXPECT_NEAR(y0, 34, 1e-9) << c.why;
    if (c.width_limited) {
      EXPECT_NEAR(x1, 34 + 540 * c.scale, 1e-9) << c.why;
      EXPECT_LT(y1, 34 + 720 * c.scale) << c.why;
    } else {
      EXPECT_NEAR(y1, 34 + 720 * c.scale, 1e-9) << c.why;
      EXPECT_LT(x1, 34 + 540 * c.scale) << c.why;
    }
  }
}

TEST(RendererProjection, BuildFacesShadingAndRemovedDielectrics) {
  ScratchDir dir;
  // The two files give the panels in reading order: two conductor triangles, then the dielectric
  // one. The two evaluation points made for the dielectric panel follow it.
  dir.write("c.qui", "0\nT a 0 0 0 1 0 0 0 1 0\nT a 0 0 1 1 0 1 0 1 1\n");
  dir.write("d.qui", "0\nT d 0 0 2 1 0 2 0 1 2\n");
  std::vector<vistrel::Surface> surfaces(2);
  surfaces[0].name = dir.file("c.qui");
  surfaces[0].group_name = "GROUP1";
  surfaces[1].name = dir.file("d.qui");
  surfaces[1].group_name = "GROUP2";
  surfaces[1].type = vistrel::kDielectric;
  surfaces[1].ref_point = {0, 0, 10};
  vistrel::ConductorTable table;
  const auto panels = vistrel::read_panels(surfaces, table);
  ASSERT_EQ(panels.size(), 5u) << "two conductor panels, one dielectric panel and its two evaluation points";
  vistrel::RenderOptions opts;
  // Values match panels by position. The drawn ones are 1, 3 and 2, so the range is 1 to 3 and the
  // last face gets (2 - 1) / (3 - 1) = 0.5. If the values of 100 were counted, shade_max would not
  // be 3.
  const std::vector<double> q = {1, 3, 2, 100, 100};  // the evaluation points' values are never drawn
  vistrel::Scene s = vistrel::build_faces(panels, surfaces, &q, opts);
  ASSERT_EQ(s.faces.size(), 3u);
  EXPECT_DOUBLE_EQ(s.shade_min, 1);
  EXPECT_DOUBLE_EQ(s.shade_max, 3);
  EXPECT_DOUBLE_EQ(s.faces[0].greylev, 0);
  EXPECT_DOUBLE_EQ(s.faces[1].greylev, 1);
  EXPECT_DOUBLE_EQ(s.faces[2].greylev, 0.5);
  opts.remove_dielectric = true;
  s = vistrel::build_faces(panels, surfaces, &q, opts);
  ASSERT_EQ(s.faces.size(), 2u) << "-rd leaves out dielectric-interface faces";
  EXPECT_DOUBLE_EQ(s.shade_max, 3);
  // With equal values the range is zero, and dividing by it would give no usable grey level.
  const std::vector<double> equal = {2, 2, 2, 2, 2};
  s = vistrel::build_faces(panels, surfaces, &equal, opts);
  EXPECT_DOUBLE_EQ(s.faces[0].greylev, 0) << "equal values: no variation, white faces";
  // The panels were read while this surface was dielectric and are not read again, so the result
  // shows that build_faces goes by the type in the surface list. The null pointer stands for a
  // picture without shading values.
  surfaces[1].type = vistrel::kThinConductor;
  EXPECT_EQ(vistrel::build_faces(panels, surfaces, nullptr, opts).faces.size(), 3u) << "thin conductors stay";
}

TEST(RendererProjectionDeathTest, FailuresAndWarnings) {
  // All faces in one line as seen from the eye.
  vistrel::RenderOptions edge_on;
  // This view looks along the x axis, where the square in the plane z = 0 shrinks to a line and
  // has no height to scale by.
  edge_on.azimuth = 0;
  edge_on.elevation = 90;
  vistrel::Scene s = scene_of({kUnitSquare}, edge_on);
  // EXPECT_EXIT runs the block in a child process, so the exit does not end the test program and
  // the scene here stays unchanged. The message is a regular expression because the two extents
  // are rounding-sized numbers.
  EXPECT_EXIT(
      {
        const auto view = vistrel::setup_view(s, edge_on);
        vistrel::project_picture(s, view, edge_on);
      },
      ::testing::ExitedWithCode(1), "\nscale2d: strange xmax = [0-9.e+-]+ or ymax = [0-9.e+-]+\n");

  // The model origin behind the eye: a warning only.
  vistrel::RenderOptions opts;
  // The eye lies 3 radii from the centre of this small triangle near (-100, -100, -100), so it
  // stays close to the triangle and the origin is far behind it.
  vistrel::Scene far = scene_of({{{-100, -100, -100}, {-99, -100, -100}, {-99, -99, -100}}}, opts);
  const auto view = vistrel::setup_view(far, opts);
  testing::internal::CaptureStderr();
  vistrel::project_picture(far, view, opts);
  // Only the start of the message is compared, since the number printed after alpha= follows from
  // the geometry.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "image: warning, view point is btwn view plane and axis pt, alpha=", 0),
            0u);
}

TEST(RendererProjection, UpAxisSeenEndOnFallsBack) {
  vistrel::RenderOptions opts;
  opts.elevation = 0;  // the eye straight above the origin: the z axis projects to a point
  vistrel::Scene s = scene_of({{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}}, opts);
  const auto view = vistrel::setup_view(s, opts);
  testing::internal::CaptureStderr();
  vistrel::project_picture(s, view, opts);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "image: up axis z is seen end-on, using x as the up axis\n");
  // An up direction of zero length would turn the page coordinates into NaN or infinity when
  // normalised, so finite corners show that the replacement axis was used.
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(std::isfinite(s.faces[0].corners[k][c]));
  // Axes of length 0: the model axis gives the up direction.
  opts.elevation = 50;
  // Both ends of a zero-length axis line coincide, so the projected line gives no direction even
  // though the axis is not seen end-on.
  opts.axeslength = 0;
  vistrel::Scene zero = scene_of({kUnitSquare}, opts);
  const auto view0 = vistrel::setup_view(zero, opts);
  vistrel::project_picture(zero, view0, opts);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(zero.faces[0].corners[k][0]));
}

}  // namespace
