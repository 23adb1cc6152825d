// View projection: faces from panels, the eye and the view plane, and the central projection of every point of
// the picture to page coordinates (PostScript points).
//
// The eye V lies on the line through the object centre G along the view direction
//   d = (cos a sin e, sin a sin e, cos e)            (a azimuth, e elevation)
// at V = G + (h + 1) R d, and the view (picture) plane is d . X = d . (G + (0.5 h + 1) R d): half-way between the
// object's bounding sphere and the eye. A point P is projected where the ray from V through P meets that plane.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

namespace {

constexpr double kPi = 3.141592653589793;

Vec3 unit(const Vec3& v) { return (1.0 / norm(v)) * v; }

}  // namespace

AxisLines make_axis_lines(double L) {
  return {{{{{0, 0, 0}, {L, 0, 0}}},
           {{{0, 0, 0}, {0, L, 0}}},
           {{{0, 0, 0}, {0, 0, L}}},
           {{{0.85 * L, -0.15 * L, 0}, {1.15 * L, 0.15 * L, 0}}},
           {{{1.15 * L, -0.15 * L, 0}, {0.85 * L, 0.15 * L, 0}}},
           {{{0, L, 0}, {-0.15 * L, 1.15 * L, 0}}},
           {{{0, L, 0}, {0.15 * L, 1.15 * L, 0}}}}};
}

Scene build_faces(const std::vector<Panel>& panels, const std::vector<Surface>& surfaces,
                  const std::vector<double>* shading, const RenderOptions& opts) {
  Scene scene;
  auto drawn = [&](const Panel& p) {
    if (p.is_extra) return false;
    return !(opts.remove_dielectric && surfaces[static_cast<size_t>(p.surface)].type == kDielectric);
  };
  size_t count = 0;
  for (const auto& p : panels)
    if (drawn(p)) ++count;
  if (VISTREL_ACCOUNT(count, Face)) {
    scene.faces.reserve(count);
    for (size_t i = 0; i < panels.size(); ++i) {
      const Panel& p = panels[i];
      if (!drawn(p)) continue;
      Face f;
      f.sides = p.shape;
      for (int k = 0; k < p.shape; ++k) f.corners[static_cast<size_t>(k)] = panel_corner(p, k);
      f.normal = unit(cross(f.corners[1] - f.corners[0], f.corners[2] - f.corners[0]));
      f.rhs = dot(f.normal, f.corners[0]);
      f.greylev = 0.0;
      f.width = opts.linewidth;
      f.index = static_cast<int>(scene.faces.size());
      f.panel = static_cast<int>(i);
      scene.faces.push_back(f);
    }
  }

  if (shading != nullptr && !shading->empty() && !scene.faces.empty()) {
    scene.shaded = true;
    double m = (*shading)[static_cast<size_t>(scene.faces[0].panel)], M = m;
    for (const auto& f : scene.faces) {
      const double q = (*shading)[static_cast<size_t>(f.panel)];
      m = std::min(m, q);
      M = std::max(M, q);
    }
    scene.shade_min = m;
    scene.shade_max = M;
    for (auto& f : scene.faces) {
      const double q = (*shading)[static_cast<size_t>(f.panel)];
      // All values equal: no variation to show, every face stays white as in an unshaded picture.
      // Halves first: q - m and M - m may exceed the double range when the values span it.
      f.greylev = M > m ? (0.5 * q - 0.5 * m) / (0.5 * M - 0.5 * m) : 0.0;
    }
  }

  scene.axes = make_axis_lines(opts.axeslength);
  return scene;
}

ViewRecord setup_view(Scene& scene, const RenderOptions& opts) {
  ViewRecord view;
  Vec3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  auto extend = [&](const Vec3& p) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], p[c]);
      hi[c] = std::max(hi[c], p[c]);
    }
  };
  for (const auto& f : scene.faces)
    for (int k = 0; k < f.sides; ++k) extend(f.corners[static_cast<size_t>(k)]);
  for (const auto& l : scene.lines) {
    extend(l.from);
    extend(l.to);
  }
  const Vec3 G = 0.5 * (lo + hi);
  double R = 0.0;
  auto reach = [&](const Vec3& p) { R = std::max(R, norm(p - G)); };
  for (const auto& f : scene.faces)
    for (int k = 0; k < f.sides; ++k) reach(f.corners[static_cast<size_t>(k)]);
  for (const auto& l : scene.lines) {
    reach(l.from);
    reach(l.to);
  }
  if (opts.draw_axes)
    for (const auto& a : scene.axes) {
      reach(a[0]);
      reach(a[1]);
    }

  // Coordinates near the double range give an infinite extent (the spread of a line file with 1e300 in it): every
  // projected point would be NaN.
  if (!std::isfinite(R) || !std::isfinite(G[0]) || !std::isfinite(G[1]) || !std::isfinite(G[2]))
    fatal(stderr, "image: the object is too large to draw: radius %g about the centre (%g %g %g)\n", R, G[0], G[1],
          G[2]);

  const double az = opts.azimuth * kPi / 180.0, el = opts.elevation * kPi / 180.0;
  const Vec3 d{std::cos(az) * std::sin(el), std::sin(az) * std::sin(el), std::cos(el)};
  const double h = opts.distance;
  view.direction = d;
  view.centre = G;
  view.radius = R;
  view.point = G + ((h + 1.0) * R) * d;
  view.rhs = dot(d, G + ((0.5 * h + 1.0) * R) * d);

  for (auto& f : scene.faces) {
    if (dot(f.normal, view.point) - f.rhs < 0.0) {
      f.normal = -1.0 * f.normal;
      f.rhs = -f.rhs;
    }
  }
  return view;
}

