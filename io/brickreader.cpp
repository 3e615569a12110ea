#include "io/brickreader.h"

#include "io/fileaccess.h"
#include "io/volume.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

class RawBricks : public BrickReader
{
public:
    RawBricks(int fd, uint64_t offset, const uint64_t side[3], uint64_t fileSize)
        : fd(fd), offset(offset), fileSize(fileSize)
    {
        std::copy(side, side + 3, this->side);
        // A brick's rows lie a whole row of the data apart: through a mapping each costs a page
        // fault on a cached page instead of a read call. Without one (an address-space limit)
        // rows are read one by one.
        if (fileSize > 0) {
            void *p = ::mmap(nullptr, fileSize, PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                mapped = static_cast<const unsigned char *>(p);
        }
    }
    ~RawBricks() override
    {
        if (mapped)
            ::munmap(const_cast<unsigned char *>(mapped), fileSize);
        ::close(fd);
    }

    void sides(uint64_t out[3]) const override { std::copy(side, side + 3, out); }
    bool twelveBit() const override { return true; }

    bool readBox(const uint64_t low[3], const uint64_t size[3], float *out, std::string &reason) const override
    {
        for (int a = 0; a < 3; ++a)
            if (low[a] > side[a] || size[a] > side[a] - low[a]) {
                reason = "the box lies outside the data.";
                return false;
            }
        std::vector<unsigned char> row(mapped ? 0 : 2 * size[0]);
        for (uint64_t z = 0; z < size[2]; ++z) {
            for (uint64_t y = 0; y < size[1]; ++y) {
                const uint64_t first = ((low[2] + z) * side[1] + low[1] + y) * side[0] + low[0];
                float *to = out + (z * size[1] + y) * size[0];
                const uint64_t at = offset + 2 * first;
                // Samples at or past the file's end read as 0.
                const uint64_t whole = at >= fileSize ? 0 : std::min<uint64_t>(size[0], (fileSize - at) / 2);
                const unsigned char *from = mapped ? mapped + at : row.data();
                if (!mapped && whole > 0 && !readBoxBytes(fd, row.data(), 2 * whole, at, reason))
                    return false;
                for (uint64_t x = 0; x < whole; ++x)
                    to[x] = normaliseSample(static_cast<uint16_t>(from[2 * x] | (from[2 * x + 1] << 8)));
                std::fill(to + whole, to + size[0], 0.0f);
            }
            // The rows of one slice of the box lie together in the file: their pages are given
            // back at once, so the mapping never makes the process hold the file it reads from.
            if (mapped)
                release(offset + 2 * ((low[2] + z) * side[1] + low[1]) * side[0],
                        offset + 2 * ((low[2] + z) * side[1] + low[1] + size[1]) * side[0]);
        }
        return true;
    }

private:
    void release(uint64_t begin, uint64_t end) const
    {
        const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
        begin = begin / page * page;
        end = std::min(end, fileSize);
        if (end > begin)
            ::madvise(const_cast<unsigned char *>(mapped) + begin, end - begin, MADV_DONTNEED);
    }

    int fd;
    uint64_t offset;
    uint64_t fileSize;
    uint64_t side[3] = {0, 0, 0};
    const unsigned char *mapped = nullptr;
};

} // namespace

bool readBoxBytes(int fd, unsigned char *to, size_t bytes, uint64_t at, std::string &reason)
{
    uint64_t got = 0;
    if (const int error = readFully(fd, to, bytes, at, got)) {
        reason = std::string("the file cannot be read: ") + std::strerror(error) + ".";
        return false;
    }
    std::fill(to + got, to + bytes, 0); // where the file ends
    return true;
}

std::shared_ptr<const BrickReader> rawBrickReader(const std::string &path, uint64_t offset, const uint64_t side[3],
                                                  std::string *reason)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = "'" + path + "' cannot be opened: " + std::strerror(errno) + ".";
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason)
            *reason = "'" + path + "' is not a regular file.";
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<RawBricks>(fd, offset, side, uint64_t(st.st_size));
}
