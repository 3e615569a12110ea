#ifndef QUARNEL_IO_VOLUME_H
#define QUARNEL_IO_VOLUME_H

#include <cstdint>
#include <memory>
#include <vector>

class SliceSource;
class BrickReader;

// One scalar data set in memory: samples normalised to 0..1, x fastest, then y, then z.
// Files are read by loadVolumeFile (io/volumeload.h).
class Volume
{
public:
    int32_t width = 1;
    int32_t height = 1;
    int32_t depth = 1;
    std::vector<float> voxels = std::vector<float>(1, 0.0f);

    // Size of one voxel along x, y and z (the raw format has none: 1 x 1 x 1).
    double spacing[3] = {1.0, 1.0, 1.0};
    // The largest voxel size a file may give: the box's sides, up to 65535 voxels long, must still
    // square and add up to a finite length. Readers take a larger one, as an unusable one, as 1.
    static constexpr double largestSpacing = 1e100;
    // The data values that the normalised values 0 and 1 stand for: 0 and 4095 for the raw
    // format, the data's own smallest and largest value for the other formats.
    double valueAtZero = 0.0;
    double valueAtOne = 4095.0;
    // True when every value is k / 4095 for an integer k (the raw format's 12-bit samples).
    bool twelveBit = true;

    // Where the voxels lie in the patient, as ITK gives it (LPS millimetres): column c of
    // direction is the direction of voxel axis c (x, y, z), origin the centre of voxel (0, 0, 0).
    // Formats without a patient frame (the raw format, TIFF, VTK) keep identity and zero with
    // patientFrame false.
    double direction[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    double origin[3] = {0.0, 0.0, 0.0};
    bool patientFrame = false;
    // A series whose slice distances differ, resampled onto an even grid: its smallest and
    // largest distance (both 0 for even slices) and about how many slices its gaps leave out.
    double sliceDistances[2] = {0.0, 0.0};
    int32_t missingSlices = 0;
    // A file of several volumes (a time series): how many it holds and which one this is. The
    // values of every volume of a series are mapped onto 0..1 by the range of the whole series.
    int32_t timePoints = 1;
    int32_t timePoint = 0;
    // Back to no patient frame (identity, zero, false).
    void forgetPatientFrame()
    {
        for (int r = 0; r < 3; ++r) {
            origin[r] = 0.0;
            for (int c = 0; c < 3; ++c)
                direction[r][c] = r == c ? 1.0 : 0.0;
        }
        patientFrame = false;
        sliceDistances[0] = sliceDistances[1] = 0.0;
        missingSlices = 0;
    }

    // A volume that cannot be held or shown whole is kept at a coarser level (io/levels.h): level L
    // halves every side L times. fullSize holds the sides of the data as stored (set only for a
    // level above 0), and fullSlices reads its slices at full resolution for the slice view (null
    // when the file cannot be read by offset; also kept at level 0 for a level made later).
    int32_t level = 0;
    int32_t fullSize[3] = {0, 0, 0};
    std::shared_ptr<const SliceSource> fullSlices;
    // Boxes of the data at full resolution for the ray-cast view (null like fullSlices).
    std::shared_ptr<const BrickReader> fullBricks;

    // Largest voxel count accepted: the count must fit a signed 32-bit integer. Whether the
    // memory suffices is asked of availableMemoryBytes() for each file.
    static uint64_t maxVoxelCount();
};

// The normalised value of one raw sample: r / 4095 in double precision, 1 for anything above 4095.
float normaliseSample(uint16_t raw);

#endif
