// The mapping of a slice view between its pixels and the voxels it shows: the voxel under a
// click, the slice number that shows a voxel, and the crosshair lines through it.
#include "io/patientframe.h"
#include "render/crosshair.h"

#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(VoxelIndex)

namespace {

SliceViewGeometry viewOf(const QList<int> &dims, const QList<double> &spacing, int axis, int index, int width,
                         int height)
{
    SliceViewGeometry g;
    for (int c = 0; c < 3; ++c) {
        g.dims[c] = uint16_t(dims[c]);
        g.spacing[c] = spacing[c];
    }
    g.axis = SliceAxis(axis);
    g.index = uint16_t(index);
    g.width = width;
    g.height = height;
    return g;
}

// The voxel under (x, y) of a volume drawn as stored, worked out from the drawing rules alone: the
// slice fills the lower-left square of the view with its longer side (in millimetres), the first
// in-plane axis to the right, the second upwards; zoom and pan act on the square's coordinates.
std::optional<VoxelIndex> expectedVoxel(const SliceViewGeometry &g, double x, double y)
{
    const int axis = int(g.axis);
    const int across = axis == 0 ? 1 : 0;
    const int up = axis == 2 ? 1 : 2;
    const double a = g.dims[across] * g.spacing[across];
    const double b = g.dims[up] * g.spacing[up];
    // The quad's corners are single-precision numbers, as the GL gets them.
    const double ha = a >= b ? 1.0 : double(float(a / b));
    const double hb = b >= a ? 1.0 : double(float(b / a));
    const double side = std::min(g.width, g.height);
    const double panX = g.framing.panX * 2.0 / side, panY = -g.framing.panY * 2.0 / side;
    const double nx = (2.0 * x / side - 1.0 - panX) / g.framing.zoom;
    const double ny = (2.0 * (g.height - y) / side - 1.0 - panY) / g.framing.zoom;
    const double u = (nx + ha) / (2 * ha), v = (ny + hb) / (2 * hb);
    if (u < 0 || u >= 1 || v < 0 || v >= 1)
        return std::nullopt;
    VoxelIndex voxel;
    voxel[axis] = g.index;
    voxel[across] = int(std::floor(u * g.dims[across]));
    voxel[up] = int(std::floor(v * g.dims[up]));
    return voxel;
}

} // namespace

class TestCrosshair : public QObject
{
    Q_OBJECT
private slots:
    void voxelUnderPoint_data();
    void voxelUnderPoint();
    void patientVoxelUnderPoint_data();
    void patientVoxelUnderPoint();
    void linesGoThroughTheirVoxel_data();
    void linesGoThroughTheirVoxel();
    void sliceNumbers_data();
    void sliceNumbers();
};

void TestCrosshair::voxelUnderPoint_data()
{
    QTest::addColumn<QList<int>>("dims");
    QTest::addColumn<QList<double>>("spacing");
    QTest::addColumn<int>("axis");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("pan");
    QTest::addColumn<QSize>("view");

    const QList<QList<double>> spacings = {{1, 1, 1}, {1, 1, 3}, {0.5, 2, 1}, {0.7, 0.7, 2.5}};
    const char *names[] = {"even", "z three times", "x half, y double", "CT-like"};
    for (int s = 0; s < spacings.size(); ++s) {
        for (int axis = 0; axis < 3; ++axis) {
            const QByteArray row = QByteArray(names[s]) + ", axis " + QByteArray::number(axis);
            QTest::newRow(row + ", square view") << QList<int>{40, 30, 20} << spacings[s] << axis << 1.0 << QPoint()
                                                 << QSize(300, 300);
            QTest::newRow(row + ", wide view") << QList<int>{40, 30, 20} << spacings[s] << axis << 1.0 << QPoint()
                                               << QSize(420, 250);
            QTest::newRow(row + ", zoomed and panned") << QList<int>{17, 33, 9} << spacings[s] << axis << 2.5
                                                       << QPoint(-37, 21) << QSize(260, 310);
        }
    }
}

