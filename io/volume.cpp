#include "io/volume.h"

#include "io/memorybudget.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>

namespace {

// All 65536 raw values mapped once, so the conversion pass is a table lookup per voxel.
const std::array<float, 65536> &sampleTable()
{
    static const std::array<float, 65536> table = [] {
        std::array<float, 65536> t{};
        for (uint32_t r = 0; r < t.size(); ++r) {
            double v = r / 4095.0;
            if (v > 1.0)
                v = 1.0;
            t[r] = static_cast<float>(v);
        }
        return t;
    }();
    return table;
}

uint16_t decodeLE16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool refuse(Volume &volume, const std::string &reason)
{
    std::cerr << "+ Error loading file: " << reason << std::endl << std::endl;
    volume.lastError = reason;
    return false;
}

} // namespace

float normaliseSample(uint16_t raw)
{
    return sampleTable()[raw];
}

uint64_t Volume::maxVoxelCount()
{
    const uint64_t int32Limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return int32Limit;
    const uint64_t memoryLimit = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 6;
    return std::min(int32Limit, memoryLimit);
}

bool Volume::load(const std::string &path)
{
    lastError.clear();
    std::cout << "- Loading file '" << path << "' ... " << std::endl;

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "+ Error loading file." << std::endl << std::endl;
        lastError = "'" + path + "' cannot be opened.";
        return false;
    }

    unsigned char header[6];
    file.read(reinterpret_cast<char *>(header), sizeof header);
    if (file.gcount() != static_cast<std::streamsize>(sizeof header)) {
        return refuse(*this, "'" + path + "' is shorter than the 6-byte header.");
    }
    const int32_t w = decodeLE16(header);
    const int32_t h = decodeLE16(header + 2);
    const int32_t d = decodeLE16(header + 4);
    std::cout << "Dataset size: " << w << " x " << h << " x " << d << std::endl;

    if (maxSide > 0 && (w > maxSide || h > maxSide || d > maxSide)) {
        return refuse(*this, "the volume (" + std::to_string(w) + " x " + std::to_string(h) + " x "
                                 + std::to_string(d) + ") exceeds the largest 3D texture of this GL ("
                                 + std::to_string(maxSide) + " per side).");
    }
    if (w == 0 || h == 0 || d == 0) {
        return refuse(*this, "the header gives an empty volume (a dimension is 0).");
    }
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * static_cast<uint64_t>(d);
    if (n > maxVoxelCount()) {
        return refuse(*this, std::to_string(n) + " voxels are more than this machine can hold (at most "
               + std::to_string(maxVoxelCount()) + ").");
    }
    // The raw buffer and the floats (6 bytes per voxel) must fit before either is allocated.
    const std::string shortage = memoryShortage(6 * n, "a volume of " + std::to_string(n) + " voxels");
    if (!shortage.empty())
        return refuse(*this, shortage);

    // Allocate both buffers before touching the fields, so a failed allocation leaves the old volume.
    std::vector<unsigned char> raw;
    std::vector<float> values;
    try {
        raw.resize(2 * n, 0);
        values.resize(n);
    } catch (const std::bad_alloc &) {
        return refuse(*this, "not enough memory for " + std::to_string(n) + " voxels.");
    }

    file.read(reinterpret_cast<char *>(raw.data()), static_cast<std::streamsize>(raw.size()));
    const uint64_t complete = static_cast<uint64_t>(file.gcount()) / 2;
    file.close();
    // A half voxel at the end cannot be decoded; clear it so it reads as 0 like the rest.
    std::fill(raw.begin() + static_cast<std::ptrdiff_t>(2 * complete), raw.end(), 0);

    width = w;
    height = h;
    depth = d;
    spacing[0] = spacing[1] = spacing[2] = 1.0;
    valueAtZero = 0.0;
    valueAtOne = 4095.0;
    twelveBit = true;
    std::cout << "- File loaded." << std::endl;
    if (complete < n) {
        std::cerr << "+ Warning: the file ends inside the voxel data; " << (n - complete) << " of " << n
                  << " voxels are missing and read as 0." << std::endl;
    }

    const std::array<float, 65536> &table = sampleTable();
    const uint64_t sliceSize = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    for (int32_t z = 0; z < d; ++z) {
        const uint64_t begin = z * sliceSize;
        const unsigned char *src = raw.data() + 2 * begin;
        float *dst = values.data() + begin;
        for (uint64_t i = 0; i < sliceSize; ++i)
            dst[i] = table[decodeLE16(src + 2 * i)];
        const int percent = d > 1 ? static_cast<int>(100LL * z / (d - 1)) : 100;
        std::cout << "\r- Preparing data (" << percent << "%) ...";
    }
    voxels.swap(values);

    std::cout << std::endl << "- Data prepared." << std::endl;
    return true;
}
