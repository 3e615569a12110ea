/*
 * Takes the memory of a large float array on several threads, one write per page, before a single
 * resize sets the values.
 */
#include "io/voxelarray.h"

#include "io/fileaccess.h"
#include "io/parallelfor.h"

void takeVoxelPages(std::vector<float> &values, uint64_t n)
{
    values.clear();
    values.shrink_to_fit();
    values.reserve(n);
    preferHugePages(values.data(), n * sizeof(float));
    // The capacity is ours to touch: floats need no construction.
    ParallelLimits touch;
    touch.work = n * sizeof(float);
    touch.inlineBelow = uint64_t(16) << 20;
    touch.grain = (uint64_t(2) << 20) / sizeof(float);
    volatile float *at = values.data();
    parallelFor(n, [at](uint64_t first, uint64_t last) {
        // 1024 floats are 4096 bytes, so each 4 KiB page gets one write; volatile keeps the writes
        // from being dropped.
        for (uint64_t i = first; i < last; i += 1024)
            at[i] = 0.0f;
    }, touch);
}

void prepareVoxels(std::vector<float> &values, uint64_t n)
{
    takeVoxelPages(values, n);
    values.resize(n);
}
