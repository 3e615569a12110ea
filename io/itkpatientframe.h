#ifndef QUARNEL_IO_ITKPATIENTFRAME_H
#define QUARNEL_IO_ITKPATIENTFRAME_H

// Part of the ITK reader (io/itkreader.cpp), the only one to include this.
#include "io/formats.h"

#include <itkImageIOBase.h>

#include <string>

class Volume;

// The direction matrix and origin as ITK gives them (LPS) into the volume's patient frame; a 2D
// image's third axis is the normal of its plane. Formats without a patient frame (TIFF, VTK), and
// a matrix that is no rotation (NaN, a zero column), leave the volume without one.
void takePatientFrame(const itk::ImageIOBase &io, ImageFormat format, Volume &volume);

// True when the file starts with the 128-byte preamble and "DICM".
bool startsWithPreamble(const std::string &path);

#endif
