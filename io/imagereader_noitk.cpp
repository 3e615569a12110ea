// The medical-format reader for builds without ITK: a clang build without gcc to take ITK's
// compiler macros from, and the fuzz target of the raw reader. Every file then goes to the raw
// reader.
#include "io/imagereader.h"

ImageFormat imageFormatOf(const std::string &)
{
    return ImageFormat::None;
}

bool loadImageVolume(Volume &, const std::string &, ImageFormat)
{
    return false;
}
