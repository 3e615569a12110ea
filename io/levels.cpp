#include "io/levels.h"

#include "io/fileaccess.h"
#include "io/loadmessages.h"
#include "io/parallelfor.h"
#include "io/volume.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>
#include <thread>

uint64_t levelSide(uint64_t side, int level)
{
    for (int l = 0; l < level; ++l)
        side = (side + 1) / 2;
    return side;
}

int finestFittingLevel(const uint64_t side[3], uint64_t maxSide, uint64_t maxVoxels, uint64_t budget,
                       uint64_t bytesPerVoxel, uint64_t extraBytes)
{
    // 64 halvings bring any 64-bit side to 1.
    for (int level = 0; level <= 64; ++level) {
        const uint64_t s[3] = {levelSide(side[0], level), levelSide(side[1], level), levelSide(side[2], level)};
        const bool sidesFit = maxSide == 0 || (s[0] <= maxSide && s[1] <= maxSide && s[2] <= maxSide);
        // Each side is below 2^32 from the first halving of a 64-bit side on only in theory; the
        // products are checked against overflow all the same.
        const long double count = static_cast<long double>(s[0]) * s[1] * s[2];
        const bool countFits = count <= static_cast<long double>(maxVoxels);
        const bool bytesFit = countFits && extraBytes <= budget
                              && static_cast<long double>(bytesPerVoxel) * count <= static_cast<long double>(budget - extraBytes);
        if (sidesFit && countFits && bytesFit)
            return level;
        if (s[0] == 1 && s[1] == 1 && s[2] == 1)
            return -1;
    }
    return -1;
}

LevelPlan planLevel(const uint64_t side[3], uint64_t maxSide, uint64_t budget, uint64_t runBytesPerVoxel,
                    uint64_t sliceBytesPerVoxel)
{
    LevelPlan plan;
    ParallelLimits limits;
    limits.cap = 64;
    limits.grain = 1;
    // The threads' runs take at most about 1/64 of the budget: runs of 1 MiB of floats, smaller
    // ones and fewer threads under a small budget.
    constexpr uint64_t leastRun = 4096;
    const uint64_t share = budget / 64;
    plan.threads = static_cast<unsigned>(
        std::clamp<uint64_t>(share / (leastRun * sizeof(float)), 1, parallelThreads(side[2], limits)));
    plan.runVoxels = std::clamp<uint64_t>(share / plan.threads / sizeof(float), leastRun, uint64_t(1) << 18);
    const uint64_t largestSlice = std::max({side[0] * side[1], side[0] * side[2], side[1] * side[2]});
    const uint64_t extra = plan.threads * plan.runVoxels * runBytesPerVoxel + largestSlice * sliceBytesPerVoxel;
    plan.level = finestFittingLevel(side, maxSide, voxelCountLimit(), budget, sizeof(float) + sizeof(uint16_t), extra);
    if (plan.level >= 0) {
        const uint64_t levelBytes = (sizeof(float) + sizeof(uint16_t)) * levelSide(side[0], plan.level)
                                    * levelSide(side[1], plan.level) * levelSide(side[2], plan.level);
        plan.spareBytes = budget - std::min(budget, levelBytes + extra);
    }
    return plan;
}

uint64_t LevelPlan::sliceCacheBytes() const
{
    // At least a byte: 0 would mean "ask the machine".
    return std::clamp<uint64_t>(spareBytes / 2, 1, uint64_t(256) << 20);
}

std::vector<float> levelWeights(uint64_t n, int level)
{
    std::vector<float> weights(n, 1.0f);
    for (uint64_t i = 0; i < n; ++i) {
        double w = 1.0;
        uint64_t count = n; // voxels at the level being halved
        for (int l = 0; l < level; ++l) {
            const uint64_t at = i >> l;
            if ((at ^ 1) < count)
                w *= 0.5;
            count = (count + 1) / 2;
        }
        weights[i] = static_cast<float>(w);
    }
    return weights;
}

