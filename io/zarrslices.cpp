// Full-resolution slices and bricks of an OME-Zarr volume opened at a coarser scale: read from
// the finest scale's chunks that the slice or brick passes through, when a view asks for them.
#include "io/brickreader.h"
#include "io/chunksource.h"
#include "io/slicesource.h"
#include "io/zarr.h"

#include <algorithm>
#include <cmath>

namespace {

// Onto 0..1 as the volume on view was mapped, so that all of them show a value alike.
void normalise(std::vector<float> &values, double lo, double hi)
{
    // With lo 100 and hi 300, 150 becomes 0.25 and 400 becomes 1. NaN becomes 0, and so does every
    // value when the range is empty or reversed; that test comes before the clamp, which needs lo
    // <= hi, and the division.
    const double span = hi - lo;
    for (float &v : values)
        v = std::isnan(v) || !(span > 0.0) ? 0.0f : float((std::clamp(double(v), lo, hi) - lo) / span);
}

// The shape lists its slowest axis first, so it is read from the end: {1, 40, 512, 256} gives x
// 256, y 512, z 40, and the leading axis is ignored. An axis the array lacks counts as 1.
void arraySides(const ZarrArray &array, uint64_t out[3])
{
    const size_t axes = array.shape.size();
    for (size_t a = 0; a < 3; ++a)
        out[a] = a < axes ? array.shape[axes - 1 - a] : 1;
}

// Shares ownership of the source and keeps its own copy of the array description, so it can
// outlive the caller's. Reading changes no member.
class ZarrSlices : public SliceSource
{
public:
    ZarrSlices(std::shared_ptr<const ChunkSource> source, std::string path, ZarrArray array, double lo, double hi)
        : source(std::move(source)), path(std::move(path)), array(std::move(array)), lo(lo), hi(hi)
    {
    }

    void sides(uint64_t out[3]) const override { arraySides(array, out); }

    bool readSlice(int axis, uint64_t index, std::vector<float> &out, std::string &reason) const override
    {
        uint64_t to[3];
        sides(to);
        // The axis is checked before it is used to index to, which still holds the full sides
        // here.
        if (axis < 0 || axis > 2 || index >= to[axis]) {
            reason = "there is no slice " + std::to_string(index) + " across axis " + std::to_string(axis) + ".";
            return false;
        }
        uint64_t from[3] = {0, 0, 0};
        from[axis] = index;
        // The slice is a box one voxel thick: for sides 256, 512, 40, index 7 across axis 2 reads
        // from {0, 0, 7} to {256, 512, 8}.
        to[axis] = index + 1;
        try {
            // This overload reports no failure, so a slice with an unreadable chunk still
            // succeeds, with the fill value in its place.
            readZarrBox(*source, path, array, from, to, out);
        } catch (const std::bad_alloc &) {
            reason = "not enough memory for a slice.";
            return false;
        }
        normalise(out, lo, hi);
        return true;
    }

private:
    std::shared_ptr<const ChunkSource> source;
    std::string path;
    ZarrArray array;
    double lo, hi;
};

// Unlike a slice, a brick with an unreadable chunk fails as a whole. The caller's buffer must have
// room for the product of the three sizes and is written only once everything has succeeded.
class ZarrBricks : public BrickReader
{
public:
    ZarrBricks(std::shared_ptr<const ChunkSource> source, std::string path, ZarrArray array, double lo, double hi)
        : source(std::move(source)), path(std::move(path)), array(std::move(array)), lo(lo), hi(hi)
    {
    }

    void sides(uint64_t out[3]) const override { arraySides(array, out); }

    bool readBox(const uint64_t low[3], const uint64_t size[3], float *out, std::string &reason) const override
    {
        uint64_t side[3];
        sides(side);
        uint64_t to[3];
        for (int a = 0; a < 3; ++a) {
            // Written as a subtraction because low + size could wrap around; testing low first
            // keeps side - low from doing so. With side 100 and low 64, a size of 36 passes and 37
            // is refused.
            if (size[a] == 0 || low[a] > side[a] || size[a] > side[a] - low[a]) {
                reason = "the box lies outside the data.";
                return false;
            }
            to[a] = low[a] + size[a];
        }
        std::string failure;
        try {
            std::vector<float> values;
            // The cache reads its bricks on several threads already: the chunks of one on this one.
            readZarrBox(*source, path, array, low, to, values, &failure, 1);
            if (!failure.empty()) {
                reason = failure;
                return false;
            }
            // Mapped in the local vector, fill values included, before anything reaches out.
            normalise(values, lo, hi);
            std::copy(values.begin(), values.end(), out);
        } catch (const std::bad_alloc &) {
            reason = "not enough memory for a brick.";
            return false;
        }
        return true;
    }

private:
    std::shared_ptr<const ChunkSource> source;
    std::string path;
    ZarrArray array;
    double lo, hi;
};

} // namespace

std::shared_ptr<const BrickReader> zarrBrickReader(std::shared_ptr<const ChunkSource> source, const std::string &path,
                                                   const ZarrArray &array, double lo, double hi)
{
    return std::make_shared<ZarrBricks>(std::move(source), path, array, lo, hi);
}

std::shared_ptr<const SliceSource> zarrSliceSource(std::shared_ptr<const ChunkSource> source, const std::string &path,
                                                   const ZarrArray &array, double lo, double hi)
{
    return std::make_shared<ZarrSlices>(std::move(source), path, array, lo, hi);
}
