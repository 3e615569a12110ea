// Pictures of a chosen size, drawn into an offscreen target with the view's own units, and the
// screenshots made of them.
#include <GL/glew.h>

#include "render/glwidget.h"

#include "io/screenshotname.h"
#include "io/volume.h"
#include "render/orientationletters.h"
#include "render/pngencoding.h"
#include "render/slicegeometry.h"

#include <GL/glu.h>

#include <QDir>
#include <QFile>
#include <QPainter>

#include <cstring>
#include <iostream>

namespace {

// GL's first row is the bottom one and QImage's is the top one, so the rows are copied in reverse.
// The image owns its copy.
QImage topDown(const std::vector<unsigned char> &pixels, int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        memcpy(image.scanLine(h - 1 - y), pixels.data() + size_t(y) * w * 4, size_t(w) * 4);
    return image;
}

} // namespace

// Checks the request, fits the target, draws the slice or the volume into it and reads it back. On
// success pixels holds w x h RGBA bytes, bottom row first; on failure reason says why and pixels
// is not to be used.
bool GLWidget::drawOffscreen(int w, int h, const ViewSettings &shown, std::vector<unsigned char> &pixels,
                             std::string &reason)
{
    if (w < 1 || h < 1 || w > maxOffscreenSide || h > maxOffscreenSide) {
        reason = "the size " + std::to_string(w) + " x " + std::to_string(h) + " is outside 1 x 1 to "
                 + std::to_string(maxOffscreenSide) + " x " + std::to_string(maxOffscreenSide);
        return false;
    }
    if (!glReady) {
        reason = "the view has no GL context yet";
        return false;
    }
    makeCurrent();
    // The first fit learns samples and alpha from whatever is bound, so the window's framebuffer
    // has to be bound before it.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    std::string why;
    if (!offscreen.fit(w, h, why)) {
        reason = "the GL could not make a picture of " + std::to_string(w) + " x " + std::to_string(h) + " (" + why + ")";
        return false;
    }
    // The pan is in the window's logical pixels: it grows with the square, so the picture is
    // framed as the window frames it.
    const int windowSide = squareSide(width(), height());
    // If squareSide gives 500 for the window and 2000 for the picture, the scale is 4 and a pan of
    // 10 logical pixels becomes 40. A window without a side falls back to the device's pixel
    // ratio, which avoids a division by zero.
    const double scale = windowSide > 0 ? double(squareSide(w, h)) / windowSide : devicePixelRatioF();

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, offscreen.drawFramebuffer());
    caster.setViewFramebuffer(offscreen.drawFramebuffer());
    // As paintFrame draws a still frame.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int axis = int(shown.sliceAxis);
    // The axis is held to 0..2 because it is cast to a SlicePlane when the letters are painted.
    const bool letters = shown.renderMode == RenderMode::Slice && lettersShown && volume->patientFrame && axis >= 0
                         && axis <= 2;
    if (!transferStale) {
        if (shown.renderMode == RenderMode::Slice) {
            // Starts from the window's own frame and replaces what the picture chooses, so shown
            // can differ from what the window displays.
            SliceFrame frame = sliceFrame();
            frame.axis = shown.sliceAxis;
            frame.index = shown.sliceIndex;
            frame.framing = shown.framing;
            frame.width = w;
            frame.height = h;
            frame.pixelRatio = scale;
            slices.draw(frame);
        } else if (shown.renderMode == RenderMode::Volume && caster.targets().ready) {
            prepareNormals(shown.ray);
            RayFrame frame = rayFrame();
            frame.ray = shown.ray;
            frame.framing = shown.framing;
            frame.turning = false;
            frame.width = w;
            frame.height = h;
            frame.pixelRatio = scale;
            // Refinement gathered for the window belongs to another frame, so it is dropped first.
            // The loop then runs until refineStep reports nothing left, so the call blocks until
            // the picture is fully refined.
            caster.forgetRefinement();
            while (caster.refineStep(frame)) {
            }
            caster.draw(frame, false);
            // Ready targets before the drawing do not settle it: they can be lost while being made
            // for this size. The failure is only noted here, so that the caster and the binding
            // are restored before returning.
            if (!caster.targets().ready)
                why = "the GL could not make the ray targets of " + std::to_string(w) + " x " + std::to_string(h);
        }
    }
    caster.setViewFramebuffer(0);
    // The window's next frame casts its picture anew rather than showing this one's refinement
    // (see forgetRefinement), and makes its targets its own again.
    caster.forgetRefinement();
    // Read even when why is set, since read also binds the window's framebuffer again.
    const GLenum error = offscreen.read(pixels);
    update();
    if (!why.empty()) {
        reason = why;
        return false;
    }
    if (error != GL_NO_ERROR) {
        reason = std::string("Unable to read frame buffer ") + reinterpret_cast<const char *>(gluErrorString(error));
        return false;
    }
    // QPainter needs a top-down image, so the letters are painted on a flipped copy whose rows are
    // then flipped back into pixels.
    if (letters) {
        QImage image = topDown(pixels, w, h);
        {
            // The inner scope ends the painter before the image's rows are read.
            QPainter painter(&image);
            paintOrientationLetters(painter, SlicePlane(axis), squareSide(w, h), h, scale, font());
        }
        // Row 0 of pixels comes from image row h - 1, which keeps the bottom-first order callers
        // expect.
        for (int y = 0; y < h; ++y)
            memcpy(pixels.data() + size_t(y) * w * 4, image.constScanLine(h - 1 - y), size_t(w) * 4);
    }
    return true;
}

// Draws with the widget's current settings. A failure gives a null image, and the explanation is
// passed on only if reason is not null.
QImage GLWidget::grabOffscreen(int w, int h, std::string *reason)
{
    std::vector<unsigned char> pixels;
    std::string why;
    if (!drawOffscreen(w, h, settings, pixels, why)) {
        if (reason)
            *reason = why;
        return QImage();
    }
    return topDown(pixels, w, h);
}

void GLWidget::releaseOffscreen()
{
    // drawOffscreen refuses to run before glReady, so until then there is nothing to free. A later
    // picture makes the buffers again through fit.
    if (!glReady)
        return;
    makeCurrent();
    offscreen.release();
}

// Leaves its outcome in lastScreenshotMessage as well as in the result: the file's name on
// success, the error text on failure.
bool GLWidget::writeScreenshot(const QString &folder, int w, int h)
{
    const QString name = QDir(folder).absoluteFilePath(nextScreenshotName(folder));
    const QByteArray fileName = QFile::encodeName(name);
    std::cout << "- Saving screenshot to '" << fileName.constData() << "' (" << w << " x " << h << ") ..." << std::endl;
    // Returns false so that a caller can report and leave in one statement.
    auto failed = [this](const std::string &message) {
        std::cerr << message << std::endl;
        lastScreenshotMessage = message;
        return false;
    };
    auto saveFailed = [&](const std::string &reason) {
        return failed("Unable to save image '" + fileName.toStdString() + "': " + reason);
    };
    std::vector<unsigned char> pixels;
    std::string reason;
    if (!drawOffscreen(w, h, settings, pixels, reason))
        return saveFailed(reason);
    // savePng gives an empty string on success. It can clear aboutFile for a message that does not
    // concern the file, which is then shown without the file's name in front.
    bool aboutFile = true;
    reason = savePng(pixels.data(), w, h, fileName.toStdString(), &aboutFile);
    if (!reason.empty())
        return aboutFile ? saveFailed(reason) : failed(reason);
    std::cout << "- Screenshot saved." << std::endl;
    lastScreenshotMessage = fileName.toStdString();
    return true;
}
