// Depth ordering for painting: a directed graph over the faces in which an edge A -> B means that B overlaps A
// in the picture and is nearer the eye along a common ray, and a depth-first numbering of that graph.
//
// The pairwise test (is1stFaceDeeper) works in the view plane: both faces are projected centrally from the eye,
// a point common to both images is found (a proper crossing of two edges, or a corner mean strictly inside the
// other image), and the ray from the eye through that point is intersected with both face planes; the face met
// later along the ray is the deeper one.
//
// Flat view-plane coordinates are divided by the object radius R before the tolerance tests, so that the
// absolute part (1e-10) of the tolerances is relative to the picture's size rather than to the model's units.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

bool nearly_equal(double a, double b) {
  return std::fabs(a - b) <= 1e-10 * std::max(std::fabs(a), std::fabs(b)) + 1e-10;
}

namespace {

using Flat = std::array<double, 2>;

// Proper crossing of segment p1->p2 (of B) with p3->p4 (of A); end-point touches do not count.
bool segments_cross(const Flat& p1, const Flat& p2, const Flat& p3, const Flat& p4, Flat& at) {
  const double m1 = (p2[0] - p1[0]) * (p3[1] - p4[1]), m2 = (p2[1] - p1[1]) * (p3[0] - p4[0]);
  if (nearly_equal(m1, m2)) return false;  // parallel
  const double m = m1 - m2;
  const double g = (p3[1] - p4[1]) * (p3[0] - p1[0]), f = (p3[0] - p4[0]) * (p3[1] - p1[1]);
  if (nearly_equal(g, f) || nearly_equal(g, f + m)) return false;  // crossing at p1 or p2
  const double tnum = g - f;
  const double p = (p3[1] - p1[1]) * (p2[0] - p1[0]), q = (p2[1] - p1[1]) * (p3[0] - p1[0]);
  if (nearly_equal(p, q) || nearly_equal(p, q + m)) return false;  // crossing at p3 or p4
  const double snum = p - q;
  const bool inside = m > 0.0 ? (0.0 < tnum && tnum < m && 0.0 < snum && snum < m)
                              : (m < tnum && tnum < 0.0 && m < snum && snum < 0.0);
  if (!inside) return false;
  at = {p1[0] + (p2[0] - p1[0]) * tnum / m, p1[1] + (p2[1] - p1[1]) * tnum / m};
  return true;
}

// Point strictly inside a convex polygon: no edge touched and all edges on the same side.
bool strictly_inside(const Flat& c, const Flat* poly, int n) {
  int side = 0;
  for (int k = 0; k < n; ++k) {
    const Flat& a = poly[k];
    const Flat& b = poly[(k + 1) % n];
    const double e = (b[0] - a[0]) * (c[1] - a[1]);
    const double f = (b[1] - a[1]) * (c[0] - a[0]);
    if ((nearly_equal(c[0], a[0]) && nearly_equal(c[1], a[1])) || nearly_equal(e, f)) return false;
    const double tol = 1e-10 * std::max(std::fabs(e), std::fabs(f)) + 1e-10;
    const int s = (e - f < -tol) ? -1 : 1;
    if (side == 0) side = s;
    else if (s != side) return false;
  }
  return true;
}

void print_coordinates(std::FILE* out, int k, const double* xyz) {
  std::fprintf(out, "  corner%d ", k);
  for (int c = 0; c < 3; ++c) std::fprintf(out, xyz[c] < 0.0 ? "%.5e " : " %.5e ", xyz[c]);
  std::fprintf(out, "\n");
}

void print_face_report(std::FILE* out, const Face& f, const std::vector<Face>& faces) {
  std::fprintf(out, "Face %d, %d sides, depth %d, mark %d, greylev %g\n", f.index, f.sides, f.depth, f.mark,
               f.greylev);
  std::fprintf(out, "  plane: n = (%g %g %g) rhs = %g\n", f.normal[0], f.normal[1], f.normal[2], f.rhs);
  std::fprintf(out, "  behind [depth(index)]:");
  bool broke = false;
  for (size_t j = 0; j < f.behind.size(); ++j) {
    const Face& b = faces[static_cast<size_t>(f.behind[j])];
    std::fprintf(out, " %d(%d)", b.depth, b.index);
    broke = j > 0 && j % 10 == 0;
    if (broke) std::fprintf(out, "\n");
  }
  if (f.behind.size() == 1 || broke) std::fprintf(out, "\n");
  std::fprintf(out, " Corners\n");
  for (int k = 0; k < f.sides; ++k) print_coordinates(out, k, f.corners[static_cast<size_t>(k)].data());
}

void print_flat_corners(std::FILE* out, const Flat* poly, int n, double scale) {
  std::fprintf(out, " Projected corners\n");
  for (int k = 0; k < n; ++k) {
    const double xyz[3] = {poly[k][0] * scale, poly[k][1] * scale, 0.0};
    print_coordinates(out, k, xyz);
  }
}

double length_scale(const ViewRecord& view) { return view.radius > 0.0 ? view.radius : 1.0; }

// Central projection onto the view plane as seen from V; false when the ray runs along the plane.
bool project_corner(const Vec3& P, const ViewRecord& view, Vec3& out) {
  const Vec3 w = view.point - P;
  const double t = dot(view.direction, w);
  if (std::fabs(t) < 1e-10 * norm(w)) return false;
  out = P + ((view.rhs - dot(view.direction, P)) / t) * w;
  return true;
}

}  // namespace