namespace {

// Adds the blocks of 2^level samples at `in` (whole blocks inside the data, each sample weighing
// the same) into row: row[j] += weight x the sum of block j, summed in order. Level 1, the level
// that a volume a few times too large opens at, has a loop of its own that vectorises.
template <class T, class Value>
void addWholeBlocks(const T *__restrict in, uint64_t blocks, int level, float weight, float *__restrict row, Value value)
{
    if (level == 1) {
        for (uint64_t j = 0; j < blocks; ++j)
            row[j] += weight * (value(in[2 * j]) + value(in[2 * j + 1]));
        return;
    }
    const uint64_t block = uint64_t(1) << level;
    for (uint64_t j = 0; j < blocks; ++j) {
        float sum = 0.0f;
        for (uint64_t k = 0; k < block; ++k)
            sum += value(in[j * block + k]);
        row[j] += weight * sum;
    }
}

// The build for runs of samples of type T, each counting as value(sample) * scale.
template <class T, class Value>
LevelBuild buildLevelOf(const std::function<int64_t(uint64_t, uint64_t, T *, int &)> &read, const uint64_t side[3],
                        int level, std::vector<float> &out, uint64_t runVoxels, unsigned threads,
                        const std::atomic<bool> *cancel, const std::function<void(uint64_t done, uint64_t total)> &progress,
                        Value value, float scale)
{
    const uint64_t w = side[0], h = side[1], d = side[2];
    const uint64_t lw = levelSide(w, level), lh = levelSide(h, level), ld = levelSide(d, level);
    // Huge pages spare the first touch of a level of gigabytes most of its page faults.
    out.clear();
    out.shrink_to_fit();
    out.reserve(lw * lh * ld);
    preferHugePages(out.data(), lw * lh * ld * sizeof(float));
    {
        // The kernel clears each new page on its first touch: spread over threads, before the
        // vector clears it once more on one (its capacity is ours to touch: floats need no
        // construction).
        ParallelLimits touch;
        touch.work = lw * lh * ld * sizeof(float);
        touch.inlineBelow = uint64_t(16) << 20;
        touch.grain = (uint64_t(2) << 20) / sizeof(float);
        volatile float *at = out.data();
        parallelFor(lw * lh * ld, [at](uint64_t first, uint64_t last) {
            for (uint64_t i = first; i < last; i += 1024)
                at[i] = 0.0f;
        }, touch);
    }
    out.resize(lw * lh * ld, 0.0f);
    const std::vector<float> wx = levelWeights(w, level), wy = levelWeights(h, level), wz = levelWeights(d, level);
    // Whole rows per run where they fit, so a run's rows share their weights' arithmetic.
    const uint64_t rowsPerRun = std::max<uint64_t>(1, runVoxels / std::max<uint64_t>(w, 1));
    const uint64_t pieceVoxels = std::min(w, runVoxels);

    std::atomic<int> failure{0};
    std::atomic<uint64_t> missing{0};
    std::atomic<uint64_t> slicesDone{0};
    const uint64_t groupDepth = uint64_t(1) << std::min(level, 63);

    // Each output slice is the sum of its block of input slices, weighted; one thread makes it
    // alone, so nothing is shared but the file.
    auto makeSlice = [&](uint64_t oz, std::vector<T> &run) {
        float *target = out.data() + oz * lw * lh;
        const uint64_t z0 = oz * groupDepth;
        const uint64_t z1 = std::min(d, z0 + groupDepth);
        for (uint64_t z = z0; z < z1; ++z) {
            for (uint64_t y0 = 0; y0 < h; y0 += rowsPerRun) {
                const uint64_t rows = std::min(rowsPerRun, h - y0);
                // A row longer than a run is read in pieces.
                for (uint64_t x0 = 0; x0 < w; x0 += (rows > 1 ? w : pieceVoxels)) {
                    if (failure.load(std::memory_order_relaxed) != 0)
                        return;
                    if (cancel && cancel->load(std::memory_order_relaxed)) {
                        int none = 0;
                        failure.compare_exchange_strong(none, ECANCELED);
                        return;
                    }
                    const uint64_t count = rows > 1 ? rows * w : std::min(pieceVoxels, w - x0);
                    int error = 0;
                    const int64_t got = read((z * h + y0) * w + x0, count, run.data(), error);
                    if (got < 0) {
                        int none = 0;
                        failure.compare_exchange_strong(none, error != 0 ? error : EIO);
                        return;
                    }
                    if (uint64_t(got) < count) {
                        std::fill(run.begin() + got, run.begin() + count, T(0));
                        missing.fetch_add(count - uint64_t(got), std::memory_order_relaxed);
                    }
                    for (uint64_t r = 0; r < rows; ++r) {
                        const uint64_t y = y0 + r;
                        const float weight = wz[z] * wy[y] * scale;
                        float *__restrict row = target + (y >> level) * lw;
                        const T *__restrict in = run.data() + r * w;
                        const uint64_t n = rows > 1 ? w : count;
                        // Block by block, each summed in a register: far quicker than adding every
                        // voxel into the level's row. A piece may start or end inside a block.
                        uint64_t i = 0;
                        const uint64_t block = uint64_t(1) << level;
                        const float blockWeight = weight / float(block);
                        if (x0 == 0 && n == w) {
                            // A whole row: its whole blocks at once, then the one an odd end cuts.
                            const uint64_t blocks = w >> level;
                            addWholeBlocks(in, blocks, level, blockWeight, row, value);
                            i = blocks << level;
                        }
                        while (i < n) {
                            const uint64_t x = x0 + i;
                            // A whole block inside the data: every voxel of it weighs 1 / block.
                            if ((x & (block - 1)) == 0 && i + block <= n && x + block <= w) {
                                float sum = 0.0f;
                                for (uint64_t k = 0; k < block; ++k)
                                    sum += value(in[i + k]);
                                row[x >> level] += blockWeight * sum;
                                i += block;
                                continue;
                            }
                            const uint64_t blockEnd = std::min(n, (((x >> level) + 1) << level) - x0);
                            float sum = 0.0f;
                            for (; i < blockEnd; ++i)
                                sum += wx[x0 + i] * value(in[i]);
                            row[x >> level] += weight * sum;
                        }
                    }
                }
            }
        }
    };

    const std::thread::id caller = std::this_thread::get_id();
    ParallelLimits limits;
    limits.cap = std::max(1u, threads);
    limits.grain = 1;
    parallelFor(ld, [&](uint64_t first, uint64_t last) {
        std::vector<T> run(rowsPerRun > 1 ? rowsPerRun * w : pieceVoxels);
        for (uint64_t oz = first; oz < last; ++oz) {
            makeSlice(oz, run);
            const uint64_t done = slicesDone.fetch_add(1) + 1;
            if (progress && std::this_thread::get_id() == caller && failure.load() == 0)
                progress(done, ld);
        }
    }, limits);

    LevelBuild result;
    result.error = failure.load();
    result.voxelsMissing = missing.load();
    // The last slices may have been made on other threads.
    if (result.error == 0 && progress)
        progress(ld, ld);
    return result;
}

} // namespace

