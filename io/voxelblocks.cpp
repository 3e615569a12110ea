#include "io/voxelblocks.h"

#include "io/fileaccess.h"
#include "io/loadmessages.h"
#include "io/parallelfor.h"
#include "io/volumeload.h"
#include "io/voxelarray.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

namespace {

// Samples per block: one pread each, small enough that the swap and the range pass find the block
// still in its core's cache.
constexpr uint64_t blockSamples = uint64_t(1) << 18;
// Samples per block of a load's two passes over the file: a block's buffer and its floats stay in
// its core's cache between the read and the conversion.
constexpr uint64_t passSamples = uint64_t(1) << 16;
// Samples per block of the range pass, which reads into buffers of its own beside the floats:
// small, so that they add next to nothing to the load's peak.
constexpr uint64_t rangeSamples = uint64_t(1) << 14;

template <class T> T sampleAt(const unsigned char *p, uint64_t i)
{
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}

// Swaps the bytes where asked, sets NaN and infinities to 0 where asked, and finds the block's
// finite range (false when it has no finite value).
template <class T> bool prepareBlock(unsigned char *p, uint64_t n, bool swap, bool zeroNonFinite, double &lo, double &hi)
{
    if (swap && sizeof(T) > 1) {
        for (uint64_t i = 0; i < n; ++i)
            std::reverse(p + i * sizeof(T), p + (i + 1) * sizeof(T));
    }
    if constexpr (std::is_floating_point_v<T>) {
        T min = std::numeric_limits<T>::infinity(), max = -min;
        bool any = false;
        for (uint64_t i = 0; i < n; ++i) {
            T v = sampleAt<T>(p, i);
            if (!std::isfinite(v)) {
                if (!zeroNonFinite)
                    continue;
                v = T(0);
                std::memcpy(p + i * sizeof(T), &v, sizeof(T));
            }
            min = std::min(min, v);
            max = std::max(max, v);
            any = true;
        }
        lo = double(min);
        hi = double(max);
        return any;
    } else {
        (void)zeroNonFinite;
        T min = sampleAt<T>(p, 0), max = min;
        for (uint64_t i = 1; i < n; ++i) {
            const T v = sampleAt<T>(p, i);
            min = std::min(min, v);
            max = std::max(max, v);
        }
        lo = double(min);
        hi = double(max);
        return true;
    }
}

// The value of one sample on 0..1, exactly as io/samples.h maps it.
template <class T> float unitValue(T sample, double lo, double range)
{
    double v = (double(sample) - lo) / range;
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v))
            v = 0.0;
    }
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

// Converts n samples at p into floats at out, forwards: out may start at p or before it as long as
// float i ends no later than sample i + 1 begins.
template <class T> void convertBlock(const unsigned char *p, uint64_t n, float *out, double lo, double range, const float *table)
{
    for (uint64_t i = 0; i < n; ++i) {
        const T v = sampleAt<T>(p, i);
        float f;
        if constexpr (sizeof(T) <= 2 && std::is_integral_v<T>)
            f = table[uint32_t(int64_t(v) - int64_t(std::numeric_limits<T>::min()))];
        else
            f = unitValue(v, lo, range);
        std::memcpy(reinterpret_cast<unsigned char *>(out) + 4 * i, &f, 4);
    }
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

void reportProgress(const LoadOptions &options, int percent)
{
    if (options.progress)
        options.progress(percent);
}

} // namespace

int openPlainBlock(const FileVoxels &voxels, bool countFits, const std::string &shownName, std::string &reason)
{
    const uint64_t size = sampleBytes(voxels.type);
    if (size == 0) {
        reason = "'" + shownName + "' holds samples of no known type.";
        return -1;
    }
    uint64_t bytes, end;
    if (!countFits || __builtin_mul_overflow(voxels.count, size, &bytes)
        || __builtin_add_overflow(voxels.offset, bytes, &end)) {
        reason = endsInsideVoxelData(shownName);
        return -1;
    }
    const int fd = openRegularFile(voxels.file, &reason);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || uint64_t(info.st_size) < end) {
        ::close(fd);
        reason = endsInsideVoxelData(shownName);
        return -1;
    }
    return fd;
}

