/*
 * Counts requested bytes, globally and by kind, and ends the run when a request cannot be met; it
 * holds no storage itself. element_bytes turns an element count into bytes, account tests them
 * against the limit and adds them to both counters, and a refusal goes to out_of_memory, which
 * prints the report and leaves through finish.
 */
#include "alloc.h"

#include <cstdio>
#include <limits>
#include <mutex>

#include <unistd.h>

#include "fatal.h"

long memcount = 0;
std::array<long, NUM_MEM_KINDS> mem_by_kind{};

namespace {
// Negative means no test limit, so account falls back to physical memory; 0 is a real limit.
long test_limit = -1;
long fail_at = 0;       // the request that fails (1-based), 0 for none
long request_count = 0; // counted requests since alloc_fail_at

const char* const kind_labels[NUM_MEM_KINDS] = {
    " Q2M  matrix memory allocated: %7.ld kilobytes\n",
    " Q2L  matrix memory allocated: %7.ld kilobytes\n",
    " Q2P  matrix memory allocated: %7.ld kilobytes\n",
    " L2L  matrix memory allocated: %7.ld kilobytes\n",
    " M2M  matrix memory allocated: %7.ld kilobytes\n",
    " M2L  matrix memory allocated: %7.ld kilobytes\n",
    " M2P  matrix memory allocated: %7.ld kilobytes\n",
    " L2P  matrix memory allocated: %7.ld kilobytes\n",
    " Q2PD matrix memory allocated: %7.ld kilobytes\n",
    " Miscellaneous mem. allocated: %7.ld kilobytes\n",
    " Inductance mem. allocated: %7.ld kilobytes\n",
};
}  // namespace

void alloc_reset() { memcount = 0; }

long physical_memory_bytes()
{
    static const long bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        // Dividing instead of multiplying keeps the test itself from overflowing. A failed query
        // or a product too large for long gives the largest long, which in practice lifts the
        // limit.
        if (pages <= 0 || page <= 0 || pages > std::numeric_limits<long>::max() / page)
            return std::numeric_limits<long>::max();
        return pages * page;
    }();
    return bytes;
}

void alloc_set_limit(long bytes) { test_limit = bytes; }

void alloc_fail_at(long k)
{
    fail_at = k;
    // Restarting the count makes k relative to this call: account increments before it compares,
    // so k = 1 hits the next request.
    request_count = 0;
}

long alloc_request_count() { return request_count; }

void account(long bytes, int kind, AllocSite site)
{
    if (kind < 0 || kind >= NUM_MEM_KINDS)
        fatal_err("CALLOC: unknown memory type %d\n", kind);
    // Guards the counters and request_count. It is still held when out_of_memory runs, so nothing
    // on that path may call account.
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    ++request_count;
    const long limit = test_limit >= 0 ? test_limit : physical_memory_bytes();
    // Subtracting avoids overflow in memcount + bytes: with limit 1000 and 900 counted, 100 passes
    // and 101 fails. A fail_at of 0 never matches, as request_count is already at least 1.
    if (bytes > limit - memcount || request_count == fail_at)
        out_of_memory(site, bytes, kind == IND ? bytes : -1);
    memcount += bytes;
    mem_by_kind[kind] += bytes;
}

void memory_report()
{
    std::printf("Total memory allocated: %ld kilobytes ", memcount / 1024);
    long sum = 0;
    for (int k = 0; k < NUM_MEM_KINDS; ++k) {
        std::fprintf(stderr, kind_labels[k], mem_by_kind[k] / 1024);
        sum += mem_by_kind[k];
    }
    memcount = sum;
    std::fprintf(stderr, " Total memory (check w/above): %7.ld kilobytes\n", sum / 1024);
}

void out_of_memory(AllocSite site, long request_bytes, long pell_bytes)
{
    std::fprintf(stderr, "\nkorvane: out of memory in file `%s' at line %d\n", site.module, site.line);
    std::fprintf(stderr, " (NULL pointer on %ld byte request)\n", request_bytes);
    memory_report();
    std::fflush(stdout);
    std::fflush(stderr);
    if (pell_bytes >= 0)
        std::fprintf(stderr, "PellAlloc: Couldn't get space. Needed %d\n", static_cast<int>(pell_bytes));
    finish(1);
}

void zero_request_warning(AllocSite site)
{
    std::fprintf(stderr, "zero element request in file `%s' at line %d\n", site.module, site.line);
}

void zero_request(AllocSite site)
{
    zero_request_warning(site);
    fatal_err("PellAlloc: Couldn't get space. Needed %d\n", 0);
}

long element_bytes(long n, long size, AllocSite site)
{
    if (n < 0 || size < 0)
        out_of_memory(site, n * size, 0);
    // Must precede the division below, which needs a nonzero size.
    if (n == 0 || size == 0)
        zero_request(site);
    // The byte count is checked rather than wrapped: a request beyond the address space is exhaustion.
    if (n > std::numeric_limits<long>::max() / size)
        out_of_memory(site, std::numeric_limits<long>::max(), 0);
    return n * size;
}

void gmalloc_failed(long bytes) { fatal_err("Gmalloc: out of space. %d bytes needed\n", static_cast<int>(bytes)); }

void pmalloc_failed(long bytes) { fatal_err("Pmalloc: out of space trying to get %d bytes\n", static_cast<int>(bytes)); }
