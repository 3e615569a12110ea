#ifndef QUARNEL_IO_LEVELS_H
#define QUARNEL_IO_LEVELS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Volume;

// Coarser levels of a volume that cannot be held or shown whole. Level L halves every side L
// times (a side of n becomes ceil(n / 2) each time), and each voxel of level L + 1 is the mean of
// the 2 x 2 x 2 block of level L below it: of the voxels there are, where an odd side leaves a
// block cut in half. Averaging keeps the picture's brightness and the histogram's shape.

// The side of level `level` of a side of `side` voxels.
uint64_t levelSide(uint64_t side, int level);

// The finest level (0 is the data itself) whose sides are at most maxSide (0: any), whose voxel
// count is at most maxVoxels and whose bytes (bytesPerVoxel for each voxel, plus extraBytes) fit
// into budget; -1 when not even a single voxel does.
int finestFittingLevel(const uint64_t side[3], uint64_t maxSide, uint64_t maxVoxels, uint64_t budget,
                       uint64_t bytesPerVoxel, uint64_t extraBytes);

// How a level is made within a memory budget: the level, and the threads and the length of their
// runs (at most about 1/64 of the budget together, runs of at most 2^18 voxels). The level is -1
// when none fits. runBytesPerVoxel: what one voxel of a run takes beside its share of the level;
// sliceBytesPerVoxel: what one voxel of the largest full-resolution slice takes in the slice view.
struct LevelPlan {
    int level = -1;
    unsigned threads = 1;
    uint64_t runVoxels = 0;
    // What the level and those leave of the budget; half of it at most 256 MiB is the slice
    // view's to keep slices in (sliceCacheBytes).
    uint64_t spareBytes = 0;
    uint64_t sliceCacheBytes() const;
};
LevelPlan planLevel(const uint64_t side[3], uint64_t maxSide, uint64_t budget, uint64_t runBytesPerVoxel,
                    uint64_t sliceBytesPerVoxel);

// What each of the n voxels of a row weighs in the voxel of level `level` it falls in
// (voxel i falls in i >> level): the product of 1/2 for every halving where it has a partner. The
// weights of one level voxel add up to 1.
std::vector<float> levelWeights(uint64_t n, int level);

// Reads `count` consecutive voxels from voxel `first` (x fastest, then y, then z) of the data as
// stored, normalised to 0..1, into out. Returns how many the source holds (the rest are set to 0:
// a file cut short) or -1 with errno's code in error.
using VoxelRun = std::function<int64_t(uint64_t first, uint64_t count, float *out, int &error)>;

// What a level build reports back.
struct LevelBuild {
    uint64_t voxelsMissing = 0;
    int error = 0; // errno of a failed read, ECANCELED for a cancelled one
};

// Builds level `level` of data of sides `side` into out (resized to its voxel count; throws
// std::bad_alloc like any vector), reading the data once in runs of at most runVoxels, on up to
// `threads` threads (each holding one run). progress(done, total) is called on the calling thread
// with the output slices done so far.
LevelBuild buildLevel(const VoxelRun &read, const uint64_t side[3], int level, std::vector<float> &out,
                      uint64_t runVoxels, unsigned threads, const std::atomic<bool> *cancel,
                      const std::function<void(uint64_t done, uint64_t total)> &progress);

// The same from runs of the raw format's samples as stored (read into out, the rest set to 0 by
// the builder; the return as for VoxelRun), each counting as min(sample, 4095) / 4095: the samples
// are summed before they are scaled, which spares a conversion per voxel.
using RawSampleRun = std::function<int64_t(uint64_t first, uint64_t count, uint16_t *out, int &error)>;
LevelBuild buildLevelOfRawSamples(const RawSampleRun &read, const uint64_t side[3], int level, std::vector<float> &out,
                                  uint64_t runVoxels, unsigned threads, const std::atomic<bool> *cancel,
                                  const std::function<void(uint64_t done, uint64_t total)> &progress);

// The voxels of the next level of a volume held whole (the GL refused it at its own size).
void halveVoxels(const std::vector<float> &voxels, const uint64_t side[3], std::vector<float> &out);

// The next coarser level of a volume held whole or at a level already (the GL refused it as it
// is), with its fields; null when it is a single voxel already or the memory is short.
std::shared_ptr<Volume> nextLevel(const Volume &volume);

// Marks volume as level `level` of data of sides fullSide: sets its level fields and scales its
// spacing, so that the box it fills stays the size of the data's. A volume with a patient frame
// keeps that box where it was: its origin (the centre of voxel 0) moves by half a voxel of the
// level less half a voxel of the data along each axis.
void describeLevel(Volume &volume, int level, const uint64_t fullSide[3]);

// "1/2 der Auflösung: 1024 x 1024 x 1000 statt 2048 x 2048 x 2000" for a volume kept at a level;
// "" for one at its own resolution.
std::string levelText(const Volume &volume);

// Writes the level's lines to standard output: levelText, and how it was made.
void printLevelLines(const Volume &volume);

#endif
