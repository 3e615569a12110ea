#ifndef QUARNEL_RENDER_OFFSCREENTARGET_H
#define QUARNEL_RENDER_OFFSCREENTARGET_H

#include <string>
#include <vector>

// A framebuffer of a chosen size that a view draws into instead of its window. It copies what
// the window's framebuffer is made of (its samples, whether it keeps alpha), so a picture drawn
// here at the window's size is the window's picture; a multisampled one is resolved before it is
// read. Lives in the view's context; release() before that goes.
class OffscreenTarget
{
public:
    OffscreenTarget() = default;
    ~OffscreenTarget() = default;
    OffscreenTarget(const OffscreenTarget &) = delete;
    OffscreenTarget &operator=(const OffscreenTarget &) = delete;

    // Makes the buffers for width x height pixels, as the framebuffer bound now is made (call it
    // with the window's bound); false with the GL's reason when it could not.
    bool fit(int width, int height, std::string &reason);
    // The framebuffer to draw into.
    unsigned int drawFramebuffer() const { return drawBuffer; }
    // Resolves the drawing and reads it as RGBA bytes, bottom row first; the GL error of the read
    // (0 when it worked). Leaves the window's framebuffer bound.
    unsigned int read(std::vector<unsigned char> &pixels);
    // Gives the buffers back (their memory can be large), keeping what was learnt of the window.
    void release();

    int width() const { return targetWidth; }
    int height() const { return targetHeight; }
    int samples() const { return sampleCount; }

private:
    unsigned int drawBuffer = 0, drawColour = 0;
    // Only for a multisampled drawing: the single-sampled copy that is read.
    unsigned int resolveBuffer = 0, resolveColour = 0;
    int targetWidth = 0, targetHeight = 0;
    int sampleCount = 0;
    bool keepsAlpha = false;
    bool learnt = false;
};

#endif
