#pragma once

// Where a box lands on the screen: the pixels its projection can cover, for a scissor rectangle
// that keeps a pass off the pixels it would only discard. Plain geometry, no GL.

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect &) const = default;
};

// The rectangle of a width x height viewport that holds every pixel whose centre the box
// [low, high]^3 (object coordinates) can cover under the column-major modelview and projection
// matrices, as OpenGL keeps them, one pixel wider on every side against rounding. The whole
// viewport when a corner lies at or behind the eye, where its projection says nothing; empty
// (width or height 0) when the box lies wholly beside the viewport.
PixelRect projectedBounds(const double modelview[16], const double projection[16], int width, int height,
                          const float low[3], const float high[3]);
