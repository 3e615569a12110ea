#ifndef QUARNEL_IO_VOLUME_H
#define QUARNEL_IO_VOLUME_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One scalar data set in memory: samples normalised to 0..1, x fastest, then y, then z.
class Volume
{
public:
    int32_t width = 1;
    int32_t height = 1;
    int32_t depth = 1;
    std::vector<float> voxels = std::vector<float>(1, 0.0f);

    // Size of one voxel along x, y and z (the raw format has none: 1 x 1 x 1).
    double spacing[3] = {1.0, 1.0, 1.0};
    // The data values that the normalised values 0 and 1 stand for: 0 and 4095 for the raw
    // format, the data's own smallest and largest value for the other formats.
    double valueAtZero = 0.0;
    double valueAtOne = 4095.0;
    // True when every value is k / 4095 for an integer k (the raw format's 12-bit samples).
    bool twelveBit = true;

    // Refuse volumes with a side longer than this before reading their voxels (0: no limit).
    // The rendering view sets it to its largest 3D texture.
    int maxSide = 0;
    // Called now and then during a long load with the share done so far (0..100); may be empty.
    std::function<void(int percent)> progress;
    // While a load runs on another thread, its owner may set this to true to end the load, which
    // is then refused as cancelled and leaves the volume as it was (null: no one cancels).
    const std::atomic<bool> *cancel = nullptr;

    // Reads a volume file: the raw format (three little-endian uint16 dimensions, then uint16
    // samples), or a medical image format recognised by the file name (read in a child process,
    // see io/readerprocess.h). Progress goes to standard output, problems to standard error. Returns true when the volume was replaced; a file that
    // cannot be used leaves the volume as it was and lastError says why.
    bool load(const std::string &path);
    // The reason of the last refused load, in the words printed on standard error (empty after a
    // successful one).
    std::string lastError;

    // Largest voxel count accepted: the count must fit a signed 32-bit integer. Whether the
    // memory suffices is asked of availableMemoryBytes() for each file.
    static uint64_t maxVoxelCount();
};

// The normalised value of one raw sample: r / 4095 in double precision, 1 for anything above 4095.
float normaliseSample(uint16_t raw);

#endif