LevelBuild buildLevel(const VoxelRun &read, const uint64_t side[3], int level, std::vector<float> &out,
                      uint64_t runVoxels, unsigned threads, const std::atomic<bool> *cancel,
                      const std::function<void(uint64_t done, uint64_t total)> &progress)
{
    return buildLevelOf<float>(read, side, level, out, runVoxels, threads, cancel, progress, [](float v) { return v; }, 1.0f);
}

LevelBuild buildLevelOfRawSamples(const RawSampleRun &read, const uint64_t side[3], int level, std::vector<float> &out,
                                  uint64_t runVoxels, unsigned threads, const std::atomic<bool> *cancel,
                                  const std::function<void(uint64_t done, uint64_t total)> &progress)
{
    // Sums of whole samples stay exact in a float up to 2^24 / 4095 of them, far beyond a block
    // of a level that fits; the one division by 4095 comes with the weights.
    return buildLevelOf<uint16_t>(read, side, level, out, runVoxels, threads, cancel, progress,
                                  [](uint16_t v) { return float(v < 4095 ? v : 4095); }, float(1.0 / 4095.0));
}

void halveVoxels(const std::vector<float> &voxels, const uint64_t side[3], std::vector<float> &out)
{
    const VoxelRun fromMemory = [&voxels](uint64_t first, uint64_t count, float *dst, int &) -> int64_t {
        const uint64_t have = first < voxels.size() ? std::min<uint64_t>(count, voxels.size() - first) : 0;
        std::copy(voxels.begin() + first, voxels.begin() + first + have, dst);
        return int64_t(have);
    };
    buildLevel(fromMemory, side, 1, out, uint64_t(1) << 16, 0, nullptr, {});
}

