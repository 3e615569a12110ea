// Measures the brick grid of empty-space skipping: building it for a volume (once per volume)
// and deciding per transfer table which bricks can contribute and where the table is flat enough
// to pair cells (on every change of the table, so during a drag in the editor). Prints the best
// and the mean of several runs.
//
// usage: bench_bricks [--repeats N] [--brick B] VOLUME
#include "io/volumeload.h"
#include "render/brickgrid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: bench_bricks [--repeats N] [--brick B] VOLUME\n";
    return 2;
}

template <class Fn> void measure(const char *name, int repeats, const Fn &fn)
{
    double best = 1e30, total = 0;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        total += ms;
    }
    std::printf("%-44s best %8.2f ms, mean %8.2f ms\n", name, best, total / repeats);
}

} // namespace

int main(int argc, char **argv)
{
    int repeats = 5, brick = BrickGrid::kDefaultBrickSize;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--repeats" || arg == "--brick") && i + 1 < argc)
            (arg == "--repeats" ? repeats : brick) = std::atoi(argv[++i]);
        else if (!arg.empty() && arg[0] != '-' && path.empty())
            path = arg;
        else
            return usage();
    }
    if (path.empty() || repeats < 1 || brick < 1)
        return usage();

    LoadResult loaded;
    {
        std::ostringstream sink;
        std::streambuf *old = std::cout.rdbuf(sink.rdbuf());
        loaded = loadVolumeFile(path);
        std::cout.rdbuf(old);
        if (!loaded.ok())
            return 1;
    }
    const Volume &volume = *loaded.volume;
    std::printf("volume %dx%dx%d, bricks of %d^3\n", volume.width, volume.height, volume.depth, brick);

    BrickGrid grid;
    measure("build (min and max per brick)", repeats, [&] {
        grid.build(volume.voxels.data(), volume.width, volume.height, volume.depth, volume.twelveBit, brick);
    });

    // Tables as a drag produces them: a window of visible entries that moves up the range.
    std::vector<float> table(16384, 0.0f);
    std::vector<uint8_t> occupancy;
    int step = 0;
    size_t occupied = 0;
    measure("occupancy for one table", repeats * 20, [&] {
        const int low = (step * 97) % 3500;
        for (int e = 0; e < 4096; ++e)
            table[4 * e + 3] = e >= low && e < low + 400 ? 0.5f : 0.0f;
        grid.occupancy(table.data(), occupancy);
        occupied = size_t(std::count(occupancy.begin(), occupancy.end(), 255));
        ++step;
    });
    std::printf("%zu bricks, %zu of them visible in the last table\n", grid.brickCount(), occupied);
    // The flatness that pairs cells, rebuilt with the occupancy for every table.
    std::vector<uint8_t> flat;
    measure("flatness for one table", repeats * 5, [&] {
        const int low = (step * 97) % 3500;
        for (int e = 0; e < 4096; ++e)
            table[4 * e + 3] = e >= low && e < low + 400 ? 0.5f : 0.0f;
        grid.flatness(table.data(), flat);
        ++step;
    });
    // How far rays may leap, likewise rebuilt for every table.
    std::vector<uint8_t> leaps;
    measure("leap distances for one table", repeats * 5, [&] {
        leapDistances(occupancy, grid.countX(), grid.countY(), grid.countZ(), leaps);
    });
    return 0;
}
