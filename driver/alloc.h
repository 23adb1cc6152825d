// The accounting allocator of korvane.
//
// All long-lived data of a run is counted here: a global byte counter (what "Total Memory allocated" reports)
// and eleven per-kind counters (the multipole operator matrices, miscellaneous multipole/preconditioner memory,
// and the inductance code's memory: Problem, geometry records, filaments, meshes, dense matrices). Storage itself
// is held in standard containers; every allocation site goes through `alloc_vector`/`PellAlloc` (or calls
// `account` for a record it creates) so that the counters, the zero-request check and the exhaustion report
// behave the same everywhere. Nothing counted here is given back before the process ends, except the mutual
// inductance lookup table, which keeps its own figure.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <new>
#include <vector>

#include "parallel.h"

using cx = std::complex<double>;  // two doubles, real part first

// Memory kinds (index into the per-kind counters).
enum MemKind : int {
    AQ2M = 0, AQ2L = 1, AQ2P = 2, AL2L = 3, AM2M = 4, AM2L = 5, AM2P = 6, AL2P = 7, AQ2PD = 8,
    AMSC = 9,   // everything else of the multipole and preconditioner code
    IND = 10,   // all allocations of the inductance code
    NUM_MEM_KINDS = 11
};

// Where an allocation happens: the source module name printed in the exhaustion and zero-request messages
// ("induct" for the inductance code) and the line of the call.
struct AllocSite {
    const char* module;
    int line;
};
#define KSITE(module) (AllocSite{(module), __LINE__})

// Counters (bytes). Defined in alloc.cpp.
extern long memcount;
extern std::array<long, NUM_MEM_KINDS> mem_by_kind;

// Resets the global counter (the run driver does it at start-up).
void alloc_reset();

// Adds `bytes` to the global counter and the kind's counter. An unknown kind is fatal
// ("CALLOC: unknown memory type %d"). Fails with the exhaustion report when a test limit is set and exceeded.
// Safe to call from several threads at once (solves of several ports count their work space as it grows).
void account(long bytes, int kind, AllocSite site);

// Prints the memory report: the global total on standard output (no line end), the eleven kind lines and the
// checked total on standard error; the global counter is set to the sum of the kinds.
void memory_report();

// The exhaustion path: out-of-memory line, NULL-pointer line, report, flushes; with `pell_bytes` >= 0 also the
// "PellAlloc: Couldn't get space" line. Exit status 1.
[[noreturn]] void out_of_memory(AllocSite site, long request_bytes, long pell_bytes = -1);

// The zero-element request path of the element allocator: "zero element request" line and the PellAlloc line.
[[noreturn]] void zero_request(AllocSite site);

// The non-fatal form of the zero-element line, for allocators whose callers go on without the block (the
// multipole operators over an empty charge set): prints "zero element request in file `%s' at line %d" on
// standard error and returns.
void zero_request_warning(AllocSite site);
// The machine's physical memory in bytes (a very large value when it cannot be found). Counted allocations beyond
// it fail with the exhaustion report at once rather than driving the machine into swap or the kernel's OOM killer.
long physical_memory_bytes();

// Test hook: makes every counted allocation that would take the global counter above `bytes` fail as if the
// system had run out of memory. A negative value (the default) removes the limit.
void alloc_set_limit(long bytes);

// Test hook: makes the k-th counted allocation request from now on (k = 1 for the next one) fail as if the system
// had run out of memory. 0 (the default) removes it. alloc_request_count() is the number of counted requests made
// since the hook was last set.
void alloc_fail_at(long k);
long alloc_request_count();

// Checks an element request n × size before allocation. A zero byte count is fatal (zero request), as is a count
// that does not fit the address space (reported as exhaustion). Returns the byte count.
long element_bytes(long n, long size, AllocSite site);

// A zero-filled vector of n elements of kind `kind`, counted. With kind IND the element allocator's zero-request
// rule applies; other kinds accept n = 0.
template <class T>
std::vector<T> alloc_vector(long n, int kind, AllocSite site)
{
    long bytes = kind == IND ? element_bytes(n, static_cast<long>(sizeof(T)), site)
                             : n * static_cast<long>(sizeof(T));
    account(bytes, kind, site);
    try {
        return std::vector<T>(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        out_of_memory(site, bytes);
    }
}

// A dense matrix: an array of row pointers, each row a separately allocated zero-filled block.
template <class T>
using Dense = std::vector<std::vector<T>>;

// Allocates a rows × cols dense matrix of kind IND. Zero rows or zero columns are fatal zero requests; a row that
// cannot be had ends the run with the exhaustion report and "PellAlloc: Couldn't get space. Needed %d".
// Every row is counted first, in order (the limits and the counts are those of allocating row by row), then
// allocated; the rows are zero-filled on all threads: the first touch of a large matrix's pages costs as much as
// filling it, and on one thread it would be a serial stage of every dense run.
template <class T>
Dense<T> PellAlloc(long rows, long cols, AllocSite site)
{
    long ptr_bytes = element_bytes(rows, static_cast<long>(sizeof(T*)), site);
    account(ptr_bytes, IND, site);
    long row_bytes = element_bytes(cols, static_cast<long>(sizeof(T)), site);
    Dense<T> m;
    try {
        m.resize(static_cast<std::size_t>(rows));
    } catch (const std::bad_alloc&) {
        out_of_memory(site, ptr_bytes, ptr_bytes);
    }
    for (long r = 0; r < rows; ++r)
        account(row_bytes, IND, site);
    // Memory is taken serially (each large row is a mapping of its own, and making a mapping holds up every
    // thread's page faults), then zero-filled on all threads: the page faults of the first touch run side by side.
    for (auto& row : m) {
        try {
            row.reserve(static_cast<std::size_t>(cols));
        } catch (const std::bad_alloc&) {
            out_of_memory(site, row_bytes, row_bytes);
        }
    }
    parallel_for(rows, 8, [&](long r) {
        m[static_cast<std::size_t>(r)].assign(static_cast<std::size_t>(cols), T{});  // within the capacity
    }, worth_threads(static_cast<double>(rows) * static_cast<double>(cols)));
    return m;
}

// Plain allocation failure of the graph code's link cells and of the option parser.
[[noreturn]] void gmalloc_failed(long bytes);
[[noreturn]] void pmalloc_failed(long bytes);
