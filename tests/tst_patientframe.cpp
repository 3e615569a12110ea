// The closest patient axes of a volume's voxel axes and the display convention, from direction
// matrices as the formats store them.
#include "io/patientframe.h"

#include <QtTest>

#include <cmath>

namespace {

struct Matrix {
    double d[3][3];
};

Matrix columns(const double x[3], const double y[3], const double z[3])
{
    Matrix m;
    for (int r = 0; r < 3; ++r) {
        m.d[r][0] = x[r];
        m.d[r][1] = y[r];
        m.d[r][2] = z[r];
    }
    return m;
}

} // namespace

Q_DECLARE_METATYPE(Matrix)

class TestPatientFrame : public QObject
{
    Q_OBJECT
private slots:
    void closestAxes_data();
    void closestAxes();
    void screenConvention_data();
    void screenConvention();
};

void TestPatientFrame::closestAxes_data()
{
    QTest::addColumn<Matrix>("direction");
    QTest::addColumn<QString>("code");
    // For patient axes L, P, S: the voxel axis along it and whether it runs against it.
    QTest::addColumn<QVector<int>>("voxelAxis");
    QTest::addColumn<QVector<bool>>("flipped");
    QTest::addColumn<double>("oblique");

    const double L[3] = {1, 0, 0}, R[3] = {-1, 0, 0}, P[3] = {0, 1, 0}, A[3] = {0, -1, 0}, S[3] = {0, 0, 1},
                 I[3] = {0, 0, -1};
    // NIfTI's RAS affine seen in LPS: x runs to the right, y anterior.
    QTest::newRow("RAS") << columns(R, A, S) << "RAS" << QVector<int>{0, 1, 2} << QVector<bool>{true, true, false} << 0.0;
    QTest::newRow("LAS") << columns(L, A, S) << "LAS" << QVector<int>{0, 1, 2} << QVector<bool>{false, true, false} << 0.0;
    // A DICOM axial series, ImageOrientationPatient 1\0\0\0\1\0.
    QTest::newRow("LPS axial") << columns(L, P, S) << "LPS" << QVector<int>{0, 1, 2} << QVector<bool>{false, false, false}
                               << 0.0;
    // Sagittal: rows posterior, columns downwards, slices towards the right (row x column).
    QTest::newRow("sagittal") << columns(P, I, R) << "PIR" << QVector<int>{2, 0, 1} << QVector<bool>{true, false, true}
                              << 0.0;
    // Coronal: rows to the left, columns downwards, slices posterior.
    QTest::newRow("coronal") << columns(L, I, P) << "LIP" << QVector<int>{0, 2, 1} << QVector<bool>{false, false, true}
                             << 0.0;
    // Axial turned by 10 degrees about the superior axis.
    const double c = std::cos(10.0 * M_PI / 180.0), s = std::sin(10.0 * M_PI / 180.0);
    const double x[3] = {c, s, 0}, y[3] = {-s, c, 0};
    QTest::newRow("10 degrees oblique") << columns(x, y, S) << "LPS" << QVector<int>{0, 1, 2}
                                        << QVector<bool>{false, false, false} << 10.0;
    // Columns of any length (a matrix with the spacing in it) and a turn past 45 degrees, which
    // swaps the axes the voxels are shown along.
    const double c60 = 2.0 * std::cos(60.0 * M_PI / 180.0), s60 = 2.0 * std::sin(60.0 * M_PI / 180.0);
    const double x60[3] = {c60, s60, 0}, y60[3] = {-s60, c60, 0}, z3[3] = {0, 0, 3};
    QTest::newRow("60 degrees, scaled") << columns(x60, y60, z3) << "PRS" << QVector<int>{1, 0, 2}
                                        << QVector<bool>{true, false, false} << 30.0;
}

void TestPatientFrame::closestAxes()
{
    QFETCH(Matrix, direction);
    QFETCH(QString, code);
    QFETCH(QVector<int>, voxelAxis);
    QFETCH(QVector<bool>, flipped);
    QFETCH(double, oblique);
    const PatientAxes axes = patientAxes(direction.d);
    QCOMPARE(QString::fromStdString(orientationCode(direction.d)), code);
    for (int p = 0; p < 3; ++p) {
        QCOMPARE(axes.voxelAxis[p], voxelAxis[p]);
        QCOMPARE(axes.flipped[p], flipped[p]);
    }
    QVERIFY2(std::fabs(axes.obliqueDegrees - oblique) < 1e-9, qPrintable(QString::number(axes.obliqueDegrees)));
}

void TestPatientFrame::screenConvention_data()
{
    QTest::addColumn<int>("plane");
    QTest::addColumn<QString>("edges"); // left, right, top, bottom
    QTest::addColumn<int>("normal");
    QTest::newRow("axial") << int(SlicePlane::Axial) << "RLAP" << int(SuperiorInferior);
    QTest::newRow("coronal") << int(SlicePlane::Coronal) << "RLSI" << int(PosteriorAnterior);
    QTest::newRow("sagittal") << int(SlicePlane::Sagittal) << "APSI" << int(LeftRight);
}

// The edge letters follow from the axes and their mirroring: a screen direction along a patient
// axis that is not mirrored points to L, P or S.
void TestPatientFrame::screenConvention()
{
    QFETCH(int, plane);
    QFETCH(QString, edges);
    QFETCH(int, normal);
    const ScreenAxes s = screenAxes(SlicePlane(plane));
    const char letters[5] = {s.left, s.right, s.top, s.bottom, 0};
    QCOMPARE(QString(letters), edges);
    const char growing[3] = {'L', 'P', 'S'}, shrinking[3] = {'R', 'A', 'I'};
    QCOMPARE(s.right, s.acrossMirrored ? shrinking[s.across] : growing[s.across]);
    QCOMPARE(s.bottom, s.downMirrored ? shrinking[s.down] : growing[s.down]);
    QCOMPARE(int(planeNormal(SlicePlane(plane))), normal);
    QVERIFY(s.across != s.down && s.across != normal && s.down != normal);
}

QTEST_GUILESS_MAIN(TestPatientFrame)
#include "tst_patientframe.moc"
