#ifndef QUARNEL_IO_DICOMSERIES_H
#define QUARNEL_IO_DICOMSERIES_H

// Part of the ITK reader (io/itkreader.cpp), the only one to include this.
#include <itkImageIOBase.h>

#include <functional>
#include <string>
#include <vector>

// The files of the series in path's directory that path belongs to (by series instance UID
// alone), sorted by slice position; empty when path is in none of them. Only files that pass our
// checks are looked at; false with the reason when a file of path's series failed them, so no
// series loads with a slice left out.
bool dicomSeriesOf(const std::string &path, std::vector<std::string> &series, std::string &reason);

// True for a DICOM file that has no pixel data element (a report, a structured document, a
// directory record), which no series lists. Only the wording of the refusal depends on it.
bool dicomWithoutPixelData(const std::string &path);

// Reads each slice of a series from its own file into buffer, one after the other, reporting
// 0..50 % as it goes. The distance between the first and the last position, taken along the
// slices' normal, gives the spacing between slices (left as it is when the files have no
// positions). first is the image IO of the first file, its information read.
bool readDicomSeries(const std::vector<std::string> &files, itk::ImageIOBase &first, char *buffer, double &spacingZ,
                     const std::function<void(int percent)> &progress, std::string &reason);

#endif
