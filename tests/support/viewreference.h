#ifndef QUARNEL_TESTS_VIEWREFERENCE_H
#define QUARNEL_TESTS_VIEWREFERENCE_H

// CPU references for the pictures of the rendering view: where a point of the picture lands in
// the frame after zoom and pan, and pixel-by-pixel comparisons of a drawn frame with the picture
// a reference expects.

#include "transfer/transfertable.h"
#include "io/volume.h"

#include <QColor>
#include <QImage>
#include <QPointF>

#include <functional>
#include <optional>

// Both views draw into the square of side `side` (device pixels) at the lower-left corner of the
// frame, and scale their picture by `zoom` about the square's centre, then move it by `pan`
// (device pixels, x to the right, y downwards).
struct ViewPlacement {
    int side = 700;
    double zoom = 1.0;
    QPointF pan;

    // The centre of device pixel (px, py), rows counted from the bottom as GL counts them, as a
    // point of the picture before zoom and pan: normalised device coordinates of the square.
    QPointF toPicture(int px, int py) const;
    // One device pixel in picture units.
    double pixel() const { return 2.0 / (side * zoom); }
};

// The expected colour at a point of the picture, or nothing where a pixel may be partly covered.
using PictureReference = std::function<std::optional<QColor>(QPointF)>;

// Compares a top-down frame with the reference inside the square; outside the square the frame
// must be black. Returns the largest channel difference; `checked` counts the compared pixels.
int largestDifference(const QImage &frame, const ViewPlacement &placement, const PictureReference &reference,
                      int *checked);

// A rectangle of one colour on black, from (x0, y0) to (x1, y1) in picture units. Within
// `margin` of its edges nothing is said.
PictureReference rectangle(double x0, double y0, double x1, double y1, QColor colour, double margin);

// The orthographic projection maps -kOrthoHalf..kOrthoHalf onto the square viewport.
constexpr double kOrthoHalf = 1.6;

// One entry of a transfer table, each component 0..1.
struct Rgba {
    double r, g, b, a;
};

// The table entry a normalised value looks up (entry k covers k/4096 up to (k + 1)/4096).
int tableEntry(double value);

// A transfer table built from a function of the entry number.
TransferTable tableOf(const std::function<Rgba(int)> &entry);

// Opaque white for every value.
TransferTable whiteTable();

// A data set of one value, as another reader would hand it over, with the given voxel spacing.
Volume constantVolume(int w, int h, int d, double sx = 1, double sy = 1, double sz = 1);

// The transfer table used with twoVoxelSlice: opaque grey, entry k is k / 4095.
TransferTable greyRampTable();

// The slice of the 2 x 1 x 1 volume {0, 4095} (direction Z, so a quad twice as wide as high:
// |x| <= 1, |y| <= 0.5) through greyRampTable: black where voxel 0 is alone, white where voxel 1
// is, the GL's linear filter between them.
PictureReference twoVoxelSlice(double margin);

#endif