bool loadFileVoxels(const FileVoxels &voxels, uint64_t sliceSize, int32_t depth, const LoadOptions &options,
                    std::vector<float> &values, double &lo, double &hi, const std::string &shownName,
                    std::string &reason, const std::function<void()> &whenRead, FloatsAhead *ahead)
{
    lo = hi = 0.0;
    const int fd = openPlainBlock(voxels, voxels.count == sliceSize * uint64_t(std::max(depth, 0)), shownName, reason);
    if (fd < 0)
        return false;
    const FdCloser closer{fd};
    const size_t size = sampleBytes(voxels.type);
    const uint64_t n = voxels.count;
    // The floats' pages are taken first; their clearing, on one thread, leaves the other cores to
    // find the range, from the page cache into small buffers. Then the file is read once more,
    // block by block into the floats, each mapped while it is in the cache: cheaper than a second
    // pass over floats that have left the cache, and the floats stay the only large memory.
    const bool early = ahead && ahead->pagesTaken(n);
    std::thread clearer;
    if (!early) {
        takeVoxelPages(values, n);
        try {
            clearer = std::thread([&values, n] { values.resize(n); });
        } catch (const std::system_error &) {
            values.resize(n);
        }
    }
    struct Joiner {
        std::thread &t;
        ~Joiner()
        {
            if (t.joinable())
                t.join();
        }
    } joiner{clearer};

    // One buffer per thread at work, handed from block to block.
    std::mutex buffersMutex;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    uint64_t bufferBytes = rangeSamples * size;
    auto takeBuffer = [&] {
        const std::lock_guard<std::mutex> lock(buffersMutex);
        if (buffers.empty())
            return std::unique_ptr<unsigned char[]>(new unsigned char[bufferBytes]);
        std::unique_ptr<unsigned char[]> b = std::move(buffers.back());
        buffers.pop_back();
        return b;
    };
    auto giveBack = [&](std::unique_ptr<unsigned char[]> b) {
        const std::lock_guard<std::mutex> lock(buffersMutex);
        buffers.push_back(std::move(b));
    };
    std::atomic<int> readError{0};
    auto fail = [&](int error) {
        int none = 0;
        readError.compare_exchange_strong(none, error);
    };
    // count samples from the first into dst (a buffer taken where none is given); false once
    // anything has failed.
    auto readBlock = [&](uint64_t first, uint64_t count, unsigned char *dst, std::unique_ptr<unsigned char[]> &buffer) {
        if (readError.load(std::memory_order_relaxed) != 0)
            return false;
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
            fail(ECANCELED);
            return false;
        }
        if (!dst) {
            try {
                buffer = takeBuffer();
            } catch (const std::bad_alloc &) {
                fail(ENOMEM);
                return false;
            }
            dst = buffer.get();
        }
        uint64_t got = 0;
        const int error = readFully(fd, dst, count * size, voxels.offset + first * size, got);
        if (error != 0 || got != count * size) {
            fail(error != 0 ? error : EIO);
            return false;
        }
        return true;
    };
    auto failed = [&] {
        const int error = readError.load();
        if (error == 0)
            return false;
        if (clearer.joinable())
            clearer.join();
        values.clear();
        values.shrink_to_fit();
        if (error == ECANCELED)
            reason = "loading '" + shownName + "' was cancelled.";
        else if (error == EIO)
            reason = endsInsideVoxelData(shownName);
        else
            reason = "'" + shownName + "' cannot be read: " + std::strerror(error) + ".";
        return true;
    };

    std::atomic<uint64_t> blocksDone{0};
    bool any = false;
    std::mutex merge;
    const std::thread::id caller = std::this_thread::get_id();
    int shown = -1;
    ParallelLimits limits;
    limits.cap = 64;
    limits.grain = 1;
    const uint64_t rangeBlocks = (n + rangeSamples - 1) / rangeSamples;
    // Made here: a buffer made on a worker thread would open a heap of that thread's own.
    for (unsigned t = parallelThreads(rangeBlocks, limits); t > 0; --t)
        buffers.emplace_back(new unsigned char[bufferBytes]);
    parallelFor(rangeBlocks, [&](uint64_t block, uint64_t) {
        std::unique_ptr<unsigned char[]> buffer;
        const uint64_t first = block * rangeSamples, count = std::min(rangeSamples, n - first);
        double partLo = 0.0, partHi = 0.0;
        bool found = false;
        if (readBlock(first, count, nullptr, buffer)) {
            withSampleType(voxels.type, [&](auto *typed) {
                using T = std::remove_pointer_t<decltype(typed)>;
                found = prepareBlock<T>(buffer.get(), count, voxels.swapBytes, voxels.zeroNonFinite, partLo, partHi);
            });
        }
        if (buffer)
            giveBack(std::move(buffer));
        if (found) {
            const std::lock_guard<std::mutex> lock(merge);
            lo = any ? std::min(lo, partLo) : partLo;
            hi = any ? std::max(hi, partHi) : partHi;
            any = true;
        }
        const uint64_t done = blocksDone.fetch_add(1, std::memory_order_relaxed) + 1;
        if (std::this_thread::get_id() == caller) {
            const int percent = int(50 * done / rangeBlocks);
            if (percent != shown) {
                shown = percent;
                reportProgress(options, percent);
            }
        }
    }, limits);
    if (clearer.joinable())
        clearer.join();
    if (failed())
        return false;
    if (early && !ahead->take(n, values))
        prepareVoxels(values, n);
    buffers.clear();

    if (whenRead)
        whenRead();
    // Onto 0..1 over the whole range. The calling thread writes the progress lines of the other
    // readers as the slices before them are done. A file changed in between gives values clamped
    // to 0..1, or a refusal where it has become shorter.
    const PlainSampleMap map(voxels.type, lo, hi);
    // Samples of up to four bytes are read into the tail of their own block's floats and mapped
    // forwards in place, as the raw format's are; wider ones go through a buffer.
    bufferBytes = passSamples * size;
    for (unsigned t = size > sizeof(float) ? parallelThreads((n + passSamples - 1) / passSamples, limits) : 0; t > 0; --t)
        buffers.emplace_back(new unsigned char[bufferBytes]);
    const uint64_t blocks = (n + passSamples - 1) / passSamples;
    std::unique_ptr<std::atomic<bool>[]> mapped(new std::atomic<bool>[blocks]);
    for (uint64_t b = 0; b < blocks; ++b)
        mapped[b].store(false, std::memory_order_relaxed);
    uint64_t blocksMapped = 0;
    int32_t z = 0;
    auto showLines = [&] {
        while (blocksMapped < blocks && mapped[blocksMapped].load(std::memory_order_acquire))
            ++blocksMapped;
        const uint64_t voxelsDone = std::min(blocksMapped * passSamples, n);
        int percent = -1;
        for (; z < depth && uint64_t(z + 1) * sliceSize <= voxelsDone; ++z) {
            percent = depth > 1 ? static_cast<int>(100LL * z / (depth - 1)) : 100;
            printPreparingLine(percent);
        }
        if (percent >= 0)
            reportProgress(options, 50 + percent / 2);
    };
    parallelFor(blocks, [&](uint64_t block, uint64_t) {
        uint64_t first = block * passSamples, count = std::min(passSamples, n - first);
        std::unique_ptr<unsigned char[]> buffer;
        // Constant data maps to 0 without a look at the file.
        if (!(hi > lo)) {
            std::fill(values.data() + first, values.data() + first + count, 0.0f);
        } else {
            unsigned char *tail = size <= sizeof(float)
                                      ? reinterpret_cast<unsigned char *>(values.data() + first) + (sizeof(float) - size) * count
                                      : nullptr;
            if (readBlock(first, count, tail, buffer)) {
                unsigned char *samples = tail ? tail : buffer.get();
                prepareSamples(samples, count, voxels.type, voxels.swapBytes, voxels.zeroNonFinite);
                map.map(samples, count, values.data() + first);
            }
        }
        if (buffer)
            giveBack(std::move(buffer));
        mapped[block].store(true, std::memory_order_release);
        if (std::this_thread::get_id() == caller)
            showLines();
    }, limits);
    if (failed())
        return false;
    showLines();
    return true;
}

