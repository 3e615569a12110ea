// Measures how long reading a volume file takes, in any format the viewer opens: the read plus
// the conversion pass, and the memory that takes at its peak.
#include "io/volumeload.h"

#include <chrono>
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
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: bench_load VOLUME [REPEATS]\n";
        return 2;
    }
    const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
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
        result = loadVolumeFile(argv[1]);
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
    if (!loaded) {
        std::cerr << "bench_load: " << reason << "\n";
        return 1;
    }
    return 0;
}
