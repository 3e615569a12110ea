#ifndef QUARNEL_RENDER_WINDOWLEVEL_H
#define QUARNEL_RENDER_WINDOWLEVEL_H

#include <array>
#include <cstdint>
#include <vector>

// A grey window over the data, in data units (HU for CT): values at or below low() are black, at
// or above high() white, linear in between, whatever the transfer function says.
struct WindowLevel {
    // The raw format's whole span, 0..4095, until a volume brings its own.
    double centre = 2047.5;
    double width = 4095.0;

    double low() const { return centre - width / 2; }
    double high() const { return centre + width / 2; }
    bool operator==(const WindowLevel &) const = default;
};

// How a slice is coloured: through the transfer function (as the design draws it) or in grey
// through the window.
enum class SliceColouring : int { Transfer = 0, Window = 1 };

// The window from its two ends.
WindowLevel windowFromRange(double low, double high);

// The narrowest window of data spanning valueAtZero..valueAtOne: one step of the 16-bit volume
// texture, so a window never divides by zero (and at least a millionth of a unit for constant data).
double minimumWindowWidth(double valueAtZero, double valueAtOne);

// The value on the normalised axis 0..1 below which `fraction` of the counts lie, read from a
// histogram of equal bins over that axis and interpolated linearly inside its bin. 0 for an
// empty histogram.
double histogramPercentile(const std::vector<uint64_t> &counts, double fraction);

// The window from the 1st to the 99th percentile of the histogram, in data units: one outlier
// voxel (metal in a CT) cannot stretch it over the tissue. Never narrower than minimumWindowWidth.
// Where that window would be narrower than one histogram bin (data of nearly one value) it is as
// wide as the data's range instead, centred where the percentiles lie.
WindowLevel percentileWindow(const std::vector<uint64_t> &counts, double valueAtZero, double valueAtOne);

// A drag as in DICOM viewers: to the right widens the window, downwards raises its centre (the
// picture darkens). Each logical pixel moves both by a 256th of the window's width at the start of
// the drag (but at least a 64th of the data's span): a narrow window is set finely, and a drag of
// 256 pixels doubles a window's width.
WindowLevel draggedWindow(const WindowLevel &start, int dx, int dy, double valueAtZero, double valueAtOne);

// The usual CT windows, in Hounsfield units.
struct CtPreset {
    const char *name;
    double centre;
    double width;
};
const std::array<CtPreset, 4> &ctPresets();

// Whether a volume's values are Hounsfield units: the reader keeps no modality, so the values
// tell. A CT series in HU reaches down to air (about -1000 HU, or the scanners' padding of
// -1024, -2000 or -3024) and up to tissue and bone; raw-format data (12-bit, never negative),
// MR and PET never go below -900.
bool looksLikeHounsfield(double valueAtZero, double valueAtOne, bool twelveBit);

// The window's ends on the normalised value axis of the volume texture (what the slice program
// compares with), low below high.
struct NormalisedWindow {
    float low = 0.0f;
    float high = 1.0f;
};
NormalisedWindow normalisedWindow(const WindowLevel &window, double valueAtZero, double valueAtOne);

#endif
