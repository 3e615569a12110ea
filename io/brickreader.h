#ifndef QUARNEL_IO_BRICKREADER_H
#define QUARNEL_IO_BRICKREADER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct PlainSlices;

// Boxes of a volume's data as stored, read from its file when they are wanted: the ray-cast view
// of a volume kept at a coarser level fills its cache of full-resolution bricks from them.
class BrickReader
{
public:
    virtual ~BrickReader() = default;
    // The sides of the data (x, y, z).
    virtual void sides(uint64_t out[3]) const = 0;
    // Reads the box of `size` voxels from voxel `low` (inside the data), normalised to 0..1, x
    // fastest, then y, then z, into out (size[0] * size[1] * size[2] values). False with the
    // reason. Safe to call from several threads at once.
    virtual bool readBox(const uint64_t low[3], const uint64_t size[3], float *out, std::string &reason) const = 0;
    // True when every value is k / 4095 for an integer k (the raw format's samples).
    virtual bool twelveBit() const { return false; }
};

// Little-endian unsigned 16-bit samples of sides `side` from byte `offset` of `path`, each
// normalised as raw / 4095 (1 above 4095). A file cut short reads as 0 where it ends. Null with
// the reason when the file cannot be opened.
std::shared_ptr<const BrickReader> rawBrickReader(const std::string &path, uint64_t offset, const uint64_t side[3],
                                                  std::string *reason = nullptr);

// The samples of an uncompressed file of another format, where and as `samples` says (its one
// block, swapped and cleared where asked, its finite range lo..hi onto 0..1 exactly as its level
// and slices map it), of sides `side`. A file cut short reads as 0 where it ends. Null with the
// reason when the file cannot be opened or the sample type is unknown.
std::shared_ptr<const BrickReader> plainBrickReader(const PlainSlices &samples, const uint64_t side[3],
                                                    std::string *reason = nullptr);

// For the readers above: `bytes` from offset `at` of fd, zeros past the file's end. False with the
// reason when a read fails.
bool readBoxBytes(int fd, unsigned char *to, size_t bytes, uint64_t at, std::string &reason);

#endif
