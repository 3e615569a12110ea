#ifndef QUARNEL_RENDER_SLICEGEOMETRY_H
#define QUARNEL_RENDER_SLICEGEOMETRY_H

#include "io/patientframe.h"
#include "render/viewsettings.h"

#include <array>
#include <cstdint>

// The quad that shows one axis-aligned slice: four vertices, each a volume texture coordinate
// (s, t, r) and a position in normalised device coordinates, in drawing order.
struct SliceQuad {
    bool valid = false; // false for a slice direction other than 0, 1 or 2
    float texCoord[4][3] = {};
    float position[4][3] = {};
};

// direction 0 = X, 1 = Y, 2 = Z. The quad keeps the proportions of the data set, and the slice
// coordinate lies in the middle of the chosen slice, so slice i shows exactly the samples of slice i.
SliceQuad computeSliceQuad(int direction, uint16_t sliceIndex, uint16_t dimX, uint16_t dimY, uint16_t dimZ);
// The same for voxels of the given size along x, y and z: the quad keeps the proportions of
// dims x spacing. A spacing of 1, 1, 1 gives exactly the quad above.
SliceQuad computeSliceQuad(int direction, uint16_t sliceIndex, uint16_t dimX, uint16_t dimY, uint16_t dimZ,
                           const double spacing[3]);

// The slice of a volume with a patient frame in the display convention of screenAxes(plane): the
// plane cuts across planeNormal(plane), i.e. voxel axis axes.voxelAxis[normal]; slice index 0 lies
// at the R, A or I end, so the index grows towards L, P or S whichever way the voxels are stored.
// dims and spacing are along the voxel axes x, y, z.
SliceQuad computePatientSliceQuad(SlicePlane plane, uint16_t sliceIndex, const uint16_t dims[3], const double spacing[3],
                                  const PatientAxes &axes);

// The number of slices of a plane: the size of the voxel axis that it cuts across.
uint16_t patientSliceCount(SlicePlane plane, const uint16_t dims[3], const PatientAxes &axes);

// Half-sizes of the box that shows the whole volume: dims x spacing divided by its longest side,
// so the longest axis has extent exactly 1. All zero for an empty volume.
std::array<float, 3> boxExtent(uint16_t dimX, uint16_t dimY, uint16_t dimZ, const double spacing[3]);

// Side of the square viewport at the lower-left corner of a view: the smaller of its two sides.
inline int squareSide(int width, int height)
{
    return width < height ? width : height;
}

// Where zoom and pan move a point p of the square viewport, in its normalised device coordinates:
// to zoom * p + (dx, dy). The view is width x height device pixels, pixelRatio of them per logical
// pixel; the pan is in logical pixels with y downwards and moves the picture by as many pixels as
// the mouse moved. The same for the slice and the ray-cast view, and for a picture cast smaller.
struct FramingOffset {
    double dx = 0.0;
    double dy = 0.0;
};
FramingOffset framingOffset(const Framing &framing, int width, int height, double pixelRatio);

#endif
