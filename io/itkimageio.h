#ifndef QUARNEL_IO_ITKIMAGEIO_H
#define QUARNEL_IO_ITKIMAGEIO_H

// Shared by the units that read through ITK, and only by them.

#include "io/formats.h"
#include "io/itkreader.h"
#include "io/samples.h"

#include <itkImageIOBase.h>

#include <cstdint>
#include <string>

// The ITK reader of a format (null for a format ITK does not read here).
itk::ImageIOBase::Pointer makeImageIO(ImageFormat format);

// The same type as this viewer's own name for it.
SampleType sampleTypeOf(itk::IOComponentEnum type);

bool isCompressedNifti(const std::string &path);

// readImageVolume (io/itkreader.h) without its guard: ITK's and its libraries' exceptions pass.
bool readImage(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
               const SampleStore &store, SampleType &storedType, FileVoxels *described, bool ownVoxelReads,
               uint64_t storeRoom, std::string &reason);

#endif
