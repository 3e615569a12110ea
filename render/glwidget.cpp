// GL_* names come from GLEW, which must be included before any other GL header.
#include <GL/glew.h>

#include "render/glwidget.h"

#include "io/resources.h"
#include "io/volume.h"
#include "render/diagnostics.h"
#include "render/slicegeometry.h"

#include <GL/glu.h>
#include <IL/il.h>

#include <QGLShaderProgram>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

GLWidget::GLWidget(QWidget *parent)
    : QGLWidget(QGLFormat(QGL::SampleBuffers), parent)
{
    lastPos = QPoint(0, 0);
    setMinimumSize(700, 700);
    setLayoutDirection(Qt::LayoutDirectionAuto);
    volume = std::make_shared<const Volume>();
}

GLWidget::~GLWidget()
{
    if (glReady) {
        makeCurrent();
        if (sliceProgram)
            sliceProgram->release();
        if (rayProgram)
            rayProgram->release();
        rayPrograms.clear();
        const GLuint names[] = {textures.volumeTexture, textures.transferTexture, textures.brickRangeTexture,
                                textures.brickOccupancyTexture};
        glDeleteTextures(4, names);
        targets.destroy();
    }
    delete sliceProgram;
    delete rayProgram;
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
    settings.sliceIndex = static_cast<uint16_t>(_value & 0xffff);
    update();
}

void GLWidget::setSliceDirection(int _dir)
{
    settings.sliceAxis = SliceAxis(_dir);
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
        settings.renderMode = RenderMode(_mode);
    update();
}

void GLWidget::setVolumeRenderMode(int _mode)
{
    settings.ray.mode = VolumeMode(_mode);
    update();
}

void GLWidget::setLight(int _state)
{
    settings.ray.light = (_state == Qt::Checked);
    update();
}

void GLWidget::setStepSize(double _stepSize)
{
    settings.ray.stepSize = static_cast<float>(_stepSize);
    update();
}

void GLWidget::setCompositingMode(bool _f2b)
{
    settings.ray.order = _f2b ? Compositing::FrontToBack : Compositing::BackToFront;
    update();
}

void GLWidget::setProjection(int _proj)
{
    settings.ray.projection = _proj == Qt::Checked ? Projection::Perspective : Projection::Orthographic;
    update();
}

void GLWidget::setXPlane(int _xPlane)
{
    settings.ray.xPlane = static_cast<float>(_xPlane / 100.0);
    update();
}

void GLWidget::setYPlane(int _yPlane)
{
    settings.ray.yPlane = static_cast<float>(_yPlane / 100.0);
    update();
}

void GLWidget::setZPlane(int _zPlane)
{
    settings.ray.zPlane = static_cast<float>(_zPlane / 100.0);
    update();
}

void GLWidget::setRotation(int _xRot, int _yRot, int _zRot)
{
    settings.ray.xRot = wrapAngle(_xRot);
    settings.ray.yRot = wrapAngle(_yRot);
    settings.ray.zRot = wrapAngle(_zRot);
    update();
}

void GLWidget::resetSettings()
{
    // The slice shown and the kind of view are the user's place in the data, not settings to reset.
    settings.ray = RaySettings();
    settings.framing = Framing();
    update();
}

void GLWidget::resetPlacement()
{
    const RaySettings defaults;
    settings.ray.xRot = defaults.xRot;
    settings.ray.yRot = defaults.yRot;
    settings.ray.zRot = defaults.zRot;
    settings.framing = Framing();
    update();
}

void GLWidget::setZoom(double _zoom)
{
    settings.framing.zoom = qBound(minZoom, _zoom, maxZoom);
    update();
}

void GLWidget::setPan(const QPoint &_pan)
{
    settings.framing.panX = _pan.x();
    settings.framing.panY = _pan.y();
    update();
}

void GLWidget::setEmptySpaceSkipping(bool _skip)
{
    skipEmptySpace = _skip;
    update();
}

