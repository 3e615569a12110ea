/*
 * Works out, without touching the GL, where a slice or a whole volume lies on the screen and which
 * texture coordinates belong to it. Both kinds of slice quad scale the longer in-plane side to the
 * range -1 to 1 and run their corners from the lower left, counter-clockwise; the patient version
 * first finds which voxel axis lies along each screen axis. A quad that comes back with valid
 * false is all zeros, so callers have to test it before drawing.
 */
#include "render/slicegeometry.h"

#include <algorithm>

SliceQuad computeSliceQuad(int direction, uint16_t sliceIndex, uint16_t dimX, uint16_t dimY, uint16_t dimZ)
{
    const double unit[3] = {1.0, 1.0, 1.0};
    return computeSliceQuad(direction, sliceIndex, dimX, dimY, dimZ, unit);
}

SliceQuad computeSliceQuad(int direction, uint16_t sliceIndex, uint16_t dimX, uint16_t dimY, uint16_t dimZ,
                           const double spacing[3])
{
    SliceQuad quad;
    uint16_t d;
    double a, b; // the in-plane sides in the units of the spacing
    switch (direction) {
    case 0: d = dimX; a = dimY * spacing[1]; b = dimZ * spacing[2]; break;
    case 1: d = dimY; a = dimX * spacing[0]; b = dimZ * spacing[2]; break;
    case 2: d = dimZ; a = dimX * spacing[0]; b = dimY * spacing[1]; break;
    default: return quad;
    }
    quad.valid = true;

    // The quotient of two whole sizes taken in double and rounded to float is the float quotient
    // itself, so a spacing of 1 keeps every quad as it was.
    const float w = d > 0 ? (static_cast<float>(sliceIndex) + 0.5f) / static_cast<float>(d) : 0.5f;
    // The longer side gets 1 and the shorter its share: sides of 200 and 100 give ha = 1 and hb =
    // 0.5. Equal sides both give 1, and the tests against 0 keep an empty side from being divided
    // by.
    const float ha = a > b ? 1.0f : (b > 0 ? static_cast<float>(a / b) : 1.0f);
    const float hb = b > a ? 1.0f : (a > 0 ? static_cast<float>(b / a) : 1.0f);

    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const float xy[4][2] = {{-ha, -hb}, {ha, -hb}, {ha, hb}, {-ha, hb}};
    for (int i = 0; i < 4; ++i) {
        const float u = uv[i][0], v = uv[i][1];
        float *t = quad.texCoord[i];
        switch (direction) {
        case 0: t[0] = w; t[1] = u; t[2] = v; break;
        case 1: t[0] = u; t[1] = w; t[2] = v; break;
        default: t[0] = u; t[1] = v; t[2] = w; break;
        }
        quad.position[i][0] = xy[i][0];
        quad.position[i][1] = xy[i][1];
        quad.position[i][2] = 0.0f;
    }
    return quad;
}

uint16_t patientSliceCount(SlicePlane plane, const uint16_t dims[3], const PatientAxes &axes)
{
    return dims[axes.voxelAxis[planeNormal(plane)]];
}

SliceQuad computePatientSliceQuad(SlicePlane plane, uint16_t sliceIndex, const uint16_t dims[3], const double spacing[3],
                                  const PatientAxes &axes)
{
    SliceQuad quad;
    const ScreenAxes screen = screenAxes(plane);
    const PatientAxis normal = planeNormal(plane);
    const int across = axes.voxelAxis[screen.across];
    const int down = axes.voxelAxis[screen.down];
    const int through = axes.voxelAxis[normal];
    // Each voxel axis must be used exactly once. With a repeated one, a texture coordinate would
    // be written twice and another left at 0.
    if (across == down || across == through || down == through)
        return quad;
    quad.valid = true;

    const uint16_t d = dims[through];
    // The index counts along L, P or S; a voxel axis stored the other way round counts back.
    const uint16_t voxelSlice = axes.flipped[normal] && d > 0 ? static_cast<uint16_t>(d - 1 - std::min<int>(sliceIndex, d - 1))
                                                              : sliceIndex;
    // The middle of the slice: of 10 slices, index 2 gives 0.25, and on a flipped axis it becomes
    // voxel slice 7 and gives 0.75.
    const float w = d > 0 ? (static_cast<float>(voxelSlice) + 0.5f) / static_cast<float>(d) : 0.5f;
    const double a = dims[across] * spacing[across];
    const double b = dims[down] * spacing[down];
    const float ha = a > b ? 1.0f : (b > 0 ? static_cast<float>(a / b) : 1.0f);
    const float hb = b > a ? 1.0f : (a > 0 ? static_cast<float>(b / a) : 1.0f);

    // Corners in screen terms: u to the right, v upwards.
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const float xy[4][2] = {{-ha, -hb}, {ha, -hb}, {ha, hb}, {-ha, hb}};
    for (int i = 0; i < 4; ++i) {
        // The fraction along each patient axis in its LPS direction, then along the voxel axis.
        float lpsAcross = screen.acrossMirrored ? 1.0f - uv[i][0] : uv[i][0];
        // v grows upwards while the down axis grows downwards, so the lower-left corner, v = 0,
        // has the down fraction 1.
        const float screenDown = 1.0f - uv[i][1];
        float lpsDown = screen.downMirrored ? 1.0f - screenDown : screenDown;
        // Mirroring on the screen and flipped storage are separate reversals, applied in turn;
        // where both hold they cancel out.
        if (axes.flipped[screen.across])
            lpsAcross = 1.0f - lpsAcross;
        if (axes.flipped[screen.down])
            lpsDown = 1.0f - lpsDown;
        float *t = quad.texCoord[i];
        t[across] = lpsAcross;
        t[down] = lpsDown;
        t[through] = w;
        quad.position[i][0] = xy[i][0];
        quad.position[i][1] = xy[i][1];
        quad.position[i][2] = 0.0f;
    }
    return quad;
}

std::array<float, 3> boxExtent(uint16_t dimX, uint16_t dimY, uint16_t dimZ, const double spacing[3])
{
    const double size[3] = {dimX * spacing[0], dimY * spacing[1], dimZ * spacing[2]};
    // Sizes of 256, 256 and 100 give 1, 1 and 0.390625. A longest side of 0 returns early, before
    // the division.
    const double m = std::max({size[0], size[1], size[2]});
    if (!(m > 0))
        return {0.0f, 0.0f, 0.0f};
    return {static_cast<float>(size[0] / m), static_cast<float>(size[1] / m), static_cast<float>(size[2] / m)};
}

FramingOffset framingOffset(const Framing &framing, int width, int height, double pixelRatio)
{
    const double side = squareSide(width, height);
    // The square spans 2 units over its side. With a side of 400 device pixels and a ratio of 2, a
    // pan of 50 logical pixels becomes 0.5, which is 100 device pixels. The y offset is negated
    // because the pan counts downwards.
    const double toUnits = side > 0 ? 2.0 * pixelRatio / side : 0.0;
    return {framing.panX * toUnits, -framing.panY * toUnits};
}
