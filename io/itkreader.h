#ifndef QUARNEL_IO_ITKREADER_H
#define QUARNEL_IO_ITKREADER_H

#include <cstdint>
#include <functional>
#include <string>

#include "io/formats.h"
#include "io/samples.h"

class Volume;
struct LoadOptions;
struct FileVoxels;

// False in a build without ITK, where every file goes to the raw reader.
bool imageFormatsReadable();

// Reads a file of one of the formats of io/formats.h into volume, with the same console lines as
// the raw reader; the loading line is already written. A DICOM file brings the whole series of
// its directory that has its series instance UID. Returns true when the volume was filled; on a
// refusal one "+ Error loading file: " line says why on standard error and reason holds it.
// This reads in the calling process: the viewer itself goes through loadInReaderProcess
// (io/readerprocess.h), which runs it in a child.
bool loadImageVolume(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
                     std::string &reason);

// Where the samples of a file go, as many bytes as asked for: a place for them, or null when
// there is none.
using SampleStore = std::function<char *(uint64_t bytes)>;

// The work of loadImageVolume without its error line: false with the reason in `reason`. With a
// store the samples are left there as the file has them, of the type given in storedType, and
// only the sizes and the spacing of the volume are set (its owner maps the samples onto 0..1 with
// normaliseSamples, io/samples.h); without one they replace the volume's voxels, as in
// loadImageVolume. quietLibraries sends what the libraries write to standard error to the
// developer's log; the reader process leaves it on its standard error, which its parent reads,
// so that the last words of a reader that dies are not lost.
// The finite range of all volumes of a file of several (a time series) whose volume `shown` was
// read, widened from lowest and highest (the range of that volume), one volume at a time where the
// format lets ITK read part of a file. False with the reason when a volume cannot be read.
bool seriesRange(const std::string &path, ImageFormat format, const Volume &shown, double &lowest, double &highest,
                 std::string &reason);

// Uncompressed NIfTI, NRRD and MetaImage files whose samples lie in one plain block are read
// with io/voxelblocks.h, the library giving only the header; with `described` such a read is left
// to the caller, who finds where the samples lie there (described->count is 0 otherwise), and
// only the sizes, spacing and frame of the volume are set. ownVoxelReads false has the library
// read every sample. storeRoom is how many bytes the store leaves writable in front of and behind
// what it gives: a .nii.gz is then unpacked in place, its header and tail landing around the
// samples.
bool readImageVolume(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
                     const SampleStore &store, SampleType &storedType, bool quietLibraries, std::string &reason,
                     FileVoxels *described = nullptr, bool ownVoxelReads = true, uint64_t storeRoom = 0);

#endif
