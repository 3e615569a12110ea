// Measures how long reading a volume file takes, in any format the viewer opens: the read plus
// the conversion pass.
#include "io/volume.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: bench_load VOLUME [REPEATS]\n";
        return 2;
    }
    const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    double best = 1e30, total = 0;
    Volume volume;
    for (int i = 0; i < repeats; ++i) {
        // Keep the reader's own progress lines out of the measurement's output.
        std::ostringstream sink;
        std::streambuf *old = std::cout.rdbuf(sink.rdbuf());
        const auto start = std::chrono::steady_clock::now();
        volume.load(argv[1]);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::cout.rdbuf(old);
        best = std::min(best, ms);
        total += ms;
    }
    const double voxels = double(volume.width) * volume.height * volume.depth;
    std::cout << volume.width << " x " << volume.height << " x " << volume.depth << ": best " << best
              << " ms, mean " << total / repeats << " ms, " << voxels / best / 1000.0 << " Mvoxels/s\n";
    return 0;
}
