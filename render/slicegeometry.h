#ifndef QUARNEL_RENDER_SLICEGEOMETRY_H
#define QUARNEL_RENDER_SLICEGEOMETRY_H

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

// Side of the square viewport at the lower-left corner of a view: the smaller of its two sides.
inline int squareSide(int width, int height)
{
    return width < height ? width : height;
}

#endif
