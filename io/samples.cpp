/*
 * Turns voxels whose type is known only at run time into floats from 0 to 1. The work takes two
 * passes, first the finite range and then the mapping, because each result depends on both ends of
 * the range. withSampleType picks the typed template, and parallelFor splits its work among
 * threads. normaliseSamples runs both passes, while a caller that already has a range can use
 * mapSamples alone. The data must hold sliceSize * depth samples, and values must have room for as
 * many floats.
 */
#include "io/samples.h"

#include "io/loadmessages.h"
#include "io/parallelfor.h"
#include "io/volumeload.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// Smallest and largest finite value of data; returns how many finite values there are.
template <class T> uint64_t valueRange(const T *data, uint64_t n, double &lo, double &hi)
{
    if constexpr (std::is_floating_point_v<T>) {
        // Starting from the infinities lets the first finite value replace both. If there is none
        // they remain, so the results mean something only when the returned count is not 0.
        T min = std::numeric_limits<T>::infinity(), max = -min;
        uint64_t finite = 0;
        for (uint64_t i = 0; i < n; ++i) {
            const T v = data[i];
            if (std::isfinite(v)) {
                min = std::min(min, v);
                max = std::max(max, v);
                ++finite;
            }
        }
        lo = double(min);
        hi = double(max);
        return finite;
    } else {
        T min = n ? data[0] : T(0), max = min;
        for (uint64_t i = 0; i < n; ++i) {
            min = std::min(min, data[i]);
            max = std::max(max, data[i]);
        }
        lo = double(min);
        hi = double(max);
        return n;
    }
}

// Threads for a conversion of n voxels: one for small volumes, where starting threads costs more
// than it saves, and at most 8.
ParallelLimits limitsFor(uint64_t n)
{
    ParallelLimits limits;
    limits.work = n;
    limits.inlineBelow = uint64_t(1) << 20;
    limits.cap = 8;
    return limits;
}

// (v - lo) / (hi - lo), held within 0..1; NaN and constant data give 0.
template <class T> void mapToUnit(const T *data, uint64_t n, double lo, double hi, float *out)
{
    // Written as a negation so that a NaN bound lands here too, and the division below never sees
    // a range of 0.
    if (!(hi > lo)) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const double range = hi - lo;
    // The number of different values of a narrow type: 256 for one byte, 65536 for two. Wider
    // types get 256 only to keep the shift valid and do not use it.
    constexpr size_t count = size_t(1) << (8 * (sizeof(T) <= 2 ? sizeof(T) : 1));
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        // Few enough values for a table of them, where a part is long enough: the same numbers,
        // a look-up each.
        static thread_local std::vector<float> table;
        // Each thread has its own table, for each T, so no lock is needed. It is kept between
        // calls and built again only when lo or hi changes, which lets later batches on the same
        // thread reuse it.
        static thread_local double tableLo = 0.0, tableHi = 0.0;
        // A part must have at least a quarter as many voxels as the table has entries, 16384 for
        // two-byte types, before the table is worth building.
        if (n >= count / 4 && (table.size() != count || tableLo != lo || tableHi != hi)) {
            table.resize(count);
            for (size_t k = 0; k < count; ++k) {
                // Entry 0 stands for the lowest value of T. For Int16 with lo -1000 and hi 3000,
                // the value 1000 has entry 33768 and becomes 0.5. The look-up below must use the
                // same offset.
                const double v = (double(int64_t(k) + int64_t(std::numeric_limits<T>::min())) - lo) / range;
                table[k] = static_cast<float>(std::clamp(v, 0.0, 1.0));
            }
            tableLo = lo;
            tableHi = hi;
        }
        if (n >= count / 4) {
            for (uint64_t i = 0; i < n; ++i)
                out[i] = table[size_t(int64_t(data[i]) - int64_t(std::numeric_limits<T>::min()))];
            return;
        }
    }
    for (uint64_t i = 0; i < n; ++i) {
        double v = (double(data[i]) - lo) / range;
        if constexpr (std::is_floating_point_v<T>) {
            // clamp would let NaN through, as its comparisons are all false. Infinities need no
            // case of their own: they are clamped to 0 or 1.
            if (std::isnan(v))
                v = 0.0;
        }
        out[i] = static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
}


