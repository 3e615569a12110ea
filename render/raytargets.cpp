// GL_* names come from GLEW, which must be included before any other GL header.
#include <GL/glew.h>

#include "render/raytargets.h"

#include <cmath>

#include <QThread>

#include <iostream>

// These are names only: resize() gives the textures their storage and attaches them, so create()
// has to run before it, with the GL context current.
void RayTargets::create()
{
    glGenTextures(1, &entryTexture);
    glGenTextures(1, &exitTexture);
    glGenFramebuffersEXT(1, &entryFramebuffer);
    glGenFramebuffersEXT(1, &exitFramebuffer);
}

// fitTurning() allocates and attaches what is named here. The framebuffer that draws both cube
// passes is left out, because fitTurning() makes it on demand.
void RayTargets::createPictures()
{
    glGenTextures(1, &turningTexture);
    glGenFramebuffersEXT(1, &turningFramebuffer);
}

void RayTargets::createRefinement()
{
    glGenTextures(1, &refinementTexture);
    glGenFramebuffersEXT(1, &refinementFramebuffer);
}

// The GL ignores the name 0 in these deletes, so a group whose create call never ran does no harm.
// The context that holds the names must be current.
void RayTargets::destroy()
{
    const GLuint textures[] = {entryTexture, exitTexture};
    glDeleteTextures(2, textures);
    const GLuint framebuffers[] = {entryFramebuffer, exitFramebuffer};
    glDeleteFramebuffersEXT(2, framebuffers);
    glDeleteTextures(1, &turningTexture);
    glDeleteFramebuffersEXT(1, &turningFramebuffer);
    // Still 0 when no turning frame was ever fitted.
    if (turningCubeFramebuffer)
        glDeleteFramebuffersEXT(1, &turningCubeFramebuffer);
    glDeleteTextures(1, &refinementTexture);
    glDeleteFramebuffersEXT(1, &refinementFramebuffer);
}

bool RayTargets::resize(int width, int height)
{
    // Has to come before the allocations, so that the check after them reports on these calls and
    // not on an error left by an earlier one.
    UploadChecks::clearErrors();
    targetWidth = width;
    targetHeight = height;
    const GLuint pairs[2][2] = {{entryTexture, entryFramebuffer}, {exitTexture, exitFramebuffer}};
    for (const auto &pair : pairs) {
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, pair[0]);
        // The null pointer reserves storage without filling it, so the contents are undefined
        // until a pass draws them. GL_UNSIGNED_BYTE describes only the absent source data; the
        // stored precision is the 16 bits of GL_RGBA16.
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
    // Targets that could not be made would hold an older frame's entry and exit points.
    std::string reason;
    // Judged once, after both targets, so a failure of either one makes the pair unusable.
    ready = !checks.failed(UploadKind::RenderTargets, reason);
    if (!ready)
        std::cerr << "+ Error: the GL could not make the entry and exit targets (" << targetWidth << " x "
                  << targetHeight << ", " << reason << "); the volume view stays empty until the view is resized."
                  << std::endl;
    return ready;
}

void RayTargets::fitRefinement(int width, int height)
{
    // Cheap to call for every frame, since an unchanged size does nothing. A new size replaces the
    // storage and leaves its contents undefined, so a running mean cannot be carried across it.
    if (refinementWidth != width || refinementHeight != height) {
        refinementWidth = width;
        refinementHeight = height;
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, refinementTexture);
        // 16-bit floats: the mean of 16 frames rounds to well under 1/255.
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA16F_ARB, refinementWidth, refinementHeight, 0, GL_RGBA,
                     GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, refinementFramebuffer);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB,
                                  refinementTexture, 0);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
}

bool RayTargets::refinementSettled(bool start, float least)
{
    // Four floats per pixel, widened to size_t before multiplying: 800 x 600 gives 1,920,000
    // values.
    const size_t count = size_t(refinementWidth) * size_t(refinementHeight) * 4;
    readRefined.resize(count);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, refinementFramebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Waits until the GL has finished drawing the target, so each call costs a full
    // synchronisation besides the copy. A row of float RGBA is a multiple of 16 bytes, so the
    // alignment of 4 adds no padding and the vector holds exactly what is written.
    glReadPixels(0, 0, refinementWidth, refinementHeight, GL_RGBA, GL_FLOAT, readRefined.data());
    // With start set, or with a last picture of another length, the loop is skipped and the answer
    // is false. Otherwise it stops at the first pixel that moved. The comparison is strict: with
    // least 0.002, a change of exactly 0.002 counts as movement, and so does a NaN.
    bool settled = !start && lastRefined.size() == count;
    // The view shows the colour channels only; alpha is left out.
    for (size_t i = 0; settled && i < count; i += 4)
        settled = std::fabs(readRefined[i] - lastRefined[i]) < least
                  && std::fabs(readRefined[i + 1] - lastRefined[i + 1]) < least
                  && std::fabs(readRefined[i + 2] - lastRefined[i + 2]) < least;
    // Done whatever the answer, so the first frame of a picture becomes the reference for the
    // second. Swapping hands the old buffer back for the next read instead of copying.
    lastRefined.swap(readRefined);
    return settled;
}

void RayTargets::fitTurning(int castWidth, int castHeight)
{
    if (turningWidth != castWidth || turningHeight != castHeight) {
        turningWidth = castWidth;
        turningHeight = castHeight;
        // llvmpipe runs as many threads as the machine has cores, unless told otherwise.
        const int threads = qEnvironmentVariableIsSet("LP_NUM_THREADS")
                                ? qEnvironmentVariableIntValue("LP_NUM_THREADS")
                                : QThread::idealThreadCount();
        // The texture takes the size of the spread, not of the cast, so the two may differ. The
        // thread count is looked up only when the cast size changes.
        turningSpread = spreadOverTiles(castWidth, castHeight, threads);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, turningTexture);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, turningSpread.targetWidth(), turningSpread.targetHeight(),
                     0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The stretch reads texel centres and filters itself.
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, turningFramebuffer);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB,
                                  turningTexture, 0);
    }
    // Made once and kept. create() must have run by then, as the entry and exit textures are
    // attached by name.
    if (turningCubeFramebuffer == 0) {
        // The attachments name the textures, so they stay valid when the targets are resized.
        glGenFramebuffersEXT(1, &turningCubeFramebuffer);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, turningCubeFramebuffer);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB,
                                  entryTexture, 0);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT1_EXT, GL_TEXTURE_RECTANGLE_ARB,
                                  exitTexture, 0);
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT};
        // Draw buffers belong to the bound framebuffer, so this has to happen before the unbinding
        // below. The order matters: colour output 0 lands in the entry texture, output 1 in the
        // exit texture.
        glDrawBuffers(2, buffers);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
}
