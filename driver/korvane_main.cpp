#include <new>

#include "alloc.h"
#include "driver.h"

int main(int argc, char** argv)
{
    // Storage outside the counted allocations (records' names, lists, library work space) can run out too: it
    // ends the run with the same exhaustion report, never with an uncaught exception.
    try {
        return run_korvane(argc, argv);
    } catch (const std::bad_alloc&) {
        out_of_memory(KSITE("korvane"), 0);
    }
}
