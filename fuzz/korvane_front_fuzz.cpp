// Fuzz target: the front of a whole run on one input file, `korvane in.inp -s ludecomp -f refined`: reader,
// filaments, material terms, graph scan with hole loops, mesh matrix, the refined picture, then the end of the
// picture run. Runs in a private scratch directory (the picture files are written there). A fatal message ends
// the input normally (FatalExit in the fuzz build).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "alloc.h"
#include "driver.h"
#include "fatal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/korvane_front_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen("in.inp", "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    char prog[] = "korvane", file[] = "in.inp", s[] = "-s", lu[] = "ludecomp", fopt[] = "-f", refined[] = "refined";
    char* argv[] = {prog, file, s, lu, fopt, refined, nullptr};
    alloc_set_limit(256L << 20);
    try {
        run_korvane(6, argv);
    } catch (const FatalExit&) {
    }
    alloc_set_limit(-1);
    return 0;
}
