// Line files (-b): pairs of point lines (from, then to with optional width, arrow and dot), comments, includes
// ("r file") and end lines.
#include <cstdio>

#include "renderer.h"
#include "renderer_internal.h"

namespace vistrel {

namespace {
// Reads line files into one flat vector of Line. getLines opens the top file and calls readLines,
// which calls itself for each include and appends to the same vector, so included lines land where
// the include stands. Pairing state is local to each call, so a from point and its to point must
// be in the same file.
constexpr int kMaxIncludeDepth = 32;  // guards against a file that includes itself
}

void readLines(std::FILE* fp, std::vector<Line>& lines, int depth) {
  std::string text;
  bool have_from = false;
  Line pending;
  // Counts point lines of this file only; comments and includes are left out, so the number in a
  // message can be smaller than the line's place in the file.
  int point_lines = 0;
  while (read_text_line(fp, text)) {
    const char kind = text.empty() ? '\0' : text[0];
    if (kind == '#') continue;
    // Ends this file only: after an include, the including file goes on with its next line.
    if (kind == 'F' || kind == 'f' || kind == 'e') break;
    if (kind == 'r') {
      FieldScanner scan(text.c_str());
      std::string word, name;
      if (!(scan.word(word) && scan.word(name)))
        fatal(stderr, "readLines: bad recursive read line format:\n%s\n", text.c_str());
      // getLines starts at depth 0, so files at depths 0 to 31 may include another and one at
      // depth 32 may not.
      if (depth >= kMaxIncludeDepth)
        fatal(stderr, "readLines: recursive read files nested more than %d deep at\n `%s'\n", kMaxIncludeDepth,
              name.c_str());
      const FileHandle inner(std::fopen(name.c_str(), "r"));
      if (!inner) fatal(stderr, "readLines: can't open recursive read file\n `%s'\nto read\n", name.c_str());
      readLines(inner.get(), lines, depth + 1);
      continue;
    }
    ++point_lines;
    FieldScanner scan(text.c_str());
    if (!have_from) {
      pending = Line{};
      if (!(scan.real(pending.from[0]) && scan.real(pending.from[1]) && scan.real(pending.from[2])))
        fatal(stderr, "readLines: from line %d bad, '%s'\n", point_lines, text.c_str());
      have_from = true;
    } else {
      if (!(scan.real(pending.to[0]) && scan.real(pending.to[1]) && scan.real(pending.to[2])))
        fatal(stderr, "readLines: to line %d bad, '%s'\n", point_lines, text.c_str());
      pending.width = 1;
      pending.arrow = 0.0;
      pending.dot = 0.0;
      int width = 1;
      // The optional fields are positional: an arrow is read only after a width, and a dot only
      // after an arrow.
      if (scan.integer(width)) {
        pending.width = width;
        double arrow = 0.0, dot_size = 0.0;
        if (scan.real(arrow)) {
          pending.arrow = arrow;
          if (scan.real(dot_size)) pending.dot = dot_size;
        }
      }
      // Must be taken before push_back so that it equals the line's position in the shared vector:
      // after two lines and an include that adds three, the next index is 5.
      pending.index = static_cast<int>(lines.size());
      lines.push_back(pending);
      have_from = false;
    }
  }
  if (have_from) fatal(stderr, "readLines: file ended with unmatched from line\n");
}

std::vector<Line> getLines(const std::optional<std::string>& file_name) {
  std::vector<Line> lines;
  if (!file_name) return lines;
  const FileHandle fp(std::fopen(file_name->c_str(), "r"));
  if (!fp) fatal(stderr, "getLines: can't open .fig file\n `%s'\nto read\n", file_name->c_str());
  readLines(fp.get(), lines, 0);
  if (!VISTREL_ACCOUNT(lines.size(), Line)) lines.clear();
  return lines;
}

}  // namespace vistrel