int is1stFaceDeeper(const Face& a, const Face& b, const std::vector<Face>& faces, const ViewRecord& view) {
  const double L = length_scale(view);
  // 1. Coplanar faces have no order.
  if (nearly_equal(a.normal[0], b.normal[0]) && nearly_equal(a.normal[1], b.normal[1]) &&
      nearly_equal(a.normal[2], b.normal[2]) && nearly_equal(a.rhs / L, b.rhs / L))
    return 0;

  // 2. Projected corners.
  std::array<Vec3, 4> pa{}, pb{};
  for (int k = 0; k < a.sides; ++k)
    if (!project_corner(a.corners[static_cast<size_t>(k)], view, pa[static_cast<size_t>(k)])) return 0;
  for (int k = 0; k < b.sides; ++k)
    if (!project_corner(b.corners[static_cast<size_t>(k)], view, pb[static_cast<size_t>(k)])) return 0;

  // 3. Flat frame: origin at A's first projected corner, x toward its second (the third when the first edge is
  // seen end-on).
  const Vec3& d = view.direction;
  const Vec3 O = pa[0];
  Vec3 xv = pa[1] - O;
  if (!(norm(xv) > 1e-12 * L)) xv = pa[2] - O;
  const Vec3 xh = (1.0 / norm(xv)) * xv;
  const Vec3 yh = cross(d, xh);
  Flat fa[4], fb[4];
  for (int k = 0; k < a.sides; ++k) {
    const Vec3 r = pa[static_cast<size_t>(k)] - O;
    fa[k] = {dot(r, xh) / L, dot(r, yh) / L};
  }
  for (int k = 0; k < b.sides; ++k) {
    const Vec3 r = pb[static_cast<size_t>(k)] - O;
    fb[k] = {dot(r, xh) / L, dot(r, yh) / L};
  }

  // 4. A test point in both images.
  Flat test{0.0, 0.0};
  int crossings = 0;
  for (int kb = 0; kb < b.sides; ++kb)
    for (int ka = 0; ka < a.sides; ++ka) {
      Flat at;
      if (segments_cross(fb[kb], fb[(kb + 1) % b.sides], fa[ka], fa[(ka + 1) % a.sides], at)) {
        test[0] += at[0];
        test[1] += at[1];
        ++crossings;
      }
    }
  if (crossings > 0) {
    test[0] /= crossings;
    test[1] /= crossings;
  } else {
    Flat mean_a{0, 0}, mean_b{0, 0};
    for (int k = 0; k < a.sides; ++k) {
      mean_a[0] += fa[k][0] / a.sides;
      mean_a[1] += fa[k][1] / a.sides;
    }
    for (int k = 0; k < b.sides; ++k) {
      mean_b[0] += fb[k][0] / b.sides;
      mean_b[1] += fb[k][1] / b.sides;
    }
    if (strictly_inside(mean_a, fb, b.sides)) test = mean_a;
    else if (strictly_inside(mean_b, fa, a.sides)) test = mean_b;
    else return 0;
  }

  // 5. The ray from the eye through the test point meets both planes.
  const Vec3 T = O + (test[0] * L) * xh + (test[1] * L) * yh;
  const Vec3 D = T - view.point;
  const double alpha_a = (a.rhs - dot(a.normal, view.point)) / dot(a.normal, D);
  const double alpha_b = (b.rhs - dot(b.normal, view.point)) / dot(b.normal, D);

  // 6. The face met later along the ray is deeper.
  const double tol = 1e-10 * std::max(std::fabs(alpha_a), std::fabs(alpha_b)) + 1e-10;
  if (alpha_b - alpha_a < -tol) return 1;
  if (alpha_a - alpha_b < -tol) return 2;
  std::fprintf(stderr, "\nis1stFaceDeeper: Warning, face ordering test failure\n");
  std::fprintf(stderr, "  alpha_fac, face %d = %g alpha_facref, face %d = %g\n", a.index, alpha_a, b.index, alpha_b);
  print_face_report(stderr, a, faces);
  print_flat_corners(stderr, fa, a.sides, L);
  print_face_report(stderr, b, faces);
  print_flat_corners(stderr, fb, b.sides, L);
  return 0;
}

