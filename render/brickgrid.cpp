#include "render/brickgrid.h"

#include "io/parallelfor.h"
#include "transfer/transfertable.h"

#include <algorithm>
#include <cmath>

namespace {

// On its way from the texel to the entry the GPU rounds a few times (to float, the scale, the
// interpolation), each time by at most half a unit in the last place, 6e-8 of the value. This
// relative allowance covers ten such roundings; a raw value r itself lies 2.4e-4 r entries above
// the lower edge of its entry and more than 4e-3 entries below the upper one (see the scale).
constexpr double kRounding = 6.0e-7;

int entryAt(double position)
{
    return std::clamp(static_cast<int>(std::floor(position)), 0, 4095);
}

// Runs body(first, last) over the parts of 0..count-1 on up to one thread per core; jobs of
// less than about a million values stay on the calling thread.
template <class Body> void parallelParts(int count, size_t work, const Body &body)
{
    ParallelLimits limits;
    limits.work = work;
    limits.inlineBelow = size_t(1) << 20;
    parallelFor(uint64_t(std::max(count, 0)), [&body](uint64_t first, uint64_t last) { body(int(first), int(last)); },
                limits);
}

} // namespace

uint16_t volumeTextureValue(float value, bool twelveBit)
{
    uint16_t out;
    volumeTextureValues(&value, 1, twelveBit, &out);
    return out;
}

void volumeTextureValues(const float *values, size_t count, bool twelveBit, uint16_t *out)
{
    // Clamped to 0..1 in a form the compiler turns into vector min and max; a NaN lands on 0, as
    // the first comparison fails for it.
    const size_t chunk = 1 << 16;
    const int chunks = int((count + chunk - 1) / chunk);
    parallelParts(chunks, count, [=](int first, int last) {
        const size_t begin = size_t(first) * chunk, end = std::min(count, size_t(last) * chunk);
        if (twelveBit) {
            for (size_t i = begin; i < end; ++i) {
                float v = values[i] > 0.0f ? values[i] : 0.0f;
                v = v < 1.0f ? v : 1.0f;
                out[i] = static_cast<uint16_t>(static_cast<int>(v * 4095.0f + 0.5f) * 16);
            }
        } else {
            for (size_t i = begin; i < end; ++i) {
                float v = values[i] > 0.0f ? values[i] : 0.0f;
                v = v < 1.0f ? v : 1.0f;
                out[i] = static_cast<uint16_t>(static_cast<int>(v * 65535.0f + 0.5f));
            }
        }
    });
}

float volumeValueScale(bool twelveBit)
{
    // 65535 / 65520 would give raw / 4095 exactly, but would leave raw 4094 a single rounding
    // below the next entry; dividing by a hair more keeps every raw value clear of it.
    return twelveBit ? static_cast<float>(65535.0 / 65520.0625) : 1.0f;
}

int lowestEntry(uint16_t textureValue, bool twelveBit)
{
    const double scale = volumeValueScale(twelveBit);
    return entryAt(textureValue * scale * (double(kTransferTableEntries) / 65535.0) * (1.0 - kRounding));
}

int highestEntry(uint16_t textureValue, bool twelveBit)
{
    const double scale = volumeValueScale(twelveBit);
    return entryAt(textureValue * scale * (double(kTransferTableEntries) / 65535.0) * (1.0 + kRounding));
}

void BrickGrid::clear()
{
    counts[0] = counts[1] = counts[2] = 0;
    minMax.clear();
    minMax.shrink_to_fit();
}

