// Boxes of an uncompressed NIfTI, NRRD or MetaImage file's samples at full resolution, read row by
// row from its one plain block and mapped onto 0..1 as its level and its slices are.
#include "io/brickreader.h"

#include "io/fileaccess.h"
#include "io/slicesource.h"
#include "io/voxelblocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Holds the open file and the sample layout; each readBox call brings its own row buffer and
// changes no member.
class PlainBricks : public BrickReader
{
public:
    // Takes over fd, which the destructor closes; if construction throws, the destructor does not
    // run and the factory's catch closes it instead.
    PlainBricks(int fd, const PlainSlices &samples, const uint64_t side[3], uint64_t fileSize)
        : fd(fd), offset(samples.offset), fileSize(fileSize), type(samples.type), size(sampleBytes(samples.type)),
          swapBytes(samples.swapBytes), zeroNonFinite(samples.zeroNonFinite), map(samples.type, samples.lo, samples.hi)
    {
        std::copy(side, side + 3, this->side);
    }
    ~PlainBricks() override { ::close(fd); }

    void sides(uint64_t out[3]) const override { std::copy(side, side + 3, out); }

    bool readBox(const uint64_t low[3], const uint64_t boxSize[3], float *out, std::string &reason) const override
    {
        // Testing low first keeps the unsigned subtraction from wrapping, and low + boxSize is
        // never formed, so it cannot overflow. With a side of 10 and low 8, a size of 2 passes and
        // 3 is refused.
        for (int a = 0; a < 3; ++a)
            if (low[a] > side[a] || boxSize[a] > side[a] - low[a]) {
                reason = "the box lies outside the data.";
                return false;
            }
        std::vector<unsigned char> row;
        try {
            row.resize(size * boxSize[0]);
        } catch (const std::bad_alloc &) {
            reason = "not enough memory for a brick.";
            return false;
        }
        for (uint64_t z = 0; z < boxSize[2]; ++z)
            for (uint64_t y = 0; y < boxSize[1]; ++y) {
                // Index of the row's first sample, x running fastest: with sides 4 x 3 x 2, low
                // (1, 1, 0), z = 1 and y = 0 it is (1 * 3 + 1) * 4 + 1 = 17.
                const uint64_t first = ((low[2] + z) * side[1] + low[1] + y) * side[0] + low[0];
                const uint64_t at = offset + size * first;
                // Samples at or past the file's end read as 0, as the raw format's do.
                const uint64_t whole = at >= fileSize ? 0 : std::min<uint64_t>(boxSize[0], (fileSize - at) / size);
                // Rows are packed by the box's sides, not the volume's, so out needs room for the
                // product of the three box sizes.
                float *to = out + (z * boxSize[1] + y) * boxSize[0];
                if (whole > 0) {
                    // A failed read leaves the rows before it already written to out.
                    if (!readBoxBytes(fd, row.data(), size * whole, at, reason))
                        return false;
                    // Works on the row's bytes in place, so it has to come before the mapping that
                    // reads them.
                    prepareSamples(row.data(), whole, type, swapBytes, zeroNonFinite);
                    map.map(row.data(), whole, to);
                }
                // With 7 bytes left, 2-byte samples and a row of 5, whole is 3 and the last two
                // floats become 0; these zeros bypass the map.
                std::fill(to + whole, to + boxSize[0], 0.0f);
            }
        return true;
    }

private:
    int fd;
    uint64_t offset;
    uint64_t fileSize;
    uint64_t side[3] = {0, 0, 0};
    SampleType type;
    // Bytes per sample; readBox divides by it, and the factory refuses types where it is 0.
    uint64_t size;
    bool swapBytes, zeroNonFinite;
    PlainSampleMap map;
};

} // namespace

// Returns null on failure, with the cause in reason unless that pointer is null.
std::shared_ptr<const BrickReader> plainBrickReader(const PlainSlices &samples, const uint64_t side[3],
                                                    std::string *reason)
{
    if (sampleBytes(samples.type) == 0) {
        if (reason)
            *reason = "'" + samples.file + "' holds samples of no known type.";
        return nullptr;
    }
    const int fd = ::open(samples.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (reason)
            *reason = "'" + samples.file + "' cannot be opened: " + std::strerror(errno) + ".";
        return nullptr;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the size belongs to the very file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason)
            *reason = "'" + samples.file + "' is not a regular file.";
        ::close(fd);
        return nullptr;
    }
    try {
        return std::make_shared<PlainBricks>(fd, samples, side, uint64_t(st.st_size));
    } catch (...) {
        ::close(fd);
        if (reason)
            *reason = "not enough memory to read bricks of '" + samples.file + "'.";
        return nullptr;
    }
}
