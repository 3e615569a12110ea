// libFuzzer target: one family of the medical image formats through the real reader path
// (loadImageVolume: our checks first, then ITK and the library under it), in this process.
//
// Built once per family with QUARNEL_FUZZ_FAMILY set (see CMakeLists.txt). The first input byte
// picks the file name's ending among the family's, the rest is the file, written to a temporary
// folder as "input" plus the ending, so a detached header can name "input.raw" beside it.
#include "io/itkreader.h"
#include "io/memorybudget.h"
#include "tests/fuzz/fuzzinput.h"
#include "io/volumeload.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#ifndef QUARNEL_FUZZ_FAMILY
#error "QUARNEL_FUZZ_FAMILY must name the format family (0 NIfTI .. 5 DICOM)"
#endif

namespace {

struct Family {
    ImageFormat format;
    const char *endings[2];
    int count;
};

const Family kFamilies[] = {
    {ImageFormat::Nifti, {".nii", ".nii.gz"}, 2},
    {ImageFormat::Nrrd, {".nrrd", ".nhdr"}, 2},
    {ImageFormat::MetaImage, {".mha", ".mhd"}, 2},
    {ImageFormat::Tiff, {".tif", nullptr}, 1},
    {ImageFormat::Vtk, {".vtk", nullptr}, 1},
    {ImageFormat::Dicom, {".dcm", nullptr}, 1},
    {ImageFormat::Minc, {".mnc", nullptr}, 1},
    {ImageFormat::Hdf5, {".h5", nullptr}, 1},
};
const Family &kFamily = kFamilies[QUARNEL_FUZZ_FAMILY];

// A header must be refused by the reader's budget long before the fuzzer's own limits
// (-rss_limit_mb, -malloc_limit_mb of scripts/test) would notice it.
constexpr uint64_t kMemoryCeiling = 16ull << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setMemoryCeiling(kMemoryCeiling);
    fuzzinput::start("fuzz_imageformat");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = fuzzinput::writeInput(kFamily.endings[data[0] % kFamily.count], data, size);

    Volume volume;
    std::string reason;
    const bool loaded = loadImageVolume(volume, path, kFamily.format, LoadOptions(), reason);
    std::remove(path.c_str());

    if (!loaded) {
        if (reason.empty())
            fuzzinput::fail("refused without a reason");
        if (volume.width != 1 || volume.height != 1 || volume.depth != 1 || volume.voxels.size() != 1
            || volume.voxels[0] != 0.0f)
            fuzzinput::fail("a refused file changed the volume");
        return 0;
    }
    if (!reason.empty())
        fuzzinput::fail("loaded, but with an error");
    if (volume.width < 1 || volume.height < 1 || volume.depth < 1 || volume.width > 65535 || volume.height > 65535
        || volume.depth > 65535)
        fuzzinput::fail("loaded with a side outside 1..65535");
    const uint64_t count = uint64_t(volume.width) * uint64_t(volume.height) * uint64_t(volume.depth);
    if (volume.voxels.size() != count)
        fuzzinput::fail("the voxel count differs from the dimensions");
    if (4 * count > kMemoryCeiling)
        fuzzinput::fail("loaded more than the memory ceiling allows");
    for (float v : volume.voxels) {
        if (!(v >= 0.0f && v <= 1.0f))
            fuzzinput::fail("a voxel outside 0..1");
    }
    for (double s : volume.spacing) {
        if (!(s > 0.0 && s < 1e300))
            fuzzinput::fail("a spacing that is not positive and finite");
    }
    return 0;
}