void reportProgress(const LoadOptions &options, int percent)
{
    if (options.progress)
        options.progress(percent);
}

// The data's finite range, in several threads.
template <class T> void range(const T *data, uint64_t n, double &lo, double &hi)
{
    lo = hi = 0.0;
    bool any = false;
    std::mutex merge;
    parallelFor(n, [&](uint64_t begin, uint64_t end) {
        double partLo = 0.0, partHi = 0.0;
        // A part without finite values has no range to merge. If that holds for every part, lo and
        // hi stay 0, and mapToUnit then writes zeros throughout.
        if (valueRange(data + begin, end - begin, partLo, partHi) == 0)
            return;
        // Only the merge is locked, once for each part. The order in which parts finish does not
        // change the result.
        const std::lock_guard<std::mutex> lock(merge);
        lo = any ? std::min(lo, partLo) : partLo;
        hi = any ? std::max(hi, partHi) : partHi;
        any = true;
    }, limitsFor(n));
}

// Maps the native voxels onto 0..1 in several threads, slice batch by slice batch, with the
// progress lines of the raw reader.
template <class T>
void mapAll(const LoadOptions &options, const T *data, uint64_t sliceSize, int32_t depth, float *values, double lo, double hi)
{
    const uint64_t n = sliceSize * uint64_t(depth);
    const ParallelLimits limits = limitsFor(n);
    // A few batches of slices, so the progress moves while the threads work through them.
    const int32_t batches = std::min<int32_t>(depth, 10);
    int32_t z = 0;
    for (int32_t b = 1; b <= batches; ++b) {
        // Computed from depth each time, so rounding does not add up and the last batch ends
        // exactly at depth. For 25 slices the ends are 2, 5, 7 and so on up to 25.
        const int32_t zEnd = static_cast<int32_t>(int64_t(depth) * b / batches);
        const uint64_t first = uint64_t(z) * sliceSize, count = uint64_t(zEnd - z) * sliceSize;
        parallelFor(count, [&](uint64_t begin, uint64_t end) {
            mapToUnit(data + first + begin, end - begin, lo, hi, values + first + begin);
        }, limits);
        // Lines are printed by the calling thread after the batch, one for each slice, so they
        // come in order. With 25 slices the first batch ends at 4 percent, and the last slice
        // gives 100.
        int percent = 0;
        for (; z < zEnd; ++z) {
            percent = depth > 1 ? static_cast<int>(100LL * z / (depth - 1)) : 100;
            printPreparingLine(percent);
        }
        // The mapping fills the upper half of the progress scale, so 4 percent here is reported as
        // 52.
        reportProgress(options, 50 + percent / 2);
    }
}

} // namespace

size_t sampleBytes(SampleType type)
{
    switch (type) {
    case SampleType::UInt8:
    case SampleType::Int8: return 1;
    case SampleType::UInt16:
    case SampleType::Int16: return 2;
    case SampleType::UInt32:
    case SampleType::Int32:
    case SampleType::Float32: return 4;
    case SampleType::UInt64:
    case SampleType::Int64:
    case SampleType::Float64: return 8;
    case SampleType::None: break;
    }
    return 0;
}

bool sampleRange(const void *data, SampleType type, uint64_t n, double &lo, double &hi)
{
    // The pointer passed to the lambda serves only to name the type; its value is not used.
    return withSampleType(type, [&](auto *typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        range(static_cast<const T *>(data), n, lo, hi);
    });
}

// The range need not be the data's own, since values outside it are held at 0 or 1.
bool mapSamples(const LoadOptions &options, const void *data, SampleType type, uint64_t sliceSize, int32_t depth,
                float *values, double lo, double hi)
{
    return withSampleType(type, [&](auto *typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        mapAll(options, static_cast<const T *>(data), sliceSize, depth, values, lo, hi);
    });
}

bool normaliseSamples(const LoadOptions &options, const void *data, SampleType type, uint64_t sliceSize, int32_t depth,
                      float *values, double &lo, double &hi)
{
    // The mapping starts only if the range pass succeeded, and the caller gets the lo and hi that
    // were used.
    return sampleRange(data, type, sliceSize * uint64_t(depth), lo, hi)
           && mapSamples(options, data, type, sliceSize, depth, values, lo, hi);
}