void TestCrosshair::voxelUnderPoint()
{
    QFETCH(QList<int>, dims);
    QFETCH(QList<double>, spacing);
    QFETCH(int, axis);
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);
    QFETCH(QSize, view);
    SliceViewGeometry g = viewOf(dims, spacing, axis, dims[axis] / 3, view.width(), view.height());
    g.framing.zoom = zoom;
    g.framing.panX = pan.x();
    g.framing.panY = pan.y();
    // Every seventh pixel middle over the whole view, the strip beside the square included.
    int inside = 0;
    for (int y = 0; y < view.height(); y += 7) {
        for (int x = 0; x < view.width(); x += 7) {
            const auto got = voxelAtPoint(g, x + 0.5, y + 0.5);
            const auto want = expectedVoxel(g, x + 0.5, y + 0.5);
            QVERIFY2(got.has_value() == want.has_value(), qPrintable(QString("at %1, %2").arg(x).arg(y)));
            if (got) {
                ++inside;
                QVERIFY2(*got == *want, qPrintable(QString("at %1, %2: %3 %4 %5 against %6 %7 %8").arg(x).arg(y)
                    .arg((*got)[0]).arg((*got)[1]).arg((*got)[2]).arg((*want)[0]).arg((*want)[1]).arg((*want)[2])));
            }
        }
    }
    QVERIFY(inside > 0);
}

void TestCrosshair::patientVoxelUnderPoint_data()
{
    QTest::addColumn<QList<double>>("axisSigns"); // the direction matrix's diagonal
    QTest::addColumn<int>("axis");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<VoxelIndex>("voxel");

    // A 40 x 30 x 20 volume of 1 mm voxels in a 400 x 400 view: 10 pixels a voxel along x, and
    // the slice centred vertically (30 mm high: 300 pixels from y = 50). Axial: the patient's left
    // to the right, anterior (low y in LPS) at the top; sagittal: posterior to the right, superior
    // at the top; coronal: left to the right, superior at the top.
    QTest::newRow("axial, LPS, top left") << QList<double>{1, 1, 1} << 2 << QPoint(5, 55) << VoxelIndex{0, 0, 10};
    QTest::newRow("axial, LPS, bottom right") << QList<double>{1, 1, 1} << 2 << QPoint(395, 345)
                                              << VoxelIndex{39, 29, 10};
    QTest::newRow("axial, x stored towards R") << QList<double>{-1, 1, 1} << 2 << QPoint(5, 55)
                                               << VoxelIndex{39, 0, 10};
    QTest::newRow("axial, y stored towards A") << QList<double>{1, -1, 1} << 2 << QPoint(5, 55)
                                               << VoxelIndex{0, 29, 10};
    // Sagittal: 30 (y) across, 20 (z) high: the slice 266.7 pixels high from y = 66.7. Coronal:
    // 40 (x) across, 20 (z) high: 200 pixels high from y = 100.
    QTest::newRow("sagittal, LPS, top left") << QList<double>{1, 1, 1} << 0 << QPoint(5, 70) << VoxelIndex{20, 0, 19};
    QTest::newRow("sagittal, z stored towards I") << QList<double>{1, 1, -1} << 0 << QPoint(5, 70)
                                                  << VoxelIndex{20, 0, 0};
    QTest::newRow("coronal, LPS, bottom right") << QList<double>{1, 1, 1} << 1 << QPoint(395, 295)
                                                << VoxelIndex{39, 15, 0};
}

void TestCrosshair::patientVoxelUnderPoint()
{
    QFETCH(QList<double>, axisSigns);
    QFETCH(int, axis);
    QFETCH(QPoint, point);
    QFETCH(VoxelIndex, voxel);
    double direction[3][3] = {{axisSigns[0], 0, 0}, {0, axisSigns[1], 0}, {0, 0, axisSigns[2]}};
    const PatientAxes axes = patientAxes(direction);
    // The view's slice number counts from the R, A or I end: the middle numbers here.
    const int index[3] = {20, 15, 10};
    SliceViewGeometry g = viewOf({40, 30, 20}, {1, 1, 1}, axis, index[axis], 400, 400);
    g.patient = &axes;
    const auto got = voxelAtPoint(g, point.x() + 0.5, point.y() + 0.5);
    QVERIFY(got.has_value());
    // The slice number of the view becomes the voxel index it stands for.
    VoxelIndex want = voxel;
    if (axisSigns[axis] < 0)
        want[axis] = g.dims[axis] - 1 - index[axis];
    QCOMPARE(*got, want);
    QCOMPARE(sliceNumberOf(SliceAxis(axis), *got, g.dims, &axes), index[axis]);
}

