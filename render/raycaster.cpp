// GLEW before any GL header.
#include <GL/glew.h>

#include "render/raycaster.h"

#include "io/volume.h"
#include "render/diagnostics.h"
#include "render/pagedvolume.h"
#include "render/patientorientation.h"
#include "render/screenbounds.h"
#include "render/slicegeometry.h"
#include "render/volumetextures.h"

#include <GL/glu.h>

#include <QGLShaderProgram>
#include <QVector3D>

#include <algorithm>

namespace {

// The jitter shift of refinement frame n: the radical inverse of n in base 2 (0, 1/2, 1/4, 3/4,
// 1/8, ...). Every pixel's offsets then fill the cell evenly, and after any power of two of
// frames they lie exactly 1/2^k of a cell apart: the picture of a step that much finer.
float jitterShift(int frame)
{
    float shift = 0.0f, digit = 0.5f;
    for (unsigned int n = unsigned(frame); n != 0; n >>= 1, digit *= 0.5f)
        if (n & 1u)
            shift += digit;
    return shift;
}

} // namespace

RayCaster::~RayCaster()
{
    delete general;
}

void RayCaster::buildPrograms(bool vertexCompiles, const QString &vertexFile, const QString &rayFile,
                              const QString &description)
{
    general = new QGLShaderProgram;
    // A context made anew (the widget moved to another window) gets its variants anew too.
    programs.clear();
    if (vertexCompiles)
        addShaderFile(general, QGLShader::Vertex, vertexFile);
    RayPrograms::addFragmentFile(general, rayFile);
    linkShaderProgram(general, description);
    programs.adopt(general, rayFile);
}

void RayCaster::setValueScale(float scale)
{
    valueScale = scale;
    if (general->isLinked() && general->bind())
        general->setUniformValue("valueScale", valueScale);
}

void RayCaster::destroy()
{
    if (general)
        general->release();
    programs.clear();
    rayTargets.destroy();
}

RayCaster::RefinementKey RayCaster::keyOf(const RayFrame &frame)
{
    return {frame.ray, frame.framing, frame.volumeVersion, frame.transferVersion, frame.skipping, frame.width,
            frame.height, frame.exactGradients || !frame.textures.normalsReady(), frame.pageVersion};
}

int RayCaster::refinedFrames(const RayFrame &frame) const
{
    // Whatever was drawn for the current key shows at least its first frame.
    return refinedKey == keyOf(frame) ? std::max(refinedFrameCount, 1) : 0;
}

bool RayCaster::draw(const RayFrame &frame, bool refine)
{
    // While a drag turns the volume every frame is a small first frame; nothing is refined.
    if (frame.turning && turningDivisor > 1) {
        drawTurning(frame);
        return false;
    }
    // After a change the first frame goes straight into the view, as fast as a frame can be: while
    // the volume is turned, every frame is such a first frame. The refinement target fills only
    // in the repaints that follow while the view stays still, beginning with that first frame
    // again, and shows the running mean from then on.
    const RefinementKey key = keyOf(frame);
    if (!(refinedKey == key)) {
        refinedKey = key;
        refinedFrameCount = 0;
        castFrameCount = 0;
    }
    if (refine)
        refineStep(frame);
    if (refinedFrameCount == 0)
        castRays(frame, 0, CastTarget::View);
    else
        presentRefinement(frame);
    return !frame.turning && refinedFrames(frame) < refinementFrameCount;
}

void RayCaster::matchTargets(const RayFrame &frame, int width, int height)
{
    // A grown view needs entry and exit targets of its new size to be drawn completely. The size
    // is in device pixels.
    if ((width != rayTargets.targetWidth || height != rayTargets.targetHeight) && width == frame.width
        && height == frame.height)
        rayTargets.resize(frame.width, frame.height);
}

