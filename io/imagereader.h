#ifndef QUARNEL_IO_IMAGEREADER_H
#define QUARNEL_IO_IMAGEREADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "io/samples.h"

class Volume;

// The medical image formats read through ITK. Everything else goes to the raw reader.
enum class ImageFormat { None, Nifti, Nrrd, MetaImage, Tiff, Vtk, Dicom };

// The format a file name announces by its ending, in any letter case: .nii, .nii.gz, .hdr,
// .img (NIfTI), .nrrd, .nhdr (NRRD), .mha, .mhd (MetaImage), .tif, .tiff, .vtk, .dcm, .ima
// (DICOM). None for any other name.
ImageFormat imageFormatForName(const std::string &path);

// True when the first bytes of a file carry the DICOM preamble: "DICM" at offset 128.
bool hasDicomPreamble(const char *bytes, size_t size);

// The format of the file at path: by its name, or DICOM for a name without one of the endings
// above whose regular file starts with the DICOM preamble (scanners often write names without an
// ending). None for anything else, including files that cannot be opened.
ImageFormat imageFormatOf(const std::string &path);

// The format's name as the messages give it ("NIfTI", "DICOM", ...).
const char *imageFormatName(ImageFormat format);

// Reads a file of one of the formats above into volume, with the same console lines as the raw
// reader; the loading line is already written. A DICOM file brings the whole series of its
// directory that has its series instance UID. Returns true when the volume was replaced; on a
// refusal the volume stays as it was, one "+ Error loading file: " line says why on standard error
// and volume.lastError holds the reason.
// This reads in the calling process: the viewer itself goes through loadInReaderProcess
// (io/readerprocess.h), which runs it in a child.
bool loadImageVolume(Volume &volume, const std::string &path, ImageFormat format);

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
bool readImageVolume(Volume &volume, const std::string &path, ImageFormat format, const SampleStore &store,
                     SampleType &storedType, bool quietLibraries, std::string &reason);

#endif
