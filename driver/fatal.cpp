/*
 * Prints fatal messages and warnings; the fatal variants pass their arguments to vfatal, which
 * prints and then calls finish to flush both streams and end the run.
 */
#include "fatal.h"

#include <cstdarg>
#include <cstdlib>

namespace {
[[noreturn]] void vfatal(std::FILE* stream, int status, const char* fmt, std::va_list ap)
{
    std::vfprintf(stream, fmt, ap);
    finish(status);
}
}  // namespace

void finish(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef KORVANE_FUZZ
    // Unlike std::exit, the throw unwinds the stack, so destructors of the callers' local objects
    // run.
    throw FatalExit{status};
#else
    std::exit(status);
#endif
}

void fatal(const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    vfatal(stdout, 1, fmt, ap);
}

void fatal_err(const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    vfatal(stderr, 1, fmt, ap);
}

void fatal_to(std::FILE* stream, int status, const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    vfatal(stream, status, fmt, ap);
}

void warn_err(const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}