namespace {

// The first bytes of a file, at most `most`.
std::string fileStart(const std::string &path, size_t most)
{
    std::string text;
    const int fd = openRegularFile(path, nullptr);
    if (fd < 0)
        return text;
    const FdCloser closer{fd};
    text.resize(most);
    size_t got = 0;
    while (got < most) {
        const ssize_t r = ::pread(fd, &text[got], most - got, off_t(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    text.resize(got);
    return text;
}

std::string lowerTrimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t'))
        ++start;
    s.erase(0, start);
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Headers longer than this are left to the library.
constexpr size_t headerScanBytes = size_t(1) << 20;

} // namespace

bool nrrdRawDataOffset(const std::string &path, uint64_t &offset, bool &bigEndian, bool &endianGiven)
{
    bigEndian = endianGiven = false;
    const std::string text = fileStart(path, headerScanBytes);
    if (text.compare(0, 7, "NRRD000") != 0)
        return false;
    bool raw = false;
    size_t at = 0;
    for (bool first = true;; first = false) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find('\r') != std::string::npos)
            return false;
        if (line.empty())
            break;
        if (first || line[0] == '#')
            continue;
        // A field is "name: value"; "key:=value" is a key/value pair, which says nothing of the
        // layout, whatever its value holds.
        const size_t colon = line.find(": "), pair = line.find(":=");
        if (pair != std::string::npos && (colon == std::string::npos || pair < colon))
            continue;
        if (colon == std::string::npos)
            return false;
        const std::string key = lowerTrimmed(line.substr(0, colon));
        const std::string value = lowerTrimmed(line.substr(colon + 2));
        if (key == "encoding") {
            raw = value == "raw";
        } else if (key == "endian") {
            if (value != "big" && value != "little")
                return false;
            bigEndian = value == "big";
            endianGiven = true;
        }
        else if (key == "data file" || key == "datafile" || key == "line skip" || key == "lineskip"
                 || key == "byte skip" || key == "byteskip")
            return false;
    }
    offset = at;
    return raw;
}

bool metaImageLocalDataOffset(const std::string &path, uint64_t &offset)
{
    const std::string text = fileStart(path, headerScanBytes);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find('\r') != std::string::npos)
            return false;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        if (lowerTrimmed(line.substr(0, equals)) == "elementdatafile") {
            if (lowerTrimmed(line.substr(equals + 1)) != "local")
                return false;
            offset = at;
            return true;
        }
    }
    return false;
}

