#include "transfer/histogram.h"

#include "io/parallelfor.h"

#include <algorithm>
#include <mutex>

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

    // Below a few million values a thread costs more than it saves. Each part counts into bins
    // of its own, added up as it ends.
    ParallelLimits limits;
    limits.workPerThread = size_t(1) << 22;
    std::mutex adding;
    parallelFor(count, [&](uint64_t begin, uint64_t end) {
        std::vector<uint64_t> partial(size_t(bins), 0);
        countRange(values, size_t(begin), size_t(end), bins, partial.data());
        const std::lock_guard<std::mutex> lock(adding);
        for (int b = 0; b < bins; ++b)
            counts[size_t(b)] += partial[size_t(b)];
    }, limits);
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
