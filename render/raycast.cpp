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
    if (turning && turningDivisor > 1) {
        renderTurningVolume();
        return;
    }
    castStepFactor = turning ? turningStepFactor : 1;
    castFramebuffer = 0;
    castWidth = pixelWidth();
    castHeight = pixelHeight();
    castPass();
}

// The cube passes and the ray pass, castWidth x castHeight pixels into castFramebuffer.
void GLWidget::castPass()
{
    glUseProgram(0);
    resizeGL(castWidth, castHeight);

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
    // Only the part the ray pass reads needs clearing: less than the targets while turning.
    glScissor(0, 0, castWidth, castHeight);
    glEnable(GL_SCISSOR_TEST);

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, entryFramebuffer);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glCullFace(GL_BACK);
    drawColourCube();

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, exitFramebuffer);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glCullFace(GL_FRONT);
    drawColourCube();

    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, castFramebuffer);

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
    rayProgram->setUniformValue("dz", stepSize * castStepFactor);
    rayProgram->setUniformValue("light", light ? 1 : 0);
    rayProgram->setUniformValue("compMode", frontToBack ? 1 : 0);

    glViewport(0, 0, castWidth, castHeight);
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
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

// A turning frame: the cube passes and the ray pass at 1/turningDivisor of the view's size per
// axis, into the lower-left corners of the entry, exit and turning targets, then the turning
// target stretched by exactly turningDivisor over the view. The square viewport, zoom and pan are
// fractions of the viewport, so the small picture is the full one at a lower resolution.
void GLWidget::renderTurningVolume()
{
    const int w = pixelWidth(), h = pixelHeight();
    // A view that grew during the drag needs targets that hold the whole small picture too.
    if (w != targetWidth || h != targetHeight)
        createRenderTargets();
    if (!targetsReady)
        return;
    castWidth = std::max(1, (w + turningDivisor - 1) / turningDivisor);
    castHeight = std::max(1, (h + turningDivisor - 1) / turningDivisor);
    if (turningWidth != castWidth || turningHeight != castHeight) {
        turningWidth = castWidth;
        turningHeight = castHeight;
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, turningTexture);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, turningWidth, turningHeight, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, turningFramebuffer);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB,
                                  turningTexture, 0);
    }
    // The small picture starts from the frame's own black, as the full one does.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, turningFramebuffer);
    glClear(GL_COLOR_BUFFER_BIT);
    castFramebuffer = turningFramebuffer;
    castStepFactor = turningStepFactor;
    castPass();

    // Stretched over the view as it is, blending nothing: its texels already are what the frame
    // would hold. Unit 0 shows the target alone through the fixed-function pipeline.
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_VIEWPORT_BIT);
    glViewport(0, 0, castWidth * turningDivisor, castHeight * turningDivisor);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_TEXTURE_3D);
    glDisable(GL_TEXTURE_1D);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, turningTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    const float tw = float(castWidth), th = float(castHeight);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex2f(-1, -1);
    glTexCoord2f(tw, 0); glVertex2f(1, -1);
    glTexCoord2f(tw, th); glVertex2f(1, 1);
    glTexCoord2f(0, th); glVertex2f(-1, 1);
    glEnd();
    glPopAttrib();
    glActiveTexture(GL_TEXTURE3);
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
