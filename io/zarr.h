#ifndef QUARNEL_IO_ZARR_H
#define QUARNEL_IO_ZARR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BrickReader;
class ChunkSource;
class SliceSource;
class Volume;
struct LoadOptions;

// OME-Zarr (version 0.4): a directory whose .zattrs holds "multiscales", each scale a Zarr v2
// array (.zarray) of chunks, raw or compressed with zlib, gzip, zstd or blosc. The last three
// axes are z, y and x; of any axes before them (time, channel) the first position is read.

// True when path is a directory with a .zattrs file.
bool isZarrDirectory(const std::string &path);

// One Zarr v2 array as its .zarray describes it.
struct ZarrArray {
    std::vector<uint64_t> shape;
    std::vector<uint64_t> chunks;
    char kind = 'u';   // 'u', 'i' or 'f'
    int bytes = 2;     // per sample: 1, 2, 4 or 8
    bool bigEndian = false;
    enum class Compressor { None, Zlib, Gzip, Zstd, Blosc } compressor = Compressor::None;
    double fill = 0.0;
    char separator = '.';
    // Bytes of one chunk, decompressed.
    uint64_t chunkBytes() const;
};

// Reads a .zarray's text; false with the reason for anything this reader cannot take (Fortran
// order, filters, an unknown compressor or type, sizes of 0 or whose products overflow, chunks of
// more than 1 GiB).
bool parseZarrArray(const std::string &json, ZarrArray &array, std::string &reason);

// One scale of a multiscale image: its array's path and the size of its voxels along x, y, z.
struct ZarrScale {
    std::string path;
    double spacing[3] = {1.0, 1.0, 1.0};
};

// The scales of a .zattrs's first multiscale image, finest first; false with the reason.
bool parseMultiscales(const std::string &json, std::vector<ZarrScale> &scales, std::string &reason);

// Decompresses one chunk into exactly array.chunkBytes() bytes; false with the reason when it
// cannot be decompressed or gives another size.
bool decodeChunk(const ZarrArray &array, const std::string &stored, std::vector<unsigned char> &out, std::string &reason);

// Reads array `path` of the source (x, y, z sides as given) into values (not yet normalised,
// NaN kept), chunk by chunk; a missing chunk holds the fill value, a chunk that cannot be read or
// decompressed too, with a warning on standard error. False with the reason when the array's
// metadata cannot be read.
bool readZarrArray(const ChunkSource &source, const std::string &path, const ZarrArray &array, std::vector<float> &values,
                   std::string &reason);

// The same for the box from..to (x, y, z, to exclusive, inside the array) into values laid out as a
// volume of the box's sides; only the chunks the box reaches are read.
void readZarrBox(const ChunkSource &source, const std::string &path, const ZarrArray &array, const uint64_t from[3],
                 const uint64_t to[3], std::vector<float> &values);

// The same, where a chunk that cannot be read or decompressed is not warned of but put into
// *failure (the first such chunk, when failure is given), on at most `threads` threads.
void readZarrBox(const ChunkSource &source, const std::string &path, const ZarrArray &array, const uint64_t from[3],
                 const uint64_t to[3], std::vector<float> &values, std::string *failure, unsigned threads);

// Boxes of the array `path` of the source at full resolution for the ray-cast view, mapped from
// lo..hi onto 0..1 as zarrSliceSource's slices are. A missing chunk holds the fill value; a chunk
// that cannot be read or decompressed makes the box's read fail with the reason.
std::shared_ptr<const BrickReader> zarrBrickReader(std::shared_ptr<const ChunkSource> source, const std::string &path,
                                                   const ZarrArray &array, double lo, double hi);

// Slices of the array `path` of the source at full resolution, its values mapped from lo..hi
// onto 0..1 (the range of the scale on view) as the volume's are.
std::shared_ptr<const SliceSource> zarrSliceSource(std::shared_ptr<const ChunkSource> source, const std::string &path,
                                                   const ZarrArray &array, double lo, double hi);

// Reads an OME-Zarr directory into volume: the finest scale that fits the memory budget and
// options.maxSide, with the console lines of a load; says which scale it opened.
bool loadZarrVolume(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason);

#endif
