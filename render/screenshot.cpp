// Reading the frame back from the buffer it was drawn into, and saving it as a screenshot.
#include <GL/glew.h>

#include "render/glwidget.h"

#include "io/screenshotname.h"
#include "render/pngencoding.h"

#include <GL/glu.h>

#include <QDir>
#include <QImage>
#include <QFile>

#include <cstring>
#include <iostream>
#include <vector>

bool GLWidget::writeScreenshot()
{
    const QString name = nextScreenshotName();
    const QByteArray fileName = QFile::encodeName(name);
    std::cout << "- Saving screenshot to '" << fileName.constData() << "' ..." << std::endl;
    // Failures name the file in full, so the user knows where it was meant to go.
    const QString cwd = QDir::currentPath();
    const QByteArray fullName = QFile::encodeName(cwd.isEmpty() ? name : QDir(cwd).absoluteFilePath(name));
    auto failed = [this](const std::string &message) {
        std::cerr << message << std::endl;
        lastScreenshotMessage = message;
        return false;
    };
    auto saveFailed = [&](const std::string &reason) {
        return failed("Unable to save image '" + fullName.toStdString() + "': " + reason);
    };

    // Device pixels: the picture as sharp as the screen shows it.
    const int w = pixelWidth();
    const int h = pixelHeight();
    std::vector<unsigned char> pixels;
    // Drawn now and read from the buffer it was drawn into: the front buffer reads back black here
    // once the frame has been swapped.
    const GLenum readError = drawAndReadFrame(pixels);
    if (readError != GL_NO_ERROR)
        return failed(std::string("Unable to read frame buffer ")
                      + reinterpret_cast<const char *>(gluErrorString(readError)));

    bool aboutFile = true;
    const std::string reason = savePng(pixels.data(), w, h, fileName.toStdString(), &aboutFile);
    if (!reason.empty())
        return aboutFile ? saveFailed(reason) : failed(reason);
    std::cout << "- Screenshot saved." << std::endl;
    lastScreenshotMessage = fullName.toStdString();
    return true;
}

// ---- read-back ------------------------------------------------------------------------------

unsigned int GLWidget::drawAndReadFrame(std::vector<unsigned char> &pixels)
{
    makeCurrent();
    paintFrame(false);
    const int w = pixelWidth(), h = pixelHeight();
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
    const int w = pixelWidth(), h = pixelHeight();
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        memcpy(image.scanLine(h - 1 - y), pixels.data() + size_t(y) * w * 4, size_t(w) * 4);
    return image;
}
