// GL_* names come from GLEW, which must be included before any other GL header.
#include <GL/glew.h>

#include "render/glwidget.h"

#include "io/volume.h"
#include "render/diagnostics.h"
#include "render/slicegeometry.h"

#include <GL/glu.h>
#include <IL/il.h>

#include <QGLShaderProgram>
#include <QMouseEvent>

#include <cstring>
#include <iostream>

GLWidget::GLWidget(QWidget *parent)
    : QGLWidget(QGLFormat(QGL::SampleBuffers), parent)
{
    lastPos = QPoint(0, 0);
    setMinimumSize(700, 700);
    setLayoutDirection(Qt::LayoutDirectionAuto);
    volume = new Volume;
}

GLWidget::~GLWidget()
{
    if (glReady) {
        makeCurrent();
        if (sliceProgram)
            sliceProgram->release();
        if (rayProgram)
            rayProgram->release();
        const GLuint textures[] = {volumeTexture, transferTexture, entryTexture, exitTexture};
        glDeleteTextures(4, textures);
        const GLuint framebuffers[] = {entryFramebuffer, exitFramebuffer};
        glDeleteFramebuffersEXT(2, framebuffers);
        glDeleteTextures(1, &refinementTexture);
        glDeleteFramebuffersEXT(1, &refinementFramebuffer);
    }
    delete sliceProgram;
    delete rayProgram;
    delete volume;
    delete[] transferData;
}

int GLWidget::pixelWidth() const
{
    return qRound(width() * devicePixelRatioF());
}

int GLWidget::pixelHeight() const
{
    return qRound(height() * devicePixelRatioF());
}

int GLWidget::wrapAngle(int angle)
{
    while (angle < 0)
        angle += 360 * 16;
    while (angle > 360 * 16)
        angle -= 360 * 16;
    return angle;
}

// ---- settings slots -------------------------------------------------------------------------

void GLWidget::updateSlice(int _value)
{
    sliceIndex = static_cast<uint16_t>(_value & 0xffff);
    update();
}

void GLWidget::setSliceDirection(int _dir)
{
    sliceDirection = _dir;
    switch (_dir) {
    case 0: emit rangeChanged(0, int(dimX) - 1); break;
    case 1: emit rangeChanged(0, int(dimY) - 1); break;
    case 2: emit rangeChanged(0, int(dimZ) - 1); break;
    default: break;
    }
    update();
}

void GLWidget::setRenderMode(int _mode)
{
    if (_mode == 0 || _mode == 1)
        renderMode = static_cast<uint8_t>(_mode);
    update();
}

void GLWidget::setVolumeRenderMode(int _mode)
{
    volumeRenderMode = _mode;
    update();
}

void GLWidget::setLight(int _state)
{
    light = (_state == Qt::Checked);
    update();
}

void GLWidget::setStepSize(double _stepSize)
{
    stepSize = static_cast<float>(_stepSize);
    update();
}

void GLWidget::setCompositingMode(bool _f2b)
{
    frontToBack = _f2b;
    update();
}

void GLWidget::setProjection(int _proj)
{
    perspective = (_proj == Qt::Checked);
    update();
}

void GLWidget::setXPlane(int _xPlane)
{
    xPlane = static_cast<float>(_xPlane / 100.0);
    update();
}

void GLWidget::setYPlane(int _yPlane)
{
    yPlane = static_cast<float>(_yPlane / 100.0);
    update();
}

void GLWidget::setZPlane(int _zPlane)
{
    zPlane = static_cast<float>(_zPlane / 100.0);
    update();
}

void GLWidget::setRotation(int _xRot, int _yRot, int _zRot)
{
    xRot = wrapAngle(_xRot);
    yRot = wrapAngle(_yRot);
    zRot = wrapAngle(_zRot);
    update();
}

void GLWidget::resetSettings()
{
    xPlane = yPlane = zPlane = 0.0f;
    xRot = yRot = zRot = 0;
    volumeRenderMode = 0;
    light = false;
    stepSize = 0.005f;
    frontToBack = true;
    perspective = true;
    update();
}

// ---- mouse rotation -------------------------------------------------------------------------

void GLWidget::mousePressEvent(QMouseEvent *event)
{
    lastPos = event->pos();
}

