// Slices of volumes with a patient frame drawn for real: the same anatomy stored with different
// direction matrices shows at the same screen places in every plane.
#include "io/volume.h"
#include "render/glwidget.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// The patient box, in voxels of 1 mm, along L, P and S.
const int patientSize[3] = {40, 30, 20};

// The marker: the patient's left, anterior, superior corner (fractions along L, P, S).
bool inMarker(const double f[3])
{
    return f[0] > 0.75 && f[1] < 0.25 && f[2] > 0.7;
}

// The same anatomy stored with direction d (row-major, each column a signed patient axis).
Volume patientVolume(const QList<double> &d)
{
    int voxelAxisOf[3], sign[3];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            if (d[3 * k + c] != 0) {
                voxelAxisOf[k] = c;
                sign[k] = d[3 * k + c] > 0 ? 1 : -1;
            }
    int dims[3];
    for (int k = 0; k < 3; ++k)
        dims[voxelAxisOf[k]] = patientSize[k];
    Volume v;
    v.width = dims[0];
    v.height = dims[1];
    v.depth = dims[2];
    v.voxels.assign(size_t(dims[0]) * dims[1] * dims[2], 1228.0f / 4095.0f);
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[0]; ++x) {
                const int idx[3] = {x, y, z};
                double f[3];
                for (int k = 0; k < 3; ++k) {
                    const int c = voxelAxisOf[k];
                    const double t = (idx[c] + 0.5) / dims[c];
                    f[k] = sign[k] > 0 ? t : 1.0 - t;
                }
                if (inMarker(f))
                    v.voxels[(size_t(z) * dims[1] + y) * dims[0] + x] = 1.0f;
            }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            v.direction[r][c] = d[3 * r + c];
    v.patientFrame = true;
    return v;
}

// Where a patient point (fractions along L, P, S) lies on a 700 x 700 view of a plane.
QPoint screenPlace(int plane, const double f[3])
{
    double across, down; // fractions left to right and top to bottom
    int wide, high;      // the patient sizes across and down
    switch (plane) {
    case 0: across = f[1]; down = 1 - f[2]; wide = patientSize[1]; high = patientSize[2]; break;
    case 1: across = f[0]; down = 1 - f[2]; wide = patientSize[0]; high = patientSize[2]; break;
    default: across = f[0]; down = f[1]; wide = patientSize[0]; high = patientSize[1]; break;
    }
    const double m = std::max(wide, high);
    const double ha = wide / m, hb = high / m;
    return QPoint(int(350 + (2 * across - 1) * ha * 350), int(350 + (2 * down - 1) * hb * 350));
}

bool showView(GLWidget &view)
{
    TransferTable table;
    for (int k = 0; k < 4096; ++k) {
        float *c = table.data() + 4 * k;
        c[0] = c[1] = c[2] = k > 3000 ? 1.0f : 0.25f;
        c[3] = 1.0f;
    }
    view.setTransferFunction(table);
    view.resize(700, 700);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

// How many pixels of a box differ between two frames.
int differingPixels(const QImage &a, const QImage &b, const QRect &box)
{
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

} // namespace

class TestPatientSlices : public QObject
{
    Q_OBJECT
private slots:
    void markerAtItsPlace_data();
    void markerAtItsPlace();
    void lettersAtTheEdges_data();
    void lettersAtTheEdges();
};

void TestPatientSlices::markerAtItsPlace_data()
{
    QTest::addColumn<QList<double>>("direction");
    QTest::addColumn<int>("plane");
    const QList<QPair<const char *, QList<double>>> matrices = {
        {"LPS", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"RAS", {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
        // Voxel x towards anterior, y superior, z right: permuted and mirrored.
        {"ASR", {0, 0, -1, -1, 0, 0, 0, 1, 0}},
    };
    const char *planes[3] = {"sagittal", "coronal", "axial"};
    for (const auto &m : matrices)
        for (int p = 0; p < 3; ++p)
            QTest::newRow(qPrintable(QString("%1, %2").arg(m.first, planes[p]))) << m.second << p;
}

void TestPatientSlices::markerAtItsPlace()
{
    QFETCH(QList<double>, direction);
    QFETCH(int, plane);
    GLWidget view;
    QVERIFY(showView(view));
    {
        ConsoleCapture quiet;
        QVERIFY(showIn(view, patientVolume(direction)));
    }
    // A slice through the marker; the index counts from the R, A or I end.
    const double marker[3] = {0.875, 0.125, 0.85};
    const int normal = plane; // sagittal cuts L-R, coronal P-A, axial S-I
    view.setSliceDirection(plane);
    view.updateSlice(int(marker[normal] * patientSize[normal]));
    const QImage image = view.grabFrame();

    const QPoint at = screenPlace(plane, marker);
    QCOMPARE(image.pixelColor(at), QColor(255, 255, 255));
    // The mirror images of the marker across and down the screen show the background.
    double mirrored[3] = {marker[0], marker[1], marker[2]};
    const int acrossAxis = plane == 0 ? 1 : 0, downAxis = plane == 2 ? 1 : 2;
    mirrored[acrossAxis] = 1 - marker[acrossAxis];
    QCOMPARE(image.pixelColor(screenPlace(plane, mirrored)), QColor(64, 64, 64));
    mirrored[acrossAxis] = marker[acrossAxis];
    mirrored[downAxis] = 1 - marker[downAxis];
    QCOMPARE(image.pixelColor(screenPlace(plane, mirrored)), QColor(64, 64, 64));
}

void TestPatientSlices::lettersAtTheEdges_data()
{
    QTest::addColumn<int>("plane");
    QTest::newRow("sagittal") << 0;
    QTest::newRow("coronal") << 1;
    QTest::newRow("axial") << 2;
}

void TestPatientSlices::lettersAtTheEdges()
{
    // An even volume draws the same slice with and without a patient frame, so the letters are
    // all that differs.
    QFETCH(int, plane);
    auto frame = [plane](bool patientFrame) {
        GLWidget view;
        if (!showView(view))
            return QImage();
        Volume v;
        v.width = v.height = v.depth = 8;
        v.voxels.assign(512, 1228.0f / 4095.0f);
        v.patientFrame = patientFrame;
        ConsoleCapture quiet;
        if (!showIn(view, std::move(v)))
            return QImage();
        view.setSliceDirection(plane);
        view.updateSlice(3);
        return view.grabFrame();
    };
    const QImage raw = frame(false), patient = frame(true);
    QVERIFY(!raw.isNull() && !patient.isNull());
    // The raw frame is the even slice everywhere: no letters.
    for (const QPoint p : {QPoint(10, 350), QPoint(690, 350), QPoint(350, 10), QPoint(350, 690), QPoint(350, 350)})
        QCOMPARE(raw.pixelColor(p), QColor(64, 64, 64));
    const QRect edges[4] = {QRect(0, 330, 30, 40), QRect(670, 330, 30, 40), QRect(330, 0, 40, 30), QRect(330, 670, 40, 30)};
    for (const QRect &box : edges)
        QVERIFY2(differingPixels(raw, patient, box) > 10, qPrintable(QString("no letter at %1, %2").arg(box.x()).arg(box.y())));
    // Nothing else is drawn over the slice.
    QCOMPARE(differingPixels(raw, patient, QRect(60, 60, 580, 580)), 0);
}

QTEST_MAIN(TestPatientSlices)
#include "tst_patientslices.moc"
