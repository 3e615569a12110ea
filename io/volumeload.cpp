#include "io/volumeload.h"

#include "io/memorybudget.h"

LoadResult loadVolumeFile(const std::string &path, const LoadOptions &options)
{
    auto volume = std::make_shared<Volume>();
    volume->maxSide = options.maxSide;
    volume->progress = options.progress;
    volume->cancel = options.cancel;
    LoadResult result;
    if (!volume->load(path)) {
        result.reason = volume->lastError;
        return result;
    }
    volume->progress = nullptr;
    volume->cancel = nullptr;
    result.volume = std::move(volume);
    return result;
}
