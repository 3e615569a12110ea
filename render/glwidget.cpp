// GL_* names come from GLEW, which must be included before any other GL header.
#include <GL/glew.h>

#include "render/glwidget.h"

#include "io/resources.h"
#include "io/volume.h"
#include "render/diagnostics.h"
#include "render/orientationletters.h"
#include "render/orientationmarker.h"
#include "render/pngencoding.h"
#include "render/slicegeometry.h"


#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <iostream>

GLWidget::GLWidget(QWidget *parent)
    : QGLWidget(QGLFormat(QGL::SampleBuffers), parent)
{
    lastPos = QPoint(0, 0);
    setMinimumSize(700, 700);
    setLayoutDirection(Qt::LayoutDirectionAuto);
    volume = std::make_shared<const Volume>();
}

GLWidget::GLWidget(QWidget *parent, GLWidget *source)
    : QGLWidget(QGLFormat(QGL::SampleBuffers), parent, source)
    , textureSource(source)
    , sharesTextures(source != nullptr)
{
    setLayoutDirection(Qt::LayoutDirectionAuto);
    volume = std::make_shared<const Volume>();
}

GLWidget::~GLWidget()
{
    if (glReady) {
        makeCurrent();
        slices.release();
        const GLuint names[] = {textures.volumeTexture, textures.transferTexture, textures.brickRangeTexture,
                                textures.brickOccupancyTexture, textures.normalTexture,
                                textures.brickFlatTexture, textures.brickLeapTexture};
        glDeleteTextures(7, names);
        caster.destroy();
        offscreen.release();
        paged.detach();
    }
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

// ---- mouse rotation -------------------------------------------------------------------------

void GLWidget::mousePressEvent(QMouseEvent *event)
{
    lastPos = event->pos();
    panFrom = event->pos();
    slicePress(event);
}

void GLWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (sliceMove(event))
        return;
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
    windowing = false;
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
        // The source of shared textures has stored the table's bricks already.
        if (!sharesTextures)
            textures.uploadOccupancy(transferData.get());
    }
    update();
}

// ---- GL initialisation ----------------------------------------------------------------------

void GLWidget::uploadTransferTexture()
{
    ++transferVersion;
    if (sharesTextures)
        transferStale = textureSource ? textureSource->transferStale : false;
    else
        transferStale = textures.uploadTransfer(transferData.get());
    if (paged.active())
        paged.setTable(transferData ? transferData->data() : nullptr);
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

    startPngEncoding();

    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glEnable(GL_TEXTURE_3D);
    glEnable(GL_TEXTURE_1D);

    // Each file is looked up once, so a missing one is named once.
    const QString vertexFile = resourcePath(QStringLiteral("vis.vert"));
    const QString sliceFile = resourcePath(QStringLiteral("vis.frag"));
    const QString rayFile = resourcePath(QStringLiteral("ray.frag"));
    {
        QtShaderWarningsMuted muted;
        const bool vertexCompiles = slices.addShaders(vertexFile, sliceFile);
        shaderNote(QStringLiteral("Getting GLSL files.."));
        auto quoted = [](const QString &path, const char *name) {
            return path.isEmpty() ? QStringLiteral("'%1' (missing)").arg(QLatin1String(name)) : "'" + path + "'";
        };
        const QString vertex = quoted(vertexFile, "vis.vert");
        caster.buildPrograms(vertexCompiles, vertexFile, rayFile, vertex + " and " + quoted(rayFile, "ray.frag"));
        slices.link(vertex + " and " + quoted(sliceFile, "vis.frag"));
    }

    glGenTextures(1, &textures.volumeTexture);
    glGenTextures(1, &textures.transferTexture);
    RayTargets &targets = caster.targets();
    targets.create();
    glGenTextures(1, &textures.brickRangeTexture);
    glGenTextures(1, &textures.brickOccupancyTexture);
    glGenTextures(1, &textures.normalTexture);
    targets.createPictures();
    // The reader refuses a volume this GL cannot hold before it reads the voxels.
    GLint side = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &side);
    maxSide = side;
    targets.createRefinement();
    targets.resize(pixelWidth(), pixelHeight());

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
    patient = patientAxes(volume->direction);
    matchSliceDims();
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
    matchSliceDims();
    paged.detach();
    if (!sharesTextures)
        textures.clearVolume(transferData.get());
}

bool GLWidget::uploadVolumeTexture(std::string &reason)
{
    ++volumeVersion;
    if (!sharesTextures && !textures.uploadVolume(*volume, dimX, dimY, dimZ, reason))
        return false;
    // Programs keep their uniforms between binds, so the volume's scale is set once, here (the ray
    // program's variants get it with every frame).
    const float valueScale = volumeValueScale(volume->twelveBit);
    slices.setValueScale(valueScale);
    caster.setValueScale(valueScale);
    glUseProgram(0);

    if (!sharesTextures)
        textures.uploadBricks(*volume, dimX, dimY, dimZ, transferData.get());
    // A volume kept at a coarser level refines from its data where the rays reach.
    paged.detach();
    pagingEstimated = pagingQuiet = PagingQuiet{};
    if (!sharesTextures && volume->level > 0) {
        paged.attach(volume, maxSide);
        paged.setTable(transferData ? transferData->data() : nullptr);
    }
    return true;
}

