// Which voxel lies under a point of the slice view: through the quad the view draws, for several
// spacings, zoom and pan, a display scale of 2 and the patient convention; and where a voxel lies
// in the patient and what it holds.
#include "io/patientframe.h"
#include "io/volume.h"
#include "render/probe.h"
#include "render/slicegeometry.h"

#include <QtTest>

#include <array>

namespace {

using Voxel = std::array<int, 3>;

struct ProbeCase {
    int direction = 2;
    uint16_t dims[3] = {1, 1, 1};
    double spacing[3] = {1, 1, 1};
    uint16_t slice = 0;
};

// Where the centre of the in-plane cell (a, b) lands in a square view of `side` logical pixels,
// for a quad of half-sizes ha, hb, zoomed and panned; y downwards, as the mouse reports it.
QPointF screenPoint(double fa, double fb, double ha, double hb, int side, double zoom = 1, QPointF pan = {})
{
    const double ndcX = zoom * (-ha + 2 * ha * fa) + pan.x() * 2.0 / side;
    const double ndcY = zoom * (-hb + 2 * hb * fb) - pan.y() * 2.0 / side;
    return QPointF((ndcX + 1) / 2 * side, side - (ndcY + 1) / 2 * side);
}

} // namespace

Q_DECLARE_METATYPE(Voxel)

class TestProbe : public QObject
{
    Q_OBJECT
private slots:
    void knownVoxels_data();
    void knownVoxels();
    void outsideTheSlice_data();
    void outsideTheSlice();
    void patientConvention_data();
    void patientConvention();
    void positionAndValue();
};

void TestProbe::knownVoxels_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QVector<int>>("dims");
    QTest::addColumn<QVector<double>>("spacing");
    QTest::addColumn<int>("slice");
    QTest::addColumn<Voxel>("voxel");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("pan");
    QTest::addColumn<double>("ratio");
    const QVector<double> unit{1, 1, 1};
    QTest::newRow("Z, unit spacing, corner") << 2 << QVector<int>{70, 70, 10} << unit << 3 << Voxel{0, 0, 3} << 1.0
                                             << QPointF() << 1.0;
    QTest::newRow("Z, unit spacing, far corner") << 2 << QVector<int>{70, 70, 10} << unit << 9 << Voxel{69, 69, 9}
                                                 << 1.0 << QPointF() << 1.0;
    QTest::newRow("Z, wide volume") << 2 << QVector<int>{100, 50, 4} << unit << 1 << Voxel{37, 12, 1} << 1.0 << QPointF()
                                    << 1.0;
    QTest::newRow("Z, y voxels twice as long") << 2 << QVector<int>{40, 20, 5} << QVector<double>{1, 2, 1} << 2
                                               << Voxel{5, 17, 2} << 1.0 << QPointF() << 1.0;
    QTest::newRow("Y, z voxels three times as long") << 1 << QVector<int>{30, 8, 10} << QVector<double>{1, 1, 3} << 5
                                                     << Voxel{29, 5, 0} << 1.0 << QPointF() << 1.0;
    QTest::newRow("X, odd spacings") << 0 << QVector<int>{6, 33, 17} << QVector<double>{0.7, 0.45, 0.8} << 4
                                     << Voxel{4, 20, 11} << 1.0 << QPointF() << 1.0;
    QTest::newRow("Z, zoom 3 and pan") << 2 << QVector<int>{64, 64, 8} << unit << 7 << Voxel{40, 30, 7} << 3.0
                                       << QPointF(-120, 45) << 1.0;
    QTest::newRow("Z, display scale 2") << 2 << QVector<int>{64, 48, 8} << unit << 0 << Voxel{10, 47, 0} << 1.0
                                        << QPointF() << 2.0;
    QTest::newRow("Z, display scale 2, zoom and pan") << 2 << QVector<int>{64, 48, 8} << QVector<double>{2, 1, 1} << 5
                                                      << Voxel{63, 2, 5} << 0.5 << QPointF(30, -10) << 2.0;
}

void TestProbe::knownVoxels()
{
    QFETCH(int, direction);
    QFETCH(QVector<int>, dims);
    QFETCH(QVector<double>, spacing);
    QFETCH(int, slice);
    QFETCH(Voxel, voxel);
    QFETCH(double, zoom);
    QFETCH(QPointF, pan);
    QFETCH(double, ratio);
    const uint16_t d[3] = {uint16_t(dims[0]), uint16_t(dims[1]), uint16_t(dims[2])};
    const double s[3] = {spacing[0], spacing[1], spacing[2]};
    const SliceQuad quad = computeSliceQuad(direction, uint16_t(slice), d[0], d[1], d[2], s);
    // The in-plane axes as the design draws them: X shows y across and z up, Y x and z, Z x and y.
    const int across = direction == 0 ? 1 : 0, up = direction == 2 ? 1 : 2;
    const double a = d[across] * s[across], b = d[up] * s[up];
    const double ha = a > b ? 1 : a / b, hb = b > a ? 1 : b / a;
    const int side = 700; // logical pixels
    const QPointF p = screenPoint((voxel[across] + 0.5) / d[across], (voxel[up] + 0.5) / d[up], ha, hb, side, zoom, pan);
    Framing framing;
    framing.zoom = zoom;
    framing.panX = int(pan.x());
    framing.panY = int(pan.y());
    const int device = int(side * ratio);
    const ProbeHit hit = probeVoxel(quad, framing, device, device, ratio, p.x(), p.y(), d);
    QVERIFY(hit.inside);
    QCOMPARE(hit.voxel, voxel);
}

