#ifndef QUARNEL_IO_VOLUMELOAD_H
#define QUARNEL_IO_VOLUMELOAD_H

#include "io/volume.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// How a volume file is to be loaded.
struct LoadOptions {
    // Refuse volumes with a side longer than this before reading their voxels (0: no limit); the
    // views pass their largest 3D texture.
    int maxSide = 0;
    // The bytes the volume may take (0: ask the machine, see io/memorybudget.h).
    uint64_t memoryBudget = 0;
    // Called now and then with the share done so far (0..100), on the thread that reads; may be empty.
    std::function<void(int percent)> progress;
    // Set to true by the owner to end the load, which is then refused as cancelled.
    const std::atomic<bool> *cancel = nullptr;
};

// The volume read, or the reason it was refused (in the words printed on standard error).
struct LoadResult {
    std::shared_ptr<const Volume> volume;
    std::string reason;
    bool ok() const { return volume != nullptr; }
};

// Reads a volume file of any readable format, with progress lines on standard output and the
// refusal on standard error.
LoadResult loadVolumeFile(const std::string &path, const LoadOptions &options = {});

#endif