// ---- projection and painting ----------------------------------------------------------------

void GLWidget::resizeGL(int width, int height)
{
    const RayFrame frame = rayFrame();
    if (glReady)
        caster.matchTargets(frame, width, height);
    RayCaster::applyProjection(frame, width, height);
}

RayFrame GLWidget::rayFrame() const
{
    return {.volume = *volume,
            .dimX = dimX,
            .dimY = dimY,
            .dimZ = dimZ,
            .textures = tex(),
            .ray = settings.ray,
            .framing = settings.framing,
            .skipping = skipEmptySpace && tex().bricksReady(),
            .turning = turning,
            .width = pixelWidth(),
            .height = pixelHeight(),
            .pixelRatio = devicePixelRatioF(),
            .volumeVersion = volumeVersion,
            .transferVersion = transferVersion,
            .patient = volume->patientFrame ? &patient : nullptr,
            .exactGradients = exactGradients,
            .paged = &cache(),
            .pageVersion = cache().version()};
}

void GLWidget::matchSliceDims()
{
    // A volume kept at a coarser level is sliced at the resolution of its data: the slider counts
    // the data's slices, and the quad takes the data's own voxel size.
    const uint16_t dims[3] = {dimX, dimY, dimZ};
    bool leveled = volume->level > 0 && dimX > 0 && dimY > 0 && dimZ > 0;
    for (int a = 0; a < 3; ++a)
        leveled = leveled && volume->fullSize[a] > 0 && volume->fullSize[a] <= 0xffff; // sides the slider can count
    slicesOfTheData = leveled;
    for (int a = 0; a < 3; ++a) {
        sliceDims[a] = leveled ? static_cast<uint16_t>(volume->fullSize[a] & 0xffff) : dims[a];
        sliceSpacing[a] = leveled && sliceDims[a] > 0 ? volume->spacing[a] * dims[a] / sliceDims[a] : volume->spacing[a];
    }
}

SliceFrame GLWidget::sliceFrame() const
{
    const bool leveled = slicesOfTheData;
    return {.dimX = sliceDims[0],
            .dimY = sliceDims[1],
            .dimZ = sliceDims[2],
            .spacing = sliceSpacing,
            .textures = tex(),
            .axis = settings.sliceAxis,
            .index = settings.sliceIndex,
            .patient = volume->patientFrame ? &patient : nullptr,
            .framing = settings.framing,
            .width = pixelWidth(),
            .height = pixelHeight(),
            .pixelRatio = devicePixelRatioF(),
            .colouring = colouring,
            .window = normalisedWindow(window, volume->valueAtZero, volume->valueAtOne),
            .fullSlices = leveled ? volume->fullSlices.get() : nullptr,
            .volumeVersion = volumeVersion,
            .twelveBit = volume->twelveBit};
}

int GLWidget::refineStill(int frames)
{
    if (!glReady)
        return 0;
    makeCurrent();
    prepareNormals(settings.ray);
    const RayFrame frame = rayFrame();
    for (int i = 0; i < frames && caster.refineStep(frame); ++i) {
    }
    return caster.refinedFrames(frame);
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
    if (!(renderMode == RenderMode::Volume && !transferStale && caster.coversView(turning)))
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (transferStale)
        return;
    // The volume and table textures are bound by each pass; the bricks only by their uploads,
    // which happen in the source's context.
    if (sharesTextures)
        tex().bindBricks();
    if (renderMode == RenderMode::Slice) {
        slices.draw(sliceFrame());
        const int axis = int(settings.sliceAxis);
        // The raw format has no patient directions to name.
        if (lettersShown && volume->patientFrame && axis >= 0 && axis <= 2)
            drawOrientationLetters(*this, SlicePlane(axis), squareSide(pixelWidth(), pixelHeight()), devicePixelRatioF());
    } else if (renderMode == RenderMode::Volume && caster.targets().ready) {
        prepareNormals(settings.ray);
        // The next refinement frame follows as soon as the event loop is free (inside a paint
        // event the toolkit posts the request). A complete picture asks for nothing more, and
        // neither does a turning one: the release starts the refinement.
        const bool unfinished = caster.draw(rayFrame(), refine);
        // A volume kept at a level stores the bricks this frame's rays reach, then starts afresh.
        const bool pagedIn = refine && !turning && pageBricks();
        if ((unfinished || pagedIn) && refine)
            update();
        // The raw format has no patient directions to name.
        if (lettersShown && volume->patientFrame)
            drawOrientationMarker(*this, settings.ray, devicePixelRatioF());
    }
}
