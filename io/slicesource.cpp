#include "io/slicesource.h"

#include "io/parallelfor.h"
#include "io/volume.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

class RawSlices : public SliceSource
{
public:
    RawSlices(int fd, uint64_t offset, const uint64_t side[3], uint64_t fileSize)
        : fd(fd), offset(offset), fileSize(fileSize)
    {
        std::copy(side, side + 3, this->side);
    }
    ~RawSlices() override
    {
        if (mapped)
            ::munmap(const_cast<unsigned char *>(mapped), fileSize);
        ::close(fd);
    }

    // Slices across x take a sample from every row, i.e. from every page of the data: through a
    // mapping they cost a page-table entry each instead of a read call. Made at the first such
    // slice, so a volume whose slices are never cut across x takes no address space for it;
    // without one (an address-space limit) they are read sample by sample.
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

    void sides(uint64_t out[3]) const override { std::copy(side, side + 3, out); }
    bool twelveBit() const override { return true; }

    bool readSlice(int axis, uint64_t index, std::vector<float> &out, std::string &reason) const override;

private:
    // Reads `count` samples from sample `first` into out; those past the file's end are 0.
    bool readRun(uint64_t first, uint64_t count, float *out, std::vector<unsigned char> &buffer, int &error) const;
    float sampleAt(uint64_t index) const
    {
        const uint64_t at = offset + 2 * index;
        if (at + 2 > fileSize)
            return 0.0f;
        return normaliseSample(static_cast<uint16_t>(mapped[at] | (mapped[at + 1] << 8)));
    }

    void releaseSlice(uint64_t z) const
    {
        const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
        const uint64_t sliceBytes = 2 * side[0] * side[1];
        const uint64_t begin = (offset + z * sliceBytes) / page * page;
        const uint64_t end = std::min(fileSize, offset + (z + 1) * sliceBytes);
        if (end > begin)
            ::madvise(const_cast<unsigned char *>(mapped) + begin, end - begin, MADV_DONTNEED);
    }

    int fd;
    uint64_t offset;
    uint64_t fileSize;
    uint64_t side[3] = {0, 0, 0};
    mutable const unsigned char *mapped = nullptr;
    mutable std::once_flag mapping;
};

bool RawSlices::readRun(uint64_t first, uint64_t count, float *out, std::vector<unsigned char> &buffer, int &error) const
{
    buffer.resize(2 * count);
    const uint64_t start = offset + 2 * first;
    size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t r = ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(start + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            error = errno;
            return false;
        }
        if (r == 0)
            break;
        got += size_t(r);
    }
    const size_t whole = got / 2;
    for (size_t i = 0; i < whole; ++i)
        out[i] = normaliseSample(static_cast<uint16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8)));
    std::fill(out + whole, out + count, 0.0f);
    return true;
}

bool RawSlices::readSlice(int axis, uint64_t index, std::vector<float> &out, std::string &reason) const
{
    const uint64_t w = side[0], h = side[1], d = side[2];
    if (axis < 0 || axis > 2 || index >= side[axis]) {
        reason = "there is no slice " + std::to_string(index) + " across axis " + std::to_string(axis) + ".";
        return false;
    }
    const uint64_t across[3][2] = {{h, d}, {w, d}, {w, h}};
    try {
        out.assign(across[axis][0] * across[axis][1], 0.0f);
    } catch (const std::bad_alloc &) {
        reason = "not enough memory for a slice.";
        return false;
    }
    std::atomic<int> failure{0};
    ParallelLimits limits;
    limits.cap = 16;
    limits.grain = 1;
    if (axis == 2) {
        // One contiguous run, read in parts on several threads.
        const uint64_t count = w * h;
        constexpr uint64_t part = uint64_t(1) << 18;
        parallelFor((count + part - 1) / part, [&](uint64_t first, uint64_t last) {
            std::vector<unsigned char> buffer;
            for (uint64_t p = first; p < last; ++p) {
                int error = 0;
                const uint64_t n = std::min(part, count - p * part);
                if (!readRun(index * count + p * part, n, out.data() + p * part, buffer, error))
                    failure.store(error);
            }
        }, limits);
    } else if (axis == 1) {
        // A row of every slice.
        parallelFor(d, [&](uint64_t first, uint64_t last) {
            std::vector<unsigned char> buffer;
            for (uint64_t z = first; z < last; ++z) {
                int error = 0;
                if (!readRun((z * h + index) * w, w, out.data() + z * w, buffer, error))
                    failure.store(error);
            }
        }, limits);
    } else {
        // A sample of every row.
        mapOnce();
        parallelFor(d, [&](uint64_t first, uint64_t last) {
            std::vector<unsigned char> buffer;
            for (uint64_t z = first; z < last; ++z) {
                float *dst = out.data() + z * h;
                for (uint64_t y = 0; y < h; ++y) {
                    const uint64_t at = (z * h + y) * w + index;
                    if (mapped) {
                        dst[y] = sampleAt(at);
                    } else {
                        int error = 0;
                        if (!readRun(at, 1, dst + y, buffer, error))
                            failure.store(error);
                    }
                }
                // The slice's pages leave this process's memory again (they stay in the page
                // cache): an X slice touches every page of the file.
                if (mapped)
                    releaseSlice(z);
            }
        }, limits);
    }
    if (const int error = failure.load()) {
        reason = std::string("the slice cannot be read: ") + std::strerror(error) + ".";
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<const SliceSource> rawSliceSource(const std::string &path, uint64_t offset, const uint64_t side[3],
                                                  std::string *reason)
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
    try {
        return std::make_shared<RawSlices>(fd, offset, side, uint64_t(info.st_size));
    } catch (...) {
        ::close(fd);
        if (reason)
            *reason = "not enough memory to read slices of '" + path + "'.";
        return nullptr;
    }
}