void TestProbe::outsideTheSlice_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("inside");
    // 100 x 50 voxels in a 700 x 700 view: the slice is 700 x 350, from y 175 to 525.
    QTest::newRow("above the slice") << QPointF(350, 170) << false;
    QTest::newRow("just inside the top") << QPointF(350, 176) << true;
    QTest::newRow("below the slice") << QPointF(350, 530) << false;
    QTest::newRow("left of the view") << QPointF(-3, 300) << false;
    QTest::newRow("in the strip beside the square") << QPointF(750, 300) << false;
}

void TestProbe::outsideTheSlice()
{
    QFETCH(QPointF, point);
    QFETCH(bool, inside);
    const uint16_t d[3] = {100, 50, 3};
    const SliceQuad quad = computeSliceQuad(2, 1, d[0], d[1], d[2]);
    // 900 x 700: the square is the left 700 pixels.
    QCOMPARE(probeVoxel(quad, Framing(), 900, 700, 1.0, point.x(), point.y(), d).inside, inside);
}

void TestProbe::patientConvention_data()
{
    QTest::addColumn<int>("plane");
    QTest::addColumn<QVector<double>>("direction"); // row-major
    QTest::addColumn<QPointF>("fraction");          // across, down on the screen, 0..1
    QTest::addColumn<Voxel>("voxel");
    // 20 x 10 x 5 voxels of 1 x 2 x 4 mm: 20 x 20 x 20 mm, each plane fills the square.
    const QVector<double> lps{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const QVector<double> ras{-1, 0, 0, 0, -1, 0, 0, 0, 1};
    // Axial, LPS storage: L to the right, P downwards, so x grows to the right and y downwards.
    QTest::newRow("axial, LPS, top left") << 2 << lps << QPointF(0.01, 0.01) << Voxel{0, 0, 2};
    QTest::newRow("axial, LPS, bottom right") << 2 << lps << QPointF(0.99, 0.99) << Voxel{19, 9, 2};
    // RAS storage: x runs to the patient's right, so it grows to the left; y anterior, upwards.
    QTest::newRow("axial, RAS, top left") << 2 << ras << QPointF(0.01, 0.01) << Voxel{19, 9, 2};
    QTest::newRow("axial, RAS, near the right") << 2 << ras << QPointF(0.93, 0.45) << Voxel{1, 5, 2};
    // Coronal: L to the right, S upwards; slice 2 counts from anterior, y being posterior.
    QTest::newRow("coronal, LPS") << 1 << lps << QPointF(0.26, 0.1) << Voxel{5, 2, 4};
    // Sagittal: P to the right, S upwards; slice 2 counts from the patient's right.
    QTest::newRow("sagittal, RAS") << 0 << ras << QPointF(0.26, 0.9) << Voxel{17, 7, 0};
}

void TestProbe::patientConvention()
{
    QFETCH(int, plane);
    QFETCH(QVector<double>, direction);
    QFETCH(QPointF, fraction);
    QFETCH(Voxel, voxel);
    double m[3][3];
    for (int i = 0; i < 9; ++i)
        m[i / 3][i % 3] = direction[i];
    const PatientAxes axes = patientAxes(m);
    const uint16_t d[3] = {20, 10, 5};
    const double s[3] = {1, 2, 4};
    const SliceQuad quad = computePatientSliceQuad(SlicePlane(plane), 2, d, s, axes);
    const ProbeHit hit = probeVoxel(quad, Framing(), 700, 700, 1.0, fraction.x() * 700, fraction.y() * 700, d);
    QVERIFY(hit.inside);
    QCOMPARE(hit.voxel, voxel);
}

void TestProbe::positionAndValue()
{
    Volume v;
    v.width = 4;
    v.height = 3;
    v.depth = 2;
    v.voxels.assign(24, 0.0f);
    v.voxels[(1 * 3 + 2) * 4 + 3] = 0.25f;
    v.valueAtZero = -1024.0;
    v.valueAtOne = 3072.0;
    v.spacing[0] = 0.5;
    v.spacing[1] = 0.75;
    v.spacing[2] = 2.5;
    // A RAS-stored volume: x and y run against L and P.
    v.direction[0][0] = -1;
    v.direction[1][1] = -1;
    v.origin[0] = 10;
    v.origin[1] = 20;
    v.origin[2] = -30;
    v.patientFrame = true;
    const std::array<double, 3> p = voxelPosition(v, {3, 2, 1});
    QCOMPARE(p[0], 10 - 1.5);
    QCOMPARE(p[1], 20 - 1.5);
    QCOMPARE(p[2], -30 + 2.5);
    QCOMPARE(voxelValue(v, {3, 2, 1}), 0.0);
    QCOMPARE(voxelValue(v, {0, 0, 0}), -1024.0);
}

QTEST_APPLESS_MAIN(TestProbe)
#include "tst_probe.moc"
