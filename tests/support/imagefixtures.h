#ifndef QUARNEL_TESTS_IMAGEFIXTURES_H
#define QUARNEL_TESTS_IMAGEFIXTURES_H

#include <string>
#include <vector>

// Small volumes written in the medical image formats by ITK itself, so the reader is tested
// against files made by the library that writes them in the field. Only imagefixtures.cpp sees ITK.

enum class FixtureType { UInt8, Int16, Float32 };

struct FixtureVolume {
    int width = 0;
    int height = 0;
    int depth = 0;
    double spacing[3] = {1.0, 1.0, 1.0};
    std::vector<double> values; // width x height x depth, x fastest, then y, then z
    // The patient frame in LPS, as ITK takes it: direction[r][c], column c the direction of axis c.
    double direction[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double origin[3] = {0.0, 0.0, 0.0};
};

// 5 x 4 x 3 voxels of 2 x 1 x 3, each value different and every axis running its own way:
// 7 x + 50 y + 300 z - 200, so -200 .. 578.
FixtureVolume asymmetricVolume();

// Writes the volume with ITK in the format its name announces (.nii, .nii.gz, .hdr, .nrrd, .nhdr,
// .mha, .mhd, .tif, .vtk). Returns "" or ITK's reason.
std::string writeImageFixture(const std::string &path, const FixtureVolume &volume,
                              FixtureType type = FixtureType::Int16);

// A volume of `count` time points in one file (4D); time point t holds the values plus 1000 t.
std::string write4DFixture(const std::string &path, const FixtureVolume &volume, int count);

// An RGB image of the volume's size.
std::string writeRgbFixture(const std::string &path, const FixtureVolume &volume);

// One 16-bit DICOM file per slice in dir, all of the series `seriesUid`: slice z goes to
// fileNames[z] at the position z * spacing[2], so names and positions can run in different orders.
std::string writeDicomSeries(const std::string &dir, const std::vector<std::string> &fileNames,
                             const FixtureVolume &volume, const std::string &seriesUid);

// One 16-bit DICOM file per slice of the volume in dir, "<z>.dcm", all of one series: slice z at
// origin + positions[z] along the third column of the direction, with the volume's first two
// columns as ImageOrientationPatient. Where slopes is not empty, file z keeps the stored values
// round(value / slopes[z]) with RescaleSlope slopes[z] and RescaleIntercept `intercept`... so
// that it means slope x stored + intercept.
std::string writeDicomSeriesAt(const std::string &dir, const FixtureVolume &volume, const std::string &seriesUid,
                               const std::vector<double> &positions, const std::vector<double> &slopes = {},
                               double intercept = 0.0);

// The bytes of a DICOM file with preamble, meta header and a patient name, but no pixel data.
std::string dicomWithoutPixelData();

#endif
