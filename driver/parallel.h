// Threads of the heavy steps of korvane: parallel loops whose results do not depend on the thread count.
//
// The threads are those of the GNU OpenMP runtime, which the threaded OpenBLAS shares: OMP_NUM_THREADS sets the
// count of both, the default is every core. A BLAS call made from inside one of these loops runs on its calling
// thread, so the two never oversubscribe the machine.
//
// Determinism: every index of a loop is handled by exactly one thread, whole, in the same order of operations as
// the serial loop. A body that writes only what its index owns (one row of a matrix, one entry of a vector) and
// reads only what no other index writes therefore gives bit-for-bit the result of the one-thread run, whatever
// the schedule. Reductions across indices are not offered here on purpose: where a sum over indices is needed,
// keep partial results per index and add them afterwards in index order.
#pragma once

#include <omp.h>

// Threads a parallel loop started here would use (OMP_NUM_THREADS, else every core).
inline int thread_count() { return omp_get_max_threads(); }

// body(i) for every i in [0, n), spread over the threads in chunks of `chunk` indices taken in increasing order as
// threads become free (dynamic schedule: rows of unequal cost balance themselves).
template <class Body>
void parallel_for(long n, long chunk, Body&& body)
{
#pragma omp parallel for schedule(dynamic, chunk)
    for (long i = 0; i < n; ++i)
        body(i);
}

// As parallel_for, with one `Scope` object constructed on every thread before its first index and destroyed after
// its last: per-thread work space, or per-thread counters that the destructor adds to the program's totals (the
// destructor must be safe to run on several threads at once). body(i, scope).
template <class Scope, class Body>
void parallel_for_scoped(long n, long chunk, Body&& body)
{
#pragma omp parallel
    {
        Scope scope;
#pragma omp for schedule(dynamic, chunk) nowait
        for (long i = 0; i < n; ++i)
            body(i, scope);
    }
}
