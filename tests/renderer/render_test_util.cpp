/*
 * Runs the program under test and Ghostscript inside a private temporary directory and reads back
 * what they leave there. A test writes its inputs through ScratchDir, run_vistrel starts the
 * program with that directory as the current one and collects exit status and output, and
 * render_ppm with read_ppm turns a PostScript file into pixels. The commands go through the shell,
 * so file names and options are given as shell text, quotes included. make_test_face supplies
 * faces to tests that skip the file readers.
 */
#include "render_test_util.h"

#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vistrel_test {

// mkdtemp replaces the six X characters in place, so it needs a writable copy of the name with its
// own terminating zero. Without a directory no test can go on, hence the abort.
ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vistrel_test_XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  path_ = buf.data();
}

// The error_code form of remove_all does not report a failed removal by throwing, which would be
// unsuitable in a destructor.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& text) const {
  // The stream is a temporary that is flushed and closed at the end of this statement, so a
  // program started next sees the complete file.
  std::ofstream(file(name), std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file; use exists to
// tell the two apart.
std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ScratchDir::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

// A command ended by a signal has no exit code and is reported as -1, which differs from every
// normal status.
static int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

int run_shell(const ScratchDir& dir, const std::string& command) {
  // The command runs only if cd succeeds, so it cannot leave its output in some other directory.
  const std::string full = "cd '" + dir.path() + "' && " + command;
  return exit_status(std::system(full.c_str()));
}

RunResult run_vistrel(const ScratchDir& dir, const std::string& args, const std::string& stdin_file) {
  // With no input file given, the program reads from /dev/null and meets the end of input at once
  // instead of waiting for the terminal.
  const std::string in = stdin_file.empty() ? "/dev/null" : stdin_file;
  // The output files lie in the scratch directory and are overwritten by each run, so they are
  // read back before the function returns.
  const std::string cmd = std::string("'") + VISTREL_BIN + "' " + args + " < " + in + " > .run_out 2> .run_err";
  RunResult r;
  r.status = run_shell(dir, cmd);
  r.out = dir.read(".run_out");
  r.err = dir.read(".run_err");
  return r;
}

bool have_ghostscript() { return std::system("gs --version > /dev/null 2>&1") == 0; }

bool have_python_scipy() {
  // Importing scipy.io tests for the module as well as the interpreter.
  return std::system("/usr/bin/python3 -c 'import scipy.io' > /dev/null 2>&1") == 0;
}

int render_ppm(const ScratchDir& dir, const std::string& ps_file, const std::string& ppm_file, int dpi,
               std::string& err) {
  const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r" + std::to_string(dpi) +
                          " -sOutputFile=" + ppm_file + " " + ps_file + " > .gs_out 2> .gs_err < /dev/null";
  const int status = run_shell(dir, cmd);
  // Ghostscript can write its error reports to standard output too, so both streams are joined; an
  // empty err means that it printed nothing.
  err = dir.read(".gs_err") + dir.read(".gs_out");
  return status;
}

bool read_ppm(const std::string& path, Image& image) {
  std::ifstream in(path, std::ios::binary);
  // Header fields: magic, width, height, maximum value; '#' starts a comment up to the line end.
  std::vector<std::string> fields;
  while (fields.size() < 4 && in) {
    int c = in.get();
    if (c == '#') {
      while (in && in.get() != '\n') {
      }
    } else if (std::isspace(c)) {
      continue;
    } else if (c != EOF) {
      // A word ends before the white space, which stays in the stream. After the fourth field
      // exactly one separator is therefore left to read.
      std::string word(1, static_cast<char>(c));
      while (in && !std::isspace(in.peek())) word.push_back(static_cast<char>(in.get()));
      fields.push_back(word);
    }
  }
  if (fields.size() != 4 || fields[0] != "P6" || fields[3] != "255") return false;
  image.width = std::stoi(fields[1]);
  image.height = std::stoi(fields[2]);
  // Just one character may be dropped here: a pixel byte can have the value of a space or line
  // end, so skipping white space in general could eat into the image.
  in.get();  // the single white-space character before the pixels
  image.rgb.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  // A file with too few pixel bytes leaves the stream in a failed state, and the result is false.
  return static_cast<bool>(in);
}

// Takes a position in points, 72 to the inch, measured from the lower left corner, while the image
// rows start at the top. At 36 dpi and height 396, y = 100 is 50 pixels up and so row 396 - 1 - 50
// = 345. A point outside the image gives -1, which is no grey value.
int Image::gray_at_point(double x, double y, int dpi) const {
  const int px = static_cast<int>(x * dpi / 72.0);
  const int py = height - 1 - static_cast<int>(y * dpi / 72.0);
  if (px < 0 || py < 0 || px >= width || py >= height) return -1;
  const size_t at = (static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) * 3;
  return (rgb[at] + rgb[at + 1] + rgb[at + 2]) / 3;
}

// Compares whole lower-case words after removing one leading sign, so "-inf" is found but a longer
// word that merely contains "nan" is not.
bool has_non_finite_word(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) word.erase(0, 1);
    if (word == "nan" || word == "inf" || word == "infinity") return true;
  }
  return false;
}

// The plane comes from the first three corners, which must not lie on one line, because the normal
// is divided by the length of their cross product. The normal follows the right-hand rule for the
// corner order, and rhs is its product with the first corner, so points p of the plane satisfy
// normal . p = rhs.
vistrel::Face make_test_face(const std::vector<std::array<double, 3>>& corners, int index) {
  using Pt = std::array<double, 3>;
  vistrel::Face f;
  f.sides = static_cast<int>(corners.size());
  for (size_t k = 0; k < corners.size(); ++k) f.corners[k] = corners[k];
  const Pt a{corners[1][0] - corners[0][0], corners[1][1] - corners[0][1], corners[1][2] - corners[0][2]};
  const Pt b{corners[2][0] - corners[0][0], corners[2][1] - corners[0][1], corners[2][2] - corners[0][2]};
  Pt n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (auto& x : n) x /= len;
  f.normal = n;
  f.rhs = n[0] * corners[0][0] + n[1] * corners[0][1] + n[2] * corners[0][2];
  f.index = index;
  return f;
}

}  // namespace vistrel_test
