// libFuzzer target: sampling control points into the transfer table.
//
// The first byte says how the points are coded, the rest gives them one after another:
//   0: colours 0..1 in 1/65535 steps, positions -4..4 in 1/8192 steps (near the table)
//   1: colours 0..1 as above, positions -262144..262144 in 1/8192 steps (pairs far outside)
//   2: every value any double (infinities, NaNs, huge and tiny numbers)
// The table lives in a buffer of exactly its size, so a write outside shows as a heap overflow.
#include "transfer/transfertable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, int index, float value)
{
    std::fprintf(stderr, "fuzz_transfertable: %s (float %d: %.9g)\n", what, index, double(value));
    std::abort();
}

template <typename T>
T take(const uint8_t *&p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

double colour(const uint8_t *&p)
{
    return take<uint16_t>(p) / 65535.0;
}

// Up to this many entries in all are also walked one by one below; longer walks are left to the
// table's own shortcut for pairs that start far before the table.
constexpr double kLongestWalk = 1 << 20;

// The table walked one entry at a time, every running sum taken, for finite points. False when
// the pairs are longer than kLongestWalk together.
bool walkTable(const std::vector<TransferSample> &points, std::vector<float> &table)
{
    double walk = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        walk += std::max(0.0, std::trunc(points[i].relX * kTransferTableEntries)
                                  - std::trunc(points[i - 1].relX * kTransferTableEntries));
    }
    if (walk > kLongestWalk)
        return false;
    table.assign(kTransferTableFloats, 0.0f);
    for (size_t i = 1; i < points.size(); ++i) {
        const TransferSample &a = points[i - 1];
        const TransferSample &b = points[i];
        const double l = std::trunc(a.relX * kTransferTableEntries);
        const double r = std::trunc(b.relX * kTransferTableEntries);
        const double left[4] = {a.red, a.green, a.blue, a.alpha};
        const double right[4] = {b.red, b.green, b.blue, b.alpha};
        float value[4];
        float step[4];
        for (int c = 0; c < 4; ++c) {
            value[c] = float(left[c]);
            step[c] = r > l + 1 ? float(right[c] - left[c]) / float(r - l) : 0.0f;
        }
        for (double k = l; k == l || k < r; ++k) {
            if (k > l) {
                for (int c = 0; c < 4; ++c)
                    value[c] += step[c];
            }
            if (k >= 0 && k < kTransferTableEntries)
                std::memcpy(&table[4 * size_t(k)], value, sizeof value);
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int coding = data[0] % 3;
    const size_t pointSize = coding == 0 ? 10 : coding == 1 ? 12 : 40;
    const size_t count = (size - 1) / pointSize;
    const uint8_t *p = data + 1;

    std::vector<TransferSample> points;
    points.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        TransferSample s;
        if (coding == 2) {
            s.red = take<double>(p);
            s.green = take<double>(p);
            s.blue = take<double>(p);
            s.alpha = take<double>(p);
            s.relX = take<double>(p);
        } else {
            s.red = colour(p);
            s.green = colour(p);
            s.blue = colour(p);
            s.alpha = colour(p);
            s.relX = (coding == 0 ? take<int16_t>(p) : take<int32_t>(p)) / 8192.0;
        }
        points.push_back(s);
    }

    const TransferTable sampled = sampleTransferTable(points);
    const float *table = sampled.data();

    // Finite points with colours a float can hold give finite entries. With colours in 0..1 the
    // entries stay near 0..1 but not inside it: each single-precision sum may round its step up to
    // the next float, so a long pair can overshoot its right colour (an editor-made pair from
    // 65511/65535 at 0 to white at 1 ends on 1.00012). Each rounded step is less than twice the
    // exact one, which bounds every entry to -1..2.
    bool finiteColours = true;
    for (const TransferSample &s : points) {
        const double c[4] = {s.red, s.green, s.blue, s.alpha};
        const bool finitePoint = std::isfinite(s.relX) && std::isfinite(c[0]) && std::isfinite(c[1])
                                 && std::isfinite(c[2]) && std::isfinite(c[3]);
        for (double v : c)
            finiteColours = finiteColours && (!finitePoint || std::fabs(v) <= 1e30);
    }
    for (int i = 0; i < kTransferTableFloats; ++i) {
        const float v = table[i];
        if (coding == 2) {
            if (finiteColours && !std::isfinite(v))
                fail("an entry that is not finite", i, v);
        } else if (!(v >= -1.0f && v <= 2.0f)) {
            fail("an entry outside -1..2 for colours in 0..1", i, v);
        }
    }
    std::vector<float> walked;
    if (coding != 2 && walkTable(points, walked)) {
        for (int i = 0; i < kTransferTableFloats; ++i) {
            if (std::memcmp(&table[i], &walked[i], sizeof(float)) != 0)
                fail("an entry differs from the entry-by-entry running sum", i, table[i]);
        }
    }
    return 0;
}