namespace {

void projectSquare(int side, const FramingOffset &offset, double zoom, bool perspective)
{
    glViewport(0, 0, side, side);
    glMatrixMode(GL_PROJECTION);
    // Zoom and pan act after the projection, on the square's device coordinates.
    glLoadIdentity();
    glTranslated(offset.dx, offset.dy, 0.0);
    glScaled(zoom, zoom, 1.0);
    if (perspective)
        gluPerspective(30.0, 1.0, static_cast<double>(0.01f), 400.0);
    else
        glOrtho(-1.6, 1.6, -1.6, 1.6, 0.01, 400.0);
    glMatrixMode(GL_MODELVIEW);
}

} // namespace

void RayCaster::applyViewProjection(const Framing &framing, bool perspective, int width, int height,
                                    double pixelRatio)
{
    projectSquare(squareSide(width, height), framingOffset(framing, width, height, pixelRatio), framing.zoom,
                  perspective);
}

void RayCaster::applyProjection(const RayFrame &frame, int width, int height)
{
    projectSquare(squareSide(width, height), framingOffset(frame.framing, frame.width, frame.height, frame.pixelRatio),
                  frame.framing.zoom, frame.ray.perspective());
}

bool RayCaster::placeBox(const RaySettings &ray, const float extent[3], const PatientAxes *patient)
{
    const float ex = extent[0], ey = extent[1], ez = extent[2];
    glTranslatef(0.0f, 0.0f, -5.75f);
    // A full turn (5760) is turned as 0: a rotation by 360 degrees in single precision is not quite
    // the identity, and would move the entry and exit points by a rounding step.
    glRotatef((ray.xRot % 5760) / 16.0f, 1.0f, 0.0f, 0.0f);
    glRotatef((ray.yRot % 5760) / 16.0f, 0.0f, 1.0f, 0.0f);
    glRotatef((ray.zRot % 5760) / 16.0f, 0.0f, 0.0f, 1.0f);
    // A volume with a patient frame is turned into the patient's place; a mirrored storage order
    // mirrors the box, which turns its faces inside out for the culling of the two passes.
    bool mirrored = false;
    if (patient) {
        const Matrix3 start = patientStartView(*patient);
        GLdouble columnMajor[16] = {};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                columnMajor[4 * c + r] = start.m[r][c];
        columnMajor[15] = 1.0;
        glMultMatrixd(columnMajor);
        mirrored = start.determinant() < 0;
    }
    glTranslatef(-ex, -ey, -ez);
    glScalef(2 * ex, 2 * ey, 2 * ez);
    return mirrored;
}

// Casts the next frame of the still picture into the refinement target, starting afresh when the
// picture changed. Returns false when the picture was complete already.
bool RayCaster::refineStep(const RayFrame &frame)
{
    const RefinementKey key = keyOf(frame);
    if (!(refinedKey == key)) {
        refinedKey = key;
        refinedFrameCount = 0;
        castFrameCount = 0;
    }
    if (refinedFrameCount >= refinementFrameCount)
        return false;
    rayTargets.fitRefinement(key.width, key.height);
    castRays(frame, refinedFrameCount, CastTarget::Refinement);
    ++refinedFrameCount;
    castFrameCount = refinedFrameCount;
    // The last frame needs no comparison; the ones before may find the picture settled.
    if (refinedFrameCount < refinementFrameCount) {
        if (rayTargets.refinementSettled(refinedFrameCount == 1, refinementSettledChange))
            refinedFrameCount = refinementFrameCount;
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, viewFramebuffer);
    }
    return true;
}

