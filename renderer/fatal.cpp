// The renderer's one way of ending a run after a message: flush both output streams so that everything printed
// so far (progress lines on stdout, the message on stderr) reaches the user, then exit.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "renderer_internal.h"

namespace vistrel {

void fatal_exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

void fatal(std::FILE* stream, int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  fatal_exit(status);
}

}  // namespace vistrel
