#ifndef QUARNEL_IO_ITKPLAINVOXELS_H
#define QUARNEL_IO_ITKPLAINVOXELS_H

// Part of the ITK reader (io/itkreader.cpp), the only one to include this.
#include "io/formats.h"
#include "io/samples.h"

#include <itkImageIOBase.h>

#include <cstdint>
#include <string>

struct FileVoxels;

// Where a file of an uncompressed format (single-file NIfTI-1, attached raw NRRD, MetaImage)
// keeps the first n samples of `type` (ITK's component type by this viewer's name), when it keeps them as one plain block that needs no more than a byte
// swap, all of them inside the file: then they are read like the raw format's, in parallel
// blocks, and the library reads only the header. False leaves the samples to the library.
bool plainVoxelsOf(itk::ImageIOBase &io, ImageFormat format, const std::string &path, uint64_t n, SampleType type,
                   FileVoxels &voxels);

#endif