// The cube passes and the ray pass for refinement frame `refinementFrame` (0 starts a new picture), into the
// refinement target or straight into the view's frame; or, for a turning frame, the small picture
// into the turning target.
void RayCaster::castRays(const RayFrame &frame, int refinementFrame, CastTarget target)
{
    const bool intoTarget = target == CastTarget::Refinement;
    const bool turningCast = target == CastTarget::Turning;
    const int castWidth = turningCast ? rayTargets.turningWidth : frame.width;
    const int castHeight = turningCast ? rayTargets.turningHeight : frame.height;
    glUseProgram(0);
    // A full picture needs targets of the view's size; a turning one uses their lower-left corner.
    if (!turningCast)
        matchTargets(frame, castWidth, castHeight);
    applyProjection(frame, castWidth, castHeight);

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

    if (turningCast) {
        // Both passes into one framebuffer, each masked to its own texture: a software rasteriser
        // then runs them as one pass over the targets instead of two, with a wait less per frame.
        // The fixed-function colour goes to every draw buffer the mask lets through.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rayTargets.turningCubeFramebuffer);
        glClear(GL_COLOR_BUFFER_BIT);
        glColorMaski(1, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glCullFace(GL_BACK);
        drawColourCube(frame);
        glColorMaski(0, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glCullFace(GL_FRONT);
        drawColourCube(frame);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rayTargets.entryFramebuffer);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glCullFace(GL_BACK);
        drawColourCube(frame);

        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rayTargets.exitFramebuffer);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glCullFace(GL_FRONT);
        drawColourCube(frame);
    }

    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    // Outside the box's rectangle the ray program would only discard, yet on a software
    // rasteriser a discarded pixel still runs the whole program: the ray pass leaves it out.
    // A turning frame's pixels lie spread over its target and all run.
    const PixelRect boxPixels = turningCast ? PixelRect{} : boxRect(frame);

    // Unit 0 gets its enabled targets back, as the rest of the view expects them.
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glEnable(GL_TEXTURE_3D);
    glEnable(GL_TEXTURE_1D);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, rayTargets.entryTexture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, rayTargets.exitTexture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, frame.textures.volumeTexture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, frame.textures.transferTexture);

    const RaySettings &ray = frame.ray;
    // Rays through the brick cache read the data's own values: the normal volume and the flat
    // bricks describe the level, so they shade from differences and sample every cell.
    const bool paged = frame.paged && frame.paged->active();
    // Shading reads the normal volume where it is stored for this volume, else the differences.
    const bool normals = ray.light && !paged && !frame.exactGradients && frame.textures.normalsReady();
    if (normals) {
        glActiveTexture(GL_TEXTURE0 + RayUnits::normals);
        glBindTexture(GL_TEXTURE_3D, frame.textures.normalTexture);
        glActiveTexture(GL_TEXTURE3);
    }
    RayVariant variant{int(ray.mode), ray.light, ray.frontToBack()};
    variant.exactGradients = !normals;
    variant.pairs = !paged && frame.textures.pairsWorthwhile();
    variant.paged = paged;
    QGLShaderProgram *program = programFor(variant);
    bindShaderProgram(program);
    program->setUniformValue("normalVolume", normals ? 1 : 0);
    if (paged)
        frame.paged->bind(program);
    program->setUniformValue("valueScale", valueScale);
    program->setUniformValue("angleX", ray.xRot * 0.0625f);
    program->setUniformValue("angleY", ray.yRot * 0.0625f);
    program->setUniformValue("angleZ", ray.zRot * 0.0625f);
    program->setUniformValue("mode", int(ray.mode));
    float step = ray.stepSize;
    if (turningCast)
        step = ray.stepSize * turningStepFactor;
    else if (intoTarget && refinementFrame > 0)
        step = ray.stepSize / refinementStepDivisor;
    program->setUniformValue("dz", step);
    program->setUniformValue("light", ray.light ? 1 : 0);
    program->setUniformValue("compMode", ray.frontToBack() ? 1 : 0);
    // The box's proportions in the voxels' own units (longest side 1): lengths along the rays and
    // the shading's gradients are measured in them.
    const Volume &volume = frame.volume;
    const double size[3] = {volume.width * volume.spacing[0], volume.height * volume.spacing[1],
                            volume.depth * volume.spacing[2]};
    const double longest = std::max({size[0], size[1], size[2]});
    if (longest > 0)
        program->setUniformValue("boxExtent", QVector3D(float(size[0] / longest), float(size[1] / longest),
                                                           float(size[2] / longest)));
    program->setUniformValue("jitterOffset", jitterShift(refinementFrame));
    // The brick textures stay bound on their units (set at link); a brick is brickSize() voxels per axis.
    // The level's bricks say nothing of the data's own values, which may reach beyond the level's
    // means: rays through the brick cache leap over nothing.
    program->setUniformValue("skipping", frame.skipping && !paged ? 1 : 0);
    const float brick = float(frame.textures.brickSize());
    program->setUniformValue("brickScale", QVector3D(frame.dimX / brick, frame.dimY / brick, frame.dimZ / brick));
    // A turning frame's rays run over the spread target; its pixels say which ray they hold.
    const TileSpread none;
    const TileSpread &spread = turningCast ? rayTargets.turningSpread : none;
    RayPrograms::setSpreadUniforms(program, spread);

    if (intoTarget) {
        // Frame 0 (the picture at the chosen step) is shown until the finer frames come: frame 1
        // replaces it and frame n >= 2 enters the running mean of frames 1..n with the weight 1 / n.
        // The clear leaves the pixels outside the box, which the program discards, empty.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rayTargets.refinementFramebuffer);
        if (refinementFrame == 0)
            glClear(GL_COLOR_BUFFER_BIT);
        glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        glBlendColor(0.0f, 0.0f, 0.0f, refinementFrame <= 1 ? 1.0f : 1.0f / float(refinementFrame));
    } else {
        // The program's colour is premultiplied by its opacity. The small picture starts from the
        // frame's own black, as the full one does; cleared here, right before the pass, the clear
        // and the pass are one pass of the rasteriser over the target.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, turningCast ? rayTargets.turningFramebuffer : viewFramebuffer);
        if (turningCast)
            glClear(GL_COLOR_BUFFER_BIT);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    // Blended over the transparent black of the clear, a premultiplied colour is written as it is:
    // without blending a software rasteriser need not read back every sample of the frame first.
    const bool blended = glIsEnabled(GL_BLEND);
    if (!intoTarget)
        glDisable(GL_BLEND);

    if (turningCast)
        glViewport(0, 0, spread.targetWidth(), spread.targetHeight());
    else
        glViewport(0, 0, castWidth, castHeight);
    if (!turningCast) {
        glScissor(boxPixels.x, boxPixels.y, boxPixels.width, boxPixels.height);
        glEnable(GL_SCISSOR_TEST);
    }
    drawViewQuad();
    glDisable(GL_SCISSOR_TEST);
    if (blended)
        glEnable(GL_BLEND);

    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, viewFramebuffer);
    glUseProgram(0);
}

