// The EPS document: header and bounding box, procedure set, axes, faces in depth order (filled, then outlined),
// the line overlay with arrow heads and dots, face and line numbers, the shading key, the command line, trailer.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "postscript_internal.h"
#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

std::string ps_escape(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 32 || c == 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

namespace {

void text_block_head(std::FILE* fp, double size) {
  std::fprintf(fp, "%%%%IncludeFont: Times-Roman\n");
  std::fprintf(fp, "/f1 /|______Times-Roman dup RF findfont def\n{\n");
  std::fprintf(fp, "f1 [%g 0 0 %g 0 0] makesetfont\n", size, size);
}

void text_block_tail(std::FILE* fp) { std::fprintf(fp, "[0 0 0 1]\nsts\nvmrs\n"); }

// A number at integer page coordinates (face and line numbers).
void number_block(std::FILE* fp, double size, int x, int y, int number) {
  text_block_head(fp, size);
  std::fprintf(fp, "%d %d moveto\n", x, y);
  std::fprintf(fp, "0 0 32 0 0 (%d) ts\n}\n", number);
  text_block_tail(fp);
}

void text_block(std::FILE* fp, double size, double x, double y, const std::string& text) {
  text_block_head(fp, size);
  std::fprintf(fp, "%g %g moveto\n", x, y);
  std::fprintf(fp, "0 0 32 0 0 (%s) ts\n}\n", ps_escape(text).c_str());
  text_block_tail(fp);
}

void path(std::FILE* fp, const std::array<std::array<double, 3>, 4>& corners, int sides) {
  std::fprintf(fp, "%g %g moveto\n", corners[0][0], corners[0][1]);
  for (int k = 1; k < sides; ++k)
    std::fprintf(fp, "%g %g lineto\n", corners[static_cast<size_t>(k)][0], corners[static_cast<size_t>(k)][1]);
  std::fprintf(fp, "closepath\n");
}

void box_path(std::FILE* fp, double x0, double y0, double x1, double y1) {
  std::fprintf(fp, "%g %g moveto\n", x0, y0);
  std::fprintf(fp, "%g %g lineto\n", x1, y0);
  std::fprintf(fp, "%g %g lineto\n", x1, y1);
  std::fprintf(fp, "%g %g lineto\n", x0, y1);
  std::fprintf(fp, "closepath\n");
}

void solid_outline(std::FILE* fp, double width) {
  std::fprintf(fp, "%g setlinewidth %d setlinecap %d setlinejoin \n", width, 1, 1);
  std::fprintf(fp, " 0 setgray  stroke\n");
}

// The box of the shading key (write_key) in page coordinates: its title line on top, five value boxes below.
constexpr double key_left = 502, key_right = 576, key_bottom = 651, key_top = 770;

// With `key` the bounding box also holds the shading key, which stands at a fixed place of the page: without it
// a viewer that crops to the box (an EPS placed in a document, Ghostscript's -dEPSCrop) would cut the key away.
void write_bounding_box(std::FILE* fp, const Scene& scene, const std::vector<Face*>& ordered, bool axes, bool key) {
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  auto extend = [&](const std::array<double, 3>& p) {
    x0 = std::min(x0, p[0]);
    y0 = std::min(y0, p[1]);
    x1 = std::max(x1, p[0]);
    y1 = std::max(y1, p[1]);
  };
  for (const Face* f : ordered)
    for (int k = 0; k < f->sides; ++k) extend(f->corners[static_cast<size_t>(k)]);
  for (const auto& l : scene.lines) {
    extend(l.from);
    extend(l.to);
  }
  if (axes)
    for (const auto& a : scene.axes) {
      extend(a[0]);
      extend(a[1]);
    }
  if (key) {
    extend({key_left, key_bottom, 0});
    extend({key_right, key_top, 0});
  }
  std::fprintf(fp, "%%%%BoundingBox: %d %d %d %d\n", static_cast<int>(x0 - 2.0), static_cast<int>(y0 - 2.0),
               static_cast<int>(x1 + 2.0), static_cast<int>(y1 + 2.0));
}

void write_key(std::FILE* fp, const Scene& scene, double linewidth) {
  const double m = scene.shade_min, M = scene.shade_max;
  text_block(fp, 10, 502, 759, "CHARGE, statC");
  const double h = 20.571428571428573;
  char label_format[16];
  std::snprintf(label_format, sizeof label_format, "%%.%dg", 5);
  for (int k = 0; k < 5; ++k) {
    const double yk = 754.0 - k * h;
    box_path(fp, 502, yk, 574, yk - h);
    std::fprintf(fp, " %g setgray fill\n", 0.25 * k);
    box_path(fp, 502, yk, 574, yk - 11);
    std::fprintf(fp, " 1.0 setgray fill\n");
    box_path(fp, 502, yk, 574, yk - h);
    solid_outline(fp, linewidth);
    char label[64];
    // M - t (M - m) written as (1 - t) M + t m: the same value, without overflow when M - m exceeds the range.
    const double t = k * 0.25;
    std::snprintf(label, sizeof label, label_format, (1.0 - t) * M + t * m);
    text_block(fp, 10, 507, yk - 10, label);
  }
}

// The corners of line l's arrow head on the page (to point, then the two back corners); false when the line has
// no head (no arrow size, or no length on the page to give the head a direction).
bool arrow_head(const Line& l, std::array<std::array<double, 2>, 3>& head) {
  if (!(l.arrow > 0.0)) return false;
  const double dx = l.from[0] - l.to[0], dy = l.from[1] - l.to[1];
  const double len = std::hypot(dx, dy);
  if (!(len > 0.0)) return false;
  const double ux = dx / len, uy = dy / len, px = -uy, py = ux;
  const double a = l.arrow;
  head[0] = {l.to[0], l.to[1]};
  head[1] = {l.to[0] + 8 * a * ux + 2 * a * px, l.to[1] + 8 * a * uy + 2 * a * py};
  head[2] = {l.to[0] + 8 * a * ux - 2 * a * px, l.to[1] + 8 * a * uy - 2 * a * py};
  return true;
}

}  // namespace

void check_picture_numbers(const Scene& scene, const RenderOptions& opts) {
  auto check = [](double v, const char* what) {
    if (!(std::fabs(v) <= kMaxPageValue))
      fatal(stderr,
            "dump_ps_geometry: %s %g is not a finite number within %g points; nothing written\n"
            "  (the scale factor or the spread of the model coordinates is too large for a page)\n",
            what, v, kMaxPageValue);
  };
  auto check_point = [&](const std::array<double, 3>& p, const char* what) {
    check(p[0], what);
    check(p[1], what);
  };
  if (opts.draw_axes)
    for (const auto& a : scene.axes) {
      check_point(a[0], "axis point coordinate");
      check_point(a[1], "axis point coordinate");
    }
  for (const auto& f : scene.faces) {
    for (int k = 0; k < f.sides; ++k) check_point(f.corners[static_cast<size_t>(k)], "face corner coordinate");
    check(1.0 - f.greylev, "face gray level");
    check(f.width, "face outline width");
  }
  for (const auto& l : scene.lines) {
    check_point(l.from, "line point coordinate");
    check_point(l.to, "line point coordinate");
    std::array<std::array<double, 2>, 3> head;
    if (arrow_head(l, head)) {
      for (const auto& h : head) {
        check(h[0], "arrow head coordinate");
        check(h[1], "arrow head coordinate");
      }
      if (l.dot > 0.0) check(2 * l.dot, "dot radius");
    }
  }
  // Key labels are text in the picture, of any size, but "nan" or "inf" there would mean the gray levels are too.
  const bool key = opts.shading && scene.shaded && !opts.remove_key;
  if (key && !(std::isfinite(scene.shade_min) && std::isfinite(scene.shade_max)))
    fatal(stderr, "dump_ps_geometry: key label values %g to %g are not finite numbers; nothing written\n",
          scene.shade_min, scene.shade_max);
}

void dumpLines(std::FILE* fp, const std::vector<Line>& lines) {
  if (fp == nullptr) fatal(stderr, "dumpLines: null ps file pointer\n");
  for (size_t j = 0; j < lines.size(); ++j) {
    const Line& l = lines[j];
    std::fprintf(fp, "%%%% begin line %d\n", l.index);
    std::fprintf(fp, "0 sf\n");
    std::fprintf(fp, "newpath\n");
    std::fprintf(fp, "%g %g moveto\n", l.from[0], l.from[1]);
    std::fprintf(fp, "%g %g lineto\n", l.to[0], l.to[1]);
    std::fprintf(fp, "gsave\n");
    if (l.width == -1) {
      std::fprintf(fp, "%d setlinewidth 1 setlinecap 0 setlinejoin 3.863693\n", 2);
      std::fprintf(fp, " setmiterlimit [0 0 0 1]setcolor [2 4] 0 setdash {stroke}fp\n");
    } else {
      std::fprintf(fp, "%d setlinewidth 1 setlinecap 0 setlinejoin 3.863693\n", l.width);
      std::fprintf(fp, " setmiterlimit [0 0 0 1]setcolor  {stroke}fp\n");
    }
    std::fprintf(fp, "grestore\n");
    // A line of zero length on the page has no direction for its head: the head (and the dot) is left out.
    std::array<std::array<double, 2>, 3> head;
    if (arrow_head(l, head)) {
      std::fprintf(fp, "%%%% Begin arrow head for line %d\n", static_cast<int>(j));
      std::fprintf(fp, "%g %g moveto\n", head[0][0], head[0][1]);
      std::fprintf(fp, "%g %g lineto\n", head[1][0], head[1][1]);
      std::fprintf(fp, "%g %g lineto\n", head[2][0], head[2][1]);
      std::fprintf(fp, "closepath\n");
      std::fprintf(fp, " 0 setgray fill\n");
      if (l.dot > 0.0) std::fprintf(fp, "%g %g %g 0 360 arc closepath fill\n", l.from[0], l.from[1], 2 * l.dot);
    }
  }
}

void write_postscript_document(std::FILE* fp, const Scene& scene, const std::vector<Face*>& ordered,
                               const RenderOptions& opts) {
  std::fprintf(fp, "%%!PS-Adobe-2.0 EPSF-1.2\n");
  std::fprintf(fp, "%%%%Creator: FreeHand\n");
  std::fprintf(fp, "%%%%Title: test.ps\n");
  std::fprintf(fp, "%%%%CreationDate: 4/19/90 10:47 AM\n");
  const bool key = opts.shading && scene.shaded && !opts.remove_key;
  write_bounding_box(fp, scene, ordered, opts.draw_axes, key);
  const bool with_text = opts.number_faces || opts.command_line || opts.shading;
  write_prolog(fp, with_text);
  std::fprintf(fp, "/currentpacking where{pop false setpacking}if\n");
  std::fprintf(fp, "%%%%EndSetup\n");
  std::fprintf(fp, "/spots[1 0 0 0 (Process Cyan) false newcmykcustomcolor\n");
  std::fprintf(fp, "0 1 0 0 (Process Magenta) false newcmykcustomcolor\n");
  std::fprintf(fp, "0 0 1 0 (Process Yellow) false newcmykcustomcolor\n");
  std::fprintf(fp, "0 0 0 1 (Process Black) false newcmykcustomcolor\n");
  std::fprintf(fp, "]def\n");
  std::fprintf(fp, "vms\n");

  // The command line as a comment; a line end inside a word would end the comment, so it becomes a blank.
  std::fprintf(fp, "%%%% ");
  for (const auto& word : opts.command_words) {
    std::string w = word;
    std::replace(w.begin(), w.end(), '\n', ' ');
    std::replace(w.begin(), w.end(), '\r', ' ');
    std::fprintf(fp, " %s", w.c_str());
  }
  std::fprintf(fp, "\n");

  if (opts.draw_axes)
    for (const auto& a : scene.axes) {
      std::fprintf(fp, "%g %g moveto\n", a[0][0], a[0][1]);
      std::fprintf(fp, "%g %g lineto\n", a[1][0], a[1][1]);
      std::fprintf(fp, "%g setlinewidth %d setlinecap %d setlinejoin \n", 0.0, 1, 1);
      std::fprintf(fp, " 0 setgray  stroke\n");
    }

  for (size_t i = 0; i < ordered.size(); ++i) {
    const Face& f = *ordered[i];
    if (!opts.no_fill) {
      std::fprintf(fp, "%%%% Begin face %d\n", static_cast<int>(i));
      path(fp, f.corners, f.sides);
      std::fprintf(fp, " %g setgray fill\n", 1.0 - f.greylev);
    }
    path(fp, f.corners, f.sides);
    if (f.width == -1.0) {
      std::fprintf(fp, "%d setlinewidth %d setlinecap %d setlinejoin 3.863693\n", 2, 1, 1);
      std::fprintf(fp, " setmiterlimit [0 0 0 1]setcolor [2 4] 0 setdash stroke\n");
    } else {
      solid_outline(fp, f.width);
    }
    if (opts.number_faces) {
      double x = 0.0, y = 0.0;
      for (int k = 0; k < f.sides; ++k) {
        x += f.corners[static_cast<size_t>(k)][0];
        y += f.corners[static_cast<size_t>(k)][1];
      }
      number_block(fp, 5, static_cast<int>(x / f.sides), static_cast<int>(y / f.sides), f.index);
    }
  }

  dumpLines(fp, scene.lines);
  if (opts.number_faces)
    for (const auto& l : scene.lines)
      number_block(fp, 5, static_cast<int>((l.from[0] + l.to[0]) / 2), static_cast<int>((l.from[1] + l.to[1]) / 2),
                   l.index);

  if (key) write_key(fp, scene, opts.linewidth);

  if (opts.command_line) {
    std::string text;
    for (const auto& word : opts.command_words) text += word + " ";
    text_block(fp, 10, 54, 700, text);
  }

  std::fprintf(fp, "vmr\nend  %% FreeHandDict\n");
  if (!opts.no_showpage) std::fprintf(fp, "showpage\n");
  std::fprintf(fp, "%%%%EndDocument: _\n");
}

}  // namespace vistrel
