// Ground plane statements.
#include <cstdio>

#include "reader_internal.h"

int read_plane(Problem&, ReaderState&, const std::string& line)
{
    std::printf("Ground planes are not available in this build:\n%s\n", line.c_str());
    return 1;
}
