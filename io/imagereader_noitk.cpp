// The medical-format reader for builds that cannot compile ITK's headers: Debian's ITK 5.2 accepts
// only gcc, and the fuzz targets are built with clang. Every file then goes to the raw reader.
#include "io/imagereader.h"

ImageFormat imageFormatOf(const std::string &)
{
    return ImageFormat::None;
}

bool loadImageVolume(Volume &, const std::string &, ImageFormat)
{
    return false;
}
