/*
 * Packs the central differences of a volume into 32-bit codes, ten bits an axis. Builder keeps the
 * caller's voxel pointer without copying, so the voxels must outlive it. A caller can size its
 * slabs with slicesPerSlab and then ask buildSlices for each one, which differences the converted
 * texture values and passes every result through encode. No call changes the Builder, so slabs may
 * be built in any order.
 */
#include "render/normalvolume.h"

#include "io/parallelfor.h"
#include "render/brickgrid.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace NormalVolume {

namespace {

// Maps -1 to 0, 0 to 511 and 1 to 1022, so a component fits ten bits and cannot spill into its
// neighbour when encode shifts it.
uint32_t component(double c)
{
    return uint32_t(511 + std::lround(std::clamp(c, -1.0, 1.0) * 511.0));
}

} // namespace

uint32_t encode(double x, double y, double z)
{
    // A NaN, which no difference of clamped values is, counts as no difference.
    auto finite = [](double c) { return std::isfinite(c) ? c : 0.0; };
    return component(finite(x)) | component(finite(y)) << 10 | component(finite(z)) << 20;
}

void decode(uint32_t code, float out[3])
{
    // x sits in the lowest ten bits, then y, then z. Code 1022 gives 1; the top two bits are
    // ignored.
    for (int c = 0; c < 3; ++c)
        out[c] = float((code >> (10 * c)) & 1023u) / 1023.0f * (1023.0f / 511.0f) - 1.0f;
}

Builder::Builder(const float *voxels, int width, int height, int depth, bool twelveBit)
    : voxels(voxels)
    , width(std::max(width, 0))
    , height(std::max(height, 0))
    , depth(std::max(depth, 0))
    , twelveBit(twelveBit)
{
}

int Builder::slicesPerSlab(size_t bytes) const
{
    // At least 1, so an empty volume does not divide by zero. A 512 x 512 slice takes 1 MiB of
    // codes, so 64 MiB gives 64 slices, or depth if that is less.
    const size_t slice = std::max<size_t>(size_t(width) * height * sizeof(uint32_t), 1);
    return int(std::clamp<size_t>(bytes / slice, 1, size_t(std::max(depth, 1))));
}

void Builder::buildSlices(int z0, int count, uint32_t *out) const
{
    // A slab that is empty or reaches outside the volume leaves out untouched.
    if (count <= 0 || width == 0 || height == 0 || z0 < 0 || z0 + count > depth)
        return;
    // The slab's texture values with one slice more on each side (clamped at the faces).
    const size_t slice = size_t(width) * height;
    // With depth 10, z0 = 4 and count 4 load slices 3 to 8, while z0 = 0 loads only 0 to 4. Hence
    // slices are addressed below as z - first.
    const int first = std::max(z0 - 1, 0), last = std::min(z0 + count, depth - 1);
    std::vector<uint16_t> values(slice * size_t(last - first + 1));
    volumeTextureValues(voxels + slice * first, values.size(), twelveBit, values.data());
    // The ray program reads texel / 65535 * valueScale.
    const double unit = double(volumeValueScale(twelveBit)) / 65535.0;

    // y and z are flattened into one index, so even a slab of one slice can be split. Each row
    // writes only its own codes.
    const uint64_t rows = uint64_t(height) * count;
    ParallelLimits limits;
    limits.work = rows * width;
    limits.inlineBelow = 1 << 18;
    parallelFor(rows, [&](uint64_t begin, uint64_t end) {
        for (uint64_t row = begin; row < end; ++row) {
            const int y = int(row % height), z = z0 + int(row / height);
            const uint16_t *here = values.data() + slice * (z - first) + size_t(y) * width;
            const uint16_t *below = values.data() + slice * (std::max(z - 1, 0) - first) + size_t(y) * width;
            const uint16_t *above = values.data() + slice * (std::min(z + 1, depth - 1) - first) + size_t(y) * width;
            // At a face the missing neighbour is the voxel itself, so the difference spans one
            // voxel there instead of two.
            const uint16_t *front = here - (y > 0 ? width : 0);
            const uint16_t *back = here + (y + 1 < height ? width : 0);
            uint32_t *codes = out + slice * (z - z0) + size_t(y) * width;
            for (int x = 0; x < width; ++x) {
                const double dx = (double(here[std::min(x + 1, width - 1)]) - double(here[std::max(x - 1, 0)])) * unit;
                const double dy = (double(back[x]) - double(front[x])) * unit;
                const double dz = (double(above[x]) - double(below[x])) * unit;
                codes[x] = encode(dx, dy, dz);
            }
        }
    }, limits);
}

} // namespace NormalVolume
