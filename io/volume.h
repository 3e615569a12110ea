#ifndef QUARNEL_IO_VOLUME_H
#define QUARNEL_IO_VOLUME_H

#include <cstdint>
#include <string>
#include <vector>

// One scalar data set in memory: 12-bit samples normalised to 0..1, x fastest, then y, then z.
class Volume
{
public:
    int32_t width = 1;
    int32_t height = 1;
    int32_t depth = 1;
    std::vector<float> voxels = std::vector<float>(1, 0.0f);

    // Reads a volume file (three little-endian uint16 dimensions, then uint16 samples).
    // Progress goes to standard output, problems to standard error. A file that cannot be used
    // leaves the volume as it was.
    void load(const std::string &path);

    // Largest voxel count accepted: the count must fit a signed 32-bit integer and the raw buffer
    // plus the floats (6 bytes per voxel) must fit into the machine's physical memory.
    static uint64_t maxVoxelCount();
};

// The normalised value of one raw sample: r / 4095 in double precision, 1 for anything above 4095.
float normaliseSample(uint16_t raw);

#endif
