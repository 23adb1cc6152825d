// Fatal errors and warnings of korvane: the program's own message texts, printed to the stream the message belongs
// to, then the process ends with the given status. Every fatal path of the program goes through here so that the
// exit status and stream are decided in one place.
#pragma once

#include <cstdio>

#if defined(__GNUC__)
#define KORVANE_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define KORVANE_PRINTF(fmt_index, first_arg)
#endif

// Prints the formatted text on standard output, flushes both streams and exits with status 1.
[[noreturn]] void fatal(const char* fmt, ...) KORVANE_PRINTF(1, 2);
// Prints the formatted text on standard error, flushes both streams and exits with status 1.
[[noreturn]] void fatal_err(const char* fmt, ...) KORVANE_PRINTF(1, 2);
// Prints on the given stream, flushes both streams and exits with `status`.
[[noreturn]] void fatal_to(std::FILE* stream, int status, const char* fmt, ...) KORVANE_PRINTF(3, 4);
// Ends the process with `status` after flushing both output streams (for runs that stop early on purpose).
[[noreturn]] void finish(int status);
// Prints a warning on standard error; the run goes on.
void warn_err(const char* fmt, ...) KORVANE_PRINTF(1, 2);

#ifdef KORVANE_FUZZ
// Fuzz build only: `finish` throws this instead of ending the process, so that a fuzz target can treat a fatal
// message as the normal end of one input (the messages are printed as usual).
struct FatalExit {
    int status;
};
#endif
