#ifndef QUARNEL_IO_DICOMSERIES_H
#define QUARNEL_IO_DICOMSERIES_H

// Part of the ITK reader (io/itkreader.cpp), the only one to include this.
#include "io/sliceplacement.h"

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

// How the files of a series make one volume: sorted along the slices' normal, with the grid
// they are placed on (resampled where their distances differ) and the sample type of the result.
struct DicomSeriesPlan {
    std::vector<std::string> files;
    std::vector<double> positions; // along the normal, ascending
    SlicePlacement placement;
    // The slices' normal (row x column direction) and the position of the first slice.
    double normal[3] = {0.0, 0.0, 1.0};
    double origin[3] = {0.0, 0.0, 0.0};
    bool havePositions = false;
    // The samples' type as every file gives it after its own rescale slope and intercept; when
    // the files differ in it, or the grid is resampled, the series is read as 32-bit floats.
    itk::IOComponentEnum componentType = itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE;
    uint64_t componentSize = 0;
    bool asFloat = false;
    uint64_t depth() const { return placement.grid.size(); }
    uint64_t sampleSize() const;
};

// Reads the information of every file of a series (sizes, type, position) and plans the volume;
// false with the reason when a file does not fit the first one (its size, or its samples not one
// scalar) or the positions make no grid. first is the image IO of files.front(), its information read.
bool planDicomSeries(const std::vector<std::string> &files, itk::ImageIOBase &first, DicomSeriesPlan &plan,
                     std::string &reason);

// Reads the slices of a planned series into buffer (plan.depth() slices of plan.sampleSize()
// bytes per sample), reporting 0..50 % as it goes.
bool readDicomSeries(const DicomSeriesPlan &plan, const itk::ImageIOBase &first, char *buffer,
                     const std::function<void(int percent)> &progress, std::string &reason);

#endif
