#ifndef QUARNEL_IO_LOADMESSAGES_H
#define QUARNEL_IO_LOADMESSAGES_H

#include <cstdint>
#include <functional>
#include <string>

// The console lines and refusals that every reader shares, each written once.

// Writes "+ Error loading file: <text>" and an empty line to standard error, keeps the text in
// reason and returns false.
bool refuseLoad(std::string &reason, const std::string &text);

// "W x H x D".
std::string sizeText(uint64_t width, uint64_t height, uint64_t depth);

// The refusal of a volume with a side above the view's largest 3D texture; "" when it fits or
// maxSide is 0.
std::string textureLimitProblem(uint64_t width, uint64_t height, uint64_t depth, uint64_t maxSide);

// The refusal of more voxels than a signed 32-bit count ("" when they fit); `holder` is the
// reader's word for who holds them ("machine", "viewer").
std::string voxelCountProblem(uint64_t voxels, const char *holder);

// The largest voxel count accepted: it must fit a signed 32-bit integer.
uint64_t voxelCountLimit();

// "\r- Preparing data (p%) ..." on standard output, without a line end.
void printPreparingLine(int percent);

// The progress of a level being built (buildLevel's, io/levels.h): the line above and `percent`,
// once a percent of its slices.
std::function<void(uint64_t done, uint64_t total)> levelProgress(const std::function<void(int percent)> &percent);

// "'<path>' ends inside its voxel data."
std::string endsInsideVoxelData(const std::string &path);

// The line that ends a successful load, after the progress lines.
void printDataPrepared();

#endif
