/*
 * Builds a whole file of unsigned 16-bit samples in memory, raw or single-file NIfTI, then writes
 * it in one go. Both writers check the sample count before the file is opened, so a mismatch
 * leaves an existing file alone. Numbers go out low byte first whatever the machine's byte order.
 */
#include "io/volumewriter.h"

#include <cstdio>
#include <cstring>

namespace {

bool writeBytes(const std::string &path, const std::vector<unsigned char> &bytes, std::string *error)
{
    // Opening empties an existing file, so a write that fails later leaves a partial one behind.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = "cannot open '" + path + "' for writing";
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered bytes, so a full disk may show only here; it runs even after a
    // short write, to release the handle.
    const bool closed = std::fclose(f) == 0;
    if (!(written && closed)) {
        if (error)
            *error = "cannot write '" + path + "' completely";
        return false;
    }
    return true;
}

} // namespace

bool writeVolumeFile(const std::string &path, uint16_t width, uint16_t height, uint16_t depth,
                     const std::vector<uint16_t> &samples, std::string *error)
{
    // Widened before multiplying: three sides of 65535 give about 2.8e14, far beyond 32 bits.
    const uint64_t n = uint64_t(width) * height * depth;
    if (samples.size() != n) {
        if (error)
            *error = "sample count does not match the dimensions";
        return false;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(6 + 2 * n);
    auto put = [&bytes](uint16_t v) {
        bytes.push_back(static_cast<unsigned char>(v & 0xff));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    };
    put(width);
    put(height);
    put(depth);
    for (uint16_t s : samples)
        put(s);
    return writeBytes(path, bytes, error);
}

bool writeNiftiFile(const std::string &path, uint16_t width, uint16_t height, uint16_t depth,
                    const std::vector<uint16_t> &samples, std::string *error)
{
    const uint64_t n = uint64_t(width) * height * depth;
    if (samples.size() != n) {
        if (error)
            *error = "sample count does not match the dimensions";
        return false;
    }
    // The 348-byte header, four bytes saying there is no extension, then the voxels at 352.
    std::vector<unsigned char> bytes(352 + 2 * n, 0);
    // Stores the lowest size bytes of v: 348 (0x15c) in four bytes becomes 5c 01 00 00. The range
    // at..at + size must lie inside bytes.
    auto put = [&bytes](size_t at, uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto putFloat = [&put](size_t at, float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        put(at, v, 4);
    };
    put(0, 348, 4);                 // sizeof_hdr
    const uint16_t dims[4] = {3, width, height, depth};
    for (int i = 0; i < 4; ++i) {
        put(40 + 2 * i, dims[i], 2);  // dim
        putFloat(76 + 4 * i, 1.0f);   // pixdim (qfac, then the spacing)
    }
    // The unused dimensions get length 1, so that the product of all of them stays the voxel
    // count.
    for (int i = 4; i < 8; ++i)
        put(40 + 2 * i, 1, 2);
    put(70, 512, 2);                // datatype: unsigned 16-bit
    put(72, 16, 2);                 // bitpix
    putFloat(108, 352.0f);          // vox_offset
    bytes[123] = 2;                 // xyzt_units: millimetres
    // Four bytes: the string's closing zero belongs to the magic.
    std::memcpy(&bytes[344], "n+1", 4);
    for (uint64_t i = 0; i < n; ++i)
        put(352 + 2 * i, samples[i], 2);
    return writeBytes(path, bytes, error);
}
