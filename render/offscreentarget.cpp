// GLEW before any GL header.
#include <GL/glew.h>

#include "render/offscreentarget.h"

#include <GL/glu.h>

// Keeps the present buffers when the size is unchanged, otherwise frees them and makes new ones.
// After a failure it holds none, so the next call tries afresh.
bool OffscreenTarget::fit(int width, int height, std::string &reason)
{
    // Asked once and kept through release, so only the first call depends on which framebuffer is
    // bound.
    if (!learnt) {
        // The window's framebuffer: its samples are resolved when it is read, and without alpha
        // bits it reads back opaque whatever was blended into it.
        GLint samples = 0, alphaBits = 0;
        glGetIntegerv(GL_SAMPLES, &samples);
        glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
        // One sample counts as none: 0 makes plain storage below and leaves out the resolve
        // buffers.
        sampleCount = samples > 1 ? samples : 0;
        keepsAlpha = alphaBits > 0;
        learnt = true;
    }
    if (drawBuffer && width == targetWidth && height == targetHeight)
        return true;
    // The old buffers go first, so two sizes are never held at once.
    release();
    // Clears errors left by earlier calls, so that the check after the allocation reports only
    // this one.
    while (glGetError() != GL_NO_ERROR) {
    }
    const GLenum colourFormat = keepsAlpha ? GL_RGBA8 : GL_RGB8;
    // Colour only: no pass of the view tests depth or stencil, and at 4096 x 4096 with four
    // samples a depth and stencil buffer would take another 256 MiB.
    glGenFramebuffersEXT(1, &drawBuffer);
    glGenRenderbuffersEXT(1, &drawColour);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, drawColour);
    glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, sampleCount, colourFormat, width, height);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, drawBuffer);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, drawColour);
    GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    // glReadPixels cannot read a multisampled framebuffer, so a single-sampled one is made beside
    // it. It uses the same colour format because a multisample resolve needs matching formats.
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT && sampleCount > 0) {
        glGenFramebuffersEXT(1, &resolveBuffer);
        glGenRenderbuffersEXT(1, &resolveColour);
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, resolveColour);
        glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, colourFormat, width, height);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, resolveBuffer);
        glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, resolveColour);
        status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    }
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    const GLenum error = glGetError();
    // Both are tested, as running out of memory shows up as a GL error and an unsupported
    // combination as an incomplete status. The GL error is preferred as the reason.
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT || error != GL_NO_ERROR) {
        reason = error != GL_NO_ERROR ? reinterpret_cast<const char *>(gluErrorString(error))
                                      : "the framebuffer is incomplete";
        release();
        return false;
    }
    // Recorded only once everything has succeeded, so the early return above cannot match a target
    // that failed.
    targetWidth = width;
    targetHeight = height;
    return true;
}

unsigned int OffscreenTarget::read(std::vector<unsigned char> &pixels)
{
    // Four bytes a pixel, so 100 x 50 takes 20000. They start as zeros, whatever the vector held
    // before.
    pixels.assign(size_t(targetWidth) * targetHeight * 4, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint readFrom = drawBuffer;
    if (resolveBuffer) {
        // The blit averages the samples into the resolve buffer. Its two rectangles are equal
        // because a multisampled blit may not scale.
        glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, drawBuffer);
        glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, resolveBuffer);
        glBlitFramebufferEXT(0, 0, targetWidth, targetHeight, 0, 0, targetWidth, targetHeight, GL_COLOR_BUFFER_BIT,
                             GL_NEAREST);
        readFrom = resolveBuffer;
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, readFrom);
    // Saves the read buffer and the pack settings changed below, so other pixel transfers are not
    // affected.
    glPushAttrib(GL_PIXEL_MODE_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glReadPixels(0, 0, targetWidth, targetHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Fetched before the state is restored, so it covers the blit and the read.
    const GLenum error = glGetError();
    glPopClientAttrib();
    // Popped while the same framebuffer is still bound, because the read buffer is part of that
    // framebuffer's state.
    glPopAttrib();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    return error;
}

// Needs the view's context to be current. GL ignores the name 0 when deleting, so this also works
// on a half-made target, or twice in a row.
void OffscreenTarget::release()
{
    const GLuint framebuffers[] = {drawBuffer, resolveBuffer};
    const GLuint renderbuffers[] = {drawColour, resolveColour};
    glDeleteFramebuffersEXT(2, framebuffers);
    glDeleteRenderbuffersEXT(2, renderbuffers);
    // Zeroed names and sizes make the next fit build anew instead of reusing deleted buffers.
    drawBuffer = drawColour = resolveBuffer = resolveColour = 0;
    targetWidth = targetHeight = 0;
}
