#ifndef QUARNEL_RENDER_PROBE_H
#define QUARNEL_RENDER_PROBE_H

#include "render/slicegeometry.h"
#include "render/viewsettings.h"

#include <array>
#include <cstdint>

class Volume;

// The voxel under a point of the slice view, found through the quad the view draws (so zoom, pan,
// the proportions of the spacing and the patient convention all count as drawn).
struct ProbeHit {
    bool inside = false;
    // Voxel index along x, y and z as stored.
    std::array<int, 3> voxel{0, 0, 0};
};

// pos: the point in the widget's logical pixels (x to the right, y downwards, the centre of
// pixel (i, j) at (i + 0.5, j + 0.5)); width and height: the view in device pixels, pixelRatio
// of them per logical pixel. Outside the drawn slice the hit is not inside.
ProbeHit probeVoxel(const SliceQuad &quad, const Framing &framing, int width, int height, double pixelRatio, double posX,
                    double posY, const uint16_t dims[3]);

// The centre of a voxel in the patient's LPS millimetres: origin + direction x (index x spacing).
std::array<double, 3> voxelPosition(const Volume &volume, const std::array<int, 3> &voxel);

// A voxel's value in data units (0..4095 for the raw format, the file's own units otherwise).
double voxelValue(const Volume &volume, const std::array<int, 3> &voxel);

#endif