bool niftiPlainVoxels(const std::string &path, uint64_t componentBytes, uint64_t &offset, bool &swapBytes)
{
    const std::string header = fileStart(path, 348);
    return niftiPlainHeader(reinterpret_cast<const unsigned char *>(header.data()), header.size(), componentBytes, offset,
                            swapBytes);
}

bool niftiPlainHeader(const unsigned char *h, size_t size, uint64_t componentBytes, uint64_t &offset, bool &swapBytes)
{
    if (size < 348)
        return false;
    auto bytesAt = [&](size_t at, size_t n, bool swap, void *out) {
        unsigned char b[8];
        std::memcpy(b, h + at, n);
        if (swap)
            std::reverse(b, b + n);
        std::memcpy(out, b, n);
    };
    int32_t headerSize;
    bytesAt(0, 4, false, &headerSize);
    if (headerSize == 348) {
        swapBytes = false;
    } else {
        bytesAt(0, 4, true, &headerSize);
        if (headerSize != 348)
            return false;
        swapBytes = true;
    }
    // "n+1\0": one file, header and samples.
    if (std::memcmp(h + 344, "n+1\0", 4) != 0)
        return false;
    int16_t bitpix;
    float voxOffset, slope, inter;
    bytesAt(72, 2, swapBytes, &bitpix);
    bytesAt(108, 4, swapBytes, &voxOffset);
    bytesAt(112, 4, swapBytes, &slope);
    bytesAt(116, 4, swapBytes, &inter);
    if (!(slope == 0.0f || slope == 1.0f) || inter != 0.0f)
        return false;
    if (bitpix <= 0 || uint64_t(bitpix) != 8 * componentBytes)
        return false;
    if (!(voxOffset >= 352.0f && voxOffset < 1e9f) || std::floor(voxOffset) != voxOffset)
        return false;
    offset = uint64_t(voxOffset);
    if (componentBytes == 1)
        swapBytes = false;
    return true;
}

void copySamples(const char *from, char *to, uint64_t n, SampleType type, bool swapBytes, bool zeroNonFinite)
{
    const size_t size = sampleBytes(type);
    ParallelLimits limits;
    limits.work = n * size;
    limits.inlineBelow = uint64_t(1) << 20;
    limits.grain = blockSamples;
    parallelFor(n, [&](uint64_t first, uint64_t last) {
        unsigned char *p = reinterpret_cast<unsigned char *>(to) + first * size;
        if (from != to)
            std::memcpy(p, from + first * size, (last - first) * size);
        double lo, hi;
        withSampleType(type, [&](auto *typed) {
            using T = std::remove_pointer_t<decltype(typed)>;
            if (swapBytes || (zeroNonFinite && std::is_floating_point_v<T>))
                prepareBlock<T>(p, last - first, swapBytes, zeroNonFinite, lo, hi);
        });
    }, limits);
}

void prepareSamples(unsigned char *p, uint64_t n, SampleType type, bool swapBytes, bool zeroNonFinite)
{
    if (n == 0)
        return;
    withSampleType(type, [&](auto *typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        double lo, hi;
        if (swapBytes || (zeroNonFinite && std::is_floating_point_v<T>))
            prepareBlock<T>(p, n, swapBytes, zeroNonFinite, lo, hi);
    });
}

PlainSampleMap::PlainSampleMap(SampleType type, double lo, double hi) : type(type), lo(lo), hi(hi)
{
    const size_t size = sampleBytes(type);
    // The same table loadFileVoxels builds.
    if (size <= 2 && type != SampleType::Float32 && hi > lo) {
        const bool isSigned = type == SampleType::Int8 || type == SampleType::Int16;
        const int64_t count = int64_t(1) << (8 * size), base = isSigned ? -count / 2 : 0;
        table.resize(size_t(count));
        for (int64_t i = 0; i < count; ++i)
            table[size_t(i)] = unitValue(double(base + i), lo, hi - lo);
    }
}

void PlainSampleMap::map(const unsigned char *p, uint64_t n, float *out) const
{
    if (!(hi > lo)) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    withSampleType(type, [&](auto *typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        convertBlock<T>(p, n, out, lo, hi - lo, table.data());
    });
}
