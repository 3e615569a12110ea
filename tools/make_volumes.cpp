// Writes the sample volumes: the 3D Shepp-Logan head phantom and the Marschner-Lobb signal.
#include "io/memorybudget.h"
#include "io/volumewriter.h"
#include "tools/phantoms.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <algorithm>
#include <cerrno>
#include <vector>
#include <string>

namespace {

// Returns the exit code for wrong arguments, so callers can return its result directly; failures
// of memory or writing give 1 instead.
int usage()
{
    std::cerr << "usage: make_volumes phantom OUT [SIZE]          (default 256)\n"
                 "       make_volumes marschner-lobb OUT [SIZE]   (default 41)\n"
                 "       make_volumes shells OUT W H D            (raw format, any size, written a slice at a time)\n"
                 "OUT ending in .nii gets a NIfTI-1 file, any other name the raw format.\n";
    return 2;
}

// Nested shells about the middle, brighter outwards, with a wave along z so that no two slices
// are alike: written one slice at a time, so a volume of any size takes one slice of memory.
int writeShells(const std::string &out, const char *const sides[3])
{
    long side[3];
    for (int a = 0; a < 3; ++a) {
        char *end = nullptr;
        side[a] = std::strtol(sides[a], &end, 10);
        // An empty argument also leaves end on a terminator, so it needs its own test; "12x" fails
        // at the x. The upper limit is the largest side the header's two bytes can hold.
        if (*sides[a] == '\0' || *end != '\0' || side[a] < 1 || side[a] > 65535) {
            std::cerr << "make_volumes: W, H and D must be whole numbers from 1 to 65535\n";
            return 2;
        }
    }
    // Opened only after all three sides have passed, so a mistyped number does not empty an
    // existing file.
    std::FILE *file = std::fopen(out.c_str(), "wb");
    if (!file) {
        std::cerr << "make_volumes: '" << out << "' cannot be written: " << std::strerror(errno) << "\n";
        return 1;
    }
    // Each side is stored low byte first: 300 becomes 44, 1.
    const unsigned char header[6] = {uint8_t(side[0]), uint8_t(side[0] >> 8), uint8_t(side[1]),
                                     uint8_t(side[1] >> 8), uint8_t(side[2]), uint8_t(side[2] >> 8)};
    bool ok = std::fwrite(header, 1, 6, file) == 6;
    // Two bytes a voxel, reused for every slice. The product is taken in size_t because the
    // largest slice needs about 8.6 billion bytes, more than 32 bits can count.
    std::vector<unsigned char> slice(size_t(side[0]) * size_t(side[1]) * 2);
    const double c[3] = {side[0] / 2.0, side[1] / 2.0, side[2] / 2.0};
    // The shortest half side sets the scale, so the shells fit on every axis; voxels further out
    // along longer axes stay zero.
    const double radius = std::min({c[0], c[1], c[2]});
    for (long z = 0; z < side[2] && ok; ++z) {
        const double wave = 0.05 * std::sin(z * 0.05);
        for (long y = 0; y < side[1]; ++y)
            for (long x = 0; x < side[0]; ++x) {
                // The half step measures from the voxel's middle and keeps the shells symmetric:
                // with a side of 4 the offsets are -1.5, -0.5, 0.5 and 1.5 before the division.
                const double dx = (x + 0.5 - c[0]) / radius, dy = (y + 0.5 - c[1]) / radius, dz = (z + 0.5 - c[2]) / radius;
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                double v = 0.0;
                // Six shells, each filled over the first 35 percent of its thickness: r = 0.5
                // gives 3.0, remainder 0, and is filled, while r = 0.4 gives 2.4, remainder 0.4,
                // and stays empty.
                if (r < 1.0 && std::fmod(r * 6.0, 1.0) < 0.35)
                    v = 0.25 + 0.7 * r + wave;
                // Full scale is 4095, so a value of 0.6 is stored as 2457.
                const uint16_t sample = uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 4095.0));
                unsigned char *p = slice.data() + 2 * (size_t(y) * size_t(side[0]) + size_t(x));
                // Written byte by byte, so the file's order does not depend on the machine's.
                p[0] = uint8_t(sample);
                p[1] = uint8_t(sample >> 8);
            }
        // A short write ends the outer loop, so a full disk is noticed after one slice.
        ok = std::fwrite(slice.data(), 1, slice.size(), file) == slice.size();
    }
    // Kept before fclose, which can change errno itself.
    const int error = errno;
    // fclose comes first in the condition so that it runs even after a failed write. It also
    // flushes buffered data, so its failure counts as a failed write.
    if (std::fclose(file) != 0 || !ok) {
        std::cerr << "make_volumes: '" << out << "' cannot be written: " << std::strerror(error) << "\n";
        return 1;
    }
    std::cout << "- Wrote shells " << side[0] << " x " << side[1] << " x " << side[2] << " to '" << out << "'\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Handled ahead of the size and memory checks, which concern volumes built whole in memory.
    if (argc == 6 && std::strcmp(argv[1], "shells") == 0)
        return writeShells(argv[2], argv + 3);
    if (argc < 3 || argc > 4)
        return usage();
    const std::string kind = argv[1];
    const std::string out = argv[2];
    // An unknown kind also gets 41 here, but is turned away before the size is used.
    int size = kind == "phantom" ? 256 : 41;
    if (argc == 4) {
        char *end = nullptr;
        const long v = std::strtol(argv[3], &end, 10);
        // The limit also keeps the later casts to int and uint16_t exact.
        if (*argv[3] == '\0' || *end != '\0' || v < 1 || v > 2048) {
            std::cerr << "make_volumes: SIZE must be a whole number from 1 to 2048\n";
            return 2;
        }
        size = static_cast<int>(v);
    }

    if (kind != "phantom" && kind != "marschner-lobb")
        return usage();

    // The largest size would touch tens of gigabytes; under overcommit that ends in the OOM killer
    // rather than in a failed allocation, so the need is checked first. At the peak: the phantom's
    // double sums and its samples (10 bytes a voxel), or the samples and the file's bytes (4).
    const uint64_t voxels = uint64_t(size) * size * size;
    // An empty answer means there is enough. The default phantom has 16777216 voxels and asks for
    // 160 MiB.
    const std::string shortage = memoryShortage(voxels * (kind == "phantom" ? 10 : 4),
                                                 kind + " " + std::to_string(size) + " x " + std::to_string(size)
                                                     + " x " + std::to_string(size));
    if (!shortage.empty()) {
        std::cerr << "make_volumes: " << shortage << "\n";
        return 1;
    }

    std::string error;
    const uint16_t n = static_cast<uint16_t>(size);
    // Memory can still run out after the check, as other processes take their share meanwhile.
    try {
        const std::vector<uint16_t> samples = kind == "phantom" ? sheppLogan3D(size) : marschnerLobb(size);
        // The ending must match in case and follow at least one character, so "a.NII" and a bare
        // ".nii" both get the raw format.
        const bool nifti = out.size() > 4 && out.compare(out.size() - 4, 4, ".nii") == 0;
        const bool written = nifti ? writeNiftiFile(out, n, n, n, samples, &error)
                                   : writeVolumeFile(out, n, n, n, samples, &error);
        if (!written) {
            std::cerr << "make_volumes: " << error << "\n";
            return 1;
        }
    } catch (const std::bad_alloc &) {
        std::cerr << "make_volumes: not enough memory for " << kind << " " << size << " x " << size << " x "
                  << size << "\n";
        return 1;
    }
    std::cout << "- Wrote " << kind << " " << size << " x " << size << " x " << size << " to '" << out << "'\n";
    return 0;
}
