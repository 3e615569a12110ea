// libFuzzer target: the metadata and chunks of OME-Zarr directories, as a hostile server or disk
// could give them. The input is a .zarray text, a NUL, and a chunk; the .zarray is also read as a
// .zattrs. Every chunk that parses is decompressed with the array's own compressor and with each
// of the others, so that each decoder meets data of every kind.
#include "io/zarr.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const char *nul = static_cast<const char *>(std::memchr(bytes, '\0', size));
    const std::string json(bytes, nul ? size_t(nul - bytes) : size);
    const std::string chunk = nul ? std::string(nul + 1, size - size_t(nul - bytes) - 1) : std::string();

    std::vector<ZarrScale> scales;
    std::string reason;
    if (parseMultiscales(json, scales, reason)) {
        for (const ZarrScale &s : scales) {
            if (s.path.empty() || s.path.find("..") != std::string::npos)
                std::abort(); // a path out of the directory passed the checks
        }
    }
    ZarrArray array;
    if (!parseZarrArray(json, array, reason))
        return 0;
    // The parse bounds a chunk to 1 GiB; the fuzzer's memory limit is lower.
    if (array.chunkBytes() > (uint64_t(1) << 24))
        return 0;
    std::vector<unsigned char> out;
    for (int c = 0; c < 5; ++c) {
        array.compressor = ZarrArray::Compressor(c);
        if (decodeChunk(array, chunk, out, reason) && out.size() != array.chunkBytes()) {
            std::fprintf(stderr, "fuzz_zarr: a chunk decoded to %zu bytes instead of %llu\n", out.size(),
                         static_cast<unsigned long long>(array.chunkBytes()));
            std::abort();
        }
    }
    return 0;
}
