// Line files (-b): point line pairs with widths, arrows and dots, comments, end lines and "r" includes, then the
// picture of one square with the lines over it. Includes resolve in the scratch directory: names with a '/' are
// left alone (they would reach any file of the machine), "in" includes the input itself (the depth guard), and
// fixtures give a good and an unfinished file.
#include "vistrel_fuzz.h"

namespace {

std::vector<vistrel::Surface> surfaces;
std::vector<vistrel::Panel> panels;

// True when some "r" line names a path with a directory part.
bool includes_a_path(const uint8_t* data, size_t size) {
  bool line_start = true, in_include = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (line_start && c == 'r') in_include = true;
    if (in_include && c == '/') return true;
    line_start = c == '\n';
    if (line_start) in_include = false;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vistrel_fuzz::init({
      {"sq.qui", "0 a square\nQ a 0 0 0 1 0 0 1 1 0 0 1 0\n"},
      {"good.fig", "# two lines\n0 0 0\n1 1 1 2 1 1\n0 1 0\n1 0 0 -1\n"},
      {"open.fig", "0 0 0\n"},
  });
  surfaces = vistrel_fuzz::one_surface("sq.qui");
  vistrel::ConductorTable conductors;
  panels = vistrel::read_panels(surfaces, conductors);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (includes_a_path(data, size)) return 0;
  vistrel::RenderOptions opts = vistrel_fuzz::picture_options(size);
  opts.fig_file = vistrel_fuzz::write_input(data, size);
  // Every fourth input draws the lines alone (no faces): the view is then set by the lines only.
  static const std::vector<vistrel::Panel> none;
  vistrel_fuzz::picture(size % 4 == 3 ? none : panels, surfaces, nullptr, opts);
  return 0;
}
