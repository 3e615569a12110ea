/*
 * Loads a file into a temporary volume through loadVolumeInto and takes its contents over only on
 * success, so a refused file leaves the voxels and geometry held before as they were, with the
 * reason in lastError.
 */
#include "io/volume.h"

#include "io/loadmessages.h"
#include "io/volumeload.h"

uint64_t Volume::maxVoxelCount()
{
    return voxelCountLimit();
}

// Kept until the view no longer loads.
bool Volume::load(const std::string &path)
{
    LoadOptions options;
    options.maxSide = maxSide;
    options.progress = progress;
    options.cancel = cancel;
    Volume fresh;
    if (!loadVolumeInto(fresh, path, options, lastError))
        return false;
    width = fresh.width;
    height = fresh.height;
    depth = fresh.depth;
    // Swapped, not copied, so the samples never exist twice; the old ones are freed with fresh.
    voxels.swap(fresh.voxels);
    for (int i = 0; i < 3; ++i)
        spacing[i] = fresh.spacing[i];
    valueAtZero = fresh.valueAtZero;
    valueAtOne = fresh.valueAtOne;
    twelveBit = fresh.twelveBit;
    for (int i = 0; i < 3; ++i) {
        origin[i] = fresh.origin[i];
        for (int c = 0; c < 3; ++c)
            direction[i][c] = fresh.direction[i][c];
    }
    patientFrame = fresh.patientFrame;
    sliceDistances[0] = fresh.sliceDistances[0];
    sliceDistances[1] = fresh.sliceDistances[1];
    missingSlices = fresh.missingSlices;
    return true;
}
