// GLEW before any GL header.
#include <GL/glew.h>

#include "render/slicerenderer.h"

#include "io/slicesource.h"
#include "render/brickgrid.h"
#include "render/diagnostics.h"
#include "render/slicegeometry.h"
#include "render/volumetextures.h"

#include <QGLShaderProgram>

#include <cmath>
#include <iostream>
#include <vector>

SliceRenderer::~SliceRenderer()
{
    // Null when addShaders() never ran, and deleting null does nothing.
    delete program;
}

// Works on whichever texture unit is active, so the caller selects the slice sampler's unit first.
// The slice stays on its texture between calls, and the file is read again only when the volume
// version, the axis or the index changes.
bool SliceRenderer::bindFullSlice(const SliceFrame &frame, const float texCoord[4][3])
{
    // The plane's axis is the texture coordinate that all four corners share.
    int axis = -1;
    // The comparison is exact, so the four corners must carry the very same float on the plane's
    // axis. The first shared axis wins; corners that share none give no slice to read.
    for (int a = 0; a < 3 && axis < 0; ++a) {
        if (texCoord[0][a] == texCoord[1][a] && texCoord[0][a] == texCoord[2][a] && texCoord[0][a] == texCoord[3][a])
            axis = a;
    }
    if (axis < 0)
        return false;
    uint64_t side[3];
    frame.fullSlices->sides(side);
    // The coordinate picks the slice it falls in: with 512 slices, 0.5 gives 256. At 1.0 the
    // product is 512, one past the end, and is held to 511; a negative coordinate gives 0.
    const uint64_t index = std::min<uint64_t>(side[axis] - 1, uint64_t(std::max(0.0, std::floor(double(texCoord[0][axis]) * double(side[axis])))));
    // The key is stored and the slice marked invalid before anything can fail. A slice that is too
    // large or unreadable is therefore not tried again at every frame: the next call with the same
    // key goes straight to the check of fullSliceValid.
    if (fullSliceVersion != frame.volumeVersion || fullSliceAxis != axis || fullSliceIndex != index) {
        fullSliceVersion = frame.volumeVersion;
        fullSliceAxis = axis;
        fullSliceIndex = index;
        fullSliceValid = false;
        GLint largest = 0;
        glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &largest);
        // The slice becomes a 3D texture one texel thick, so the shader's 3D sampler and the
        // quad's coordinates serve unchanged. A 2048 x 2048 x 900 volume cut along axis 2 gives
        // 2048 x 2048 x 1. The size is checked before the read, which spares reading a slice that
        // could not be uploaded.
        uint64_t texSide[3] = {side[0], side[1], side[2]};
        texSide[axis] = 1;
        if (texSide[0] > uint64_t(largest) || texSide[1] > uint64_t(largest) || texSide[2] > uint64_t(largest))
            return false; // the level's slice is all this GL can show
        std::vector<float> values;
        std::string reason;
        if (!frame.fullSlices->readSlice(axis, index, values, reason)) {
            std::cerr << "+ Error: " << reason << std::endl;
            return false;
        }
        // The upload below reads texSide[0] * texSide[1] * texSide[2] texels from this buffer, so
        // readSlice() has to deliver that many values.
        std::vector<uint16_t> texels(values.size());
        volumeTextureValues(values.data(), values.size(), frame.fullSlices->twelveBit(), texels.data());
        if (fullSliceTexture == 0)
            glGenTextures(1, &fullSliceTexture);
        // Older errors are cleared so that the glGetError() at the end speaks for this upload
        // alone.
        UploadChecks::clearErrors();
        glBindTexture(GL_TEXTURE_3D, fullSliceTexture);
        // Rows of 16-bit texels are packed without padding: a row of 5 takes 10 bytes, where GL's
        // default alignment of 4 would step 12 and shear the picture. The push and pop keep this
        // setting from leaking into other uploads.
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexImage3DEXT(GL_TEXTURE_3D, 0, GL_R16, GLsizei(texSide[0]), GLsizei(texSide[1]), GLsizei(texSide[2]), 0,
                        GL_RED, GL_UNSIGNED_SHORT, texels.data());
        glPopClientAttrib();
        // Filtered like the volume texture, so the picture is the one the data itself gives.
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        // Clamping on the thin axis makes every coordinate there read the one layer, so the quad's
        // original depth coordinate needs no adjusting.
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        fullSliceValid = glGetError() == GL_NO_ERROR;
    }
    if (!fullSliceValid)
        return false;
    // A slice kept from an earlier call has not been bound in this one.
    glBindTexture(GL_TEXTURE_3D, fullSliceTexture);
    return true;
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

// Needs addShaders() first, as program is dereferenced unchecked. A program that did not link is
// passed over.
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

    // Units 2 and 3 are the numbers given to the two samplers below; change them together.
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
    // An axis outside 0..2 can arrive from the settings. It must not become a SlicePlane, so it
    // takes the plain path even with a patient frame, and quad.valid decides whether anything is
    // drawn.
    const int axis = int(frame.axis);
    const SliceQuad quad = frame.patient && axis >= 0 && axis <= 2
                               ? computePatientSliceQuad(SlicePlane(axis), frame.index, dims, frame.spacing, *frame.patient)
                               : computeSliceQuad(axis, frame.index, frame.dimX, frame.dimY, frame.dimZ, frame.spacing);
    bool fullSliceBound = false;
    if (frame.fullSlices && quad.valid) {
        // Unit 2 has to be active, since bindFullSlice() binds to the current unit. A failed
        // upload may leave the slice's texture bound there, hence the volume texture is bound
        // again on false.
        glActiveTexture(GL_TEXTURE2);
        fullSliceBound = bindFullSlice(frame, quad.texCoord);
        if (!fullSliceBound)
            glBindTexture(GL_TEXTURE_3D, frame.textures.volumeTexture);
        glActiveTexture(GL_TEXTURE3);
    }
    // The slice of the file holds the file's kind of value, which may not be the level's.
    if (fullSliceBound)
        program->setUniformValue("valueScale", volumeValueScale(frame.fullSlices->twelveBit()));
    // The corners are zoomed and panned here, so the slice program still gets them in device
    // coordinates with identity matrices; at zoom 1 without pan they stay exactly as computed.
    const FramingOffset offset = framingOffset(frame.framing, frame.width, frame.height, frame.pixelRatio);
    // Scaling comes first and the pan is added after, so the pan is not magnified: at zoom 2 with
    // dx 0.1, a corner at 0.5 lands at 1.1.
    const double zoom = frame.framing.zoom;
    glBegin(GL_QUADS);
    // An empty volume (a failed upload) has nothing to show.
    if (quad.valid && frame.dimX > 0 && frame.dimY > 0 && frame.dimZ > 0) {
        // The texture coordinate goes first because glVertex takes the one current at that moment.
        for (int i = 0; i < 4; ++i) {
            const float *p = quad.position[i];
            glTexCoord3fv(quad.texCoord[i]);
            glVertex3f(static_cast<float>(zoom * p[0] + offset.dx), static_cast<float>(zoom * p[1] + offset.dy), p[2]);
        }
    }
    glEnd();
    // Uniforms outlast the frame, and the next one may sample the volume texture, so its scale is
    // put back. This has to happen while the program is still bound.
    if (fullSliceBound)
        program->setUniformValue("valueScale", volumeValueScale(frame.twelveBit));
    glUseProgram(0);
}
