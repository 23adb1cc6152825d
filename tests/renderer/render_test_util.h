// Helpers for the renderer tests: scratch directories, files, running the vistrel binary, Ghostscript and
// Python availability, and PPM images.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "renderer.h"

namespace vistrel_test {

// A fresh directory under the system temporary directory, removed with its contents on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs VISTREL_BIN with args (already shell-quoted where needed) in dir, standard input from stdin_file when
// given.
RunResult run_vistrel(const ScratchDir& dir, const std::string& args, const std::string& stdin_file = "");

// Runs a shell command in dir; returns its exit status.
int run_shell(const ScratchDir& dir, const std::string& command);

bool have_ghostscript();
bool have_python_scipy();

// Ghostscript renders ps_file (in dir) to a PPM at resolution dpi; returns its exit status, err gets stderr.
int render_ppm(const ScratchDir& dir, const std::string& ps_file, const std::string& ppm_file, int dpi,
               std::string& err);

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // row-major from the top row
  // Gray value at page point (x, y) in PostScript points (origin lower left) at the given resolution.
  int gray_at_point(double x, double y, int dpi) const;
};
bool read_ppm(const std::string& path, Image& image);

// True when text holds a word printf makes of a non-finite double ("nan", "inf", "-nan", ...), which PostScript
// cannot read as a number.
bool has_non_finite_word(const std::string& text);

// A face with the given corners, its plane from corners 1, 2, 3, and the given index.
vistrel::Face make_test_face(const std::vector<std::array<double, 3>>& corners, int index);

}  // namespace vistrel_test
