// Writes the sample volumes: the 3D Shepp-Logan head phantom and the Marschner-Lobb signal.
#include "io/memorybudget.h"
#include "io/volumewriter.h"
#include "tools/phantoms.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

namespace {

int usage()
{
    std::cerr << "usage: make_volumes phantom OUT [SIZE]          (default 256)\n"
                 "       make_volumes marschner-lobb OUT [SIZE]   (default 41)\n"
                 "OUT ending in .nii gets a NIfTI-1 file, any other name the raw format.\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        return usage();
    const std::string kind = argv[1];
    const std::string out = argv[2];
    int size = kind == "phantom" ? 256 : 41;
    if (argc == 4) {
        char *end = nullptr;
        const long v = std::strtol(argv[3], &end, 10);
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
    const std::string shortage = memoryShortage(voxels * (kind == "phantom" ? 10 : 4),
                                                 kind + " " + std::to_string(size) + " x " + std::to_string(size)
                                                     + " x " + std::to_string(size));
    if (!shortage.empty()) {
        std::cerr << "make_volumes: " << shortage << "\n";
        return 1;
    }

    std::string error;
    const uint16_t n = static_cast<uint16_t>(size);
    try {
        const std::vector<uint16_t> samples = kind == "phantom" ? sheppLogan3D(size) : marschnerLobb(size);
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
