#ifndef QUARNEL_IO_PATIENTFRAME_H
#define QUARNEL_IO_PATIENTFRAME_H

#include <string>

// How a volume's voxel axes lie against the patient's axes, from its direction matrix (column c
// the direction of voxel axis c in LPS: x towards the patient's left, y posterior, z superior).
// The display shows every file with a patient frame in one convention: axial slices with
// anterior at the top and the patient's left on the screen's right, coronal slices with superior
// at the top (left on the right), sagittal slices with anterior to the left and superior at the
// top. In LPS terms: L and P grow to the screen's right and downwards in axial slices, L to the
// right and S upwards in coronal ones, P to the right and S upwards in sagittal ones.

// The patient axes in LPS order.
enum PatientAxis { LeftRight = 0, PosteriorAnterior = 1, SuperiorInferior = 2 };

struct PatientAxes {
    // For each patient axis (PatientAxis order): the voxel axis (0 x, 1 y, 2 z) closest to it.
    // The three form a permutation.
    int voxelAxis[3] = {0, 1, 2};
    // True when that voxel axis runs towards the right, anterior or inferior, so that it has to be
    // mirrored to grow along L, P or S.
    bool flipped[3] = {false, false, false};
    // The largest angle, in degrees, between a voxel axis and the patient axis it is shown along
    // (0 for data stored along the patient's axes).
    double obliqueDegrees = 0.0;
};

// The closest patient axis for each voxel axis. The matrix's columns need not be of unit length;
// ties are broken towards keeping the voxel axis in its place.
PatientAxes patientAxes(const double direction[3][3]);

// The letters of the patient directions that the voxel axes x, y and z run towards, one of L/R,
// P/A, S/I each ("LPS" for a DICOM axial series, "RAS" for a NIfTI file with a RAS affine).
std::string orientationCode(const double direction[3][3]);

// The slice directions of the display, with the patient axis along the screen's width and height.
enum class SlicePlane { Sagittal, Coronal, Axial };

struct ScreenAxes {
    // Patient axes along the screen's x (to the right) and y (downwards).
    PatientAxis across, down;
    // True when the screen direction runs against the LPS direction of that axis.
    bool acrossMirrored, downMirrored;
    // The letters at the left, right, top and bottom edges.
    char left, right, top, bottom;
};

// The display convention above for one slice plane.
ScreenAxes screenAxes(SlicePlane plane);

// The patient axis that a slice plane cuts across (sagittal: left-right, ...).
PatientAxis planeNormal(SlicePlane plane);

#endif
