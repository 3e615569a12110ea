#ifndef QUARNEL_IO_FILELEVELS_H
#define QUARNEL_IO_FILELEVELS_H

// Uncompressed NIfTI, NRRD and MetaImage files whose samples lie in one plain block
// (io/voxelblocks.h) and that do not fit whole: opened at the finest level that fits, as the raw
// format opens (io/levels.h), made while the block is read once in runs, with full-resolution
// slices read from the file. Plain logic on a descriptor, no library.

#include "io/voxelblocks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BrickReader;
class SliceSource;
class Volume;
struct LoadOptions;

// Why a volume of these sides cannot be held and shown whole (the largest texture, the voxel
// count, the memory for its floats and texture; the first that applies), "" when it can.
std::string wholeVolumeProblem(const uint64_t side[3], const LoadOptions &options);

// A level read from a file: its number, values and the data's finite range, and the source of
// the data's full-resolution slices (null where the file cannot be opened for them).
struct FileLevel {
    int level = 0;
    std::vector<float> voxels;
    double lo = 0.0, hi = 0.0;
    std::shared_ptr<const SliceSource> slices;
    // The data's boxes at full resolution for the ray-cast view (null like slices).
    std::shared_ptr<const BrickReader> bricks;
};

// Reads the block of `voxels` (sides `side`) into the finest level that fits, with the raw
// format's lines ("1/2 der Auflösung: ...", "- File loaded.", the progress lines) and
// options.progress. `problem` is why the data does not fit whole, the refusal when no level fits
// either. False with the reason naming shownName: a file shorter than its samples, a failed read,
// cancelled, no memory.
bool loadFileLevel(const FileVoxels &voxels, const uint64_t side[3], const LoadOptions &options,
                   const std::string &problem, const std::string &shownName, FileLevel &out, std::string &reason);

// Gives volume (holding the data's sides, spacing and frame) the level: its sides, spacing and
// origin at the level (io/levels.h describeLevel), the slices and the bricks. At level 0 only the
// slices and bricks, kept for a level made later.
void placeFileLevel(Volume &volume, int level, const std::shared_ptr<const SliceSource> &slices,
                    const std::shared_ptr<const BrickReader> &bricks = nullptr);

#endif
