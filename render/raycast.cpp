// Ray casting: the clipped colour cube drawn into the entry and exit targets, then the ray program
// over the whole view.
#include <GL/glew.h>

#include "render/glwidget.h"

#include "io/volume.h"
#include "render/diagnostics.h"
#include "render/slicegeometry.h"

#include <QGLShaderProgram>

#include <algorithm>

void GLWidget::renderVolume()
{
    glUseProgram(0);
    resizeGL(pixelWidth(), pixelHeight());

    // The cube passes run through the fixed-function pipeline, where unit 0 has its texture targets
    // enabled. Whatever is bound there (the entry texture from the last frame, or the volume texture
    // uploaded while unit 0 was active, with GL_REPLACE) would texture the cube, so its colours would
    // no longer be the coordinates sent, and the entry texture would be read while drawn into.
    // Unit 0 therefore holds no texture and samples none during these passes; units 1 to 3 have no
    // target enabled, and the exit texture leaves unit 1 as well.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glBindTexture(GL_TEXTURE_3D, 0);
    glBindTexture(GL_TEXTURE_1D, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glDisable(GL_TEXTURE_3D);
    glDisable(GL_TEXTURE_1D);

    glEnable(GL_CULL_FACE);

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, entryFramebuffer);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glCullFace(GL_BACK);
    drawColourCube();

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, exitFramebuffer);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glCullFace(GL_FRONT);
    drawColourCube();

    glDisable(GL_CULL_FACE);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);

    // Unit 0 gets its enabled targets back, as the rest of the view expects them.
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glEnable(GL_TEXTURE_3D);
    glEnable(GL_TEXTURE_1D);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, entryTexture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, exitTexture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, volumeTexture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, transferTexture);

    bindShaderProgram(rayProgram);
    rayProgram->setUniformValue("angleX", xRot * 0.0625f);
    rayProgram->setUniformValue("angleY", yRot * 0.0625f);
    rayProgram->setUniformValue("angleZ", zRot * 0.0625f);
    rayProgram->setUniformValue("texEntry", 0);
    rayProgram->setUniformValue("texExit", 1);
    rayProgram->setUniformValue("sliceSampler", 2);
    rayProgram->setUniformValue("transferSampler", 3);
    rayProgram->setUniformValue("mode", volumeRenderMode);
    rayProgram->setUniformValue("dz", stepSize);
    rayProgram->setUniformValue("light", light ? 1 : 0);
    rayProgram->setUniformValue("compMode", frontToBack ? 1 : 0);

    glViewport(0, 0, pixelWidth(), pixelHeight());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex2f(-1, -1);
    glTexCoord2f(1, 0); glVertex2f(1, -1);
    glTexCoord2f(1, 1); glVertex2f(1, 1);
    glTexCoord2f(0, 1); glVertex2f(-1, 1);
    glEnd();

    glUseProgram(0);
}

void GLWidget::drawColourCube()
{
    // The box has the proportions of dims x spacing; the clip planes are fractions of it.
    const std::array<float, 3> extent = boxExtent(dimX, dimY, dimZ, volume->spacing);
    // An empty data set has no proportions and nothing to show: both targets stay clear.
    if (std::max({extent[0], extent[1], extent[2]}) == 0.0f)
        return;
    const float ex = extent[0], ey = extent[1], ez = extent[2];

    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -5.75f);
    // A full turn (5760) is turned as 0: a rotation by 360 degrees in single precision is not quite
    // the identity, and would move the entry and exit points by a rounding step.
    glRotatef((xRot % 5760) / 16.0f, 1.0f, 0.0f, 0.0f);
    glRotatef((yRot % 5760) / 16.0f, 0.0f, 1.0f, 0.0f);
    glRotatef((zRot % 5760) / 16.0f, 0.0f, 0.0f, 1.0f);
    glTranslatef(-ex, -ey, -ez);
    glScalef(2 * ex, 2 * ey, 2 * ez);

    auto low = [](float p) { return p > 0 ? p : 0.0f; };
    auto high = [](float p) { return p < 0 ? 1 + p : 1.0f; };
    const float xl = low(xPlane), xh = high(xPlane);
    const float yl = low(yPlane), yh = high(yPlane);
    const float zl = low(zPlane), zh = high(zPlane);

    // Each vertex is coloured with its own coordinate, so the colour written is the volume texture
    // coordinate of the surface point. Faces are wound counter-clockwise seen from outside.
    const float faces[6][4][3] = {
        {{xl, yl, zl}, {xl, yh, zl}, {xh, yh, zl}, {xh, yl, zl}},
        {{xl, yl, zh}, {xh, yl, zh}, {xh, yh, zh}, {xl, yh, zh}},
        {{xl, yh, zl}, {xl, yh, zh}, {xh, yh, zh}, {xh, yh, zl}},
        {{xl, yl, zl}, {xh, yl, zl}, {xh, yl, zh}, {xl, yl, zh}},
        {{xl, yl, zl}, {xl, yl, zh}, {xl, yh, zh}, {xl, yh, zl}},
        {{xh, yl, zl}, {xh, yh, zl}, {xh, yh, zh}, {xh, yl, zh}},
    };
    glBegin(GL_QUADS);
    for (const auto &face : faces) {
        for (const auto &v : face) {
            glColor4f(v[0], v[1], v[2], 1.0f);
            glVertex3fv(v);
        }
    }
    glEnd();

    glPopMatrix();
}