void BrickGrid::build(const float *voxels, int width, int height, int depth, bool twelveBit, int brickSize)
{
    clear();
    twelve = twelveBit;
    size = std::max(1, brickSize);
    if (width <= 0 || height <= 0 || depth <= 0)
        return;
    const int B = size;
    const int nx = (width + B - 1) / B, ny = (height + B - 1) / B, nz = (depth + B - 1) / B;
    counts[0] = nx;
    counts[1] = ny;
    counts[2] = nz;
    minMax.resize(2 * brickCount());

    const size_t rowLength = size_t(width), sliceLength = rowLength * size_t(height);
    // Each thread takes whole layers of bricks. For one row of bricks it takes the element-wise
    // least and largest value over every voxel row the bricks reach (rows and slices one beyond
    // the row of bricks on each side), which runs on contiguous memory, and then reduces these
    // two rows brick by brick, again one voxel beyond each brick on either side.
    parallelParts(nz, sliceLength * size_t(depth), [&](int firstLayer, int lastLayer) {
        std::vector<float> low(rowLength), high(rowLength);
        for (int k = firstLayer; k < lastLayer; ++k) {
            const int z0 = std::max(0, k * B - 1), z1 = std::min(depth - 1, k * B + B);
            for (int j = 0; j < ny; ++j) {
                const int y0 = std::max(0, j * B - 1), y1 = std::min(height - 1, j * B + B);
                const float *first = voxels + size_t(z0) * sliceLength + size_t(y0) * rowLength;
                std::copy(first, first + rowLength, low.begin());
                std::copy(first, first + rowLength, high.begin());
                for (int z = z0; z <= z1; ++z) {
                    for (int y = y0; y <= y1; ++y) {
                        const float *row = voxels + size_t(z) * sliceLength + size_t(y) * rowLength;
                        float *lo = low.data(), *hi = high.data();
                        for (size_t x = 0; x < rowLength; ++x) {
                            lo[x] = std::min(lo[x], row[x]);
                            hi[x] = std::max(hi[x], row[x]);
                        }
                    }
                }
                for (int i = 0; i < nx; ++i) {
                    const int x0 = std::max(0, i * B - 1), x1 = std::min(width - 1, i * B + B);
                    float least = low[x0], largest = high[x0];
                    for (int x = x0 + 1; x <= x1; ++x) {
                        least = std::min(least, low[x]);
                        largest = std::max(largest, high[x]);
                    }
                    // The texture value rises with the voxel value, so the extremes carry over.
                    const size_t b = index(i, j, k);
                    minMax[2 * b] = volumeTextureValue(least, twelveBit);
                    minMax[2 * b + 1] = volumeTextureValue(largest, twelveBit);
                }
            }
        }
    });
}

void BrickGrid::flatness(const float *table, std::vector<uint8_t> &out) const
{
    // Least and largest of the opacity and the premultiplied colours over any run of entries, in
    // constant time: level l holds them over the runs of 2^l entries from each entry.
    constexpr int entries = kTransferTableEntries, levels = 13; // 2^12 = 4096
    std::vector<float> low(size_t(levels) * entries * 4), high(low.size());
    for (int e = 0; e < entries; ++e) {
        const float *t = table + 4 * e;
        const float q[4] = {t[3], t[3] * t[0], t[3] * t[1], t[3] * t[2]};
        for (int c = 0; c < 4; ++c)
            low[4 * e + c] = high[4 * e + c] = q[c];
    }
    for (int l = 1; l < levels; ++l) {
        const size_t at = size_t(l) * entries * 4, below = at - size_t(entries) * 4;
        const int half = 1 << (l - 1);
        for (int e = 0; e + 2 * half <= entries; ++e)
            for (int c = 0; c < 4; ++c) {
                low[at + 4 * e + c] = std::min(low[below + 4 * e + c], low[below + 4 * (e + half) + c]);
                high[at + 4 * e + c] = std::max(high[below + 4 * e + c], high[below + 4 * (e + half) + c]);
            }
    }
    auto spread = [&](int first, int last) {
        int l = 0;
        while ((2 << l) <= last - first + 1)
            ++l;
        const size_t a = size_t(l) * entries * 4 + 4 * size_t(first);
        const size_t b = size_t(l) * entries * 4 + 4 * size_t(last + 1 - (1 << l));
        float widest = 0.0f;
        for (int c = 0; c < 4; ++c)
            widest = std::max(widest, std::max(high[a + c], high[b + c]) - std::min(low[a + c], low[b + c]));
        return widest;
    };

    // Each brick's entries (as occupancy works them out), widened to its neighbours' one axis at
    // a time.
    const size_t n = brickCount();
    std::vector<int> first(n), last(n), wideFirst(n), wideLast(n);
    for (size_t b = 0; b < n; ++b) {
        first[b] = lowestEntry(minMax[2 * b], twelve);
        last[b] = highestEntry(minMax[2 * b + 1], twelve);
    }
    const int steps[3] = {1, counts[0], counts[0] * counts[1]};
    for (int axis = 0; axis < 3; ++axis) {
        for (int k = 0; k < counts[2]; ++k)
            for (int j = 0; j < counts[1]; ++j)
                for (int i = 0; i < counts[0]; ++i) {
                    const int at[3] = {i, j, k};
                    const size_t b = index(i, j, k);
                    wideFirst[b] = first[b];
                    wideLast[b] = last[b];
                    for (int side = -1; side <= 1; side += 2) {
                        if (at[axis] + side < 0 || at[axis] + side >= counts[axis])
                            continue;
                        const size_t o = size_t(ptrdiff_t(b) + side * steps[axis]);
                        wideFirst[b] = std::min(wideFirst[b], first[o]);
                        wideLast[b] = std::max(wideLast[b], last[o]);
                    }
                }
        first.swap(wideFirst);
        last.swap(wideLast);
    }
    out.resize(n);
    for (size_t b = 0; b < n; ++b)
        out[b] = uint8_t(std::clamp(std::floor((1.0f - spread(first[b], last[b])) * 255.0f), 0.0f, 255.0f));
}

