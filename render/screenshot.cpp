#include <GL/glew.h>

#include "render/glwidget.h"

#include "io/filewrite.h"
#include "io/screenshotname.h"

#include <GL/glu.h>
#include <IL/il.h>

#include <QDir>
#include <QFile>

#include <iostream>
#include <vector>

namespace {

// Room for any PNG of this many bytes of pixels: stored (uncompressed) deflate blocks, row filter
// bytes and chunk headers add far less than an eighth.
size_t pngBound(size_t pixelBytes)
{
    return pixelBytes + pixelBytes / 8 + 65536;
}

} // namespace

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

    ILuint image = 0;
    auto release = [&image] {
        if (image != 0) {
            ilBindImage(0);
            ilDeleteImages(1, &image);
        }
    };
    // Errors left by earlier calls are not this screenshot's own.
    while (ilGetError() != IL_NO_ERROR) {
    }
    ilGenImages(1, &image);
    if (ilGetError() != IL_NO_ERROR) {
        release();
        return failed("Unable to create image");
    }
    ilBindImage(image);
    if (ilGetError() != IL_NO_ERROR) {
        release();
        return failed("Unable to bind image");
    }
    ilTexImage(ILuint(w), ILuint(h), 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, pixels.data());
    if (ilGetError() != IL_NO_ERROR) {
        release();
        return failed("Unable to store image");
    }
    // Encoded in memory first and written in one go by our own code, which sees every failed
    // write: a full disk or the size limit then leaves no broken file under the name.
    std::string png(pngBound(pixels.size()), '\0');
    const ILuint length = ilSaveL(IL_PNG, &png[0], ILuint(png.size()));
    const ILenum encodeError = ilGetError();
    release();
    if (encodeError != IL_NO_ERROR || length == 0)
        return saveFailed("the PNG could not be encoded (DevIL error " + std::to_string(encodeError) + ")");
    png.resize(length);

    // An existing entry of that name, even a link that points nowhere, is never written over.
    std::string reason;
    if (writeNewFile(fileName.toStdString(), png, &reason) != WriteResult::Written)
        return saveFailed(reason);
    std::cout << "- Screenshot saved." << std::endl;
    lastScreenshotMessage = fullName.toStdString();
    return true;
}
