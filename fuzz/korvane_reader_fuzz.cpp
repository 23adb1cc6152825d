// Fuzz target: one input file through the reader and every statement reader, on a fresh Problem. A fatal message
// (which throws FatalExit in the fuzz build) and a rejected input are normal ends; anything else the sanitizers or
// libFuzzer see (crash, hang, leak, memory blow-up) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "alloc.h"
#include "fatal.h"
#include "geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The counted allocations of one input stay far below what libFuzzer allows a run (-rss_limit_mb).
    alloc_set_limit(256L << 20);
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (in == nullptr)
        return 0;
    try {
        Problem p;
        Options opts;
        p.opts = &opts;
        readGeom(in, p);
    } catch (const FatalExit&) {
    }
    std::fclose(in);
    alloc_reset();
    return 0;
}
