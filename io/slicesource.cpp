#include "io/slicesource.h"

#include "io/fileaccess.h"
#include "io/memorybudget.h"
#include "io/parallelfor.h"
#include "io/volume.h"
#include "io/voxelblocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

// Neighbouring slices read in one pass and kept, as the samples of the file (prepared: in this
// machine's byte order, NaN cleared where asked), slice after slice.
struct Slab {
    int axis = -1;
    uint64_t first = 0, count = 0;
    // Every byte is written by the read, so a new buffer is not cleared first: its pages are
    // touched first by the reading threads, side by side.
    std::unique_ptr<unsigned char[]> bytes;
    uint64_t capacity = 0;
    bool holds(int a, uint64_t f) const { return axis == a && first == f && count > 0; }
    // Room for `size` bytes, the buffer kept where it is as large.
    void makeRoom(uint64_t size)
    {
        if (capacity != size) {
            bytes.reset();
            bytes.reset(new unsigned char[size]);
            capacity = size;
        }
    }
    // Takes the buffer of a slab that is about to be replaced.
    void takeBuffer(Slab &old)
    {
        bytes = std::move(old.bytes);
        capacity = old.capacity;
        old.capacity = 0;
        old.count = 0;
    }
};

// A slab is at most this large; a source keeps two (the one shown and the next one in the
// direction of travel) and reads at most two more at a time: a quarter of its cache each.
constexpr uint64_t mostSlabBytes = uint64_t(64) << 20;
// Slices across x take a sample from every row, i.e. from every page of the data, however many
// neighbouring samples of each row are taken: so up to this many are taken at once.
constexpr uint64_t mostSlabSlices = 64;

bool readAll(int fd, unsigned char *to, uint64_t bytes, uint64_t at, uint64_t &got, int &error)
{
    error = readFully(fd, to, bytes, at, got);
    return error == 0;
}

class FileSlices : public SliceSource
{
public:
    FileSlices(int fd, uint64_t offset, const uint64_t side[3], uint64_t fileSize, const PlainSlices &samples,
               bool twelve, uint64_t cacheBytes)
        : fd(fd), offset(offset), fileSize(fileSize), type(samples.type), size(sampleBytes(samples.type)),
          swapBytes(samples.swapBytes), zeroNonFinite(samples.zeroNonFinite), twelve(twelve)
    {
        std::copy(side, side + 3, this->side);
        if (!twelve)
            plainMap.emplace(samples.type, samples.lo, samples.hi);
        slabBytes = std::clamp<uint64_t>(cacheBytes / 4, 1, mostSlabBytes);
    }
    ~FileSlices() override
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stopping = true;
            abandon = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
        if (mapped)
            ::munmap(const_cast<unsigned char *>(mapped), fileSize);
        ::close(fd);
    }

    void sides(uint64_t out[3]) const override { std::copy(side, side + 3, out); }
    bool twelveBit() const override { return twelve; }
    bool readSlice(int axis, uint64_t index, std::vector<float> &out, std::string &reason) const override;

