/*
 * Converts between a point on a slice view and the voxel drawn there, in both directions. Both
 * start from the same quad: corner 0 is the origin, corner 1 gives the horizontal direction and
 * corner 3 the vertical one. voxelAtPoint takes off pan, then zoom, to reach the quad;
 * crosshairLines applies zoom, then pan. Slice numbers and counts come from the volume's axes
 * alone.
 */
#include "render/crosshair.h"

#include <algorithm>
#include <cmath>

namespace {

// The texture coordinate of the voxel axis along which the quad's corners 0 -> `to` change.
int changingAxis(const SliceQuad &quad, int to)
{
    // Absolute differences let a coordinate that falls towards `to` count as well; on a tie the
    // lower axis wins.
    int best = 0;
    float largest = -1.0f;
    for (int c = 0; c < 3; ++c) {
        const float d = std::fabs(quad.texCoord[to][c] - quad.texCoord[0][c]);
        if (d > largest) {
            largest = d;
            best = c;
        }
    }
    return best;
}

bool hasVoxels(const SliceViewGeometry &view)
{
    return view.dims[0] > 0 && view.dims[1] > 0 && view.dims[2] > 0;
}

} // namespace

SliceQuad sliceViewQuad(const SliceViewGeometry &view)
{
    // An axis outside 0 to 2 goes to computeSliceQuad even when patient axes are set.
    const int axis = int(view.axis);
    if (view.patient && axis >= 0 && axis <= 2)
        return computePatientSliceQuad(SlicePlane(axis), view.index, view.dims, view.spacing, *view.patient);
    return computeSliceQuad(axis, view.index, view.dims[0], view.dims[1], view.dims[2], view.spacing);
}

std::optional<VoxelIndex> voxelAtPoint(const SliceViewGeometry &view, double x, double y)
{
    const SliceQuad quad = sliceViewQuad(view);
    const int side = squareSide(view.width, view.height);
    if (!quad.valid || !hasVoxels(view) || side <= 0)
        return std::nullopt;
    // Device pixels from the lower-left corner, then the square's device coordinates.
    const double px = x * view.pixelRatio;
    const double py = view.height - y * view.pixelRatio;
    const FramingOffset offset = framingOffset(view.framing, view.width, view.height, view.pixelRatio);
    const double zoom = view.framing.zoom;
    // With side 700, zoom 2 and no pan, px 525 becomes 0.5 and then nx 0.25.
    const double nx = (2.0 * px / side - 1.0 - offset.dx) / zoom;
    const double ny = (2.0 * py / side - 1.0 - offset.dy) / zoom;
    const double left = quad.position[0][0], right = quad.position[1][0];
    const double bottom = quad.position[0][1], top = quad.position[3][1];
    const double u = (nx - left) / (right - left);
    const double v = (ny - bottom) / (top - bottom);
    // Half-open, so u = 1 or v = 1 is already outside; the negated form also turns away NaN.
    if (!(u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0))
        return std::nullopt;
    VoxelIndex voxel;
    for (int c = 0; c < 3; ++c) {
        const double t = quad.texCoord[0][c] + u * (quad.texCoord[1][c] - quad.texCoord[0][c])
                         + v * (quad.texCoord[3][c] - quad.texCoord[0][c]);
        // Where a coordinate falls from 1 to 0, u = 0 gives t = 1: with 4 voxels the floor is 4,
        // and the clamp brings it back to 3.
        voxel[c] = std::clamp(int(std::floor(t * view.dims[c])), 0, view.dims[c] - 1);
    }
    return voxel;
}

int sliceNumberOf(SliceAxis axis, const VoxelIndex &voxel, const uint16_t dims[3], const PatientAxes *patient)
{
    const int a = int(axis);
    if (a < 0 || a > 2)
        return 0;
    if (!patient)
        return voxel[a];
    const PatientAxis normal = planeNormal(SlicePlane(a));
    const int through = patient->voxelAxis[normal];
    // A flipped axis is counted from its far end: of 10 slices, voxel 3 is number 6.
    return patient->flipped[normal] ? dims[through] - 1 - voxel[through] : voxel[through];
}

int sliceCountOf(SliceAxis axis, const uint16_t dims[3], const PatientAxes *patient)
{
    const int a = int(axis);
    if (a < 0 || a > 2)
        return 0;
    return patient ? patientSliceCount(SlicePlane(a), dims, *patient) : dims[a];
}

CrosshairLines crosshairLines(const SliceViewGeometry &view, const VoxelIndex &voxel)
{
    CrosshairLines lines;
    const SliceQuad quad = sliceViewQuad(view);
    if (!quad.valid || !hasVoxels(view))
        return lines;
    const int across = changingAxis(quad, 1);
    const int up = changingAxis(quad, 3);
    auto fraction = [&](int c, int to) {
        // The half aims at the voxel's middle: index 1 of 4 gives 0.375. The signed division below
        // also handles a coordinate running from 1 to 0, where the fraction becomes 0.625.
        const double t = (voxel[c] + 0.5) / view.dims[c];
        return (t - quad.texCoord[0][c]) / (quad.texCoord[to][c] - quad.texCoord[0][c]);
    };
    const double u = fraction(across, 1);
    const double v = fraction(up, 3);
    const double left = quad.position[0][0], right = quad.position[1][0];
    const double bottom = quad.position[0][1], top = quad.position[3][1];
    const FramingOffset offset = framingOffset(view.framing, view.width, view.height, view.pixelRatio);
    const double zoom = view.framing.zoom;
    auto sx = [&](double n) { return float(zoom * n + offset.dx); };
    auto sy = [&](double n) { return float(zoom * n + offset.dy); };
    lines.valid = true;
    lines.x = sx(left + u * (right - left));
    lines.y = sy(bottom + v * (top - bottom));
    lines.x0 = sx(left);
    lines.x1 = sx(right);
    lines.y0 = sy(bottom);
    lines.y1 = sy(top);
    return lines;
}