// The quad over the whole viewport that the ray program runs on, with identity matrices.
void RayCaster::drawViewQuad()
{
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
}

// Draws the refined picture over the whole view, one texel per pixel.
void RayCaster::presentRefinement(const RayFrame &frame)
{
    glActiveTexture(GL_TEXTURE0 + RayUnits::refinedPicture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, rayTargets.refinementTexture);
    glActiveTexture(GL_TEXTURE3);

    // The ray program shows the target in a mode of its own: a program that failed to build fails
    // here as it does in the ray pass.
    QGLShaderProgram *program = programFor(RayVariant::showing(RayVariant::Refined));
    bindShaderProgram(program);

    glViewport(0, 0, frame.width, frame.height);
    drawViewQuad();

    glUseProgram(0);
}

// A turning frame: the cube passes at 1/turningDivisor of the view's size per axis, into the
// lower-left corners of the entry and exit targets; the ray pass for that small picture into the
// turning target, spread over its tiles (render/tilespread.h); then the small picture stretched
// by exactly turningDivisor over the view. The square viewport, zoom and pan are fractions of the
// viewport, so the small picture is the full one at a lower resolution.
void RayCaster::drawTurning(const RayFrame &frame)
{
    const int w = frame.width, h = frame.height;
    // A view that grew during the drag needs targets that hold the whole small picture too.
    if (w != rayTargets.targetWidth || h != rayTargets.targetHeight)
        rayTargets.resize(w, h);
    if (!rayTargets.ready) {
        // Nothing covers the view then; the view left the clear to this frame.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        return;
    }
    const int castWidth = std::max(1, (w + turningDivisor - 1) / turningDivisor);
    const int castHeight = std::max(1, (h + turningDivisor - 1) / turningDivisor);
    rayTargets.fitTurning(castWidth, castHeight);
    castRays(frame, 0, CastTarget::Turning);

    // Stretched over the view as it is, blending nothing: its texels already are what the frame
    // would hold.
    glActiveTexture(GL_TEXTURE0 + RayUnits::turningPicture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, rayTargets.turningTexture);
    glActiveTexture(GL_TEXTURE3);
    glDisable(GL_BLEND);
    QGLShaderProgram *program = programFor(RayVariant::showing(RayVariant::Turning));
    bindShaderProgram(program);
    program->setUniformValue("stretchFactor", float(turningDivisor));
    RayPrograms::setSpreadUniforms(program, rayTargets.turningSpread);
    glViewport(0, 0, castWidth * turningDivisor, castHeight * turningDivisor);
    drawViewQuad();
    glUseProgram(0);
    glEnable(GL_BLEND);
}

