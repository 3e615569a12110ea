// GLEW before any GL header.
#include <GL/glew.h>

#include "render/overlaylines.h"

#include "render/raycaster.h"
#include "render/slicegeometry.h"

#include <algorithm>

namespace {

// Plain lines in the fixed pipeline: no program, no texture of unit 0, blended over the frame.
struct LineState {
    LineState()
    {
        // Saves the enables, colour, line width, viewport and matrix mode, which the destructor
        // puts back. The matrices themselves are not in these groups, so each drawing function
        // pushes and pops its own.
        glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_VIEWPORT_BIT | GL_TRANSFORM_BIT);
        glUseProgram(0);
        // The texture disables below act on the active unit only, so unit 0 has to be selected
        // first.
        glActiveTexture(GL_TEXTURE0);
        glDisable(GL_TEXTURE_RECTANGLE_ARB);
        glDisable(GL_TEXTURE_3D);
        glDisable(GL_TEXTURE_1D);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glLineWidth(1.0f);
        glColor4f(OverlayColour::red, OverlayColour::green, OverlayColour::blue, OverlayColour::alpha);
    }
    ~LineState() { glPopAttrib(); }
};

} // namespace

void drawCrosshairLines(const CrosshairLines &lines, int side)
{
    if (!lines.valid || side <= 0)
        return;
    // A named local, so the saved state returns only when the function ends, after the matrices
    // have been popped.
    LineState state;
    glViewport(0, 0, side, side);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    // With both matrices at identity, the line coordinates are read directly as -1 to 1 across the
    // square viewport.
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glBegin(GL_LINES);
    glVertex2f(lines.x, lines.y0);
    glVertex2f(lines.x, lines.y1);
    glVertex2f(lines.x0, lines.y);
    glVertex2f(lines.x1, lines.y);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void drawSlicePlaneOutlines(const RaySettings &ray, const Framing &framing, const uint16_t dims[3],
                            const double spacing[3], const VoxelIndex &voxel, int width, int height,
                            double pixelRatio, const PatientAxes *patient)
{
    const std::array<float, 3> extent = boxExtent(dims[0], dims[1], dims[2], spacing);
    // A box with no size on any axis has nothing to outline; leaving here comes before any GL
    // state is touched.
    if (std::max({extent[0], extent[1], extent[2]}) == 0.0f)
        return;
    LineState state;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    RayCaster::applyViewProjection(framing, ray.perspective(), width, height, pixelRatio);
    glPushMatrix();
    glLoadIdentity();
    RayCaster::placeBox(ray, extent.data(), patient);
    // In the box's unit coordinates, the middle of the voxel's slice along each axis.
    for (int a = 0; a < 3; ++a) {
        // The voxel is clamped into the data and its middle taken: index 10 of 100 gives 10.5 /
        // 100 = 0.105. An axis of size 0 counts as one voxel and gives 0.5, avoiding a division by
        // zero.
        const float c = (std::clamp(voxel[a], 0, std::max(dims[a] - 1, 0)) + 0.5f) / std::max<int>(dims[a], 1);
        // The other two axes in cyclic order, so a = 1 gives u = 2 and v = 0. The corners run
        // around the rectangle, and the line loop closes the last side.
        const int u = (a + 1) % 3, v = (a + 2) % 3;
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        glBegin(GL_LINE_LOOP);
        for (const auto &corner : corners) {
            float p[3];
            p[a] = c;
            p[u] = corner[0];
            p[v] = corner[1];
            glVertex3fv(p);
        }
        glEnd();
    }
    // The pops undo the pushes in reverse order: the matrix holding the box's placement first,
    // then the projection saved at the start.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}
