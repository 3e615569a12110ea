// Full-resolution slices of an OME-Zarr volume opened at a coarser scale: read from the finest
// scale's chunks that the slice passes through, when the slice view shows it.
#include "io/chunksource.h"
#include "io/slicesource.h"
#include "io/zarr.h"

#include <algorithm>
#include <cmath>

namespace {

class ZarrSlices : public SliceSource
{
public:
    ZarrSlices(std::shared_ptr<const ChunkSource> source, std::string path, ZarrArray array, double lo, double hi)
        : source(std::move(source)), path(std::move(path)), array(std::move(array)), lo(lo), hi(hi)
    {
    }

    void sides(uint64_t out[3]) const override
    {
        const size_t axes = array.shape.size();
        for (size_t a = 0; a < 3; ++a)
            out[a] = a < axes ? array.shape[axes - 1 - a] : 1;
    }

    bool readSlice(int axis, uint64_t index, std::vector<float> &out, std::string &reason) const override
    {
        uint64_t to[3];
        sides(to);
        if (axis < 0 || axis > 2 || index >= to[axis]) {
            reason = "there is no slice " + std::to_string(index) + " across axis " + std::to_string(axis) + ".";
            return false;
        }
        uint64_t from[3] = {0, 0, 0};
        from[axis] = index;
        to[axis] = index + 1;
        try {
            readZarrBox(*source, path, array, from, to, out);
        } catch (const std::bad_alloc &) {
            reason = "not enough memory for a slice.";
            return false;
        }
        // Onto 0..1 as the volume on view was mapped, so both show a value alike.
        const double span = hi - lo;
        for (float &v : out)
            v = std::isnan(v) || !(span > 0.0) ? 0.0f : float((std::clamp(double(v), lo, hi) - lo) / span);
        return true;
    }

private:
    std::shared_ptr<const ChunkSource> source;
    std::string path;
    ZarrArray array;
    double lo, hi;
};

} // namespace

std::shared_ptr<const SliceSource> zarrSliceSource(std::shared_ptr<const ChunkSource> source, const std::string &path,
                                                   const ZarrArray &array, double lo, double hi)
{
    return std::make_shared<ZarrSlices>(std::move(source), path, array, lo, hi);
}
