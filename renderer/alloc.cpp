// Allocation accounting of vistrel. Storage itself is held by std::vector; every request whose size comes from
// the input passes through account_request, which checks the size arithmetic, keeps the running total and prints
// the program's own messages for zero requests and exhaustion.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "renderer_internal.h"

namespace vistrel {

namespace {
long total_allocated = 0;      // bytes of every successful request
long allocation_limit = -1;    // test hook; negative: none

const char* source_unit(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}
}  // namespace

long allocated_bytes() { return total_allocated; }

void set_allocation_limit(long limit) { allocation_limit = limit; }

void out_of_memory(std::size_t bytes, const char* file, int line) {
  std::fprintf(stderr, "\nquorrel: out of memory in file `%s' at line %d\n", source_unit(file), line);
  std::fprintf(stderr, " (NULL pointer on %ld byte request)\n", static_cast<long>(bytes));
  std::fprintf(stderr, "Total Memory Allocated: %ld kilobytes (brk = 0x%lx)\n", total_allocated / 1024, 0ul);
  fatal_exit();
}

bool account_request(std::size_t count, std::size_t elem_size, const char* file, int line) {
  if (count == 0) {
    std::fprintf(stderr, "zero element request in file `%s' at line %d\n", source_unit(file), line);
    return false;
  }
  const std::size_t max_bytes = static_cast<std::size_t>(INT64_MAX / 2);
  if (elem_size != 0 && count > max_bytes / elem_size) out_of_memory(SIZE_MAX, file, line);
  const std::size_t bytes = count * elem_size;
  if (allocation_limit >= 0 && static_cast<long double>(total_allocated) + bytes > allocation_limit)
    out_of_memory(bytes, file, line);
  total_allocated += static_cast<long>(bytes);
  return true;
}

}  // namespace vistrel