namespace {

void add_edge(std::vector<Face>& faces, int i, int j, int result) {
  if (result == 1) faces[static_cast<size_t>(i)].behind.push_back(j);
  else if (result == 2) faces[static_cast<size_t>(j)].behind.push_back(i);
}

void print_progress(size_t i) {
  if (i > 0 && i % 20 == 0) {
    std::printf("%d ", static_cast<int>(i));
    if (i % 200 == 0) std::printf("\n");
    std::fflush(stdout);
  }
}

}  // namespace

void build_depth_graph_all_pairs(std::vector<Face>& faces, const ViewRecord& view) {
  for (auto& f : faces) f.behind.clear();
  for (size_t i = 0; i < faces.size(); ++i) {
    for (size_t j = i + 1; j < faces.size(); ++j)
      add_edge(faces, static_cast<int>(i), static_cast<int>(j), is1stFaceDeeper(faces[i], faces[j], faces, view));
    print_progress(i);
  }
}

// The same graph as build_depth_graph_all_pairs: a pair whose images' bounding boxes in the view plane are apart
// (by more than a margin far above the tolerances) cannot overlap, so the exact test would return 0 silently.
// Candidate pairs come from a sweep over the boxes sorted by their lower x; they are then tested in the
// all-pairs order (i ascending, then j ascending), so behind lists, warnings and progress output come out the
// same.
void build_depth_graph(std::vector<Face>& faces, const ViewRecord& view) {
  const size_t n = faces.size();
  for (auto& f : faces) f.behind.clear();
  const double L = length_scale(view);
  const Vec3& d = view.direction;
  Vec3 helper = std::fabs(d[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 e1 = cross(d, helper);
  e1 = (1.0 / norm(e1)) * e1;
  const Vec3 e2 = cross(d, e1);

  struct Box {
    double x0, x1, y0, y1;
  };
  std::vector<Box> boxes(n);
  std::vector<int> order;
  order.reserve(n);
  constexpr double kMargin = 1e-8;  // in units of the object radius
  for (size_t i = 0; i < n; ++i) {
    const Face& f = faces[i];
    Box b{HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    bool ok = true;
    for (int k = 0; k < f.sides && ok; ++k) {
      Vec3 p;
      ok = project_corner(f.corners[static_cast<size_t>(k)], view, p);
      const double x = dot(p, e1) / L, y = dot(p, e2) / L;
      ok = ok && std::isfinite(x) && std::isfinite(y);
      b = {std::min(b.x0, x), std::max(b.x1, x), std::min(b.y0, y), std::max(b.y1, y)};
    }
    // A face with a corner the eye cannot project never gets an order (the exact test returns 0 at once).
    if (!ok) continue;
    const double pad = kMargin * (1.0 + std::max({std::fabs(b.x0), std::fabs(b.x1), std::fabs(b.y0), std::fabs(b.y1)}));
    boxes[i] = {b.x0 - pad, b.x1 + pad, b.y0 - pad, b.y1 + pad};
    order.push_back(static_cast<int>(i));
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return boxes[static_cast<size_t>(a)].x0 < boxes[static_cast<size_t>(b)].x0;
  });
  std::vector<std::uint64_t> pairs;
  for (size_t k = 0; k < order.size(); ++k) {
    const Box& bk = boxes[static_cast<size_t>(order[k])];
    for (size_t m = k + 1; m < order.size(); ++m) {
      const Box& bm = boxes[static_cast<size_t>(order[m])];
      if (bm.x0 > bk.x1) break;
      if (bm.y0 > bk.y1 || bk.y0 > bm.y1) continue;
      const auto lo = static_cast<std::uint64_t>(std::min(order[k], order[m]));
      const auto hi = static_cast<std::uint64_t>(std::max(order[k], order[m]));
      pairs.push_back(lo << 32 | hi);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  size_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    for (; next < pairs.size() && (pairs[next] >> 32) == i; ++next) {
      const int j = static_cast<int>(pairs[next] & 0xffffffffu);
      add_edge(faces, static_cast<int>(i), j, is1stFaceDeeper(faces[i], faces[static_cast<size_t>(j)], faces, view));
    }
    print_progress(i);
  }
}

std::vector<Face*> depthSortFaces(std::vector<Face>& faces) {
  std::vector<Face*> ordered;
  if (!VISTREL_ALLOC(ordered, faces.size())) return ordered;
  for (auto& f : faces) f.mark = 0;
  int counter = static_cast<int>(faces.size()) - 1;
  // Iterative depth-first visit: (face, position in its behind list).
  std::vector<std::pair<int, size_t>> stack;
  for (size_t s = 0; s < faces.size(); ++s) {
    if (faces[s].mark) continue;
    faces[s].mark = 1;
    stack.push_back({static_cast<int>(s), 0});
    while (!stack.empty()) {
      auto& [fi, pos] = stack.back();
      Face& f = faces[static_cast<size_t>(fi)];
      if (pos < f.behind.size()) {
        const int next = f.behind[pos++];
        Face& g = faces[static_cast<size_t>(next)];
        if (!g.mark) {
          g.mark = 1;
          stack.push_back({next, 0});
        }
      } else {
        f.depth = counter--;
        stack.pop_back();
      }
    }
  }
  for (auto& p : ordered) p = nullptr;
  for (auto& f : faces)
    if (f.depth >= 0 && f.depth < static_cast<int>(faces.size())) ordered[static_cast<size_t>(f.depth)] = &f;
  for (size_t k = 0; k < ordered.size(); ++k)
    if (ordered[k] == nullptr) fatal(stdout, "\ndepthSortFaces: can't find depth %d face\n", static_cast<int>(k));
  return ordered;
}

namespace {

void print_listing_entry(std::FILE* out, const Face& f, const std::vector<Face>& faces) {
  std::fprintf(out, "%d (%d):", f.depth, f.index);
  for (size_t j = 0; j < f.behind.size(); ++j) {
    const Face& b = faces[static_cast<size_t>(f.behind[j])];
    std::fprintf(out, " %d (%d)", b.depth, b.index);
    if (j > 0 && j % 5 == 0) std::fprintf(out, "\n");
  }
  std::fprintf(out, "\n");
}

// Depth-first search from start; true when target is reached.
bool reaches(std::vector<Face>& faces, int start, int target, std::vector<int>& stack) {
  if (faces[static_cast<size_t>(start)].mark) return false;
  stack.assign(1, start);
  faces[static_cast<size_t>(start)].mark = 1;
  while (!stack.empty()) {
    const int fi = stack.back();
    stack.pop_back();
    if (fi == target) return true;
    for (const int g : faces[static_cast<size_t>(fi)].behind) {
      if (g == target) return true;
      if (!faces[static_cast<size_t>(g)].mark) {
        faces[static_cast<size_t>(g)].mark = 1;
        stack.push_back(g);
      }
    }
  }
  return false;
}

}  // namespace

void dump_depth_graph(const std::vector<Face*>& ordered, std::vector<Face>& faces, std::FILE* out) {
  bool cycles = false;
  std::vector<int> stack;
  for (const Face* f : ordered) {
    for (auto& g : faces) g.mark = 0;
    for (const int b : f->behind)
      if (reaches(faces, b, f->index, stack)) {
        cycles = true;
        break;
      }
    if (cycles) break;
  }
  for (auto& g : faces) g.mark = 0;
  std::fprintf(out, cycles ? "Adjacency graph has cycles\n" : "Adjacency graph has no cycles\n");

  std::fprintf(out, "depth order (input order) - lower numbers are deeper\n");
  for (const Face* f : ordered) print_listing_entry(out, *f, faces);

  bool heading = false;
  for (const Face* f : ordered) {
    bool inconsistent = false;
    for (const int b : f->behind)
      if (faces[static_cast<size_t>(b)].depth <= f->depth) inconsistent = true;
    if (!inconsistent) continue;
    if (!heading) std::fprintf(out, "\nVertices whose depth lists are inconsistent\n");
    heading = true;
    print_listing_entry(out, *f, faces);
  }
}

}  // namespace vistrel
