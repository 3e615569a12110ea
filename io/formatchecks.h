#ifndef QUARNEL_IO_FORMATCHECKS_H
#define QUARNEL_IO_FORMATCHECKS_H

#include <cstdint>
#include <string>

// Checks of a file's structure made before a format library reads it. The libraries trust what a
// header says: a length, an offset or a count that does not fit the file makes them read outside
// their buffers, allocate gigabytes, divide by zero or loop. Each check reads only the file's own
// bytes and returns "" when the file may go to the library, otherwise the reason in one sentence
// that names the file. A file that is not recognisable as the format at all is left to the
// library, whose words say so.

// TIFF and BigTIFF: the chain of page directories (within the file, without loops, at most 65535
// pages, not overlapping), every page of the first page's geometry (width, height, bits and
// samples per pixel, sample format), strips or tiles covering the page and lying within the file,
// uncompressed ones long enough for their rows, and text tags that end with a NUL byte.
std::string tiffProblem(const std::string &path);

// NIfTI-1 (.nii, .nii.gz, .hdr): dimensions within 1..7 and none negative; voxel sizes and the
// orientation fields (quaternion, offsets, affine rows) finite numbers of a usable size; the data
// offset a finite number of bytes that lies inside the file (.nii; for the other two the length of
// the data is checked once the header is read).
std::string niftiProblem(const std::string &path);

// The length of the voxel data of a NIfTI image, checked once the header is read, since NIfTI's
// library fills data missing at the end with zeros and reports success. `needed` is the bytes up
// to the end of the voxels read; "" when the file holds them, otherwise the reason. For a .nii.gz
// the stream must unpack completely (which also shows a damaged one), for a .nii, .hdr or .img
// the data file must be long enough.
std::string compressedNiftiProblem(const std::string &path, uint64_t needed);
std::string niftiFileProblem(const std::string &path, uint64_t needed);
// The number of bytes a gzip stream unpacks to; false with zlib's words for a damaged or cut
// stream.
bool unpackedLength(const std::string &path, uint64_t &length, std::string &problem);

// MetaImage (.mha, .mhd): a header of bounded length and line length, NDims within 1..4, as many
// sizes and spacings as NDims says, each size at least 1 and their product within 64 bits, and a
// data-file pattern ("name%d.raw min max step") whose step leads from min to max.
std::string metaImageProblem(const std::string &path);

// DICOM (Part 10 files, or a bare data set whose first element fits the file): the elements of
// the data set in ascending order, each within the file, of nested sequences and of encapsulated
// pixel data too; the elements that describe the image in their value representations; a pixel
// format the standard has; native pixel data at least rows x columns x frames x samples x bytes
// long. *recognised, when given, tells whether the file was taken for DICOM and checked at all,
// *seriesUid its series instance UID as far as the check read it ("" without).
std::string dicomProblem(const std::string &path, bool *recognised = nullptr, std::string *seriesUid = nullptr);

// MINC (.mnc): MINC 2 is an HDF5 file whose superblock's end address lies within the file;
// MINC 1 a netCDF file, recognised by its signature and left to the library.
std::string mincProblem(const std::string &path);
// An HDF5 file (of an image as ITK writes it): its superblock found and the file as long as it
// says.
std::string hdf5ImageProblem(const std::string &path);

#endif
