// The renderer's one way of ending a run after a message: flush both output streams so that everything printed
// so far (progress lines on stdout, the message on stderr) reaches the user, then exit with status 1. Every
// failure of vistrel ends here; status 0 is kept for a finished run and for the usage text asked for with -h.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "renderer_internal.h"

namespace vistrel {

namespace {
FatalHook fatal_hook = nullptr;  // fuzz targets and in-process tests: throw instead of exiting
}

void set_fatal_hook(FatalHook hook) { fatal_hook = hook; }

void fatal_exit() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (fatal_hook != nullptr) {
    fatal_hook();
    std::abort();  // a hook that returns would let the reader run on past its failure
  }
  std::exit(1);
}

void fatal(std::FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  fatal_exit();
}

}  // namespace vistrel