private:
    uint64_t sliceSamples(int axis) const
    {
        const uint64_t across[3] = {side[1] * side[2], side[0] * side[2], side[0] * side[1]};
        return across[axis];
    }
    // Slices per slab along axis: several across x, where they cost one pass together; one
    // elsewhere, where every slice is read by itself at the cost of its own bytes.
    uint64_t slabWidth(int axis) const
    {
        if (axis != 0)
            return 1;
        return std::clamp<uint64_t>(slabBytes / std::max<uint64_t>(1, sliceSamples(0) * size), 1, mostSlabSlices);
    }
    // Made at the first slice across x, so a volume whose slices are never cut across x takes no
    // address space for it; without one (an address-space limit) they are read row by row.
    void mapOnce() const
    {
        std::call_once(mapping, [this] {
            if (fileSize == 0)
                return;
            void *p = ::mmap(nullptr, fileSize, PROT_READ, MAP_SHARED, fd, 0);
            // Left at normal advice: random advice would also turn off the mapping of the
            // neighbouring cached pages at each fault, which costs sixteen times the faults.
            if (p != MAP_FAILED)
                mapped = static_cast<const unsigned char *>(p);
        });
    }
    // The pages of slice z leave this process's memory again (they stay in the page cache): a
    // pass across x touches every page of the file.
    void releaseSlice(uint64_t z) const
    {
        const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
        const uint64_t sliceBytes = size * side[0] * side[1];
        const uint64_t begin = (offset + z * sliceBytes) / page * page;
        const uint64_t end = std::min(fileSize, offset + (z + 1) * sliceBytes);
        if (end > begin)
            ::madvise(const_cast<unsigned char *>(mapped) + begin, end - begin, MADV_DONTNEED);
    }
    bool readSlab(Slab &slab, const std::atomic<bool> *stop, int &error) const;
    void decode(const Slab &slab, uint64_t index, float *out) const;
    // Under the lock: the slot that the slice shown is not in.
    int freeSlot() const { return current == 0 ? 1 : 0; }
    const Slab *cached(int axis, uint64_t first) const
    {
        for (const Slab &s : slots)
            if (s.holds(axis, first))
                return &s;
        return nullptr;
    }
    void prefetch(int axis, uint64_t first) const;
    void work() const;

    int fd;
    uint64_t offset;
    uint64_t fileSize;
    uint64_t side[3] = {0, 0, 0};
    SampleType type;
    uint64_t size;
    bool swapBytes, zeroNonFinite, twelve;
    std::optional<PlainSampleMap> plainMap;
    uint64_t slabBytes = mostSlabBytes;
    mutable const unsigned char *mapped = nullptr;
    mutable std::once_flag mapping;

    mutable std::mutex lock;
    mutable std::condition_variable wake, finished;
    mutable Slab slots[2];
    mutable int current = -1;
    // The slice asked for last, and which way the slices went.
    mutable int lastAxis = -1;
    mutable uint64_t lastIndex = 0;
    mutable int travel = 0;
    // The worker that reads the next slab ahead: what it is asked for, what it reads.
    mutable std::thread worker;
    mutable bool stopping = false, asked = false, busy = false;
    mutable int askedAxis = -1, busyAxis = -1;
    mutable uint64_t askedFirst = 0, busyFirst = 0;
    mutable std::atomic<bool> abandon{false};
};

