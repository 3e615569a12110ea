#ifndef QUARNEL_TRANSFER_TRANSFERTABLE_H
#define QUARNEL_TRANSFER_TRANSFERTABLE_H

#include <vector>

// Entries and floats of a transfer table: 4096 RGBA entries, entry k covering the data values
// k/4096 up to (k + 1)/4096.
constexpr int kTransferTableEntries = 4096;
constexpr int kTransferTableFloats = 4 * kTransferTableEntries;

// One control point as the table sees it: its colour and opacity (each 0..1) and its place on the
// transfer axis (0 = data value 0, 1 = data value 1).
struct TransferSample
{
    double red;
    double green;
    double blue;
    double alpha;
    double relX;
};

// Samples the points, in the given order, into a new table owned by the caller (delete[]).
// Between neighbours each component is interpolated by running single-precision sums, so every
// entry is the stored value of the entry before it plus the pair's step. Entries that no pair
// writes are transparent black. A pair with a position or colour that is not finite is skipped;
// pairs reaching outside the table store only the entries inside it.
float *sampleTransferTable(const std::vector<TransferSample> &points);

#endif
