#ifndef QUARNEL_IO_HEADERIMAGE_H
#define QUARNEL_IO_HEADERIMAGE_H

// Formats simple enough to read without a library, with our own checks: FreeSurfer's MGH/MGZ
// (a 284-byte big-endian header, then the voxels; gzip for .mgz) and NIfTI-2 (a 540-byte header).
// Every length and count comes from the header and is checked against the file before it is
// used, so these run in the viewer's process, like the raw reader.

#include "io/samples.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Volume;
struct LoadOptions;

// What a header says about its image.
struct HeaderImage {
    const char *formatName = "";
    uint64_t side[3] = {1, 1, 1};
    uint64_t volumes = 1;
    SampleType type = SampleType::None;
    bool bigEndian = false;
    uint64_t dataOffset = 0;
    double spacing[3] = {1.0, 1.0, 1.0};
    // LPS, as io/volume.h keeps it.
    double direction[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double origin[3] = {0.0, 0.0, 0.0};
    bool patientFrame = false;
    // Stored value v stands for slope * v + intercept.
    double slope = 1.0, intercept = 0.0;
    // A NIfTI-2 pair: the voxels lie in the .img beside the .hdr, from dataOffset on.
    bool pair = false;
};

constexpr size_t mghHeaderBytes = 284;
constexpr size_t nifti2HeaderBytes = 540;

// The header of an MGH file (at least mghHeaderBytes bytes): "" or the reason, naming the file as
// `path`. Version 1; sizes of at least 1; type 0 (uint8), 1 (int32), 3 (float32) or 4 (int16);
// voxel sizes and directions finite, the directions of unit length (taken when goodRASFlag is set;
// without it the file has no patient frame).
std::string parseMghHeader(const unsigned char *bytes, size_t size, const std::string &path, HeaderImage &image);

// True when the first bytes are those of a NIfTI-2 header (sizeof_hdr 540 in either byte order).
bool isNifti2Header(const unsigned char *bytes, size_t size);

// The header of a NIfTI-2 image: "" or the reason. A single file (.nii, magic "n+2") or the .hdr of
// a pair (magic "ni2", its voxels in the .img beside it). Dimensions 1..7, each at least 1; a data
// type of one scalar per voxel; voxel sizes and the sform or qform finite; the data offset at least
// 540 in a single file, at least 0 in a pair's .img.
std::string parseNifti2Header(const unsigned char *bytes, size_t size, const std::string &path, HeaderImage &image);

// True when the file (plain or gzip) starts with a NIfTI-2 header; for a .img, the .hdr beside it.
bool isNifti2File(const std::string &path);

// Reads an MGH/MGZ or NIfTI-2 file into volume with the console lines of the other readers
// after the loading line; false with the error line written and the reason kept.
bool loadMghVolume(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason);
bool loadNifti2Volume(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason);

#endif
