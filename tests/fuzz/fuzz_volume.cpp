// libFuzzer target: the volume reader, every format it recognises by the file name.
//
// The first input byte picks the file name's ending from the table below, the rest is the file.
// loadVolumeInto dispatches on the name, so each format reader that takes bytes is reached from
// the same corpus; an ending whose reader is not built in goes to the raw reader. The file is
// always called "input" plus the ending, so a detached header can name its data file (the .nhdr
// seed names itself).
#include "io/memorybudget.h"
#include "tests/fuzz/fuzzinput.h"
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

const char *const kEndings[] = {".dat", ".nii", ".nii.gz", ".nhdr", ".nrrd", ".mha", ".tif", ".vtk", ".dcm"};
constexpr size_t kEndingCount = sizeof kEndings / sizeof kEndings[0];

// Far below the -rss_limit_mb and -malloc_limit_mb that scripts/test gives libFuzzer (2048 MB),
// so a header that claims more must be refused by the reader, not found by the fuzzer's limit.
// Small, too, so that the large volumes that mutated headers ask for load quickly.
constexpr uint64_t kMemoryCeiling = 4ull << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setMemoryCeiling(kMemoryCeiling);
    fuzzinput::start("fuzz_volume");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = fuzzinput::writeInput(kEndings[data[0] % kEndingCount], data, size);

    Volume volume;
    std::string reason;
    const bool loaded = loadVolumeInto(volume, path, LoadOptions(), reason);
    std::remove(path.c_str());

    if (!loaded) {
        // A refused file says why and leaves the volume as it was.
        if (reason.empty())
            fuzzinput::fail("refused without a reason");
        if (volume.width != 1 || volume.height != 1 || volume.depth != 1 || volume.voxels.size() != 1
            || volume.voxels[0] != 0.0f)
            fuzzinput::fail("a refused file changed the volume");
        return 0;
    }
    if (!reason.empty())
        fuzzinput::fail("loaded, but with an error");
    if (volume.width < 1 || volume.height < 1 || volume.depth < 1)
        fuzzinput::fail("loaded with a dimension below 1");
    const uint64_t count = uint64_t(volume.width) * uint64_t(volume.height) * uint64_t(volume.depth);
    if (volume.voxels.size() != count)
        fuzzinput::fail("the voxel count differs from the dimensions");
    // The floats alone must have fitted under the ceiling.
    if (4 * count > kMemoryCeiling)
        fuzzinput::fail("loaded more than the memory ceiling allows");
    for (float v : volume.voxels) {
        if (!(v >= 0.0f && v <= 1.0f))
            fuzzinput::fail("a voxel outside 0..1");
    }
    return 0;
}