// ---- mouse rotation -------------------------------------------------------------------------

void GLWidget::mousePressEvent(QMouseEvent *event)
{
    lastPos = event->pos();
    panFrom = event->pos();
}

void GLWidget::mouseMoveEvent(QMouseEvent *event)
{
    const int dx = event->x() - lastPos.x();
    const int dy = event->y() - lastPos.y();
    // Half a degree per pixel.
    if (event->buttons() == Qt::LeftButton) {
        settings.ray.xRot = wrapAngle(settings.ray.xRot + 8 * dy);
        settings.ray.yRot = wrapAngle(settings.ray.yRot + 8 * dx);
        lastPos = event->pos();
        turning = true;
    } else if (event->buttons() == Qt::RightButton) {
        settings.ray.xRot = wrapAngle(settings.ray.xRot + 8 * dy);
        settings.ray.zRot = wrapAngle(settings.ray.zRot + 8 * dx);
        lastPos = event->pos();
        turning = true;
    } else if (event->buttons() == Qt::MiddleButton) {
        // The picture follows the mouse.
        settings.framing.panX += event->pos().x() - panFrom.x();
        settings.framing.panY += event->pos().y() - panFrom.y();
        panFrom = event->pos();
    }
    update();
}

void GLWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // The full picture follows as soon as the drag ends; releasing one of two held buttons ends
    // the turn as well, since a move with both held turns nothing.
    if (turning) {
        turning = false;
        update();
    }
    QGLWidget::mouseReleaseEvent(event);
}

void GLWidget::wheelEvent(QWheelEvent *event)
{
    // One notch is 120 eighths of a degree; finer wheels and touch pads send parts of a notch.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        // A sideways wheel means nothing here; the widgets around the view may use it.
        event->ignore();
        return;
    }
    setZoom(settings.framing.zoom * std::pow(wheelNotchFactor, notches));
    event->accept();
}

// ---- transfer table -------------------------------------------------------------------------

void GLWidget::setTransferFunction(const TransferTable &table)
{
    if (transferData)
        *transferData = table;
    else
        transferData = std::make_unique<TransferTable>(table);
    // A table that arrives before GL initialisation is kept and uploaded there.
    if (glReady) {
        makeCurrent();
        uploadTransferTexture();
        textures.uploadOccupancy(transferData.get());
    }
    update();
}

// ---- GL initialisation ----------------------------------------------------------------------

void GLWidget::uploadTransferTexture()
{
    ++transferVersion;
    transferStale = textures.uploadTransfer(transferData.get());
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
    // A context made anew (the widget moved to another window) gets its variants anew too.
    rayPrograms.clear();
    // Each file is looked up once, so a missing one is named once.
    const QString vertexFile = resourcePath(QStringLiteral("vis.vert"));
    const QString sliceFile = resourcePath(QStringLiteral("vis.frag"));
    const QString rayFile = resourcePath(QStringLiteral("ray.frag"));
    {
        QtShaderWarningsMuted muted;
        const bool vertexCompiles = addShaderFile(sliceProgram, QGLShader::Vertex, vertexFile);
        addShaderFile(sliceProgram, QGLShader::Fragment, sliceFile);
        shaderNote(QStringLiteral("Getting GLSL files.."));
        // A source that failed once fails the same way again; it has been named.
        if (vertexCompiles)
            addShaderFile(rayProgram, QGLShader::Vertex, vertexFile);
        RayPrograms::addFragmentFile(rayProgram, rayFile);
        auto quoted = [](const QString &path, const char *name) {
            return path.isEmpty() ? QStringLiteral("'%1' (missing)").arg(QLatin1String(name)) : "'" + path + "'";
        };
        const QString vertex = quoted(vertexFile, "vis.vert");
        linkShaderProgram(rayProgram, vertex + " and " + quoted(rayFile, "ray.frag"));
        rayPrograms.adopt(rayProgram, rayFile);
        linkShaderProgram(sliceProgram, vertex + " and " + quoted(sliceFile, "vis.frag"));
    }

    glGenTextures(1, &textures.volumeTexture);
    glGenTextures(1, &textures.transferTexture);
    targets.create();
    glGenTextures(1, &textures.brickRangeTexture);
    glGenTextures(1, &textures.brickOccupancyTexture);
    targets.createPictures();
    // The reader refuses a volume this GL cannot hold before it reads the voxels.
    GLint side = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &side);
    maxSide = side;
    targets.createRefinement();
    createRenderTargets();

    glReady = true;
    // Anything that arrived before the context existed is uploaded now.
    std::string reason;
    if (!uploadVolumeTexture(reason)) {
        lastLoadError = reason;
        dropVolume(reason);
        setSliceDirection(int(settings.sliceAxis));
    }
    if (transferData)
        uploadTransferTexture();
}

