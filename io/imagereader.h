#ifndef QUARNEL_IO_IMAGEREADER_H
#define QUARNEL_IO_IMAGEREADER_H

#include <cstddef>
#include <string>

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
bool loadImageVolume(Volume &volume, const std::string &path, ImageFormat format);

#endif
