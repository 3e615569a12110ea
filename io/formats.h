#ifndef QUARNEL_IO_FORMATS_H
#define QUARNEL_IO_FORMATS_H

#include <cstddef>
#include <string>
#include <vector>

// The medical image formats: read through ITK, but for MGH (and NIfTI-2 files among the NIfTI
// names), which io/headerimage.h reads itself. Everything else goes to the raw reader.
enum class ImageFormat { None, Nifti, Nrrd, MetaImage, Tiff, Vtk, Dicom, Minc, Mgh, Hdf5 };

// One row of the table of formats: how a file is recognised, which of our structural checks
// (io/formatchecks.h) it passes before the library sees it, and its name in messages.
struct FormatEntry {
    ImageFormat format;
    // The name the messages give ("NIfTI", "DICOM", ...).
    const char *name;
    // Name endings, lower case; a name matches in any letter case.
    std::vector<const char *> endings;
    // True when the first bytes show the format in a file whose name has none of the endings
    // (null: never).
    bool (*sniff)(const char *bytes, size_t size);
    // The structural check of a file of the format: "" or the reason (null: none).
    std::string (*check)(const std::string &path);
};

// Every format, in the order they are tried.
const std::vector<FormatEntry> &imageFormats();

// The format a file name announces by its ending, in any letter case: .nii, .nii.gz, .hdr,
// .img (NIfTI), .nrrd, .nhdr (NRRD), .mha, .mhd (MetaImage), .tif, .tiff, .vtk, .dcm, .ima
// (DICOM), .mnc (MINC), .mgh, .mgz (MGH), .h5, .hdf5 (ITK's HDF5 images). None for any other name.
ImageFormat imageFormatForName(const std::string &path);

// True when the first bytes of a file carry the DICOM preamble: "DICM" at offset 128.
bool hasDicomPreamble(const char *bytes, size_t size);

// The format of the file at path: by its name, or by sniffing the first bytes of a regular file
// whose name has none of the endings (scanners often write DICOM files without one). None for
// anything else, including files that cannot be opened.
ImageFormat imageFormatOf(const std::string &path);

// The format's name as the messages give it ("NIfTI", "DICOM", ..., "raw" for None).
const char *imageFormatName(ImageFormat format);

// Our structural checks of a file of the format, before the library sees it ("" or the reason).
// A .img is described by the .hdr beside it.
std::string formatProblem(ImageFormat format, const std::string &path);

// The name in lower case (ASCII letters only), and whether it ends so.
std::string lowerCaseName(std::string name);
bool nameEndsWith(const std::string &lowerName, const char *ending);

#endif
