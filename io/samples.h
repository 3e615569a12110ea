#ifndef QUARNEL_IO_SAMPLES_H
#define QUARNEL_IO_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct LoadOptions;

// The scalar types of the medical formats' samples, by this viewer's own names.
enum class SampleType : uint32_t { UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Float32, Float64, None };

// Calls f with a null pointer of the C++ type of a sample type; false for None.
template <class F> bool withSampleType(SampleType type, F &&f)
{
    switch (type) {
    case SampleType::UInt8: f(static_cast<uint8_t *>(nullptr)); return true;
    case SampleType::Int8: f(static_cast<int8_t *>(nullptr)); return true;
    case SampleType::UInt16: f(static_cast<uint16_t *>(nullptr)); return true;
    case SampleType::Int16: f(static_cast<int16_t *>(nullptr)); return true;
    case SampleType::UInt32: f(static_cast<uint32_t *>(nullptr)); return true;
    case SampleType::Int32: f(static_cast<int32_t *>(nullptr)); return true;
    case SampleType::UInt64: f(static_cast<uint64_t *>(nullptr)); return true;
    case SampleType::Int64: f(static_cast<int64_t *>(nullptr)); return true;
    case SampleType::Float32: f(static_cast<float *>(nullptr)); return true;
    case SampleType::Float64: f(static_cast<double *>(nullptr)); return true;
    case SampleType::None: break;
    }
    return false;
}

// Bytes of one sample; 0 for None or anything that is no SampleType.
size_t sampleBytes(SampleType type);

template <class T> constexpr SampleType sampleTypeFor()
{
    if constexpr (std::is_same_v<T, float>)
        return SampleType::Float32;
    else if constexpr (std::is_same_v<T, double>)
        return SampleType::Float64;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 1)
        return std::is_signed_v<T> ? SampleType::Int8 : SampleType::UInt8;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 2)
        return std::is_signed_v<T> ? SampleType::Int16 : SampleType::UInt16;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 4)
        return std::is_signed_v<T> ? SampleType::Int32 : SampleType::UInt32;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 8)
        return std::is_signed_v<T> ? SampleType::Int64 : SampleType::UInt64;
    else
        return SampleType::None;
}

// Maps sliceSize x depth samples of `type` onto 0..1 into values: the data's smallest finite value
// to 0, its largest to 1, NaN and constant data to 0. Runs in several threads, slice batch by slice
// batch, with the progress lines of the raw reader ("\r- Preparing data (p%) ...") and
// options.progress from 50 to 100; lo and hi get the data's finite range. False for a type that is
// none.
bool normaliseSamples(const LoadOptions &options, const void *data, SampleType type, uint64_t sliceSize, int32_t depth,
                      float *values, double &lo, double &hi);

// The two passes of normaliseSamples on their own: the finite range of n samples (0 and 0 when
// there is none), and the mapping of lo..hi onto 0..1 with the progress lines.
bool sampleRange(const void *data, SampleType type, uint64_t n, double &lo, double &hi);
bool mapSamples(const LoadOptions &options, const void *data, SampleType type, uint64_t sliceSize, int32_t depth,
                float *values, double lo, double hi);

#endif
