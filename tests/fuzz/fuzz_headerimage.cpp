// libFuzzer target: our own readers of MGH/MGZ and NIfTI-2 files, which run in the viewer's
// process and so must refuse every damaged file themselves.
//
// The first input byte picks the reader and whether the rest is taken as gzip (zlib passes plain
// bytes through either way): 0 MGH, 1 MGZ, 2 NIfTI-2, 3 NIfTI-2 gzip.
#include "io/headerimage.h"
#include "io/memorybudget.h"
#include "tests/fuzz/fuzzinput.h"
#include "io/volume.h"
#include "io/volumeload.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

namespace {

const char *const kEndings[] = {".mgh", ".mgz", ".nii", ".nii.gz"};
constexpr uint64_t kMemoryCeiling = 4ull << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setMemoryCeiling(kMemoryCeiling);
    fuzzinput::start("fuzz_headerimage");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned pick = data[0] % 4;
    const std::string path = fuzzinput::writeInput(kEndings[pick], data, size);

    Volume volume;
    std::string reason;
    const bool loaded = pick < 2 ? loadMghVolume(volume, path, LoadOptions(), reason)
                                 : loadNifti2Volume(volume, path, LoadOptions(), reason);
    std::remove(path.c_str());
    if (!loaded) {
        if (reason.empty())
            fuzzinput::fail("refused without a reason");
        if (volume.width != 1 || volume.height != 1 || volume.depth != 1 || volume.voxels.size() != 1 || volume.patientFrame)
            fuzzinput::fail("a refused file changed the volume");
        return 0;
    }
    const uint64_t count = uint64_t(volume.width) * uint64_t(volume.height) * uint64_t(volume.depth);
    if (volume.width < 1 || volume.height < 1 || volume.depth < 1 || volume.voxels.size() != count)
        fuzzinput::fail("the voxel count differs from the dimensions");
    if (4 * count > kMemoryCeiling)
        fuzzinput::fail("loaded more than the memory ceiling allows");
    for (float v : volume.voxels) {
        if (!(v >= 0.0f && v <= 1.0f))
            fuzzinput::fail("a voxel outside 0..1");
    }
    for (int r = 0; r < 3; ++r) {
        if (!(volume.spacing[r] > 0.0) || !std::isfinite(volume.origin[r]))
            fuzzinput::fail("a spacing or origin that is no number");
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(volume.direction[r][c]))
                fuzzinput::fail("a direction that is no number");
        }
    }
    if (!std::isfinite(volume.valueAtZero) || !std::isfinite(volume.valueAtOne) || volume.valueAtZero > volume.valueAtOne)
        fuzzinput::fail("a value range that is none");
    return 0;
}
