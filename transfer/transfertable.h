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

// A transfer table as a value: the entries and their count travel together, so no one writes the
// size by hand or has to know who frees it. A new table is transparent black.
class TransferTable
{
public:
    static constexpr int entries = kTransferTableEntries;
    static constexpr int floats = kTransferTableFloats;

    const float *data() const { return values.data(); }
    float *data() { return values.data(); }
    // The four floats (red, green, blue, alpha) of entry k.
    const float *entry(int k) const { return values.data() + 4 * k; }
    float *entry(int k) { return values.data() + 4 * k; }
    bool operator==(const TransferTable &other) const { return values == other.values; }
    bool operator!=(const TransferTable &other) const { return values != other.values; }

private:
    std::vector<float> values = std::vector<float>(floats, 0.0f);
};

// Samples the points, in the given order, into a new table.
// Between neighbours each component is interpolated by running single-precision sums, so every
// entry is the stored value of the entry before it plus the pair's step. Entries that no pair
// writes are transparent black. A pair with a position or colour that is not finite is skipped;
// pairs reaching outside the table store only the entries inside it.
TransferTable sampleTransferTable(const std::vector<TransferSample> &points);

#endif