void GLWidget::mouseMoveEvent(QMouseEvent *event)
{
    const int dx = event->x() - lastPos.x();
    const int dy = event->y() - lastPos.y();
    // Half a degree per pixel.
    if (event->buttons() == Qt::LeftButton) {
        xRot = wrapAngle(xRot + 8 * dy);
        yRot = wrapAngle(yRot + 8 * dx);
        lastPos = event->pos();
    } else if (event->buttons() == Qt::RightButton) {
        xRot = wrapAngle(xRot + 8 * dy);
        zRot = wrapAngle(zRot + 8 * dx);
        lastPos = event->pos();
    }
    update();
}

// ---- transfer table -------------------------------------------------------------------------

void GLWidget::setTransferFunction(float *table)
{
    if (table != transferData)
        delete[] transferData;
    transferData = table;
    // A table that arrives before GL initialisation is kept and uploaded there.
    if (glReady) {
        makeCurrent();
        uploadTransferTexture();
    }
    update();
}

void GLWidget::uploadTransferTexture()
{
    ++transferVersion;
    glBindTexture(GL_TEXTURE_1D, transferTexture);
    // A float format keeps all 4096 entries distinct; an unsized GL_RGBA is stored with 8 bits.
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32F, 4096, 0, GL_RGBA, GL_FLOAT, transferData);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Clamped, so a value of exactly 1 finds the last entry instead of wrapping round to the first.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
}

// ---- GL initialisation ----------------------------------------------------------------------

void GLWidget::initializeGL()
{
    std::cout << "- Initializing GLEW ..." << std::endl;
    const GLenum glewStatus = glewInit();
    if (glewStatus != GLEW_OK) {
        std::cerr << "Error initializing GLEW: "
                  << reinterpret_cast<const char *>(glewGetErrorString(glewStatus)) << std::endl;
        std::cerr << 1 << std::endl;
    }
    std::cout << "- GLEW initialized." << std::endl << std::endl;

    std::cout << "- Initializing DevIL ..." << std::endl;
    ilInit();
    if (ilGetError() != IL_NO_ERROR)
        std::cerr << "Error initializing DevIL" << std::endl;
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_LOWER_LEFT);
    std::cout << "- DevIL initialized." << std::endl << std::endl;

    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glEnable(GL_TEXTURE_3D);
    glEnable(GL_TEXTURE_1D);

    sliceProgram = new QGLShaderProgram;
    rayProgram = new QGLShaderProgram;
    if (!sliceProgram->addShaderFromSourceFile(QGLShader::Vertex, "res/vis.vert"))
        std::cout << sliceProgram->log().toStdString() << std::flush;
    if (!sliceProgram->addShaderFromSourceFile(QGLShader::Fragment, "res/vis.frag"))
        std::cout << sliceProgram->log().toStdString() << std::flush;
    shaderNote(QStringLiteral("Getting GLSL files.."));
    if (!rayProgram->addShaderFromSourceFile(QGLShader::Vertex, "res/vis.vert"))
        shaderError(rayProgram->log());
    if (!rayProgram->addShaderFromSourceFile(QGLShader::Fragment, "res/ray.frag"))
        shaderError(rayProgram->log());
    rayProgram->link();
    sliceProgram->link();

    glGenTextures(1, &volumeTexture);
    glGenTextures(1, &transferTexture);
    glGenTextures(1, &entryTexture);
    glGenTextures(1, &exitTexture);
    glGenFramebuffersEXT(1, &entryFramebuffer);
    glGenFramebuffersEXT(1, &exitFramebuffer);
    glGenTextures(1, &refinementTexture);
    glGenFramebuffersEXT(1, &refinementFramebuffer);
    createRenderTargets();

    glReady = true;
    // Anything that arrived before the context existed is uploaded now.
    uploadVolumeTexture();
    if (transferData)
        uploadTransferTexture();
}

void GLWidget::createRenderTargets()
{
    targetWidth = width();
    targetHeight = height();
    const GLuint pairs[2][2] = {{entryTexture, entryFramebuffer}, {exitTexture, exitFramebuffer}};
    for (const auto &pair : pairs) {
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, pair[0]);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA16, targetWidth, targetHeight, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        // The ray program reads one texel per pixel; no filter may mix in a neighbour.
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, pair[1]);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB,
                                  pair[0], 0);
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

// ---- volume ---------------------------------------------------------------------------------

