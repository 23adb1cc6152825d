// Panel set-up: normal, area and lengths from the diagonals (quadrilateral) or two sides (triangle), normal
// orientation against a reference point, local frame, flattening or splitting of warped quadrilaterals, centroid,
// corners in the local frame; then the extra evaluation points of dielectric-interface and thin-conductor
// surfaces.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

namespace {

// Turns panels given by global corners into solver-ready ones, surface by surface.
// setup_surface_panels runs setup_frame on a panel until it no longer splits, then setup_centroid,
// which needs the axes and normal found there and overwrites the global corners with
// centroid-relative ones. From then on panel_corner is the way back to global coordinates, and a
// panel must not be set up twice. Extra evaluation points come last, because their list positions
// depend on the count after splitting.
constexpr double kThird = 0.3333333333333;  // the centroid formula's 1/3

// Steps 1-4 of the set-up; returns false when the panel was split (the caller inserts the second triangle and
// sets the shortened panel up again).
bool setup_frame(Panel& p, const Surface& surface, Panel& second) {
  Vec3 c1 = p.corners[0], c2 = p.corners[1], c3 = p.corners[2], c4 = p.corners[3];
  Vec3 a = c3 - c1;
  const Vec3 b = p.shape == 3 ? c1 - c2 : c4 - c2;
  // For both shapes the cross product is twice the area vector and follows the corner order: the
  // unit square (0,0), (1,0), (1,1), (0,1) gives (1,1) x (-1,1) = 2, so area 1 and normal +z.
  Vec3 n = cross(a, b);
  const double n_len = norm(n);
  // Written as a negated comparison so that a NaN length is caught too.
  if (!(n_len > 0.0) || !std::isfinite(n_len))
    fatal(stderr,
          "read_panels: degenerate panel (zero area or non-numeric corner) in surface `%s'\n"
          "  corners: (%g %g %g) (%g %g %g) (%g %g %g)\n",
          base_name(surface.name).c_str(), c1[0], c1[1], c1[2], c2[0], c2[1], c2[2], c3[0], c3[1], c3[2]);
  n = (1.0 / n_len) * n;
  p.area = 0.5 * n_len;
  if (p.shape == 4) {
    p.max_length = std::max(norm(a), norm(b));
    p.min_length = std::min(norm(a), norm(b));
  } else {
    const double s1 = norm(c2 - c1), s2 = norm(c3 - c2), s3 = norm(c1 - c3);
    p.max_length = std::max({s1, s2, s3});
    p.min_length = std::min({s1, s2, s3});
  }

  if (surface.type == kDielectric || surface.type == kThinConductor) {
    const Vec3 to_corner = c1 - surface.ref_point;
    // Cosine between the normal and the direction from the reference point; it is 0/0, hence NaN,
    // when that point coincides with c1.
    const double d = dot(n, to_corner) / norm(to_corner);
    if (std::isnan(d)) {
      std::fprintf(stderr, "flip_normal: inconclusive test for normal flipping\n");
      std::fprintf(stderr, "  Surface: %s\n", base_name(surface.name).c_str());
      std::fprintf(stderr, "  Translation: (%g %g %g)\n", surface.translation[0], surface.translation[1],
                   surface.translation[2]);
      std::fprintf(stderr, "  Reference point: (%g %g %g)\n", surface.ref_point[0], surface.ref_point[1],
                   surface.ref_point[2]);
      std::fprintf(stderr, "  Panel corner: (%g %g %g)\n", c1[0], c1[1], c1[2]);
      std::fprintf(stderr, "  Normal: (%g %g %g)\n", n[0], n[1], n[2]);
      fatal_exit();
    }
    // With inside_flag set the normal ends up pointing away from the reference point, otherwise
    // towards it.
    const bool flip = surface.inside_flag ? d <= 0.0 : d > 0.0;
    if (flip) {
      // Swapping c1 and c3 reverses the winding, so corner order, diagonal and normal stay
      // consistent.
      std::swap(c1, c3);
      p.corners[0] = c1;
      p.corners[2] = c3;
      a = -1.0 * a;
      n = -1.0 * n;
    }
  }
  p.normal = n;
  p.x_axis = (1.0 / norm(a)) * a;
  p.y_axis = cross(n, p.x_axis);

  if (p.shape == 4) {
    // Plane through the midpoint of c1 and c2 with the panel normal.
    const Vec3 mid = 0.5 * (c1 + c2);
    const double tol = 1e-5 * p.min_length;
    bool flat = true;
    for (int k = 0; k < 4; ++k)
      if (std::fabs(dot(p.corners[k] - mid, n)) > tol) flat = false;
    if (flat) {
      // The normal is perpendicular to both diagonals, so c1 and c3 lie as far on one side of the
      // plane as c2 and c4 on the other; projecting leaves diagonals and area unchanged.
      for (int k = 0; k < 4; ++k) p.corners[k] = p.corners[k] - dot(p.corners[k] - mid, n) * n;
    } else {
      // The copy carries over conductor and surface; its geometry is recomputed when the caller's
      // loop reaches it.
      second = p;
      second.shape = 3;
      second.corners = {c1, c3, c4, Vec3{}};
      p.shape = 3;
      p.corners[3] = Vec3{};
      return false;
    }
  }
  return true;
}

// Steps 5-6: centroid and local corner coordinates.
void setup_centroid(Panel& p) {
  const Vec3 c1 = p.corners[0];
  auto local = [&](const Vec3& c) { return std::array<double, 2>{dot(c - c1, p.x_axis), dot(c - c1, p.y_axis)}; };
  const auto l2 = local(p.corners[1]);
  // A triangle passes c3 as the fourth corner, so l is 0 and the formula becomes the mean of three
  // corners: c2 at (0,-3) and c3 at (6,0) give about (2,-1).
  const auto l4 = local(p.shape == 4 ? p.corners[3] : p.corners[2]);
  const double ax = l2[0], u = l2[1], ex = l4[0], l = l4[1];
  const double x = norm(p.corners[2] - c1);
  const double cx = ((ax * u - ex * l) / (u - l) + x) * kThird;
  const double cy = (u + l) * kThird;
  p.centroid = c1 + cx * p.x_axis + cy * p.y_axis;
  for (int k = 0; k < p.shape; ++k) {
    const Vec3 r = p.corners[k] - p.centroid;
    const double z = dot(r, p.normal);
    if (std::fabs(z) > 1e-9 * p.min_length) {
      std::printf("FATAL PROGRAM ERROR: renormalized z=%g\n", z);
      fatal_exit();
    }
    p.corners[k] = {dot(r, p.x_axis), dot(r, p.y_axis), 0.0};
  }
}

}  // namespace

