#include "render/probe.h"

#include "io/volume.h"

#include <algorithm>
#include <cmath>

ProbeHit probeVoxel(const SliceQuad &quad, const Framing &framing, int width, int height, double pixelRatio, double posX,
                    double posY, const uint16_t dims[3])
{
    ProbeHit hit;
    const int side = squareSide(width, height);
    if (!quad.valid || side <= 0 || dims[0] == 0 || dims[1] == 0 || dims[2] == 0)
        return hit;
    // Device pixels, rows counted from the bottom as the GL counts them; the slice is drawn into
    // the square at the lower-left corner.
    const double gx = posX * pixelRatio;
    const double gy = height - posY * pixelRatio;
    const double ndcX = 2.0 * gx / side - 1.0;
    const double ndcY = 2.0 * gy / side - 1.0;
    // Back through zoom and pan to the quad's own coordinates.
    const FramingOffset offset = framingOffset(framing, width, height, pixelRatio);
    const double px = (ndcX - offset.dx) / framing.zoom;
    const double py = (ndcY - offset.dy) / framing.zoom;
    // The quad is an upright rectangle: corner 0 lower left, 1 lower right, 3 upper left.
    const double x0 = quad.position[0][0], x1 = quad.position[1][0];
    const double y0 = quad.position[0][1], y1 = quad.position[3][1];
    if (!(x1 > x0 && y1 > y0))
        return hit;
    const double u = (px - x0) / (x1 - x0);
    const double v = (py - y0) / (y1 - y0);
    if (u < 0.0 || u >= 1.0 || v < 0.0 || v >= 1.0)
        return hit;
    hit.inside = true;
    for (int a = 0; a < 3; ++a) {
        const double t = quad.texCoord[0][a] + u * (quad.texCoord[1][a] - quad.texCoord[0][a])
                         + v * (quad.texCoord[3][a] - quad.texCoord[0][a]);
        hit.voxel[a] = std::clamp(int(std::floor(t * dims[a])), 0, int(dims[a]) - 1);
    }
    return hit;
}

std::array<double, 3> voxelPosition(const Volume &volume, const std::array<int, 3> &voxel)
{
    std::array<double, 3> p{};
    for (int r = 0; r < 3; ++r) {
        p[r] = volume.origin[r];
        for (int c = 0; c < 3; ++c)
            p[r] += volume.direction[r][c] * voxel[c] * volume.spacing[c];
    }
    return p;
}

double voxelValue(const Volume &volume, const std::array<int, 3> &voxel)
{
    const size_t index = (size_t(voxel[2]) * size_t(volume.height) + size_t(voxel[1])) * size_t(volume.width) + size_t(voxel[0]);
    if (index >= volume.voxels.size())
        return volume.valueAtZero;
    const double v = volume.voxels[index];
    return volume.valueAtZero + v * (volume.valueAtOne - volume.valueAtZero);
}
