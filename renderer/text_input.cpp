// Line reading and scanf-like field scanning shared by the renderer's readers. Lines are read whole, of any
// length (a longer line is never cut into pieces that would be read as separate lines).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <climits>

#include "renderer_internal.h"

namespace vistrel {

bool read_text_line(std::FILE* fp, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::getc(fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

std::string trim_blanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void FieldScanner::skip_space() {
  while (*p_ != '\0' && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
}

bool FieldScanner::word(std::string& out) {
  skip_space();
  if (*p_ == '\0') return false;
  const char* start = p_;
  while (*p_ != '\0' && !std::isspace(static_cast<unsigned char>(*p_))) ++p_;
  out.assign(start, p_);
  return true;
}

bool FieldScanner::real(double& out) {
  skip_space();
  char* end = nullptr;
  const double value = std::strtod(p_, &end);
  // "nan", "inf" and numbers beyond the double range are no coordinates: refused like unreadable text.
  if (end == p_ || !std::isfinite(value)) return false;
  out = value;
  p_ = end;
  return true;
}

bool FieldScanner::integer(int& out) {
  skip_space();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(p_, &end, 10);
  if (end == p_) return false;
  if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return false;
  out = static_cast<int>(value);
  p_ = end;
  return true;
}

}  // namespace vistrel
