/*
 * Projects the eight corners of a box to window pixels, gathers their smallest and largest
 * coordinates, and turns these into a whole-pixel rectangle clipped to the viewport. It keeps no
 * state, and where a projection cannot be trusted it answers with the whole viewport rather than
 * risk cutting pixels off.
 */
#include "render/screenbounds.h"

#include <algorithm>
#include <cmath>

PixelRect projectedBounds(const double modelview[16], const double projection[16], int width, int height,
                          const float low[3], const float high[3])
{
    const PixelRect whole{0, 0, std::max(width, 0), std::max(height, 0)};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    // Bits 0, 1 and 2 of corner pick high or low along x, y and z: corner 5 is high x, low y, high
    // z.
    for (int corner = 0; corner < 8; ++corner) {
        const double p[4] = {(corner & 1) ? high[0] : low[0], (corner & 2) ? high[1] : low[1],
                             (corner & 4) ? high[2] : low[2], 1.0};
        double eye[4], clip[4];
        for (int r = 0; r < 4; ++r)
            eye[r] = modelview[r] * p[0] + modelview[4 + r] * p[1] + modelview[8 + r] * p[2] + modelview[12 + r] * p[3];
        for (int r = 0; r < 4; ++r)
            clip[r] = projection[r] * eye[0] + projection[4 + r] * eye[1] + projection[8 + r] * eye[2]
                      + projection[12 + r] * eye[3];
        // A corner at or behind the eye projects through infinity: the box may cover anything.
        if (!(clip[3] > 1.0e-9))
            return whole;
        const double x = (clip[0] / clip[3] + 1.0) * 0.5 * width;
        const double y = (clip[1] / clip[3] + 1.0) * 0.5 * height;
        if (!std::isfinite(x) || !std::isfinite(y))
            return whole;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // The hull of the corners holds the projected box; a pixel is covered where its centre is.
    const double x0 = std::max(std::floor(minX) - 1.0, 0.0), y0 = std::max(std::floor(minY) - 1.0, 0.0);
    // With a width of 100, a span from 10.3 to 20.6 gives x0 = 9 and x1 = 22, so 13 columns.
    const double x1 = std::min(std::ceil(maxX) + 1.0, double(whole.width));
    const double y1 = std::min(std::ceil(maxY) + 1.0, double(whole.height));
    if (x1 <= x0 || y1 <= y0)
        return PixelRect{0, 0, 0, 0};
    return PixelRect{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}
