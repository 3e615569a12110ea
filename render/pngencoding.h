#ifndef QUARNEL_RENDER_PNGENCODING_H
#define QUARNEL_RENDER_PNGENCODING_H

#include <string>

// How an encoding ended: NoImage when the image library could not even hold the pixels,
// NotEncoded when it held them but made no PNG of them.
enum class PngEncoding { Encoded, NoImage, NotEncoded };

// Starts the image library, once the program runs (the view does it with its GL), and sets the
// bottom-left origin the read-back pixels have.
void startPngEncoding();

// Encodes w x h RGBA pixels, bottom row first, as a PNG in memory (the image library keeps the
// bottom-left origin set at start-up). `problem` says what failed otherwise.
PngEncoding encodePng(const unsigned char *pixels, int w, int h, std::string &png, std::string &problem);

// Encodes the pixels and writes them to a new file, never over an existing entry (not even a
// link that points nowhere). "" when written; otherwise the reason, with *aboutFile true when it
// concerns this file (the caller names the file before it) and false for the image library's own
// failures, whose words stand alone.
std::string savePng(const unsigned char *pixels, int w, int h, const std::string &fileName, bool *aboutFile);

#endif
