#ifndef QUARNEL_IO_ITKIMAGEIO_H
#define QUARNEL_IO_ITKIMAGEIO_H

// Shared by the units that read through ITK, and only by them.

#include "io/formats.h"
#include "io/samples.h"

#include <itkImageIOBase.h>

// The ITK reader of a format (null for a format ITK does not read here).
itk::ImageIOBase::Pointer makeImageIO(ImageFormat format);

// The same type as this viewer's own name for it.
SampleType sampleTypeOf(itk::IOComponentEnum type);

#endif