void GLWidget::createRenderTargets()
{
    targets.resize(pixelWidth(), pixelHeight());
}

// ---- volume ---------------------------------------------------------------------------------

bool GLWidget::loadVolume(std::shared_ptr<const Volume> data, std::string *reason, bool freshView)
{
    volume = data ? std::move(data) : std::make_shared<const Volume>();
    lastLoadError.clear();
    // A new data set is first seen whole; a volume shown again keeps the view where the user put it.
    if (freshView)
        settings.framing = Framing();
    std::string why;
    const bool shown = showVolume(why);
    if (!shown)
        lastLoadError = why;
    if (reason)
        *reason = lastLoadError;
    return shown;
}

bool GLWidget::showVolume(std::string &reason)
{
    dimX = static_cast<uint16_t>(volume->width & 0xffff);
    dimY = static_cast<uint16_t>(volume->height & 0xffff);
    dimZ = static_cast<uint16_t>(volume->depth & 0xffff);
    bool uploaded = true;
    // Before the first show there is no context; initializeGL uploads the volume then.
    if (glReady) {
        makeCurrent();
        if (!uploadVolumeTexture(reason)) {
            uploaded = false;
            dropVolume(reason);
        }
    }
    setSliceDirection(int(settings.sliceAxis));
    return uploaded;
}

void GLWidget::dropVolume(const std::string &reason)
{
    // The texture no longer matches the volume (or holds nothing): show an empty view rather than
    // an old texture with the new dimensions, and give the memory back.
    std::cerr << "+ Error loading file: " << reason << std::endl << std::endl;
    // Other holders of the volume keep it; this view lets go of its share.
    auto empty = std::make_shared<Volume>();
    empty->width = empty->height = empty->depth = 0;
    empty->voxels.clear();
    for (int i = 0; i < 3; ++i)
        empty->spacing[i] = volume->spacing[i];
    empty->valueAtZero = volume->valueAtZero;
    empty->valueAtOne = volume->valueAtOne;
    empty->twelveBit = volume->twelveBit;
    volume = std::move(empty);
    dimX = dimY = dimZ = 0;
    textures.clearVolume(transferData.get());
}

bool GLWidget::uploadVolumeTexture(std::string &reason)
{
    ++volumeVersion;
    if (!textures.uploadVolume(*volume, dimX, dimY, dimZ, reason))
        return false;
    // Programs keep their uniforms between binds, so the volume's scale is set once, here (the ray
    // program's variants get it with every frame).
    rayValueScale = volumeValueScale(volume->twelveBit);
    for (QGLShaderProgram *program : {sliceProgram, rayProgram}) {
        if (program->isLinked() && program->bind())
            program->setUniformValue("valueScale", rayValueScale);
    }
    glUseProgram(0);

    textures.uploadBricks(*volume, dimX, dimY, dimZ, transferData.get());
    return true;
}

// ---- projection and painting ----------------------------------------------------------------

void GLWidget::resizeGL(int width, int height)
{
    matchRenderTargets(width, height);
    applyProjection(width, height);
}

