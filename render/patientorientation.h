#ifndef QUARNEL_RENDER_PATIENTORIENTATION_H
#define QUARNEL_RENDER_PATIENTORIENTATION_H

#include "io/patientframe.h"
#include "render/viewsettings.h"

#include <array>

// The ray-cast view of a volume with a patient frame: its start view looks at the patient from the
// front (anterior towards the viewer), superior at the top, so the patient's left is on the
// screen's right. Frames are the view's eye frame: x to the right, y upwards, z towards the viewer.

// A 3 x 3 matrix, m[row][column].
struct Matrix3 {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::array<double, 3> apply(const std::array<double, 3> &v) const;
    Matrix3 operator*(const Matrix3 &b) const;
    double determinant() const;
};

// From the box's own axes (voxel axes x, y, z) into the start view: each voxel axis turned onto the
// patient axis nearest to it, as the slices show it, then the patient seen from the front. A
// volume stored in a mirrored order gives a matrix with determinant -1.
Matrix3 patientStartView(const PatientAxes &axes);

// The user's turn of the view as the ray caster applies it: about x, then y, then z (eye axes),
// each angle in sixteenths of a degree, a full turn counted as none.
Matrix3 viewTurn(const RaySettings &ray);

// One end of an axis of the orientation marker: the letter of the patient direction it points to,
// its place in the eye frame (unit length, after the turn) and whether it points to L, P or S,
// the directions in which the patient frame's coordinates grow.
struct MarkerEnd {
    char letter = '?';
    std::array<double, 3> direction{};
    bool positive = false;
};

// The six ends of the marker's axes in the order L, R, P, A, S, I.
std::array<MarkerEnd, 6> markerEnds(const RaySettings &ray);

#endif
