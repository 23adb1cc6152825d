// The internal-consistency stop of the multipole code.
#include <cstdio>
#include <cstdlib>

#include "multipole.h"

void mul_panic(const char* unit, int line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "Quorrel: panic in file `%s' at line %d.\n", unit, line);
    std::fflush(stderr);
    std::abort();
}