void GLWidget::matchRenderTargets(int width, int height)
{
    // A grown view needs entry and exit targets of its new size to be drawn completely. The size
    // is in device pixels.
    if (glReady && (width != targets.targetWidth || height != targets.targetHeight) && width == pixelWidth()
        && height == pixelHeight())
        createRenderTargets();
}

void GLWidget::applyProjection(int width, int height)
{
    const int side = squareSide(width, height);
    glViewport(0, 0, side, side);
    glMatrixMode(GL_PROJECTION);
    // Zoom and pan act after the projection, on the square's device coordinates.
    double dx, dy;
    zoomOffset(dx, dy);
    glLoadIdentity();
    glTranslated(dx, dy, 0.0);
    glScaled(settings.framing.zoom, settings.framing.zoom, 1.0);
    if (settings.ray.perspective())
        gluPerspective(30.0, 1.0, static_cast<double>(0.01f), 400.0);
    else
        glOrtho(-1.6, 1.6, -1.6, 1.6, 0.01, 400.0);
    glMatrixMode(GL_MODELVIEW);
}

// Both views zoom and pan alike: a point p in normalised device coordinates of the square
// viewport goes to zoom * p + (dx, dy), so the picture scales about the square's centre and the
// pan, given in logical pixels with y downwards, moves it by as many pixels as the mouse moved.
void GLWidget::zoomOffset(double &dx, double &dy) const
{
    const double side = squareSide(pixelWidth(), pixelHeight());
    const double toUnits = side > 0 ? 2.0 * devicePixelRatioF() / side : 0.0;
    dx = settings.framing.panX * toUnits;
    dy = -settings.framing.panY * toUnits;
}

void GLWidget::paintGL()
{
    paintFrame(true);
}

// refine: add a refinement frame to a still ray-cast picture that is not complete yet. Only the
// toolkit's repaints do; a read-back shows the picture as it stands.
void GLWidget::paintFrame(bool refine)
{
    // A turning frame covers every pixel of the view with its stretched picture: a clear before it
    // would only cost the software rasteriser one more pass over the whole view.
    const RenderMode renderMode = settings.renderMode;
    if (!(renderMode == RenderMode::Volume && targets.ready && !transferStale && turning && turningDivisor > 1))
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (transferStale)
        return;
    if (renderMode == RenderMode::Slice) {
        renderSlice();
    } else if (renderMode == RenderMode::Volume && targets.ready) {
        renderVolume(refine);
        // The next refinement frame follows as soon as the event loop is free (inside a paint
        // event the toolkit posts the request). A complete picture asks for nothing more, and
        // neither does a turning one: the release starts the refinement.
        if (refine && !turning && refinedFrames() < refinementFrameCount)
            update();
    }
}

void GLWidget::renderSlice()
{
    const int side = squareSide(pixelWidth(), pixelHeight());
    glViewport(0, 0, side, side);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);

    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, textures.volumeTexture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, textures.transferTexture);

    bindShaderProgram(sliceProgram);
    sliceProgram->setUniformValue("slice_sampler", 2);
    sliceProgram->setUniformValue("transfer_sampler", 3);

    const SliceQuad quad = computeSliceQuad(int(settings.sliceAxis), settings.sliceIndex, dimX, dimY, dimZ, volume->spacing);
    // The corners are zoomed and panned here, so the slice program still gets them in device
    // coordinates with identity matrices; at zoom 1 without pan they stay exactly as computed.
    double dx, dy;
    zoomOffset(dx, dy);
    glBegin(GL_QUADS);
    // An empty volume (a failed upload) has nothing to show.
    if (quad.valid && dimX > 0 && dimY > 0 && dimZ > 0) {
        for (int i = 0; i < 4; ++i) {
            const float *p = quad.position[i];
            glTexCoord3fv(quad.texCoord[i]);
            glVertex3f(static_cast<float>(settings.framing.zoom * p[0] + dx),
                       static_cast<float>(settings.framing.zoom * p[1] + dy), p[2]);
        }
    }
    glEnd();
    glUseProgram(0);
}
