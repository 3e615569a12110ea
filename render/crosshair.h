#ifndef QUARNEL_RENDER_CROSSHAIR_H
#define QUARNEL_RENDER_CROSSHAIR_H

#include "io/patientframe.h"
#include "render/slicegeometry.h"
#include "render/viewsettings.h"

#include <array>
#include <cstdint>
#include <optional>

// A voxel by its indices along the voxel axes x, y and z (as stored).
using VoxelIndex = std::array<int, 3>;

// Where a slice view shows its slice: what its quad is made from, and the view around it.
struct SliceViewGeometry {
    uint16_t dims[3] = {0, 0, 0};
    double spacing[3] = {1.0, 1.0, 1.0};
    SliceAxis axis = SliceAxis::Z;
    uint16_t index = 0;
    // The volume's patient axes, or null for a volume drawn as stored.
    const PatientAxes *patient = nullptr;
    Framing framing;
    // The view in device pixels, and device pixels per logical pixel.
    int width = 0, height = 0;
    double pixelRatio = 1.0;
};

// The quad the slice view draws for this geometry (before zoom and pan).
SliceQuad sliceViewQuad(const SliceViewGeometry &view);

// The voxel under a point of the view, in the widget's logical pixels (x to the right, y downwards
// from its top edge; a mouse position p is the pixel whose middle is p + 0.5); none outside the
// slice. Its index across the slice is the slice on view.
std::optional<VoxelIndex> voxelAtPoint(const SliceViewGeometry &view, double x, double y);

// The slice number that shows a voxel in a slice view of this axis (for a volume with a patient
// frame counted from the R, A or I end, as the view counts it).
int sliceNumberOf(SliceAxis axis, const VoxelIndex &voxel, const uint16_t dims[3], const PatientAxes *patient);

// The number of slices of an axis.
int sliceCountOf(SliceAxis axis, const uint16_t dims[3], const PatientAxes *patient);

// The two crosshair lines through a voxel's middle in a slice view, in the normalised device
// coordinates of its square viewport, zoom and pan applied: a vertical line at x from y0 to y1 and
// a horizontal one at y from x0 to x1, both across the slice.
struct CrosshairLines {
    bool valid = false;
    float x = 0, y = 0;
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
CrosshairLines crosshairLines(const SliceViewGeometry &view, const VoxelIndex &voxel);

#endif
