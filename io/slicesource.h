#ifndef QUARNEL_IO_SLICESOURCE_H
#define QUARNEL_IO_SLICESOURCE_H

#include "io/samples.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Slices of a volume's data as stored, read from its file when they are wanted: the slice view
// of a volume kept at a coarser level shows them at full resolution.
class SliceSource
{
public:
    virtual ~SliceSource() = default;
    // The sides of the data (x, y, z).
    virtual void sides(uint64_t out[3]) const = 0;
    // Reads slice `index` across `axis` (0 x, 1 y, 2 z), normalised to 0..1, laid out like a
    // volume whose side along `axis` is 1 (x fastest, then y, then z). False with the reason. Safe
    // to call from one thread at a time.
    virtual bool readSlice(int axis, uint64_t index, std::vector<float> &out, std::string &reason) const = 0;
    // True when every value is k / 4095 for an integer k (the raw format's samples), so that the
    // slice can be stored as the volume of its file would be.
    virtual bool twelveBit() const { return false; }
};

// Little-endian unsigned 16-bit samples of sides `side` from byte `offset` of `path`, each
// normalised as raw / 4095 (1 above 4095), as the raw format stores them. A file cut short reads
// as 0 where it ends. Null with the reason when the file cannot be opened. The slices it keeps
// for the next steps take at most cacheBytes (0: 1/64 of the memory available now), and a slice.
std::shared_ptr<const SliceSource> rawSliceSource(const std::string &path, uint64_t offset, const uint64_t side[3],
                                                  std::string *reason = nullptr, uint64_t cacheBytes = 0);

// How the samples of an uncompressed file of another format lie and map onto 0..1: one block of
// `type` from `offset`, swapped and cleared of NaN where asked, the finite range lo..hi onto 0..1
// exactly as the whole volume's load maps it (io/voxelblocks.h).
struct PlainSlices {
    std::string file;
    uint64_t offset = 0;
    SampleType type = SampleType::None;
    bool swapBytes = false;
    bool zeroNonFinite = false;
    double lo = 0.0, hi = 0.0;
};
std::shared_ptr<const SliceSource> plainSliceSource(const PlainSlices &samples, const uint64_t side[3],
                                                    std::string *reason = nullptr, uint64_t cacheBytes = 0);

#endif
