/*
 * Builds the matrices that turn a volume's box and its orientation marker into the eye frame. Both
 * start from frontView(): patientStartView() applies it after the voxel-to-patient matrix, and
 * markerEnds() applies viewTurn() after it. Vectors are columns, so the rightmost factor of a
 * product acts first.
 */
#include "render/patientorientation.h"

#include <cmath>

std::array<double, 3> Matrix3::apply(const std::array<double, 3> &v) const
{
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

Matrix3 Matrix3::operator*(const Matrix3 &b) const
{
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
    return r;
}

double Matrix3::determinant() const
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
           + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

namespace {

// LPS into the eye frame of the anterior view: x = L, y = S, z = A (= -P). A rotation.
Matrix3 frontView()
{
    Matrix3 r;
    r.m[0][0] = 1; r.m[0][1] = 0; r.m[0][2] = 0;
    r.m[1][0] = 0; r.m[1][1] = 0; r.m[1][2] = 1;
    r.m[2][0] = 0; r.m[2][1] = -1; r.m[2][2] = 0;
    return r;
}

Matrix3 rotation(double degrees, int axis)
{
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    Matrix3 r;
    // The cyclic pair keeps the turn right-handed about each axis: axis 1 gives i = 2, j = 0. The
    // axis's own row and column stay identity.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r.m[i][i] = c;
    r.m[i][j] = -s;
    r.m[j][i] = s;
    r.m[j][j] = c;
    return r;
}

} // namespace

Matrix3 patientStartView(const PatientAxes &axes)
{
    // Voxel axis voxelAxis[p] runs along patient axis p, against it when flipped.
    Matrix3 toPatient;
    for (int p = 0; p < 3; ++p)
        for (int c = 0; c < 3; ++c)
            toPatient.m[p][c] = c == axes.voxelAxis[p] ? (axes.flipped[p] ? -1.0 : 1.0) : 0.0;
    return frontView() * toPatient;
}

Matrix3 viewTurn(const RaySettings &ray)
{
    // Must keep the factor order of the glRotatef calls in RayCaster::placeBox(), or marker and
    // box turn apart. 1440 gives 90 degrees.
    return rotation((ray.xRot % 5760) / 16.0, 0) * rotation((ray.yRot % 5760) / 16.0, 1)
           * rotation((ray.zRot % 5760) / 16.0, 2);
}

std::array<MarkerEnd, 6> markerEnds(const RaySettings &ray)
{
    const Matrix3 toEye = viewTurn(ray) * frontView();
    static const char letters[6] = {'L', 'R', 'P', 'A', 'S', 'I'};
    std::array<MarkerEnd, 6> ends;
    for (int k = 0; k < 6; ++k) {
        std::array<double, 3> lps{0, 0, 0};
        // k = 3 sets axis 1 to -1, the direction A, which frontView() maps to z = 1.
        lps[k / 2] = k % 2 == 0 ? 1.0 : -1.0;
        ends[k] = {letters[k], toEye.apply(lps), k % 2 == 0};
    }
    return ends;
}