bool FileSlices::readSlab(Slab &slab, const std::atomic<bool> *stop, int &error) const
{
    const uint64_t w = side[0], h = side[1], d = side[2];
    const uint64_t n = sliceSamples(slab.axis);
    // Zeros where a file cut short ends: the raw format's missing samples read as 0.
    slab.makeRoom(slab.count * n * size);
    unsigned char *dst = slab.bytes.get();
    std::atomic<int> failure{0};
    auto stopped = [&] { return failure.load(std::memory_order_relaxed) != 0 || (stop && stop->load(std::memory_order_relaxed)); };
    ParallelLimits limits;
    limits.cap = 16;
    limits.grain = 1;
    if (slab.axis == 2) {
        // Whole slices one after the other: one run, read in parts on several threads.
        const uint64_t bytes = slab.count * n * size;
        constexpr uint64_t part = uint64_t(1) << 20;
        parallelFor((bytes + part - 1) / part, [&](uint64_t first, uint64_t last) {
            for (uint64_t p = first; p < last && !stopped(); ++p) {
                const uint64_t length = std::min(part, bytes - p * part);
                uint64_t got;
                int e = 0;
                if (!readAll(fd, dst + p * part, length, offset + slab.first * n * size + p * part, got, e))
                    failure.store(e);
                if (got < length)
                    std::memset(dst + p * part + got, 0, length - got);
                prepareSamples(dst + p * part, got / size, type, swapBytes, zeroNonFinite);
            }
        }, limits);
    } else if (slab.axis == 1) {
        // The rows of every slice.
        parallelFor(d, [&](uint64_t first, uint64_t last) {
            std::vector<unsigned char> rows(slab.count * w * size);
            for (uint64_t z = first; z < last && !stopped(); ++z) {
                uint64_t got;
                int e = 0;
                std::fill(rows.begin(), rows.end(), 0);
                if (!readAll(fd, rows.data(), rows.size(), offset + (z * h + slab.first) * w * size, got, e))
                    failure.store(e);
                for (uint64_t b = 0; b < slab.count; ++b) {
                    unsigned char *row = dst + (b * d + z) * w * size;
                    std::memcpy(row, rows.data() + b * w * size, w * size);
                    prepareSamples(row, w, type, swapBytes, zeroNonFinite);
                }
            }
        }, limits);
    } else {
        // Neighbouring samples of every row, through the mapping where there is one.
        mapOnce();
        const uint64_t run = slab.count * size;
        parallelFor(d, [&](uint64_t first, uint64_t last) {
            std::vector<unsigned char> piece(run);
            for (uint64_t z = first; z < last && !stopped(); ++z) {
                for (uint64_t y = 0; y < h; ++y) {
                    const uint64_t at = offset + ((z * h + y) * w + slab.first) * size;
                    const unsigned char *src = piece.data();
                    if (mapped && at + run <= fileSize) {
                        src = mapped + at;
                    } else {
                        std::fill(piece.begin(), piece.end(), 0);
                        if (mapped) {
                            if (at < fileSize)
                                std::memcpy(piece.data(), mapped + at, fileSize - at);
                        } else {
                            uint64_t got;
                            int e = 0;
                            if (!readAll(fd, piece.data(), run, at, got, e))
                                failure.store(e);
                        }
                    }
                    const uint64_t row = z * h + y;
                    switch (size) {
                    case 1:
                        for (uint64_t b = 0; b < slab.count; ++b)
                            dst[b * n + row] = src[b];
                        break;
                    case 2:
                        for (uint64_t b = 0; b < slab.count; ++b)
                            std::memcpy(dst + 2 * (b * n + row), src + 2 * b, 2);
                        break;
                    case 4:
                        for (uint64_t b = 0; b < slab.count; ++b)
                            std::memcpy(dst + 4 * (b * n + row), src + 4 * b, 4);
                        break;
                    default:
                        for (uint64_t b = 0; b < slab.count; ++b)
                            std::memcpy(dst + size * (b * n + row), src + size * b, size);
                    }
                }
                if (mapped)
                    releaseSlice(z);
                for (uint64_t b = 0; b < slab.count; ++b)
                    prepareSamples(dst + (b * n + z * h) * size, h, type, swapBytes, zeroNonFinite);
            }
        }, limits);
    }
    error = failure.load();
    return error == 0 && !(stop && stop->load());
}

void FileSlices::decode(const Slab &slab, uint64_t index, float *out) const
{
    const uint64_t n = sliceSamples(slab.axis);
    const unsigned char *from = slab.bytes.get() + index * n * size;
    ParallelLimits limits;
    limits.work = n;
    limits.inlineBelow = uint64_t(1) << 18;
    limits.cap = 8;
    parallelFor(n, [&](uint64_t first, uint64_t last) {
        if (twelve) {
            for (uint64_t i = first; i < last; ++i)
                out[i] = normaliseSample(static_cast<uint16_t>(from[2 * i] | (from[2 * i + 1] << 8)));
        } else {
            plainMap->map(from + first * size, last - first, out + first);
        }
    }, limits);
}

void FileSlices::prefetch(int axis, uint64_t first) const
{
    if (first >= side[axis] || cached(axis, first) || (busy && busyAxis == axis && busyFirst == first))
        return;
    if (!worker.joinable()) {
        try {
            worker = std::thread([this] { work(); });
        } catch (const std::system_error &) {
            return; // no slab ahead then: each is read when it is shown
        }
    }
    asked = true;
    askedAxis = axis;
    askedFirst = first;
    wake.notify_all();
}

