#ifndef QUARNEL_IO_VOXELARRAY_H
#define QUARNEL_IO_VOXELARRAY_H

// The float array of a load made ready while it is filled. std::vector clears the floats it
// grows by on one thread, and the kernel clears each new page on its first touch: the pages are
// taken first by several threads at once, and the vector's own clearing then runs on a thread of
// its own, in steps, ahead of the threads that fill it.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class GrowingVoxels
{
public:
    // Empties values, reserves n floats (std::bad_alloc as reserve throws it) and starts growing
    // it to n. Without a thread to spare it grows it at once.
    GrowingVoxels(std::vector<float> &values, uint64_t n);
    // Waits for the growth to end: values then holds n floats.
    ~GrowingVoxels();
    GrowingVoxels(const GrowingVoxels &) = delete;
    GrowingVoxels &operator=(const GrowingVoxels &) = delete;

    // The floats, stable while the vector grows (its capacity is reserved).
    float *data() const { return data_; }
    // Returns once floats [0, end) belong to the vector and may be written; any thread may ask.
    void waitFor(uint64_t end) const;
    // Waits for the growth to end.
    void finish();

private:
    std::vector<float> &values_;
    float *data_ = nullptr;
    uint64_t count_ = 0;
    std::atomic<uint64_t> grown_{0};
    std::thread grower_;
};

#endif