void RayCaster::clippedBox(const RaySettings &ray, float low[3], float high[3])
{
    // A plane at p > 0 cuts away [0, p), one at p < 0 cuts away (1 + p, 1].
    const float planes[3] = {ray.xPlane, ray.yPlane, ray.zPlane};
    for (int axis = 0; axis < 3; ++axis) {
        low[axis] = planes[axis] > 0 ? planes[axis] : 0.0f;
        high[axis] = planes[axis] < 0 ? 1 + planes[axis] : 1.0f;
    }
}

// The pixels of the current viewport and projection that the clipped box can cover, as the cube
// passes place it.
PixelRect RayCaster::boxRect(const RayFrame &frame)
{
    const std::array<float, 3> extent = boxExtent(frame.dimX, frame.dimY, frame.dimZ, frame.volume.spacing);
    if (std::max({extent[0], extent[1], extent[2]}) == 0.0f)
        return PixelRect{};
    GLint viewport[4];
    GLdouble modelview[16], projection[16];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glPushMatrix();
    glLoadIdentity();
    placeBox(frame.ray, extent.data(), frame.patient);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glPopMatrix();
    float low[3], high[3];
    clippedBox(frame.ray, low, high);
    PixelRect rect = projectedBounds(modelview, projection, viewport[2], viewport[3], low, high);
    rect.x += viewport[0];
    rect.y += viewport[1];
    return rect;
}

void RayCaster::drawColourCube(const RayFrame &frame)
{
    // The box has the proportions of dims x spacing; the clip planes are fractions of it.
    const std::array<float, 3> extent = boxExtent(frame.dimX, frame.dimY, frame.dimZ, frame.volume.spacing);
    // An empty data set has no proportions and nothing to show: both targets stay clear.
    if (std::max({extent[0], extent[1], extent[2]}) == 0.0f)
        return;

    glPushMatrix();
    glLoadIdentity();
    const RaySettings &ray = frame.ray;
    const bool mirrored = placeBox(ray, extent.data(), frame.patient);

    float lowCorner[3], highCorner[3];
    clippedBox(ray, lowCorner, highCorner);
    const float xl = lowCorner[0], xh = highCorner[0];
    const float yl = lowCorner[1], yh = highCorner[1];
    const float zl = lowCorner[2], zh = highCorner[2];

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
        for (int k = 0; k < 4; ++k) {
            const float *v = face[mirrored ? 3 - k : k];
            glColor4f(v[0], v[1], v[2], 1.0f);
            glVertex3fv(v);
        }
    }
    glEnd();

    glPopMatrix();
}
