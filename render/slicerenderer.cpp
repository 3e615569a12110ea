// GLEW before any GL header.
#include <GL/glew.h>

#include "render/slicerenderer.h"

#include "render/diagnostics.h"
#include "render/slicegeometry.h"
#include "render/volumetextures.h"

#include <QGLShaderProgram>

SliceRenderer::~SliceRenderer()
{
    delete program;
}

bool SliceRenderer::addShaders(const QString &vertexFile, const QString &fragmentFile)
{
    program = new QGLShaderProgram;
    const bool vertexCompiles = addShaderFile(program, QGLShader::Vertex, vertexFile);
    addShaderFile(program, QGLShader::Fragment, fragmentFile);
    return vertexCompiles;
}

void SliceRenderer::link(const QString &description)
{
    linkShaderProgram(program, description);
}

void SliceRenderer::setValueScale(float scale)
{
    if (program->isLinked() && program->bind())
        program->setUniformValue("valueScale", scale);
}

void SliceRenderer::release()
{
    if (program)
        program->release();
}

void SliceRenderer::draw(const SliceFrame &frame)
{
    const int side = squareSide(frame.width, frame.height);
    glViewport(0, 0, side, side);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);

    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_3D, frame.textures.volumeTexture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_1D, frame.textures.transferTexture);

    bindShaderProgram(program);
    program->setUniformValue("slice_sampler", 2);
    program->setUniformValue("transfer_sampler", 3);
    const bool windowed = frame.colouring == SliceColouring::Window;
    program->setUniformValue("windowed", windowed ? 1 : 0);
    if (windowed) {
        program->setUniformValue("windowLow", frame.window.low);
        program->setUniformValue("windowHigh", frame.window.high);
    }

    const uint16_t dims[3] = {frame.dimX, frame.dimY, frame.dimZ};
    const int axis = int(frame.axis);
    const SliceQuad quad = frame.patient && axis >= 0 && axis <= 2
                               ? computePatientSliceQuad(SlicePlane(axis), frame.index, dims, frame.spacing, *frame.patient)
                               : computeSliceQuad(axis, frame.index, frame.dimX, frame.dimY, frame.dimZ, frame.spacing);
    // The corners are zoomed and panned here, so the slice program still gets them in device
    // coordinates with identity matrices; at zoom 1 without pan they stay exactly as computed.
    const FramingOffset offset = framingOffset(frame.framing, frame.width, frame.height, frame.pixelRatio);
    const double zoom = frame.framing.zoom;
    glBegin(GL_QUADS);
    // An empty volume (a failed upload) has nothing to show.
    if (quad.valid && frame.dimX > 0 && frame.dimY > 0 && frame.dimZ > 0) {
        for (int i = 0; i < 4; ++i) {
            const float *p = quad.position[i];
            glTexCoord3fv(quad.texCoord[i]);
            glVertex3f(static_cast<float>(zoom * p[0] + offset.dx), static_cast<float>(zoom * p[1] + offset.dy), p[2]);
        }
    }
    glEnd();
    glUseProgram(0);
}