void BrickGrid::occupancy(const float *table, std::vector<uint8_t> &out) const
{
    // visible[e] counts the entries below e with opacity > 0, so a brick asks one difference.
    int visible[4097];
    visible[0] = 0;
    for (int e = 0; e < kTransferTableEntries; ++e)
        visible[e + 1] = visible[e] + (table[4 * e + 3] > 0.0f ? 1 : 0);
    const size_t n = brickCount();
    out.resize(n);
    // The entries are worked out per brick rather than kept, as lowestEntry and highestEntry do
    // (the same products in the same order): that costs less than the memory of two more values
    // per brick.
    // The positions are never negative, so truncation is the floor and needs no library call.
    const double scale = volumeValueScale(twelve);
    auto entry = [](double position) { return std::min(static_cast<int>(position), 4095); };
    for (size_t b = 0; b < n; ++b) {
        const int low = entry(minMax[2 * b] * scale * (double(kTransferTableEntries) / 65535.0) * (1.0 - kRounding));
        const int high = entry(minMax[2 * b + 1] * scale * (double(kTransferTableEntries) / 65535.0) * (1.0 + kRounding));
        out[b] = visible[high + 1] > visible[low] ? 255 : 0;
    }
}

void BrickGrid::nonZero(std::vector<uint8_t> &out) const
{
    out.resize(brickCount());
    for (size_t b = 0; b < out.size(); ++b)
        out[b] = minMax[2 * b + 1] > 0 ? 255 : 0;
}

void leapDistances(const std::vector<uint8_t> &solid, int nx, int ny, int nz, std::vector<uint8_t> &out)
{
    const size_t count = size_t(std::max(nx, 0)) * std::max(ny, 0) * std::max(nz, 0);
    out.assign(count, 255);
    if (count == 0 || solid.size() < count)
        return;
    // Two raster scans with the 26 neighbours at distance 1 give the distance along the farthest
    // axis exactly: each scan carries it from the 13 neighbours it visited before. A border of
    // bricks that are never solid spares the scans every bounds check.
    const int px = nx + 2, py = ny + 2, pz = nz + 2;
    constexpr uint8_t far = 255;
    std::vector<uint8_t> d(size_t(px) * py * pz, far);
    auto padded = [&](int i, int j, int k) { return (size_t(k + 1) * py + (j + 1)) * px + (i + 1); };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                d[padded(i, j, k)] = solid[(size_t(k) * ny + j) * nx + i] ? 0 : far;
    // The neighbours behind a brick in the forward scan: the whole layer behind, the row behind in
    // this layer, the brick behind in this row. The backward scan takes the opposite ones.
    std::ptrdiff_t behind[13];
    int n = 0;
    for (int dk = -1; dk <= 0; ++dk)
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di)
                if (dk < 0 || dj < 0 || (dj == 0 && di < 0))
                    behind[n++] = (std::ptrdiff_t(dk) * py + dj) * px + di;
    auto relax = [&](size_t at, int sign) {
        uint8_t &here = d[at];
        if (here == 0)
            return;
        int best = here;
        for (std::ptrdiff_t offset : behind)
            best = std::min(best, d[size_t(std::ptrdiff_t(at) + sign * offset)] + 1);
        here = uint8_t(std::min(best, int(far)));
    };
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                relax(padded(i, j, k), 1);
    for (int k = nz - 1; k >= 0; --k)
        for (int j = ny - 1; j >= 0; --j)
            for (int i = nx - 1; i >= 0; --i)
                relax(padded(i, j, k), -1);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                out[(size_t(k) * ny + j) * nx + i] = d[padded(i, j, k)];
}