void TestCrosshair::linesGoThroughTheirVoxel_data()
{
    QTest::addColumn<QList<double>>("spacing");
    QTest::addColumn<bool>("patient");
    QTest::newRow("even, as stored") << QList<double>{1, 1, 1} << false;
    QTest::newRow("anisotropic, as stored") << QList<double>{0.5, 2, 3} << false;
    QTest::newRow("anisotropic, RAS patient frame") << QList<double>{0.8, 1.2, 2} << true;
}

// The pixel under each crosshair line's crossing picks the voxel the lines were drawn for.
void TestCrosshair::linesGoThroughTheirVoxel()
{
    QFETCH(QList<double>, spacing);
    QFETCH(bool, patient);
    double ras[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    const PatientAxes axes = patientAxes(ras);
    for (int axis = 0; axis < 3; ++axis) {
        SliceViewGeometry g = viewOf({12, 9, 7}, spacing, axis, 3, 500, 430);
        g.framing.zoom = 1.5;
        g.framing.panX = 12;
        if (patient)
            g.patient = &axes;
        const int side = 430;
        for (int i = 0; i < 12; ++i) {
            for (int j = 0; j < 9; ++j) {
                for (int k = 0; k < 7; ++k) {
                    VoxelIndex v{i, j, k};
                    const CrosshairLines lines = crosshairLines(g, v);
                    QVERIFY(lines.valid);
                    // From the square's device coordinates back to a widget point.
                    const double x = (lines.x + 1) / 2 * side;
                    const double y = 430 - (lines.y + 1) / 2 * side;
                    const auto got = voxelAtPoint(g, x, y);
                    if (!got) // zoomed in, the crossing may lie outside the view's square
                        continue;
                    const int through = patient ? axes.voxelAxis[planeNormal(SlicePlane(axis))] : axis;
                    VoxelIndex want = v;
                    want[through] = (*got)[through];
                    QCOMPARE(*got, want);
                    QVERIFY(lines.x0 < lines.x && lines.x < lines.x1);
                    QVERIFY(lines.y0 < lines.y && lines.y < lines.y1);
                }
            }
        }
    }
}

void TestCrosshair::sliceNumbers_data()
{
    QTest::addColumn<bool>("patient");
    QTest::addColumn<QList<double>>("axisSigns");
    QTest::addColumn<QList<int>>("numbers"); // of voxel (3, 5, 7) in the X, Y and Z views
    QTest::newRow("as stored") << false << QList<double>{1, 1, 1} << QList<int>{3, 5, 7};
    QTest::newRow("LPS") << true << QList<double>{1, 1, 1} << QList<int>{3, 5, 7};
    // Counted from the R, A and I ends whichever way the voxels run: 10 x 20 x 30 voxels.
    QTest::newRow("RAS") << true << QList<double>{-1, -1, 1} << QList<int>{6, 14, 7};
    QTest::newRow("z towards I") << true << QList<double>{1, 1, -1} << QList<int>{3, 5, 22};
}

void TestCrosshair::sliceNumbers()
{
    QFETCH(bool, patient);
    QFETCH(QList<double>, axisSigns);
    QFETCH(QList<int>, numbers);
    double direction[3][3] = {{axisSigns[0], 0, 0}, {0, axisSigns[1], 0}, {0, 0, axisSigns[2]}};
    const PatientAxes axes = patientAxes(direction);
    const uint16_t dims[3] = {10, 20, 30};
    for (int axis = 0; axis < 3; ++axis) {
        QCOMPARE(sliceNumberOf(SliceAxis(axis), VoxelIndex{3, 5, 7}, dims, patient ? &axes : nullptr), numbers[axis]);
        QCOMPARE(sliceCountOf(SliceAxis(axis), dims, patient ? &axes : nullptr), int(dims[axis]));
    }
}

QTEST_APPLESS_MAIN(TestCrosshair)
#include "tst_crosshair.moc"
