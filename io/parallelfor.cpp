/*
 * Splits an index range into parts that do not overlap and together cover it, and blocks until
 * they are done. parallelThreads settles the thread count; the grain then chooses between a shared
 * counter and even parts fixed beforehand. body runs on several threads at once, so it must
 * tolerate that and must not throw while they run, which would end the process.
 */
#include "io/parallelfor.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

unsigned usableCores()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0)
        return unsigned(CPU_COUNT(&mask));
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned parallelThreads(uint64_t count, const ParallelLimits &limits)
{
    const uint64_t work = limits.work ? limits.work : count;
    if (count <= 1 || work < limits.inlineBelow)
        return 1;
    uint64_t threads = usableCores();
    if (limits.cap > 0)
        threads = std::min<uint64_t>(threads, limits.cap);
    // Rounded up: work 1000 at 300 per thread allows 4 threads.
    if (limits.workPerThread > 0)
        threads = std::min(threads, (work + limits.workPerThread - 1) / limits.workPerThread);
    if (limits.grain > 0)
        threads = std::min(threads, (count + limits.grain - 1) / limits.grain);
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min(threads, count)));
}

void parallelFor(uint64_t count, const std::function<void(uint64_t first, uint64_t last)> &body,
                 const ParallelLimits &limits)
{
    if (count == 0)
        return;
    const unsigned threads = parallelThreads(count, limits);
    // With a grain, even a single thread goes through the loop below, so body still gets parts of
    // at most that size.
    if (threads <= 1 && limits.grain == 0) {
        body(0, count);
        return;
    }
    // Declared before the threads, so that all of it outlives them.
    std::atomic<uint64_t> next{0};
    const uint64_t grain = limits.grain;
    std::vector<std::pair<uint64_t, uint64_t>> leftOver;
    std::vector<std::thread> pool;
    if (grain > 0) {
        auto work = [&] {
            for (;;) {
                // The atomic step gives each start to one thread only. A thread stops once its
                // start reaches count.
                const uint64_t first = next.fetch_add(grain, std::memory_order_relaxed);
                if (first >= count)
                    return;
                body(first, std::min(count, first + grain));
            }
        };
        for (unsigned t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error &) {
                break; // the threads running share the rest
            }
        }
        work();
    } else {
        for (unsigned t = 1; t < threads; ++t) {
            // Neighbouring parts share a bound, so rounding leaves no gap: 10 indices on 4 threads
            // split at 2, 5 and 7.
            const uint64_t first = count * t / threads, last = count * (t + 1) / threads;
            try {
                pool.emplace_back([&body, first, last] { body(first, last); });
            } catch (const std::system_error &) {
                // A part fixed beforehand has no other taker, so the calling thread runs it after
                // its own.
                leftOver.emplace_back(first, last);
            }
        }
        body(0, count / threads);
        for (const auto &part : leftOver)
            body(part.first, part.second);
    }
    for (std::thread &thread : pool)
        thread.join();
}
