#ifndef QUARNEL_IO_VOLUMELOAD_H
#define QUARNEL_IO_VOLUMELOAD_H

#include "io/volume.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What a load may take and whom it tells how far it got.
struct LoadOptions {
    // Refuse volumes with a side longer than this before reading their voxels (0: no limit).
    int maxSide = 0;
    // Bytes the volume may take (0: ask the machine, availableMemoryBytes()).
    uint64_t memoryBudget = 0;
    // Called now and then during a long load with the share done so far (0..100); may be empty.
    // Called on the thread that loads.
    std::function<void(int percent)> progress;
    // Set to true (from another thread) to end the load, which is then refused as cancelled.
    const std::atomic<bool> *cancel = nullptr;
    // A volume too large for maxSide or the memory opens at the finest coarser level that fits
    // (io/levels.h) instead of being refused: the raw format, and NIfTI, NRRD and MetaImage files
    // whose samples lie uncompressed in one plain block (io/filelevels.h); the others are refused
    // as ever.
    bool levels = false;
    // Which volume of a file of several (a time series) to read, from 0.
    int timePoint = 0;
    // The data values to map onto 0 and 1, known from an earlier volume of the same series.
    bool rangeGiven = false;
    double range[2] = {0.0, 0.0};
    // Without a range given: map the volume through the range of all the file's volumes (read
    // one at a time), so that one table fits each of them; else through its own.
    bool seriesRange = false;
    // Told the voxel count of the volume when a reader of the medical formats knows it and is
    // about to read the samples into its store (may be empty).
    std::function<void(uint64_t voxels)> voxelsKnown;
};

// The loaded volume, or none and the reason, in the words printed on standard error.
struct LoadResult {
    std::shared_ptr<const Volume> volume;
    std::string reason;
    bool ok() const { return volume != nullptr; }
};

// Reads a volume file: the raw format (three little-endian uint16 dimensions, then uint16
// samples), or a medical image format recognised by the file name or its DICOM preamble (read
// in a child process, see io/readerprocess.h; MGH/MGZ and NIfTI-2 by our own reader in this
// process, io/headerimage.h). Progress goes to standard output, problems to
// standard error.
LoadResult loadVolumeFile(const std::string &path, const LoadOptions &options = {});

// The same into a volume of the caller's: true when it was filled; on a refusal it stays as it
// was and reason says why.
bool loadVolumeInto(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason);

#endif
