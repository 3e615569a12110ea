// Ray casting: the clipped colour cube drawn into the entry and exit targets, then the ray program
// over the whole view.
#include <GL/glew.h>

#include "render/glwidget.h"

#include "render/diagnostics.h"

#include <QGLShaderProgram>

#include <algorithm>

void GLWidget::renderVolume()
{
    glUseProgram(0);
    resizeGL(width(), height());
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

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, entryTexture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, exitTexture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, volumeTexture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, transferTexture);

    if (!rayProgram->bind())
        shaderError(rayProgram->log());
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

    glViewport(0, 0, width(), height());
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
    const float m = static_cast<float>(std::max({dimX, dimY, dimZ}));
    const float ex = dimX / m, ey = dimY / m, ez = dimZ / m;

    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -5.75f);
    glRotatef(xRot / 16.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(yRot / 16.0f, 0.0f, 1.0f, 0.0f);
    glRotatef(zRot / 16.0f, 0.0f, 0.0f, 1.0f);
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
