// libFuzzer target: our own readers of MGH/MGZ and NIfTI-2 files, which run in the viewer's
// process and so must refuse every damaged file themselves.
//
// The first input byte picks the reader and whether the rest is taken as gzip (zlib passes plain
// bytes through either way): 0 MGH, 1 MGZ, 2 NIfTI-2, 3 NIfTI-2 gzip.
#include "io/headerimage.h"
#include "io/memorybudget.h"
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

class NullBuffer : public std::streambuf
{
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

NullBuffer nullBuffer;
std::string directory;

void removeDirectory()
{
    for (const char *ending : kEndings)
        std::remove((directory + "/input" + ending).c_str());
    rmdir(directory.c_str());
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_headerimage: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setMemoryCeiling(kMemoryCeiling);
    std::cout.rdbuf(&nullBuffer);
    std::cerr.rdbuf(&nullBuffer);
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnel-fuzz-header-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        fail("cannot create a temporary directory");
    directory = pattern;
    std::atexit(removeDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned pick = data[0] % 4;
    const std::string path = directory + "/input" + kEndings[pick];
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        fail("cannot write the input file");
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1)
        fail("cannot write the input file");
    std::fclose(file);

    Volume volume;
    std::string reason;
    const bool loaded = pick < 2 ? loadMghVolume(volume, path, LoadOptions(), reason)
                                 : loadNifti2Volume(volume, path, LoadOptions(), reason);
    std::remove(path.c_str());
    if (!loaded) {
        if (reason.empty())
            fail("refused without a reason");
        if (volume.width != 1 || volume.height != 1 || volume.depth != 1 || volume.voxels.size() != 1 || volume.patientFrame)
            fail("a refused file changed the volume");
        return 0;
    }
    const uint64_t count = uint64_t(volume.width) * uint64_t(volume.height) * uint64_t(volume.depth);
    if (volume.width < 1 || volume.height < 1 || volume.depth < 1 || volume.voxels.size() != count)
        fail("the voxel count differs from the dimensions");
    if (4 * count > kMemoryCeiling)
        fail("loaded more than the memory ceiling allows");
    for (float v : volume.voxels) {
        if (!(v >= 0.0f && v <= 1.0f))
            fail("a voxel outside 0..1");
    }
    for (int r = 0; r < 3; ++r) {
        if (!(volume.spacing[r] > 0.0) || !std::isfinite(volume.origin[r]))
            fail("a spacing or origin that is no number");
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(volume.direction[r][c]))
                fail("a direction that is no number");
        }
    }
    if (!std::isfinite(volume.valueAtZero) || !std::isfinite(volume.valueAtOne) || volume.valueAtZero > volume.valueAtOne)
        fail("a value range that is none");
    return 0;
}
