#ifndef QUARNEL_IO_PARALLELFOR_H
#define QUARNEL_IO_PARALLELFOR_H

#include <cstdint>
#include <functional>

// How a job is spread over threads. Each caller keeps the figures it was measured with.
struct ParallelLimits {
    // Units of work behind the count (0: the count itself), for a job whose parts are of a size.
    uint64_t work = 0;
    // Below this much work everything runs on the calling thread, where starting threads would
    // cost more than they save.
    uint64_t inlineBelow = 0;
    // At least this much work per thread (0: no such floor).
    uint64_t workPerThread = 0;
    // The most threads, the calling one included (0: one per core).
    unsigned cap = 0;
    // Hand out parts of this many indices in ascending order to whichever thread is free (0: one
    // even part per thread, decided beforehand).
    uint64_t grain = 0;
};

// The cores this process may run on: those of its CPU affinity mask (taskset, a container's
// cpuset), which the standard library's count of the machine's cores does not see; at least 1.
unsigned usableCores();

// The threads parallelFor would use for count indices under these limits: at least 1, at most
// one per core, the cap and count.
unsigned parallelThreads(uint64_t count, const ParallelLimits &limits = {});

// Runs body(first, last) over parts [first, last) of 0..count-1 and returns when all are done.
// The calling thread takes part (with even parts it takes the first one); a thread that cannot be
// started leaves its work to the others.
void parallelFor(uint64_t count, const std::function<void(uint64_t first, uint64_t last)> &body,
                 const ParallelLimits &limits = {});

#endif