void FileSlices::work() const
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        wake.wait(hold, [this] { return stopping || asked; });
        if (stopping)
            return;
        asked = false;
        busy = true;
        busyAxis = askedAxis;
        busyFirst = askedFirst;
        abandon = false;
        Slab fresh;
        fresh.axis = busyAxis;
        fresh.first = busyFirst;
        fresh.count = std::min(slabWidth(busyAxis), side[busyAxis] - busyFirst);
        // The slab it will replace gives its buffer, whose pages are there already.
        fresh.takeBuffer(slots[freeSlot()]);
        hold.unlock();
        int error = 0;
        bool read = false;
        try {
            read = readSlab(fresh, &abandon, error);
        } catch (const std::bad_alloc &) {
        }
        hold.lock();
        busy = false;
        if (read && !abandon && !cached(fresh.axis, fresh.first))
            slots[freeSlot()] = std::move(fresh);
        finished.notify_all();
    }
}

bool FileSlices::readSlice(int axis, uint64_t index, std::vector<float> &out, std::string &reason) const
{
    if (axis < 0 || axis > 2 || index >= side[axis]) {
        reason = "there is no slice " + std::to_string(index) + " across axis " + std::to_string(axis) + ".";
        return false;
    }
    const uint64_t width = slabWidth(axis);
    const uint64_t first = index / width * width;
    try {
        out.resize(sliceSamples(axis));
        std::unique_lock<std::mutex> hold(lock);
        if (axis == lastAxis && index != lastIndex)
            travel = index > lastIndex ? 1 : -1;
        else if (axis != lastAxis)
            travel = 0;
        lastAxis = axis;
        lastIndex = index;
        const Slab *slab = nullptr;
        for (;;) {
            if ((slab = cached(axis, first)))
                break;
            if (busy && busyAxis == axis && busyFirst == first) {
                finished.wait(hold);
                continue;
            }
            // Wanted now: read here, and the worker leaves what it reads, which is not this.
            if (busy)
                abandon = true;
            Slab fresh;
            fresh.axis = axis;
            fresh.first = first;
            fresh.count = std::min(width, side[axis] - first);
            fresh.takeBuffer(slots[freeSlot()]);
            hold.unlock();
            int error = 0;
            const bool read = readSlab(fresh, nullptr, error);
            hold.lock();
            if (!read) {
                reason = std::string("the slice cannot be read: ") + std::strerror(error) + ".";
                return false;
            }
            Slab &slot = slots[freeSlot()];
            slot = std::move(fresh);
            slab = &slot;
            break;
        }
        current = slab == &slots[0] ? 0 : 1;
        decode(*slab, index - first, out.data());
        // The next slab the way the slices go, read while this one is shown.
        if (travel > 0)
            prefetch(axis, first + width);
        else if (travel < 0 && first >= width)
            prefetch(axis, first - width);
    } catch (const std::bad_alloc &) {
        reason = "not enough memory for a slice.";
        return false;
    }
    return true;
}

std::shared_ptr<const SliceSource> openSlices(const std::string &path, uint64_t offset, const uint64_t side[3],
                                              const PlainSlices &samples, bool twelve, std::string *reason,
                                              uint64_t cacheBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (reason)
            *reason = "'" + path + "' cannot be opened for its slices: " + std::strerror(errno) + ".";
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    const uint64_t cache = cacheBytes ? cacheBytes : availableMemoryBytes() / 64;
    try {
        return std::make_shared<FileSlices>(fd, offset, side, uint64_t(info.st_size), samples, twelve, cache);
    } catch (...) {
        ::close(fd);
        if (reason)
            *reason = "not enough memory to read slices of '" + path + "'.";
        return nullptr;
    }
}

} // namespace

std::shared_ptr<const SliceSource> rawSliceSource(const std::string &path, uint64_t offset, const uint64_t side[3],
                                                  std::string *reason, uint64_t cacheBytes)
{
    PlainSlices samples;
    samples.file = path;
    samples.offset = offset;
    samples.type = SampleType::UInt16;
    return openSlices(path, offset, side, samples, true, reason, cacheBytes);
}

std::shared_ptr<const SliceSource> plainSliceSource(const PlainSlices &samples, const uint64_t side[3],
                                                    std::string *reason, uint64_t cacheBytes)
{
    if (sampleBytes(samples.type) == 0) {
        if (reason)
            *reason = "'" + samples.file + "' holds samples of no known type.";
        return nullptr;
    }
    return openSlices(samples.file, samples.offset, side, samples, false, reason, cacheBytes);
}
