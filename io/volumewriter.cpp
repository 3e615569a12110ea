#include "io/volumewriter.h"

#include <cstdio>

bool writeVolumeFile(const std::string &path, uint16_t width, uint16_t height, uint16_t depth,
                     const std::vector<uint16_t> &samples, std::string *error)
{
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

    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = "cannot open '" + path + "' for writing";
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!(written && closed)) {
        if (error)
            *error = "cannot write '" + path + "' completely";
        return false;
    }
    return true;
}
