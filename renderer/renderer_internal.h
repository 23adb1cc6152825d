// Internal helpers of the renderer library, shared only by the files in renderer/ (not part of the public
// interface): the fatal and allocation helpers with the program's own messages, a scanf-like field scanner over
// one text line, whole-line reading, and small 3-vector arithmetic.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace vistrel {

// ---------------------------------------------------------------------------------------------------------------
// Ending the run (fatal.cpp).
// ---------------------------------------------------------------------------------------------------------------

// Prints the formatted message on stream, flushes both output streams and exits with status 1.
[[noreturn]] void fatal(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Flushes both output streams and exits with status 1 (after a message printed in pieces by the caller).
[[noreturn]] void fatal_exit();

// Fuzz targets and in-process tests: with a hook set, fatal_exit calls it instead of exiting. The hook must not
// return (it throws; a hook that returns aborts the process). nullptr restores the exit.
using FatalHook = void (*)();
void set_fatal_hook(FatalHook hook);

// ---------------------------------------------------------------------------------------------------------------
// Allocation with accounting (alloc.cpp). Sizes that come from input are checked here: a zero request prints
// "zero element request in file `%s' at line %d" (stderr) and goes on; a request that overflows or cannot be met
// prints the out-of-memory block and exits with status 1.
// ---------------------------------------------------------------------------------------------------------------

// Running total of bytes allocated through vistrel_alloc.
long allocated_bytes();
// Test hook: requests that would take the running total above limit bytes fail as if memory were exhausted
// (negative: no limit).
void set_allocation_limit(long limit);
// Accounts for count elements of elem_size bytes requested at file:line. Returns false for a zero request
// (message printed), true otherwise; never returns when the request cannot be met.
bool account_request(std::size_t count, std::size_t elem_size, const char* file, int line);
[[noreturn]] void out_of_memory(std::size_t bytes, const char* file, int line);

// Resizes v to count value-initialised elements, with the accounting above. Returns false for count 0.
template <class T>
bool alloc_vector(std::vector<T>& v, std::size_t count, const char* file, int line) {
  if (!account_request(count, sizeof(T), file, line)) {
    v.clear();
    return false;
  }
  try {
    v.assign(count, T{});
  } catch (const std::bad_alloc&) {
    out_of_memory(count * sizeof(T), file, line);
  }
  return true;
}
#define VISTREL_ALLOC(vec, count) ::vistrel::alloc_vector((vec), (count), __FILE__, __LINE__)
#define VISTREL_ACCOUNT(count, type) ::vistrel::account_request((count), sizeof(type), __FILE__, __LINE__)

// ---------------------------------------------------------------------------------------------------------------
// Text input.
// ---------------------------------------------------------------------------------------------------------------

// An open file, closed when the handle goes out of scope (also when a fatal hook throws past its reader).
struct FileCloser {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Reads one line of any length without its line end ("\n" or "\r\n"). Returns false at end of file with nothing
// read.
bool read_text_line(std::FILE* fp, std::string& line);

// Removes leading and trailing blanks and tabs.
std::string trim_blanks(const std::string& text);

// The part of a path after its last '/'.
std::string base_name(const std::string& path);

// A scanf-like reader over one text: word() is "%s", real() is "%lf" limited to finite values (a NaN, an infinity
// or a number beyond the double range fails like unreadable text), integer() is "%d" within the int range. Each
// skips white space first and fails (leaving the position unchanged) when no field can be read.
class FieldScanner {
 public:
  explicit FieldScanner(const char* text) : p_(text) {}
  bool word(std::string& out);
  bool real(double& out);
  bool integer(int& out);
  const char* rest() const { return p_; }

 private:
  void skip_space();
  const char* p_;
};

// ---------------------------------------------------------------------------------------------------------------
// 3-vectors.
// ---------------------------------------------------------------------------------------------------------------

using Vec3 = std::array<double, 3>;

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

}  // namespace vistrel

namespace vistrel {

struct Surface;
struct Panel;
class ConductorTable;

// Panel set-up of one surface (setup_panels.cpp). panels holds the surface's panels in global coordinates;
// on return they are set up (a warped quadrilateral is split into two triangles, the second inserted right after
// the first) and, on dielectric-interface and thin-conductor surfaces, followed by the extra evaluation points.
// surface_index is stored in every panel; first_index is the list position of panels[0] in the common list.
void setup_surface_panels(std::vector<Panel>& panels, const Surface& surface, int surface_index, int first_index);

// Patran neutral file of one surface (patran_reader.cpp). first_line is the file's first line, already read;
// the panels are returned in group order with global (translated) corners and their conductor numbers.
std::vector<Panel> read_patran_file(std::FILE* fp, const std::string& first_line, Surface& surface,
                                    ConductorTable& conductors, const std::string& suffix);

}  // namespace vistrel
