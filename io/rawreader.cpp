// The raw format: a 6-byte header of three little-endian uint16 sizes, then uint16 samples.
#include "io/rawreader.h"

#include "io/fileaccess.h"
#include "io/levels.h"
#include "io/brickreader.h"
#include "io/slicesource.h"
#include "io/loadmessages.h"
#include "io/memorybudget.h"
#include "io/parallelfor.h"
#include "io/volumeload.h"
#include "io/voxelarray.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <thread>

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

// Voxels per block of the parallel read: large enough that one pread and its bookkeeping cost
// little, small enough that a block stays in its core's cache between the read and the conversion.
constexpr uint64_t blockVoxels = 65536;
constexpr off_t headerBytes = 6;
// Below this size a header's claim is too small to tell a foreign file from a volume cut short.
constexpr uint64_t foreignFileMinimumBytes = uint64_t(1) << 20;

// The voxel data cut into blocks that the reading threads take in file order: each reads its
// block's samples into the second half of the block's own floats and converts them forwards in
// place, so no reader needs a buffer of its own.
struct ReadPass {
    int fd = -1;
    float *values = nullptr;
    uint64_t count = 0;
    uint64_t blocks = 0;
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<uint64_t> voxelsRead{0};
    std::atomic<int> readError{0};
    const std::atomic<bool> *cancel = nullptr;

    // Reads and converts one block; false when a read has failed or the load was cancelled.
    bool readBlock(uint64_t block);
};

bool ReadPass::readBlock(uint64_t block)
{
    if (readError.load(std::memory_order_relaxed) != 0)
        return false;
    if (cancel && cancel->load(std::memory_order_relaxed)) {
        int none = 0;
        readError.compare_exchange_strong(none, ECANCELED);
        return false;
    }
    const uint64_t first = block * blockVoxels;
    const uint64_t voxels = std::min(blockVoxels, count - first);
    const size_t wanted = static_cast<size_t>(2 * voxels);
    float *dst = values + first;
    // Float i takes bytes 4i..4i+3 and sample i lies at bytes 2 * voxels + 2i: every write lands on
    // samples that have been read already.
    unsigned char *buffer = reinterpret_cast<unsigned char *>(dst) + wanted;
    size_t got = 0;
    while (got < wanted) {
        const ssize_t r = ::pread(fd, buffer + got, wanted - got, headerBytes + static_cast<off_t>(2 * first + got));
        if (r < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            int none = 0;
            readError.compare_exchange_strong(none, error);
            return false;
        }
        if (r == 0)
            break; // the file ends inside the voxel data
        got += static_cast<size_t>(r);
    }
    // A half voxel at the end cannot be decoded; it reads as 0 like the missing ones.
    const uint64_t whole = got / 2;
    const std::array<float, 65536> &table = sampleTable();
    for (uint64_t i = 0; i < whole; ++i)
        dst[i] = table[decodeLE16(buffer + 2 * i)];
    std::fill(dst + whole, dst + voxels, 0.0f);
    voxelsRead.fetch_add(whole, std::memory_order_relaxed);
    done[block].store(true, std::memory_order_release);
    return true;
}

// Threads that read, the calling one included: one per core up to 64, no more than there are
// blocks, which they take one at a time in file order.
ParallelLimits readLimits()
{
    ParallelLimits limits;
    limits.cap = 64;
    limits.grain = 1;
    return limits;
}

// Closes the descriptor on every way out of load.
struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

} // namespace

