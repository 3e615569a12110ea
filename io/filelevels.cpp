#include "io/filelevels.h"

#include "io/fileaccess.h"
#include "io/levels.h"
#include "io/loadmessages.h"
#include "io/memorybudget.h"
#include "io/parallelfor.h"
#include "io/brickreader.h"
#include "io/slicesource.h"
#include "io/volume.h"
#include "io/volumeload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <type_traits>

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Reads `bytes` at `at`; false with errno's code, or EIO where the file ends first (it was seen
// to hold them all: it has shrunk since).
bool readExactly(int fd, unsigned char *to, uint64_t bytes, uint64_t at, int &error)
{
    uint64_t got = 0;
    error = readFully(fd, to, bytes, at, got);
    if (error == 0 && got < bytes)
        error = EIO;
    return error == 0;
}

// The finite range of n prepared samples at p, which become floats `sample - pivot` in out.
// Non-finite samples (kept where the format keeps them) become 0 and are counted.
template <class T>
void samplesAsFloats(const unsigned char *__restrict p, uint64_t n, double pivot, float *__restrict out, T &lo, T &hi,
                     bool &any, uint64_t &nonFinite)
{
    if (n == 0)
        return;
    if constexpr (std::is_integral_v<T>) {
        // Loops without branches, which vectorise; samples of up to 16 bits and a pivot among
        // them differ by a whole number that a float holds exactly, as the double difference is.
        T v0;
        std::memcpy(&v0, p, sizeof(T));
        T least = v0, most = v0;
        for (uint64_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, p + i * sizeof(T), sizeof(T));
            least = std::min(least, v);
            most = std::max(most, v);
        }
        if (sizeof(T) <= 2) {
            const float base = static_cast<float>(pivot);
            for (uint64_t i = 0; i < n; ++i) {
                T v;
                std::memcpy(&v, p + i * sizeof(T), sizeof(T));
                out[i] = static_cast<float>(v) - base;
            }
        } else {
            for (uint64_t i = 0; i < n; ++i) {
                T v;
                std::memcpy(&v, p + i * sizeof(T), sizeof(T));
                out[i] = static_cast<float>(double(v) - pivot);
            }
        }
        lo = any ? std::min(lo, least) : least;
        hi = any ? std::max(hi, most) : most;
        any = true;
    } else {
        for (uint64_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, p + i * sizeof(T), sizeof(T));
            if (!std::isfinite(v)) {
                ++nonFinite;
                out[i] = 0.0f;
                continue;
            }
            if (!any) {
                lo = hi = v;
                any = true;
            }
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            out[i] = static_cast<float>(double(v) - pivot);
        }
    }
}

} // namespace

std::string wholeVolumeProblem(const uint64_t side[3], const LoadOptions &options)
{
    std::string problem = textureLimitProblem(side[0], side[1], side[2], uint64_t(std::max(0, options.maxSide)));
    if (!problem.empty())
        return problem;
    uint64_t area = 0, n = 0;
    if (__builtin_mul_overflow(side[0], side[1], &area) || __builtin_mul_overflow(area, side[2], &n))
        n = std::numeric_limits<uint64_t>::max();
    problem = voxelCountProblem(n, "viewer");
    if (!problem.empty())
        return problem;
    // The floats and the view's 16-bit texture, as at the peak of a whole load.
    return memoryShortage(n * (sizeof(float) + sizeof(uint16_t)),
                          "the volume (" + sizeText(side[0], side[1], side[2]) + ")", options.memoryBudget);
}

