#include "io/volumeload.h"

#include "io/formats.h"
#include "io/headerimage.h"
#include "io/itkreader.h"
#include "io/rawreader.h"
#include "io/readerprocess.h"
#include "io/zarr.h"

#include <iostream>

namespace {

// The readers of the other formats fill in the data itself, never a level of it.
bool atOwnResolution(Volume &volume, bool loaded)
{
    if (loaded) {
        volume.level = 0;
        volume.fullSlices = nullptr;
        volume.fullBricks = nullptr;
    }
    return loaded;
}

} // namespace

bool loadVolumeInto(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason)
{
    reason.clear();
    std::cout << "- Loading file '" << path << "' ... " << std::endl;
    // A chunked multi-scale volume is a directory.
    if (isZarrDirectory(path))
        return loadZarrVolume(volume, path, options, reason);
    // Medical image formats go to their own reader; every other name stays with the raw format.
    const ImageFormat named = imageFormatOf(path);
    // MGH and NIfTI-2 have a reader of our own, without a library: it runs here, like the raw one.
    if (named == ImageFormat::Mgh)
        return atOwnResolution(volume, loadMghVolume(volume, path, options, reason));
    if (named == ImageFormat::Nifti && isNifti2File(path))
        return atOwnResolution(volume, loadNifti2Volume(volume, path, options, reason));
    const ImageFormat format = imageFormatsReadable() ? named : ImageFormat::None;
    // The reader process opens plain files too large to be shown whole at a level, with their
    // slices: it sets the level itself.
    if (format != ImageFormat::None)
        return loadInReaderProcess(volume, path, format, options, reason);
    return loadRawVolume(volume, path, options, reason);
}

LoadResult loadVolumeFile(const std::string &path, const LoadOptions &options)
{
    LoadResult result;
    auto volume = std::make_shared<Volume>();
    if (loadVolumeInto(*volume, path, options, result.reason))
        result.volume = std::move(volume);
    return result;
}