// The volume at the finest level that fits, read once from the file in runs: the peak is the
// level and a run per thread, whatever the file's size. `problem` is why the data itself does not
// fit, the refusal when no level does either.
static bool loadRawLevel(Volume &volume, const std::string &path, int fd, int32_t w, int32_t h, int32_t d,
                  const LoadOptions &options, const std::string &problem, std::string &reason)
{
    const uint64_t side[3] = {uint64_t(w), uint64_t(h), uint64_t(d)};
    const uint64_t budget = options.memoryBudget ? options.memoryBudget : availableMemoryBytes();
    // Each thread's run of samples, and the full-resolution slice the slice view reads, as floats
    // and as its 16-bit texture.
    const LevelPlan plan = planLevel(side, uint64_t(std::max(0, options.maxSide)), budget, sizeof(uint16_t),
                                     sizeof(float) + 2 * sizeof(uint16_t));
    const int level = plan.level;
    const unsigned threads = plan.threads;
    const uint64_t runVoxels = plan.runVoxels;
    if (level <= 0)
        return refuseLoad(reason, problem);

    Volume next;
    next.voxels.clear();
    next.valueAtZero = 0.0;
    next.valueAtOne = 4095.0;
    next.twelveBit = false; // means of 12-bit samples lie between them
    describeLevel(next, level, side);
    printLevelLines(next);
    std::cout << "- File loaded." << std::endl;

    const RawSampleRun read = [fd](uint64_t first, uint64_t count, uint16_t *out, int &error) -> int64_t {
        // Little-endian samples, as this machine holds them: read straight into the run.
        unsigned char *buffer = reinterpret_cast<unsigned char *>(out);
        const size_t wanted = static_cast<size_t>(2 * count);
        size_t got = 0;
        while (got < wanted) {
            const ssize_t r = ::pread(fd, buffer + got, wanted - got, headerBytes + static_cast<off_t>(2 * first + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                error = errno;
                return -1;
            }
            if (r == 0)
                break;
            got += static_cast<size_t>(r);
        }
        // A half sample at the end reads as 0 like the missing ones.
        return int64_t(got / 2);
    };
    const auto progress = levelProgress(options.progress);
    LevelBuild built;
    try {
        built = buildLevelOfRawSamples(read, side, level, next.voxels, runVoxels, threads, options.cancel, progress);
    } catch (const std::bad_alloc &) {
        return refuseLoad(reason, "not enough memory for " + std::to_string(next.voxels.size()) + " voxels.");
    }
    if (built.error != 0) {
        std::cout << std::endl;
        if (built.error == ECANCELED)
            return refuseLoad(reason, "loading '" + path + "' was cancelled.");
        return refuseLoad(reason, "'" + path + "' cannot be read: " + std::strerror(built.error) + ".");
    }
    // The slice view reads full-resolution slices from the file; without them it shows the level.
    next.fullSlices = rawSliceSource(path, uint64_t(headerBytes), side, nullptr, plan.sliceCacheBytes());
    next.fullBricks = rawBrickReader(path, uint64_t(headerBytes), side);
    volume = std::move(next);
    const uint64_t n = side[0] * side[1] * side[2];
    if (built.voxelsMissing > 0) {
        std::cerr << "+ Warning: the file ends inside the voxel data; " << built.voxelsMissing << " of " << n
                  << " voxels are missing and read as 0." << std::endl;
    }
    printDataPrepared();
    return true;
}

float normaliseSample(uint16_t raw)
{
    return sampleTable()[raw];
}

bool loadRawVolume(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason)
{
    const int fd = openRegularFile(path, &reason);
    if (fd < 0) {
        std::cerr << "+ " << reason << std::endl;
        std::cerr << "+ Error loading file." << std::endl << std::endl;
        return false;
    }
    const FileCloser closer{fd};

    unsigned char header[headerBytes];
    ssize_t got = 0;
    while (got < headerBytes) {
        const ssize_t r = ::pread(fd, header + got, static_cast<size_t>(headerBytes - got), got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            const int error = errno;
            return refuseLoad(reason, "'" + path + "' cannot be read: " + std::strerror(error) + ".");
        }
        if (r == 0)
            break;
        got += r;
    }
    if (got != headerBytes) {
        return refuseLoad(reason, "'" + path + "' is shorter than the 6-byte header.");
    }
    const int32_t w = decodeLE16(header);
    const int32_t h = decodeLE16(header + 2);
    const int32_t d = decodeLE16(header + 4);
    std::cout << "Dataset size: " << w << " x " << h << " x " << d << std::endl;

    // A file holding only a sliver of what its header announces is no volume cut short but a text
    // or a file of another kind: its first six bytes are not sizes, and any refusal about sizes
    // would mislead. Small volumes, and a header with nothing after it, stay with the rules for cut
    // and oversized files.
    struct stat info;
    if (w > 0 && h > 0 && d > 0 && ::fstat(fd, &info) == 0) {
        const uint64_t announced = 2 * static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * static_cast<uint64_t>(d);
        const uint64_t held = info.st_size > headerBytes ? static_cast<uint64_t>(info.st_size - headerBytes) : 0;
        if (announced >= foreignFileMinimumBytes && held > 0 && held < announced / 100) {
            return refuseLoad(reason, "'" + path + "' does not look like a volume of this format: its header announces "
                                     + std::to_string(w) + " x " + std::to_string(h) + " x " + std::to_string(d)
                                     + " voxels (" + std::to_string(announced) + " bytes), but only "
                                     + std::to_string(held) + " bytes follow it.");
        }
    }
    // A volume too large for the GL or the memory opens at a coarser level where the caller allows
    // it; otherwise it is refused for the first of these reasons.
    const std::string tooLarge = textureLimitProblem(w, h, d, uint64_t(std::max(0, options.maxSide)));
    if (!tooLarge.empty() && !options.levels)
        return refuseLoad(reason, tooLarge);
    if (w == 0 || h == 0 || d == 0) {
        return refuseLoad(reason, "the header gives an empty volume (a dimension is 0).");
    }
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * static_cast<uint64_t>(d);
    const std::string tooMany = voxelCountProblem(n, "machine");
    if (!tooMany.empty() && !options.levels)
        return refuseLoad(reason, tooMany);
    // At the peak the new floats and the 16-bit texture the view builds from them both exist (the
    // previous volume is already counted as in use).
    const uint64_t blocks = (n + blockVoxels - 1) / blockVoxels;
    const uint64_t needed = n * sizeof(float) + n * sizeof(uint16_t);
    const std::string shortage
        = memoryShortage(needed, "loading and showing the volume (" + sizeText(w, h, d) + ")", options.memoryBudget);
    if (!shortage.empty() && !options.levels)
        return refuseLoad(reason, shortage);
    if (!tooLarge.empty() || !tooMany.empty() || !shortage.empty()) {
        const std::string &first = !tooLarge.empty() ? tooLarge : !tooMany.empty() ? tooMany : shortage;
        return loadRawLevel(volume, path, fd, w, h, d, options, first, reason);
    }

    // Everything is allocated before the fields change, so a failure leaves the old volume.
    std::vector<float> values;
    ReadPass pass;
    try {
        prepareVoxels(values, n);
        pass.done.reset(new std::atomic<bool>[blocks]);
    } catch (const std::bad_alloc &) {
        return refuseLoad(reason, "not enough memory for " + std::to_string(n) + " voxels.");
    }
    for (uint64_t b = 0; b < blocks; ++b)
        pass.done[b].store(false, std::memory_order_relaxed);
    pass.fd = fd;
    pass.values = values.data();
    pass.count = n;
    pass.blocks = blocks;
    pass.cancel = options.cancel;
    std::cout << "- File loaded." << std::endl;

    // The progress lines follow the slices in order as the blocks before them are done; only
    // this thread writes them.
    const uint64_t sliceSize = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    uint64_t blocksDone = 0;
    int32_t slicesShown = 0;
    int lastPercent = -1;
    auto showProgress = [&] {
        while (blocksDone < blocks && pass.done[blocksDone].load(std::memory_order_acquire))
            ++blocksDone;
        const uint64_t voxelsDone = std::min(blocksDone * blockVoxels, n);
        for (; slicesShown < d && (slicesShown + 1) * sliceSize <= voxelsDone; ++slicesShown) {
            const int32_t z = slicesShown;
            const int percent = d > 1 ? static_cast<int>(100LL * z / (d - 1)) : 100;
            printPreparingLine(percent);
            if (options.progress && percent != lastPercent)
                options.progress(percent);
            lastPercent = percent;
        }
    };
    const std::thread::id caller = std::this_thread::get_id();
    parallelFor(blocks, [&](uint64_t block, uint64_t) {
        if (pass.readBlock(block) && std::this_thread::get_id() == caller)
            showProgress();
    }, readLimits());

    if (const int error = pass.readError.load()) {
        std::cout << std::endl;
        if (error == ECANCELED)
            return refuseLoad(reason, "loading '" + path + "' was cancelled.");
        return refuseLoad(reason, "'" + path + "' cannot be read: " + std::strerror(error) + ".");
    }
    showProgress();

    volume.width = w;
    volume.height = h;
    volume.depth = d;
    volume.spacing[0] = volume.spacing[1] = volume.spacing[2] = 1.0;
    volume.valueAtZero = 0.0;
    volume.valueAtOne = 4095.0;
    volume.twelveBit = true;
    volume.forgetPatientFrame();
    volume.level = 0;
    // Kept for a coarser level made from this one later (the GL may refuse it whole).
    const uint64_t side[3] = {uint64_t(w), uint64_t(h), uint64_t(d)};
    volume.fullSlices = rawSliceSource(path, uint64_t(headerBytes), side);
    volume.fullBricks = rawBrickReader(path, uint64_t(headerBytes), side);
    volume.voxels.swap(values);

    const uint64_t complete = pass.voxelsRead.load();
    if (complete < n) {
        std::cerr << "+ Warning: the file ends inside the voxel data; " << (n - complete) << " of " << n
                  << " voxels are missing and read as 0." << std::endl;
    }
    printDataPrepared();
    return true;
}
