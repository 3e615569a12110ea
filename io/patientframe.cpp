/*
 * Matches voxel axes to patient axes by the angle between them and holds the fixed table of how
 * each slice plane is laid out on screen. patientAxes does the matching, and orientationCode turns
 * its result into letters. The screen functions depend on the plane alone, not on any volume.
 */
#include "io/patientframe.h"

#include <cmath>

namespace {

double columnLength(const double d[3][3], int c)
{
    return std::sqrt(d[0][c] * d[0][c] + d[1][c] * d[1][c] + d[2][c] * d[2][c]);
}

} // namespace

PatientAxes patientAxes(const double direction[3][3])
{
    // Cosine of each voxel axis (column) with each patient axis (row).
    double cosine[3][3];
    for (int c = 0; c < 3; ++c) {
        // Dividing by the length removes any voxel spacing from the column. A zero or non-finite
        // length falls back to the identity's column, so no division by zero reaches the cosines.
        const double length = columnLength(direction, c);
        for (int r = 0; r < 3; ++r)
            cosine[r][c] = length > 0.0 && std::isfinite(length) ? direction[r][c] / length : (r == c ? 1.0 : 0.0);
    }
    // Greedy: the closest pair first, then the closest of what is left, so the three voxel axes
    // go to three different patient axes even for data turned by 45 degrees.
    PatientAxes axes;
    bool rowTaken[3] = {false, false, false}, columnTaken[3] = {false, false, false};
    double largestAngle = 0.0;
    for (int round = 0; round < 3; ++round) {
        int bestRow = -1, bestColumn = -1;
        double best = -1.0;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                if (rowTaken[r] || columnTaken[c])
                    continue;
                // The sign is ignored here: an axis running backwards is as close as one running
                // forwards, and flipped records the difference.
                const double a = std::fabs(cosine[r][c]);
                // A tie keeps the voxel axis in its place.
                if (a > best + 1e-12 || (std::fabs(a - best) <= 1e-12 && r == c)) {
                    best = a;
                    bestRow = r;
                    bestColumn = c;
                }
            }
        }
        // Retiring one row and one column per round is what makes voxelAxis a permutation.
        rowTaken[bestRow] = columnTaken[bestColumn] = true;
        axes.voxelAxis[bestRow] = bestColumn;
        axes.flipped[bestRow] = cosine[bestRow][bestColumn] < 0.0;
        // Rounding can push the cosine just above 1, where acos would give NaN. A cosine of 0.5
        // gives 60 degrees.
        const double angle = std::acos(std::fmin(1.0, best)) * 180.0 / M_PI;
        if (angle > largestAngle)
            largestAngle = angle;
    }
    axes.obliqueDegrees = largestAngle;
    return axes;
}

std::string orientationCode(const double direction[3][3])
{
    static const char towards[3][2] = {{'L', 'R'}, {'P', 'A'}, {'S', 'I'}};
    const PatientAxes axes = patientAxes(direction);
    std::string code(3, '?');
    // Letters are placed by voxel axis, not by patient axis. The identity gives "LPS"; with the
    // first two columns negated it gives "RAS".
    for (int p = 0; p < 3; ++p)
        code[axes.voxelAxis[p]] = towards[p][axes.flipped[p] ? 1 : 0];
    return code;
}

ScreenAxes screenAxes(SlicePlane plane)
{
    // Down is mirrored where it follows the superior axis, since S grows upwards on the screen.
    // Sagittal leaves the switch for the final return, which also covers values outside the enum.
    switch (plane) {
    case SlicePlane::Axial: return {LeftRight, PosteriorAnterior, false, false, 'R', 'L', 'A', 'P'};
    case SlicePlane::Coronal: return {LeftRight, SuperiorInferior, false, true, 'R', 'L', 'S', 'I'};
    case SlicePlane::Sagittal: break;
    }
    return {PosteriorAnterior, SuperiorInferior, false, true, 'A', 'P', 'S', 'I'};
}

// This is the one patient axis that screenAxes does not use for the same plane, so the two must be
// changed together.
PatientAxis planeNormal(SlicePlane plane)
{
    switch (plane) {
    case SlicePlane::Sagittal: return LeftRight;
    case SlicePlane::Coronal: return PosteriorAnterior;
    case SlicePlane::Axial: break;
    }
    return SuperiorInferior;
}