std::shared_ptr<Volume> nextLevel(const Volume &volume)
{
    const uint64_t side[3] = {uint64_t(std::max(0, volume.width)), uint64_t(std::max(0, volume.height)),
                              uint64_t(std::max(0, volume.depth))};
    if (side[0] * side[1] * side[2] <= 1 || volume.voxels.size() < side[0] * side[1] * side[2])
        return nullptr;
    try {
        auto next = std::make_shared<Volume>();
        std::vector<float> voxels;
        halveVoxels(volume.voxels, side, voxels);
        next->valueAtZero = volume.valueAtZero;
        next->valueAtOne = volume.valueAtOne;
        next->twelveBit = false;
        for (int r = 0; r < 3; ++r) {
            next->origin[r] = volume.origin[r];
            for (int c = 0; c < 3; ++c)
                next->direction[r][c] = volume.direction[r][c];
        }
        next->patientFrame = volume.patientFrame;
        next->fullSlices = volume.fullSlices;
        next->fullBricks = volume.fullBricks;
        const bool held = volume.level > 0;
        uint64_t full[3];
        for (int a = 0; a < 3; ++a) {
            full[a] = held ? uint64_t(volume.fullSize[a]) : side[a];
            // Back to the data's own voxel size; describeLevel scales it for the new level.
            next->spacing[a] = volume.spacing[a] * double(side[a]) / double(full[a]);
        }
        // And back to the data's own origin, which describeLevel moves for the new level.
        if (next->patientFrame) {
            for (int a = 0; a < 3; ++a) {
                const double moved = (volume.spacing[a] - next->spacing[a]) / 2.0;
                for (int r = 0; r < 3; ++r)
                    next->origin[r] -= next->direction[r][a] * moved;
            }
        }
        describeLevel(*next, volume.level + 1, full);
        next->voxels.swap(voxels);
        return next;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void describeLevel(Volume &volume, int level, const uint64_t fullSide[3])
{
    volume.level = level;
    int32_t *sides[3] = {&volume.width, &volume.height, &volume.depth};
    for (int a = 0; a < 3; ++a) {
        volume.fullSize[a] = level > 0 ? static_cast<int32_t>(fullSide[a]) : 0;
        const uint64_t levelSideNow = levelSide(fullSide[a], level);
        *sides[a] = static_cast<int32_t>(levelSideNow);
        const double dataSpacing = volume.spacing[a];
        volume.spacing[a] *= static_cast<double>(fullSide[a]) / static_cast<double>(levelSideNow);
        if (volume.patientFrame) {
            const double moved = (volume.spacing[a] - dataSpacing) / 2.0;
            for (int r = 0; r < 3; ++r)
                volume.origin[r] += volume.direction[r][a] * moved;
        }
    }
}

std::string levelText(const Volume &volume)
{
    if (volume.level <= 0)
        return std::string();
    return "1/" + std::to_string(uint64_t(1) << std::min(volume.level, 63)) + " der Aufl\xc3\xb6sung: "
           + sizeText(uint64_t(volume.width), uint64_t(volume.height), uint64_t(volume.depth)) + " statt "
           + sizeText(uint64_t(volume.fullSize[0]), uint64_t(volume.fullSize[1]), uint64_t(volume.fullSize[2]));
}

void printLevelLines(const Volume &volume)
{
    if (volume.level <= 0)
        return;
    std::cout << levelText(volume) << std::endl;
    std::cout << "- Each voxel is the mean of the " << (uint64_t(1) << volume.level) << " x "
              << (uint64_t(1) << volume.level) << " x " << (uint64_t(1) << volume.level)
              << " voxels below it; the slice view reads its slices at full resolution where it can." << std::endl;
}
