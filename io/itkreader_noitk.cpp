// The medical-format reader for builds without ITK: a clang build without gcc to take ITK's
// compiler macros from, and the fuzz target of the raw reader. Every file then goes to the raw
// reader.
#include "io/itkreader.h"

bool imageFormatsReadable()
{
    return false;
}

bool loadImageVolume(Volume &, const std::string &, ImageFormat, const LoadOptions &, std::string &)
{
    return false;
}
