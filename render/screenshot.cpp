#include <GL/glew.h>

#include "render/glwidget.h"

#include "io/screenshotname.h"

#include <GL/glu.h>
#include <IL/il.h>

#include <QFile>

#include <iostream>
#include <vector>

void GLWidget::writeScreenshot()
{
    const QString name = nextScreenshotName();
    const QByteArray fileName = QFile::encodeName(name);
    std::cout << "- Saving screenshot to '" << fileName.constData() << "' ..." << std::endl;

    // Device pixels: the picture as sharp as the screen shows it.
    const int w = pixelWidth();
    const int h = pixelHeight();
    std::vector<unsigned char> pixels;
    // Drawn now and read from the buffer it was drawn into: the front buffer reads back black here
    // once the frame has been swapped.
    const GLenum readError = drawAndReadFrame(pixels);

    ILuint image = 0;
    if (readError != GL_NO_ERROR) {
        std::cerr << "Unable to read frame buffer "
                  << reinterpret_cast<const char *>(gluErrorString(readError)) << std::endl;
    } else {
        // Errors left by earlier calls are not this screenshot's own.
        while (ilGetError() != IL_NO_ERROR) {
        }
        ilGenImages(1, &image);
        if (ilGetError() != IL_NO_ERROR) {
            std::cerr << "Unable to create image" << std::endl;
        } else {
            ilBindImage(image);
            if (ilGetError() != IL_NO_ERROR) {
                std::cerr << "Unable to bind image" << std::endl;
            } else {
                ilTexImage(ILuint(w), ILuint(h), 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, pixels.data());
                if (ilGetError() != IL_NO_ERROR) {
                    std::cerr << "Unable to store image" << std::endl;
                } else {
                    // DevIL refuses an existing file only if it can open it for reading, and it
                    // writes through a link that points nowhere; a taken name is never written.
                    bool saved = false;
                    if (!screenshotNameTaken(name)) {
                        const ILboolean written = ilSaveImage(fileName.constData());
                        saved = ilGetError() == IL_NO_ERROR && written;
                    }
                    if (saved)
                        std::cout << "- Screenshot saved." << std::endl;
                    else
                        std::cerr << "Unable to save image" << std::endl;
                }
            }
        }
    }

    if (image != 0) {
        ilBindImage(0);
        ilDeleteImages(1, &image);
    }
}