std::array<double, 3> panel_corner(const Panel& p, int k) {
  const auto& c = p.corners[static_cast<size_t>(k)];
  return p.centroid + c[0] * p.x_axis + c[1] * p.y_axis + c[2] * p.normal;
}

void setup_surface_panels(std::vector<Panel>& panels, const Surface& surface, int surface_index, int first_index) {
  for (size_t i = 0; i < panels.size(); ++i) {
    Panel& p = panels[i];
    p.surface = surface_index;
    Panel second;
    // Runs at most twice, since only shape 4 can split. The insert may reallocate, so p must not
    // be used after it.
    while (!setup_frame(panels[i], surface, second)) {
      panels.insert(panels.begin() + static_cast<long>(i) + 1, second);
    }
    setup_centroid(panels[i]);
  }
  if (surface.type != kDielectric && surface.type != kThinConductor) return;
  const size_t real = panels.size();
  if (real == 0) return;
  if (!VISTREL_ACCOUNT(2 * real, Panel)) return;
  // Room for two extras per panel, so push_back does not reallocate.
  panels.reserve(3 * real);
  for (size_t i = 0; i < real; ++i) {
    const double offset = 1e-6 * panels[i].max_length;
    for (int sign = 1; sign >= -1; sign -= 2) {
      Panel e;
      e.shape = 0;
      e.is_extra = true;
      e.cond = panels[i].cond;
      e.surface = surface_index;
      e.normal = panels[i].normal;
      e.x_axis = panels[i].x_axis;
      e.y_axis = panels[i].y_axis;
      e.centroid = panels[i].centroid + (sign * offset) * panels[i].normal;
      // With first_index 10 and 4 panels, the first panel's extras get positions 14 and 15, the
      // next one's 16 and 17.
      const int at = first_index + static_cast<int>(panels.size());
      (sign > 0 ? panels[i].extra_pos : panels[i].extra_neg) = at;
      panels.push_back(e);
    }
  }
}

}  // namespace vistrel