bool loadFileLevel(const FileVoxels &voxels, const uint64_t side[3], const LoadOptions &options,
                   const std::string &problem, const std::string &shownName, FileLevel &out, std::string &reason)
{
    uint64_t area = 0, n = 0;
    const bool countFits = !__builtin_mul_overflow(side[0], side[1], &area) && !__builtin_mul_overflow(area, side[2], &n)
                           && n == voxels.count;
    const int fd = openPlainBlock(voxels, countFits, shownName, reason);
    if (fd < 0)
        return false;
    const FdCloser closer{fd};
    const uint64_t size = sampleBytes(voxels.type);
    const uint64_t budget = options.memoryBudget ? options.memoryBudget : availableMemoryBytes();
    // A run is read into its own floats (wider samples into a buffer beside them).
    const LevelPlan plan = planLevel(side, uint64_t(std::max(0, options.maxSide)), budget,
                                     sizeof(float) + (size > sizeof(float) ? size : 0), sizeof(float) + 2 * sizeof(uint16_t));
    if (plan.level <= 0) {
        reason = problem;
        return false;
    }
    {
        Volume shown;
        describeLevel(shown, plan.level, side);
        printLevelLines(shown);
    }
    std::cout << "- File loaded." << std::endl;

    // The runs hold each sample less the first one: close to the rest in value, so a float keeps
    // the differences between samples of a narrow range far from 0.
    double pivot = 0.0;
    {
        unsigned char first[8] = {0};
        int error = 0;
        if (readExactly(fd, first, size, voxels.offset, error)) {
            prepareSamples(first, 1, voxels.type, voxels.swapBytes, voxels.zeroNonFinite);
            withSampleType(voxels.type, [&](auto *typed) {
                using T = std::remove_pointer_t<decltype(typed)>;
                T v;
                std::memcpy(&v, first, sizeof(T));
                if (std::isfinite(double(v)))
                    pivot = double(v);
            });
        }
    }
    std::mutex merge;
    bool any = false;
    double lo = 0.0, hi = 0.0;
    uint64_t nonFinite = 0;
    // Each run: read, prepared, as floats; its range merged.
    const VoxelRun differences = [&](uint64_t first, uint64_t count, float *run, int &error) -> int64_t {
        // A buffer of the thread's own beside the run, so the conversion reads and writes apart.
        thread_local std::vector<unsigned char> samples;
        if (samples.size() < count * size)
            samples.resize(count * size);
        unsigned char *at = samples.data();
        if (!readExactly(fd, at, count * size, voxels.offset + first * size, error))
            return -1;
        prepareSamples(at, count, voxels.type, voxels.swapBytes, voxels.zeroNonFinite);
        withSampleType(voxels.type, [&](auto *typed) {
            using T = std::remove_pointer_t<decltype(typed)>;
            T runLo{}, runHi{};
            bool runAny = false;
            uint64_t runNonFinite = 0;
            samplesAsFloats<T>(at, count, pivot, run, runLo, runHi, runAny, runNonFinite);
            const std::lock_guard<std::mutex> hold(merge);
            nonFinite += runNonFinite;
            if (runAny) {
                lo = any ? std::min(lo, double(runLo)) : double(runLo);
                hi = any ? std::max(hi, double(runHi)) : double(runHi);
                any = true;
            }
        });
        return int64_t(count);
    };
    const auto progress = levelProgress(options.progress);
    LevelBuild built;
    try {
        built = buildLevel(differences, side, plan.level, out.voxels, plan.runVoxels, plan.threads, options.cancel, progress);
        if (built.error == 0 && nonFinite > 0) {
            // Infinities stand for the ends of the range, which is known only now: a second pass
            // maps every sample as the whole volume's load maps it.
            const PlainSampleMap map(voxels.type, lo, hi);
            const VoxelRun mapped = [&](uint64_t first, uint64_t count, float *run, int &error) -> int64_t {
                std::vector<unsigned char> wide;
                unsigned char *at = reinterpret_cast<unsigned char *>(run) + (size <= 4 ? (4 - size) * count : 0);
                if (size > 4) {
                    wide.resize(count * size);
                    at = wide.data();
                }
                if (!readExactly(fd, at, count * size, voxels.offset + first * size, error))
                    return -1;
                prepareSamples(at, count, voxels.type, voxels.swapBytes, voxels.zeroNonFinite);
                map.map(at, count, run);
                return int64_t(count);
            };
            // Its progress counts from the first percent again.
            built = buildLevel(mapped, side, plan.level, out.voxels, plan.runVoxels, plan.threads, options.cancel,
                               levelProgress(options.progress));
        } else if (built.error == 0) {
            // Onto 0..1 over the data's range: the mean of the values is the value of the mean.
            const bool spread = hi > lo;
            const double base = lo - pivot, range = hi - lo;
            ParallelLimits limits;
            limits.inlineBelow = uint64_t(1) << 20;
            limits.cap = 16;
            float *v = out.voxels.data();
            parallelFor(out.voxels.size(), [&](uint64_t first, uint64_t last) {
                for (uint64_t i = first; i < last; ++i)
                    v[i] = spread ? static_cast<float>(std::clamp((double(v[i]) - base) / range, 0.0, 1.0)) : 0.0f;
            }, limits);
        }
    } catch (const std::bad_alloc &) {
        reason = "not enough memory for " + std::to_string(levelSide(side[0], plan.level) * levelSide(side[1], plan.level)
                                                           * levelSide(side[2], plan.level))
                 + " voxels.";
        return false;
    }
    if (built.error != 0) {
        std::cout << std::endl;
        out.voxels.clear();
        out.voxels.shrink_to_fit();
        if (built.error == ECANCELED)
            reason = "loading '" + shownName + "' was cancelled.";
        else if (built.error == EIO)
            reason = endsInsideVoxelData(shownName);
        else
            reason = "'" + shownName + "' cannot be read: " + std::strerror(built.error) + ".";
        return false;
    }
    out.level = plan.level;
    out.lo = lo;
    out.hi = hi;
    PlainSlices where;
    where.file = voxels.file;
    where.offset = voxels.offset;
    where.type = voxels.type;
    where.swapBytes = voxels.swapBytes;
    where.zeroNonFinite = voxels.zeroNonFinite;
    where.lo = lo;
    where.hi = hi;
    // Without them the slice view shows the level.
    out.slices = plainSliceSource(where, side, nullptr, plan.sliceCacheBytes());
    out.bricks = plainBrickReader(where, side);
    return true;
}

void placeFileLevel(Volume &volume, int level, const std::shared_ptr<const SliceSource> &slices,
                    const std::shared_ptr<const BrickReader> &bricks)
{
    volume.fullSlices = slices;
    volume.fullBricks = bricks;
    volume.level = 0;
    volume.fullSize[0] = volume.fullSize[1] = volume.fullSize[2] = 0;
    if (level <= 0)
        return;
    const uint64_t full[3] = {uint64_t(volume.width), uint64_t(volume.height), uint64_t(volume.depth)};
    describeLevel(volume, level, full);
}