namespace {

// Central projection of p onto the view plane; returns alpha (the ray parameter from V).
double to_view_plane(Vec3& p, const ViewRecord& view) {
  const Vec3& V = view.point;
  const Vec3 w = p - V;
  const double alpha = (view.rhs - dot(view.direction, V)) / dot(view.direction, w);
  p = V + alpha * w;
  return alpha;
}

[[noreturn]] void between_eye_and_plane(const char* what, double alpha, int number, const Vec3& pv,
                                        const ViewRecord& view) {
  const Vec3& d = view.direction;
  const Vec3& V = view.point;
  std::fprintf(stderr, "image: %s is btwn view plane and object, alpha=%g\n", what, alpha);
  std::fprintf(stderr, "%d pnt-view = (%g %g %g) n = (%g %g %g)\n view = (%g %g %g)", number, pv[0], pv[1], pv[2],
               d[0], d[1], d[2], V[0], V[1], V[2]);
  std::fprintf(stderr, " rhs = %g\n", view.rhs);
  fatal_exit();
}

void project_checked(Vec3& p, const ViewRecord& view, const char* what, int number) {
  const Vec3 pv = p - view.point;
  const double alpha = to_view_plane(p, view);
  if (!(alpha > 1e-10)) between_eye_and_plane(what, alpha, number, pv, view);
}

// Up direction in the view plane, perpendicular to n: the projected direction of the up axis line. When the axes
// have no length the model axis through the object centre is projected instead, and when the up axis is seen
// end-on the next axis (x -> y -> z -> x) is used, with a warning.
Vec3 up_direction(const Scene& scene, const Vec3& n, const ViewRecord& view, const RenderOptions& opts) {
  auto in_plane = [&](const Vec3& u) { return u - dot(u, n) * n; };
  const double length = std::fabs(opts.axeslength);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int axis = (opts.upaxis + attempt) % 3;
    Vec3 u{};
    if (length > 0.0) {
      const auto& line = scene.axes[static_cast<size_t>(axis)];
      u = in_plane(line[1] - line[0]);
      if (!(norm(u) > 1e-9 * length)) continue;
    } else {
      Vec3 e{0, 0, 0};
      e[static_cast<size_t>(axis)] = 1.0;
      const double r = view.radius > 0.0 ? view.radius : 1.0;
      Vec3 a = view.centre, b = view.centre + r * e;
      to_view_plane(a, view);
      to_view_plane(b, view);
      u = in_plane(b - a);
      if (!(norm(u) > 1e-9 * r)) continue;
    }
    if (attempt > 0)
      std::fprintf(stderr, "image: up axis %c is seen end-on, using %c as the up axis\n", "xyz"[opts.upaxis],
                   "xyz"[axis]);
    return unit(u);
  }
  fatal(stderr, "image: no up direction can be found for this view\n");
}

}  // namespace

void project_picture(Scene& scene, const ViewRecord& view, const RenderOptions& opts) {
  for (auto& axis : scene.axes)
    for (auto& p : axis) {
      const double alpha = to_view_plane(p, view);
      if (!(alpha > 1e-10))
        std::fprintf(stderr, "image: warning, view point is btwn view plane and axis pt, alpha=%g\n", alpha);
    }
  for (auto& f : scene.faces)
    for (int k = 0; k < f.sides; ++k) project_checked(f.corners[static_cast<size_t>(k)], view, "view point", f.index);
  for (auto& l : scene.lines) {
    project_checked(l.from, view, "from point", l.index);
    project_checked(l.to, view, "to point", l.index);
  }

  // Image axes: O the image of the model origin, Y the up direction, X = Y x n (n = d points toward the eye; with
  // a positive distance the eye is always in front of the view plane).
  const Vec3 n = view.direction;
  const Vec3 O = scene.axes[0][0];
  const Vec3 Y = up_direction(scene, n, view, opts);
  const Vec3 X = cross(Y, n);

  const double theta = -kPi * opts.rotation / 180.0;
  const double ct = std::cos(theta), st = std::sin(theta);
  auto for_each_point = [&](auto&& fn) {
    for (auto& f : scene.faces)
      for (int k = 0; k < f.sides; ++k) fn(f.corners[static_cast<size_t>(k)]);
    for (auto& l : scene.lines) {
      fn(l.from);
      fn(l.to);
    }
    if (opts.draw_axes)
      for (auto& axis : scene.axes)
        for (auto& p : axis) fn(p);
  };
  for_each_point([&](Vec3& p) {
    const Vec3 r = p - O;
    const double x = dot(r, X), y = dot(r, Y);
    p = {x * ct - y * st, x * st + y * ct, 0.0};
  });

  double xmin = HUGE_VAL, ymin = HUGE_VAL;
  for_each_point([&](Vec3& p) {
    xmin = std::min(xmin, p[0]);
    ymin = std::min(ymin, p[1]);
  });
  double xmax = 0.0, ymax = 0.0;
  for_each_point([&](Vec3& p) {
    p[0] -= xmin;
    p[1] -= ymin;
    xmax = std::max(xmax, p[0]);
    ymax = std::max(ymax, p[1]);
  });
  if (xmax <= 1e-10 || ymax <= 1e-10) fatal(stderr, "\nscale2d: strange xmax = %g or ymax = %g\n", xmax, ymax);
  const double s = std::min(opts.scale * 720.0 / ymax, opts.scale * 540.0 / xmax);
  for_each_point([&](Vec3& p) {
    p[0] = s * p[0] + 34.0;
    p[1] = s * p[1] + 34.0;
  });
}

}  // namespace vistrel
