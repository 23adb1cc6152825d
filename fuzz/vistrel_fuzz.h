// Shared ground of vistrel's libFuzzer targets (fuzz/vistrel_*_fuzz.cpp): a scratch working directory with small
// fixture files, the input written there as a file (the readers open files by name), fatal ends thrown instead of
// exiting, and the picture run whose EPS file is searched for numbers PostScript refuses.
//
// A fatal message is a normal outcome for garbage input; what the fuzzer looks for is a crash, a sanitizer report,
// a hang, a leak, or a picture holding "nan" or "inf" (the process aborts then).
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel_fuzz {

struct FatalEnd {};  // thrown by the fatal hook: the reader refused its input

// Once per process: a scratch directory (removed at exit) becomes the working directory (pictures and relative
// include names land there), the given fixture files are written into it, stdout goes to /dev/null (progress
// lines), and fatal ends throw.
inline void init(const std::vector<std::pair<std::string, std::string>>& fixtures) {
  static char dir[] = "/tmp/vistrel_fuzz_XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
  std::atexit([] {  // libFuzzer ends through exit(): the scratch directory goes with the process
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  for (const auto& [name, text] : fixtures) std::ofstream(name, std::ios::binary) << text;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  vistrel::set_fatal_hook([] { throw FatalEnd{}; });
}

// The input as the file "in" of the scratch directory; returns its name.
inline std::string write_input(const uint8_t* data, size_t size) {
  std::ofstream("in", std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  return "in";
}

// One conductor surface read from file name, as the command line makes it.
inline std::vector<vistrel::Surface> one_surface(const std::string& name) {
  vistrel::Surface s;
  s.name = name;
  s.group_name = "GROUP1";
  return {s};
}

// Options varied by a few bits of the input size, so that every input also meets axes, numbers, outlines only
// and another up axis and view.
inline vistrel::RenderOptions picture_options(size_t size) {
  vistrel::RenderOptions opts;
  opts.picture_name = "fuzz";
  opts.program_name = "vistrel";
  opts.command_words = {"vistrel", "in"};
  opts.draw_axes = size & 1;
  opts.number_faces = size & 2;
  opts.no_fill = size & 4;
  opts.upaxis = static_cast<int>(size / 8 % 3);
  if (size & 16) {
    opts.azimuth = -90.0;
    opts.elevation = 0.0;
    opts.linewidth = -1.0;
  }
  return opts;
}

// True when text holds a word that reads whole as a number but not a finite one ("nan", "-inf", "infinity" in
// any case): what printf makes of a non-finite double, which PostScript refuses.
inline bool has_non_finite_number(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0' && !std::isfinite(v)) return true;
  }
  return false;
}

// The whole picture run into "fuzz.ps"; a finished picture must hold no non-finite number.
inline void picture(const std::vector<vistrel::Panel>& panels, const std::vector<vistrel::Surface>& surfaces,
                    const std::vector<double>* shading, const vistrel::RenderOptions& opts) {
  std::remove("fuzz.ps");
  try {
    vistrel::make_picture(panels, surfaces, shading, opts);
  } catch (const FatalEnd&) {
    return;
  }
  std::ifstream in("fuzz.ps", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (has_non_finite_number(text)) {
    std::fprintf(stderr, "vistrel fuzz: the picture holds a non-finite number\n");
    std::abort();
  }
}

// Pictures of more faces than this are skipped: the depth graph is quadratic in the faces, and small pictures
// reach the same code.
constexpr size_t kMaxPictureFaces = 48;

// The surfaces read into one panel list (a refused input ends here) and, when small enough, drawn.
inline void read_and_draw(std::vector<vistrel::Surface>& surfaces, size_t size) {
  vistrel::ConductorTable conductors;
  std::vector<vistrel::Panel> panels;
  try {
    panels = vistrel::read_panels(surfaces, conductors);
  } catch (const FatalEnd&) {
    return;
  }
  if (panels.size() <= kMaxPictureFaces) picture(panels, surfaces, nullptr, picture_options(size));
}

}  // namespace vistrel_fuzz
