#include "io/voxelarray.h"

#include "io/fileaccess.h"
#include "io/parallelfor.h"

#include <algorithm>
#include <system_error>

namespace {

// Floats cleared per step of the growth: short enough that the fillers follow closely, long
// enough that publishing a step costs nothing beside it.
constexpr uint64_t growthStep = uint64_t(1) << 18;
// Below this many floats one thread clears them sooner than a second one starts.
constexpr uint64_t growInlineBelow = uint64_t(1) << 22;

} // namespace

GrowingVoxels::GrowingVoxels(std::vector<float> &values, uint64_t n) : values_(values), count_(n)
{
    values.clear();
    values.shrink_to_fit();
    values.reserve(n);
    data_ = values.data();
    preferHugePages(data_, n * sizeof(float));
    {
        // The kernel clears each new page on its first touch: spread over threads (the capacity
        // is ours to touch: floats need no construction).
        ParallelLimits touch;
        touch.work = n * sizeof(float);
        touch.inlineBelow = uint64_t(16) << 20;
        touch.grain = (uint64_t(2) << 20) / sizeof(float);
        volatile float *at = data_;
        parallelFor(n, [at](uint64_t first, uint64_t last) {
            for (uint64_t i = first; i < last; i += 1024)
                at[i] = 0.0f;
        }, touch);
    }
    if (n >= growInlineBelow) {
        try {
            grower_ = std::thread([this] {
                for (uint64_t size = 0; size < count_;) {
                    size = std::min(count_, size + growthStep);
                    values_.resize(size);
                    grown_.store(size, std::memory_order_release);
                }
            });
            return;
        } catch (const std::system_error &) {
            // no thread to spare: grown here
        }
    }
    values.resize(n);
    grown_.store(n, std::memory_order_release);
}

GrowingVoxels::~GrowingVoxels()
{
    finish();
}

void GrowingVoxels::waitFor(uint64_t end) const
{
    end = std::min(end, count_);
    while (grown_.load(std::memory_order_acquire) < end)
        std::this_thread::yield();
}

void GrowingVoxels::finish()
{
    if (grower_.joinable())
        grower_.join();
}