bool GLWidget::loadVolume(const std::string &path)
{
    const bool loaded = volume->load(path);
    lastLoadError = volume->lastError;
    dimX = static_cast<uint16_t>(volume->width & 0xffff);
    dimY = static_cast<uint16_t>(volume->height & 0xffff);
    dimZ = static_cast<uint16_t>(volume->depth & 0xffff);
    // Before the first show there is no context; initializeGL uploads the volume then.
    if (glReady) {
        makeCurrent();
        uploadVolumeTexture();
    }
    setSliceDirection(sliceDirection);
    return loaded;
}

void GLWidget::uploadVolumeTexture()
{
    ++volumeVersion;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxSize);
    if (dimX > maxSize || dimY > maxSize || dimZ > maxSize) {
        std::cerr << "+ Error: the volume (" << dimX << " x " << dimY << " x " << dimZ
                  << ") exceeds the largest 3D texture of this GL (" << maxSize << " per side)." << std::endl;
        return;
    }
    glBindTexture(GL_TEXTURE_3D, volumeTexture);
    // 32-bit float luminance: the normalised 12-bit samples arrive unchanged, so neighbouring raw
    // values stay apart and look up neighbouring transfer entries.
    glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_LUMINANCE32F_ARB, dimX, dimY, dimZ, 0, GL_LUMINANCE, GL_FLOAT, nullptr);
    glTexSubImage3DEXT(GL_TEXTURE_3D, 0, 0, 0, 0, dimX, dimY, dimZ, GL_LUMINANCE, GL_FLOAT,
                       volume->voxels.data());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// ---- projection and painting ----------------------------------------------------------------

void GLWidget::resizeGL(int width, int height)
{
    // A grown view needs entry and exit targets of its new size to be drawn completely.
    if (glReady && (width != targetWidth || height != targetHeight) && width == this->width()
        && height == this->height())
        createRenderTargets();

    const int side = squareSide(width, height);
    glViewport(0, 0, side, side);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (perspective)
        gluPerspective(30.0, 1.0, static_cast<double>(0.01f), 400.0);
    else
        glOrtho(-1.6, 1.6, -1.6, 1.6, 0.01, 400.0);
    glMatrixMode(GL_MODELVIEW);
}

void GLWidget::paintGL()
{
    paintFrame(true);
}

// refine: add a refinement frame to a still ray-cast picture that is not complete yet. Only the
// toolkit's repaints do; a read-back shows the picture as it stands.
void GLWidget::paintFrame(bool refine)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (renderMode == 0) {
        renderSlice();
    } else if (renderMode == 1) {
        renderVolume(refine);
        // The next refinement frame follows as soon as the event loop is free (inside a paint
        // event the toolkit posts the request). A complete picture asks for nothing more.
        if (refine && refinedFrames() < refinementFrameCount)
            update();
    }
}

void GLWidget::renderSlice()
{
    const int side = squareSide(width(), height());
    glViewport(0, 0, side, side);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);

    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, volumeTexture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, transferTexture);

    if (!sliceProgram->bind())
        shaderError(sliceProgram->log());
    sliceProgram->setUniformValue("slice_sampler", 2);
    sliceProgram->setUniformValue("transfer_sampler", 3);

    const SliceQuad quad = computeSliceQuad(sliceDirection, sliceIndex, dimX, dimY, dimZ);
    glBegin(GL_QUADS);
    if (quad.valid) {
        for (int i = 0; i < 4; ++i) {
            glTexCoord3fv(quad.texCoord[i]);
            glVertex3fv(quad.position[i]);
        }
    }
    glEnd();
    glUseProgram(0);
}

// ---- read-back ------------------------------------------------------------------------------

unsigned int GLWidget::drawAndReadFrame(std::vector<unsigned char> &pixels)
{
    makeCurrent();
    paintFrame(false);
    const int w = width(), h = height();
    pixels.assign(size_t(w) * h * 4, 0);
    // Errors left by earlier calls are not the read's own.
    while (glGetError() != GL_NO_ERROR) {
    }
    glPushAttrib(GL_PIXEL_MODE_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The frame just drawn is in the back buffer; the front buffer reads back black on some systems.
    glReadBuffer(doubleBuffer() ? GL_BACK : GL_FRONT);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const GLenum error = glGetError();
    glPopClientAttrib();
    glPopAttrib();
    return error;
}

QImage GLWidget::grabFrame()
{
    std::vector<unsigned char> pixels;
    if (drawAndReadFrame(pixels) != GL_NO_ERROR)
        return QImage();
    const int w = width(), h = height();
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        memcpy(image.scanLine(h - 1 - y), pixels.data() + size_t(y) * w * 4, size_t(w) * 4);
    return image;
}
