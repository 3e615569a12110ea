#ifndef QUARNEL_IO_VOXELBLOCKS_H
#define QUARNEL_IO_VOXELBLOCKS_H

// The voxels of an uncompressed file read as the raw format reads its own: in parallel blocks
// straight from the file at the offset its header gives. Plain logic on a descriptor, no
// library: every count and offset is checked against the file before a byte is read.

#include "io/samples.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LoadOptions;
class FloatsAhead;

// Where a file keeps its samples, one after the other, x fastest.
struct FileVoxels {
    std::string file;
    uint64_t offset = 0;
    uint64_t count = 0;
    SampleType type = SampleType::None;
    // Stored in the other byte order than this machine's.
    bool swapBytes = false;
    // NaN and infinities read as 0, as NIfTI's own library reads them.
    bool zeroNonFinite = false;
};

// Opens the file of a plain block and sees it reach to the block's end: the descriptor, or -1 with
// the reason naming `shownName` (samples of no known type, countFits false: a count other than the
// volume's, or a file that ends inside the samples).
int openPlainBlock(const FileVoxels &voxels, bool countFits, const std::string &shownName, std::string &reason);

// Reads voxels.count samples (sliceSize x depth) and maps them onto 0..1 into values exactly as
// normaliseSamples (io/samples.h) maps them, with its progress lines, over their finite range,
// which lo..hi get. options.progress goes from 0 to 50 while reading, on to 100 while mapping.
// The file is read twice through small buffers (once for the range, once into the floats), so
// the load takes no memory beside the floats, whatever the samples' width. False with the reason
// naming `shownName`: not a regular file, shorter than the samples, a failed read, or cancelled. whenRead, where given, runs between the read and the
// mapping (where a reader says the file is loaded). Floats made ahead for the count are taken
// from `ahead`, where given.
bool loadFileVoxels(const FileVoxels &voxels, uint64_t sliceSize, int32_t depth, const LoadOptions &options,
                    std::vector<float> &values, double &lo, double &hi, const std::string &shownName,
                    std::string &reason, const std::function<void()> &whenRead = {}, FloatsAhead *ahead = nullptr);

// Where the header parsers of the uncompressed formats say their samples start. Each is false
// where the file keeps them any other way (the library then reads them): these only look for the
// plain case and never guess.

// An attached NRRD with raw encoding: right after the empty line that ends its header; no data
// file, no line or byte skip, lines ended by "\n" alone. bigEndian as its "endian:" field says,
// endianGiven whether it has one.
bool nrrdRawDataOffset(const std::string &path, uint64_t &offset, bool &bigEndian, bool &endianGiven);
// A MetaImage header whose data are LOCAL: right after the line "ElementDataFile = ...", which
// ends the header.
bool metaImageLocalDataOffset(const std::string &path, uint64_t &offset);
// A single-file NIfTI-1 image (.nii) whose samples need no scaling (scl_slope 0 or 1, scl_inter
// 0) and are of componentBytes each: vox_offset (whole, at least 352) and whether its byte order
// is the other one.
bool niftiPlainVoxels(const std::string &path, uint64_t componentBytes, uint64_t &offset, bool &swapBytes);
// The same from the header's bytes (size of them at hand).
bool niftiPlainHeader(const unsigned char *header, size_t size, uint64_t componentBytes, uint64_t &offset,
                      bool &swapBytes);

// Copies n samples from `from` to `to` in several threads, swapping their bytes and setting NaN
// and infinities to 0 where asked, as loadFileVoxels reads them. `from` may be `to` itself: then
// the samples are only swapped and cleared in place.
void copySamples(const char *from, char *to, uint64_t n, SampleType type, bool swapBytes, bool zeroNonFinite);

// Swaps the bytes of n samples at p where asked and sets NaN and infinities to 0 where asked, in
// place, as loadFileVoxels prepares them.
void prepareSamples(unsigned char *p, uint64_t n, SampleType type, bool swapBytes, bool zeroNonFinite);

// The values 0..1 of a file's prepared samples over its finite range lo..hi, exactly as
// loadFileVoxels gives them: a look-up table for samples of one and two bytes, NaN and constant
// data 0. For the parts of a file read later (its full-resolution slices).
class PlainSampleMap
{
public:
    PlainSampleMap(SampleType type, double lo, double hi);
    // n samples at p, in this machine's byte order, into out.
    void map(const unsigned char *p, uint64_t n, float *out) const;

private:
    SampleType type;
    double lo, hi;
    std::vector<float> table;
};

#endif
