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

// Whether a loop of about `work` elementary operations (multiply-adds, formula evaluations) is worth the threads:
// below about a millisecond of work the start and the barrier of a team cost more than they save, the more so on a
// loaded machine where a waiting thread may be descheduled.
inline bool worth_threads(double work) { return work >= 1e6; }

// body(i) for every i in [0, n), spread over the threads in chunks of `chunk` indices taken in increasing order as
// threads become free (dynamic schedule: rows of unequal cost balance themselves). With `threaded` false the loop
// runs on the calling thread (same results).
template <class Body>
void parallel_for(long n, long chunk, Body&& body, bool threaded = true)
{
#pragma omp parallel for schedule(dynamic, chunk) if (threaded)
    for (long i = 0; i < n; ++i)
        body(i);
}

// As parallel_for, with one `Scope` object constructed on every thread before its first index and destroyed after
// its last: per-thread work space, or per-thread counters that the destructor adds to the program's totals (the
// destructor must be safe to run on several threads at once). body(i, scope).
template <class Scope, class Body>
void parallel_for_scoped(long n, long chunk, Body&& body, bool threaded = true)
{
#pragma omp parallel if (threaded)
    {
        Scope scope;
#pragma omp for schedule(dynamic, chunk) nowait
        for (long i = 0; i < n; ++i)
            body(i, scope);
    }
}

// While one lives, parallel loops started by this thread and the BLAS calls it makes run on this thread alone (the
// OpenMP thread count of the calling thread is 1, and the threaded OpenBLAS reads the same count). For kernels too
// small to gain from threads.
class OneThread {
public:
    OneThread() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(saved_); }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;

private:
    int saved_;
};
