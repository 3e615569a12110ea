#include "transfer/histogram.h"

#include <algorithm>
#include <thread>

namespace {

void countRange(const float *values, size_t begin, size_t end, int bins, uint64_t *out)
{
    const float scale = float(bins);
    const int last = bins - 1;
    for (size_t i = begin; i < end; ++i) {
        const float v = values[i];
        int bin;
        if (v >= 0.0f) {
            // Compared before the conversion, so huge values cannot overflow the int.
            bin = v < 1.0f ? std::min(int(v * scale), last) : last;
        } else if (v < 0.0f) {
            bin = 0;
        } else {
            continue; // not a number
        }
        ++out[bin];
    }
}

} // namespace

std::vector<uint64_t> computeHistogram(const float *values, size_t count, int bins)
{
    if (bins < 1)
        return {};
    std::vector<uint64_t> counts(size_t(bins), 0);
    if (!values || count == 0)
        return counts;

    // Below a few million values a thread costs more than it saves.
    const size_t perThread = size_t(1) << 22;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min(cores, (count + perThread - 1) / perThread);
    if (threads <= 1) {
        countRange(values, 0, count, bins, counts.data());
        return counts;
    }

    // Each thread counts into its own bins; they are added up at the end.
    std::vector<std::vector<uint64_t>> partial(threads, std::vector<uint64_t>(size_t(bins), 0));
    std::vector<std::thread> workers;
    workers.reserve(threads);
    const size_t chunk = (count + threads - 1) / threads;
    for (size_t t = 0; t < threads; ++t) {
        const size_t begin = std::min(count, t * chunk);
        const size_t end = std::min(count, begin + chunk);
        workers.emplace_back(countRange, values, begin, end, bins, partial[t].data());
    }
    for (std::thread &worker : workers)
        worker.join();
    for (const std::vector<uint64_t> &p : partial)
        for (int b = 0; b < bins; ++b)
            counts[size_t(b)] += p[size_t(b)];
    return counts;
}

std::vector<uint64_t> rebinHistogram(const std::vector<uint64_t> &counts, int bins)
{
    if (bins < 1)
        return {};
    std::vector<uint64_t> out(size_t(bins), 0);
    const size_t source = counts.size();
    for (size_t i = 0; i < source; ++i) {
        // Centre of source bin i is (i + 0.5) / source; in integers, so no bin lands one off.
        const size_t target = std::min(size_t(bins) - 1, ((2 * i + 1) * size_t(bins)) / (2 * source));
        out[target] += counts[i];
    }
    return out;
}
