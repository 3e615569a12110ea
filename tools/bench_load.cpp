// Measures how long reading a volume file takes, in any format the viewer opens: the read plus
// the conversion pass, and the memory that takes at its peak. With --levels a volume too large for
// the memory (or for --max-side) opens at a coarser level as in the window, and --slices N then
// times N full-resolution slices read from the file along each axis, a step apart; --pause MS
// waits that long after each, as a view drawing the slice would (the next slices are read ahead
// meanwhile).
#include "io/levels.h"
#include "io/slicesource.h"
#include "io/volumeload.h"

#include <algorithm>
#include <chrono>
#include <vector>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// A "kB" line of /proc/self/status in bytes (VmRSS: now, VmHWM: the peak so far).
double statusBytes(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stod(line.substr(field.size() + 1)) * 1024.0;
    }
    return 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    LoadOptions options;
    int slices = 0, pause = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--levels")
            options.levels = true;
        else if ((arg == "--max-side" || arg == "--slices" || arg == "--pause") && i + 1 < argc)
            (arg == "--slices" ? slices : arg == "--pause" ? pause : options.maxSide) = std::max(0, std::atoi(argv[++i]));
        else
            args.push_back(arg);
    }
    if (args.empty() || args.size() > 2) {
        std::cerr << "usage: bench_load [--levels] [--max-side N] [--slices N] [--pause MS] VOLUME [REPEATS]\n";
        return 2;
    }
    const std::string path = args[0];
    const int repeats = args.size() == 2 ? std::max(1, std::atoi(args[1].c_str())) : 5;
    double best = 1e30, total = 0;
    // Each load goes into a volume of its own, as into a program that has loaded nothing yet;
    // the previous one is dropped outside the measurement.
    const double baseline = statusBytes("VmRSS");
    LoadResult result;
    std::string reason;
    bool loaded = true;
    for (int i = 0; i < repeats; ++i) {
        // The medical formats' reader process for the next load starts as one load ends; a user's
        // next load comes long after it is ready, and so does this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 0 : 300));
        result = LoadResult();
        // Keep the reader's own progress lines out of the measurement's output.
        std::ostringstream sink;
        std::streambuf *old = std::cout.rdbuf(sink.rdbuf());
        const auto start = std::chrono::steady_clock::now();
        result = loadVolumeFile(path, options);
        if (!result.ok())
            reason = result.reason;
        loaded = result.ok() && loaded;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::cout.rdbuf(old);
        best = std::min(best, ms);
        total += ms;
    }
    const Volume empty;
    const Volume &volume = result.ok() ? *result.volume : empty;
    const double voxels = double(volume.width) * volume.height * volume.depth;
    std::cout << volume.width << " x " << volume.height << " x " << volume.depth << ": best " << best
              << " ms, mean " << total / repeats << " ms, " << voxels / best / 1000.0 << " Mvoxels/s\n";
    const double peak = statusBytes("VmHWM");
    std::cout << "peak memory (VmHWM): " << peak / 1048576.0 << " MiB, before loading " << baseline / 1048576.0
              << " MiB\n";
    std::cout << "bytes per voxel beyond an empty load: " << (peak - baseline) / voxels << "\n";
    if (volume.level > 0)
        std::cout << levelText(volume) << "\n";
    if (slices > 0 && volume.fullSlices) {
        uint64_t side[3];
        volume.fullSlices->sides(side);
        for (int axis = 0; axis < 3; ++axis) {
            double sum = 0, worst = 0, first = 0;
            std::vector<float> slice;
            std::string why;
            // Slices a step apart from the middle, as the slider's arrow keys step them.
            for (int k = 0; k < slices; ++k) {
                const uint64_t index = std::min(side[axis] - 1, side[axis] / 2 + uint64_t(k));
                const auto start = std::chrono::steady_clock::now();
                if (!volume.fullSlices->readSlice(axis, index, slice, why)) {
                    std::cerr << "bench_load: " << why << "\n";
                    return 1;
                }
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                sum += ms;
                worst = std::max(worst, ms);
                first = k == 0 ? ms : first;
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            }
            std::cout << "full-resolution slice across " << "xyz"[axis] << " (" << slice.size() << " voxels): mean "
                      << sum / slices << " ms, slowest " << worst << " ms, first " << first << " ms\n";
        }
        std::cout << "peak memory after the slices (VmHWM): " << statusBytes("VmHWM") / 1048576.0 << " MiB\n";
    }
    if (!loaded) {
        std::cerr << "bench_load: " << reason << "\n";
        return 1;
    }
    return 0;
}
