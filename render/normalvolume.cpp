#include "render/normalvolume.h"

#include "io/parallelfor.h"
#include "render/brickgrid.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace NormalVolume {

namespace {

float byteToUnit(uint8_t b)
{
    return float(b) / 255.0f * 2.0f - 1.0f;
}

// The sign the ray program gives a coordinate: zero counts as positive.
double signOf(double a)
{
    return a < 0.0 ? -1.0 : 1.0;
}

} // namespace

bool decode(float u, float v, float out[3])
{
    if (u + v < noGradientBelow)
        return false;
    float x = u, y = v;
    const float z = 1.0f - std::abs(u) - std::abs(v);
    if (z < 0.0f) {
        x = (1.0f - std::abs(v)) * (u < 0.0f ? -1.0f : 1.0f);
        y = (1.0f - std::abs(u)) * (v < 0.0f ? -1.0f : 1.0f);
    }
    const float length = std::sqrt(x * x + y * y + z * z);
    out[0] = x / length;
    out[1] = y / length;
    out[2] = z / length;
    return true;
}

bool decode(NormalCode code, float out[3])
{
    return decode(byteToUnit(code.u), byteToUnit(code.v), out);
}

NormalCode encode(double x, double y, double z)
{
    const double l1 = std::abs(x) + std::abs(y) + std::abs(z);
    if (!(l1 > 0.0) || !std::isfinite(l1))
        return noGradient;
    // Two-sided shading: the octant of the free corner takes the opposite direction.
    if (x < 0.0 && y < 0.0 && z < 0.0) {
        x = -x;
        y = -y;
        z = -z;
    }
    double u = x / l1, v = y / l1;
    if (z < 0.0) {
        const double fu = (1.0 - std::abs(v)) * signOf(u);
        const double fv = (1.0 - std::abs(u)) * signOf(v);
        u = fu;
        v = fv;
    }
    const double length = std::sqrt(x * x + y * y + z * z);
    const double bu = std::clamp((u + 1.0) * 127.5, 0.0, 255.0);
    const double bv = std::clamp((v + 1.0) * 127.5, 0.0, 255.0);
    NormalCode best{uint8_t(std::lround(bu)), uint8_t(std::lround(bv))};
    double bestCos = -2.0;
    for (int du = 0; du < 2; ++du) {
        for (int dv = 0; dv < 2; ++dv) {
            const NormalCode c{uint8_t(std::min(255.0, std::floor(bu) + du)),
                               uint8_t(std::min(255.0, std::floor(bv) + dv))};
            float n[3];
            if (!decode(c, n))
                continue;
            // Two-sided: a code of the opposite direction shades as well.
            const double cosine = std::abs(n[0] * x + n[1] * y + n[2] * z) / length;
            if (cosine > bestCos) {
                bestCos = cosine;
                best = c;
            }
        }
    }
    return best;
}

Builder::Builder(const float *voxels, int width, int height, int depth, bool twelveBit, const double spacing[3])
    : voxels(voxels)
    , width(std::max(width, 0))
    , height(std::max(height, 0))
    , depth(std::max(depth, 0))
    , twelveBit(twelveBit)
{
    for (int a = 0; a < 3; ++a)
        inverseSpacing[a] = spacing[a] > 0.0 && std::isfinite(spacing[a]) ? 1.0 / spacing[a] : 1.0;
}

int Builder::slicesPerSlab(size_t bytes) const
{
    const size_t slice = std::max<size_t>(size_t(width) * height * sizeof(NormalCode), 1);
    return int(std::clamp<size_t>(bytes / slice, 1, size_t(std::max(depth, 1))));
}

void Builder::buildSlices(int z0, int count, NormalCode *out) const
{
    if (count <= 0 || width == 0 || height == 0 || z0 < 0 || z0 + count > depth)
        return;
    // The slab's texture values with one slice more on each side (clamped at the faces).
    const size_t slice = size_t(width) * height;
    const int first = std::max(z0 - 1, 0), last = std::min(z0 + count, depth - 1);
    std::vector<uint16_t> values(slice * size_t(last - first + 1));
    volumeTextureValues(voxels + slice * first, values.size(), twelveBit, values.data());
    // The ray program reads texel / 65535 * valueScale.
    const double unit = double(volumeValueScale(twelveBit)) / 65535.0;
    const double minLength = minGradient;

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
            const uint16_t *front = here - (y > 0 ? width : 0);
            const uint16_t *back = here + (y + 1 < height ? width : 0);
            NormalCode *codes = out + slice * (z - z0) + size_t(y) * width;
            for (int x = 0; x < width; ++x) {
                const double dx = (double(here[std::min(x + 1, width - 1)]) - double(here[std::max(x - 1, 0)])) * unit;
                const double dy = (double(back[x]) - double(front[x])) * unit;
                const double dz = (double(above[x]) - double(below[x])) * unit;
                codes[x] = std::sqrt(dx * dx + dy * dy + dz * dz) > minLength
                               ? encode(dx * inverseSpacing[0], dy * inverseSpacing[1], dz * inverseSpacing[2])
                               : noGradient;
            }
        }
    }, limits);
}

} // namespace NormalVolume
