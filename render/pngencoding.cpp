#include "render/pngencoding.h"

#include "io/filewrite.h"

#include <IL/il.h>

#include <iostream>

namespace {

// Room for any PNG of this many bytes of pixels: stored (uncompressed) deflate blocks, row filter
// bytes and chunk headers add far less than an eighth.
size_t pngBound(size_t pixelBytes)
{
    return pixelBytes + pixelBytes / 8 + 65536;
}

} // namespace

void startPngEncoding()
{
    std::cout << "- Initializing DevIL ..." << std::endl;
    ilInit();
    if (ilGetError() != IL_NO_ERROR)
        std::cerr << "Error initializing DevIL" << std::endl;
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_LOWER_LEFT);
    std::cout << "- DevIL initialized." << std::endl << std::endl;
}

PngEncoding encodePng(const unsigned char *pixels, int w, int h, std::string &png, std::string &problem)
{
    const size_t pixelBytes = size_t(w) * size_t(h) * 4;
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
        problem = "Unable to create image";
        return PngEncoding::NoImage;
    }
    ilBindImage(image);
    if (ilGetError() != IL_NO_ERROR) {
        release();
        problem = "Unable to bind image";
        return PngEncoding::NoImage;
    }
    ilTexImage(ILuint(w), ILuint(h), 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, const_cast<unsigned char *>(pixels));
    if (ilGetError() != IL_NO_ERROR) {
        release();
        problem = "Unable to store image";
        return PngEncoding::NoImage;
    }
    // Encoded in memory first and written in one go by our own code, which sees every failed
    // write: a full disk or the size limit then leaves no broken file under the name.
    png.assign(pngBound(pixelBytes), '\0');
    const ILuint length = ilSaveL(IL_PNG, &png[0], ILuint(png.size()));
    const ILenum encodeError = ilGetError();
    release();
    if (encodeError != IL_NO_ERROR || length == 0) {
        problem = "the PNG could not be encoded (DevIL error " + std::to_string(encodeError) + ")";
        return PngEncoding::NotEncoded;
    }
    png.resize(length);
    return PngEncoding::Encoded;
}

std::string savePng(const unsigned char *pixels, int w, int h, const std::string &fileName, bool *aboutFile)
{
    std::string png, problem;
    const PngEncoding encoded = encodePng(pixels, w, h, png, problem);
    *aboutFile = encoded != PngEncoding::NoImage;
    if (encoded != PngEncoding::Encoded)
        return problem;
    std::string reason;
    if (writeNewFile(fileName, png, &reason) != WriteResult::Written)
        return reason;
    return "";
}
