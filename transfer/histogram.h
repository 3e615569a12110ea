#ifndef QUARNEL_TRANSFER_HISTOGRAM_H
#define QUARNEL_TRANSFER_HISTOGRAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Bins of a volume's histogram: as fine as the transfer table, so no bar straddles two entries.
constexpr int kHistogramBins = 4096;

// Counts the values over the normalised value axis 0..1 in `bins` equal bins: value v falls into
// bin floor(v * bins), 1 into the last one. Values below 0 or above 1 count in the end bins, values
// that are not a number nowhere. Large arrays are counted on all cores.
std::vector<uint64_t> computeHistogram(const float *values, size_t count, int bins = kHistogramBins);

// The same histogram in `bins` coarser (or finer) bins over the same axis: each source bin goes
// whole into the target bin that holds its centre. The total stays the same.
std::vector<uint64_t> rebinHistogram(const std::vector<uint64_t> &counts, int bins);

#endif
