// Internal to solve/: helpers shared by the files of the sparse matrix layer. Not part of the public interface.
#pragma once

#include <new>
#include <vector>

#include "alloc.h"
#include "solve.h"

// Allocation of the sparse layer's scratch (pool chunks, tables, compressed arrays): memory that is released and
// allocated again with every fill, so it is not added to the run's counters; running out of it ends the run
// through the allocator's exhaustion report (unit `sparse`).
template <class T>
std::vector<T> sparse_vector(long n, AllocSite site)
{
    try {
        return std::vector<T>(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        out_of_memory(site, n * static_cast<long>(sizeof(T)));
    }
}

// Frees the symbolic and numeric factorizations.
void sparse_free_factors(SparseMatrix& s);
