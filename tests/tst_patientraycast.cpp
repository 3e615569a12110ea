// The ray-cast view of volumes with a patient frame, drawn for real: whatever order the voxels are
// stored in, the start view shows the patient from the front with superior at the top, turns keep
// the anatomy where the patient's own axes put it, and the orientation marker in the corner
// points its labelled axes where the test computes them.
#include "io/volume.h"
#include "render/glwidget.h"
#include "render/orientationmarker.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"
#include "tests/support/viewreference.h"

#include <QMatrix4x4>
#include <QVector3D>
#include <QtTest>

#include <cmath>

namespace {

const int side = 32;

// The synthetic anatomy in patient coordinates relative to the box's centre, -1..1 along L, P and S:
// a cap at the top, a marker in the left hemisphere, a nose in front of the face and a plate at
// the back of the head behind the nose.
struct Part {
    QVector3D centre;
    float radius;
};
const Part cap{{0.0f, 0.0f, 0.7f}, 0.2f};
const Part leftMarker{{0.65f, 0.0f, 0.0f}, 0.15f};
const Part nose{{0.0f, -0.7f, -0.1f}, 0.18f};

bool inPlate(const QVector3D &p)
{
    return std::fabs(p.x()) < 0.4f && p.y() > 0.55f && p.y() < 0.75f && p.z() > -0.5f && p.z() < 0.3f;
}

float anatomyValue(const QVector3D &p)
{
    if ((p - cap.centre).length() < cap.radius || (p - leftMarker.centre).length() < leftMarker.radius || inPlate(p))
        return 1.0f;
    if ((p - nose.centre).length() < nose.radius)
        return 0.4f;
    return 0.0f;
}

// The anatomy stored with direction d (row-major; each column a signed patient axis).
Volume anatomy(const QList<double> &d)
{
    Volume v;
    v.width = v.height = v.depth = side;
    v.voxels.assign(size_t(side) * side * side, 0.0f);
    v.twelveBit = false;
    v.valueAtZero = 0.0;
    v.valueAtOne = 1.0;
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double t[3] = {2.0 * (x + 0.5) / side - 1, 2.0 * (y + 0.5) / side - 1, 2.0 * (z + 0.5) / side - 1};
                QVector3D p;
                for (int r = 0; r < 3; ++r)
                    p[r] = float(d[3 * r] * t[0] + d[3 * r + 1] * t[1] + d[3 * r + 2] * t[2]);
                v.voxels[(size_t(z) * side + y) * side + x] = anatomyValue(p);
            }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            v.direction[r][c] = d[3 * r + c];
    v.patientFrame = true;
    return v;
}

// Solid parts opaque blue; the nose a faint green that only its whole depth makes opaque, so the
// thin rims of the solid parts stay blue and the nose shows green only when it lies in front.
TransferTable anatomyTable()
{
    return tableOf([](int k) -> Rgba {
        const double v = (k + 0.5) / 4096.0;
        if (v >= 0.85)
            return {0, 0, 1, 1};
        if (v >= 0.3 && v < 0.55)
            return {0, 1, 0, 0.1};
        return {0, 0, 0, 0};
    });
}

// The view's turn, applied as glRotate applies it: x, then y, then z.
QMatrix4x4 turnOf(int ax, int ay, int az)
{
    QMatrix4x4 m;
    m.rotate(ax, 1, 0, 0);
    m.rotate(ay, 0, 1, 0);
    m.rotate(az, 0, 0, 1);
    return m;
}

// Seen from the front: the patient's left to the right, superior up, anterior (-P) to the viewer.
QVector3D inEye(const QMatrix4x4 &turn, const QVector3D &lps)
{
    return turn.map(QVector3D(lps.x(), lps.z(), -lps.y()));
}

// Where an eye-frame point lies in the orthographic 700 x 700 frame, top-down.
QPoint pixelOf(const QVector3D &eye)
{
    return QPoint(int(std::lround(350 * (1 + eye.x() / kOrthoHalf))), int(std::lround(350 * (1 - eye.y() / kOrthoHalf))));
}

bool blue(QColor c)
{
    return c.blue() > 150 && c.green() * 2 < c.blue() && c.red() < 40;
}
bool green(QColor c)
{
    return c.green() > 150 && c.blue() * 2 < c.green() && c.red() < 40;
}
QString described(QColor c)
{
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

bool showView(GLWidget &view, const TransferTable &table)
{
    view.setTransferFunction(table);
    view.resize(700, 700);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

} // namespace

class TestPatientRaycast : public QObject
{
    Q_OBJECT
private slots:
    void anatomyInItsPlace_data();
    void anatomyInItsPlace();
    void markerAxes_data();
    void markerAxes();
    void noMarkerWithoutFrame();
};

void TestPatientRaycast::anatomyInItsPlace_data()
{
    QTest::addColumn<QList<double>>("direction");
    QTest::addColumn<int>("ax");
    QTest::addColumn<int>("ay");
    const QList<QPair<const char *, QList<double>>> matrices = {
        {"LPS", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"RAS", {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
        // Mirrored against the patient: the box is drawn inside out unless its faces are turned.
        {"LAS", {1, 0, 0, 0, -1, 0, 0, 0, 1}},
        // DICOM sagittal (rows along P, columns towards I, slices towards R) and coronal.
        {"PIR", {0, 0, -1, 1, 0, 0, 0, -1, 0}},
        {"LIP", {1, 0, 0, 0, 0, 1, 0, -1, 0}},
    };
    const QList<QPair<const char *, QPair<int, int>>> turns = {
        {"front", {0, 0}}, {"turned 90 about y", {0, 90}}, {"turned 90 about x", {90, 0}}};
    for (const auto &m : matrices)
        for (const auto &t : turns)
            QTest::newRow(qPrintable(QString("%1, %2").arg(m.first, t.first))) << m.second << t.second.first
                                                                              << t.second.second;
}

void TestPatientRaycast::anatomyInItsPlace()
{
    QFETCH(QList<double>, direction);
    QFETCH(int, ax);
    QFETCH(int, ay);
    GLWidget view;
    QVERIFY(showView(view, anatomyTable()));
    {
        ConsoleCapture quiet;
        QVERIFY(showIn(view, anatomy(direction)));
    }
    view.setOrientationLettersShown(false);
    view.setRenderMode(1);
    view.setProjection(Qt::Unchecked);
    view.setRotation(ax * 16, ay * 16, 0);
    const QImage image = view.grabFrame();

    const QMatrix4x4 turn = turnOf(ax, ay, 0);
    const QVector3D capEye = inEye(turn, cap.centre), markerEye = inEye(turn, leftMarker.centre);
    const QVector3D noseEye = inEye(turn, nose.centre);
    auto colourAt = [&](const QVector3D &eye) { return image.pixelColor(pixelOf(eye)); };
    QVERIFY2(blue(colourAt(capEye)), qPrintable("cap: " + described(colourAt(capEye))));
    QVERIFY2(blue(colourAt(markerEye)), qPrintable("marker: " + described(colourAt(markerEye))));
    // The nose is seen in front of what lies behind it.
    QVERIFY2(green(colourAt(noseEye)), qPrintable("nose: " + described(colourAt(noseEye))));
    // The mirror images across the screen show neither.
    auto across = [](QVector3D e) { return QVector3D(-e.x(), e.y(), e.z()); };
    auto down = [](QVector3D e) { return QVector3D(e.x(), -e.y(), e.z()); };
    if (std::fabs(capEye.y()) > 0.3f)
        QVERIFY2(!blue(colourAt(down(capEye))), "the cap's mirror image down the screen");
    if (std::fabs(markerEye.x()) > 0.3f)
        QVERIFY2(!blue(colourAt(across(markerEye))), "the marker's mirror image across the screen");
    if (std::fabs(noseEye.x()) > 0.3f)
        QVERIFY2(!green(colourAt(across(noseEye))), "the nose's mirror image across the screen");
    if (std::fabs(noseEye.y()) > 0.3f)
        QVERIFY2(!green(colourAt(down(noseEye))), "the nose's mirror image down the screen");
}

void TestPatientRaycast::markerAxes_data()
{
    QTest::addColumn<int>("ax");
    QTest::addColumn<int>("ay");
    QTest::addColumn<int>("az");
    QTest::newRow("start view") << 0 << 0 << 0;
    QTest::newRow("turned 90 about y") << 0 << 90 << 0;
    QTest::newRow("turned 30, 40, 0") << 30 << 40 << 0;
    QTest::newRow("turned 20, 0, 60") << 20 << 0 << 60;
    QTest::newRow("turned 300, 200, 110") << 300 << 200 << 110;
}

void TestPatientRaycast::markerAxes()
{
    QFETCH(int, ax);
    QFETCH(int, ay);
    QFETCH(int, az);
    GLWidget view;
    QVERIFY(showView(view, whiteTable()));
    Volume empty = constantVolume(8, 8, 8);
    std::fill(empty.voxels.begin(), empty.voxels.end(), 0.0f);
    empty.patientFrame = true;
    {
        ConsoleCapture quiet;
        QVERIFY(showIn(view, std::move(empty)));
    }
    // An empty volume of white leaves the marker alone on black.
    view.setTransferFunction(tableOf([](int k) { return k == 0 ? Rgba{0, 0, 0, 0} : Rgba{1, 1, 1, 1}; }));
    view.setRenderMode(1);
    view.setRotation(ax * 16, ay * 16, az * 16);
    const QImage image = view.grabFrame();

    const QMatrix4x4 turn = turnOf(ax, ay, az);
    const char letters[6] = {'L', 'R', 'P', 'A', 'S', 'I'};
    const double c = OrientationMarker::centreOffset, length = OrientationMarker::axisLength;
    auto screen = [&](QVector3D e, double scale) {
        return QPointF(c + scale * length * e.x(), 700 - c - scale * length * e.y());
    };
    QVector3D eye[6];
    for (int k = 0; k < 6; ++k) {
        QVector3D lps(0, 0, 0);
        lps[k / 2] = k % 2 == 0 ? 1.0f : -1.0f;
        eye[k] = inEye(turn, lps);
    }
    // The pixel nearest in colour to `want` around a place.
    auto nearest = [&](QPointF at, QColor want, int reach) {
        int best = 1 << 30;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const QColor got = image.pixelColor(int(std::lround(at.x())) + dx, int(std::lround(at.y())) + dy);
                best = std::min(best, std::abs(got.red() - want.red()) + std::abs(got.green() - want.green())
                                          + std::abs(got.blue() - want.blue()));
            }
        return best;
    };
    int linesChecked = 0;
    for (int k = 0; k < 6; ++k) {
        const QVector2D flat(eye[k].x(), eye[k].y());
        if (flat.length() < 0.5f)
            continue;
        // A point along this half-axis that no other half-axis passes near.
        const QPointF at = screen(eye[k], 0.6);
        bool crowded = false;
        for (int j = 0; j < 6; ++j) {
            if (j == k)
                continue;
            const QVector2D other(eye[j].x(), eye[j].y());
            const QVector2D p(float(0.6 * flat.x()), float(0.6 * flat.y()));
            const float along = std::clamp(QVector2D::dotProduct(p, other) / std::max(1e-6f, other.lengthSquared()), 0.0f, 1.0f);
            crowded = crowded || (p - along * other).length() * length < 5.0;
        }
        if (crowded)
            continue;
        const QColor full = OrientationMarker::axisColour(k / 2);
        const double share = k % 2 == 0 ? 1.0 : OrientationMarker::dimShare;
        const QColor want(int(full.red() * share), int(full.green() * share), int(full.blue() * share));
        const QColor other(int(full.red() * (1.4 - share)), int(full.green() * (1.4 - share)), int(full.blue() * (1.4 - share)));
        QVERIFY2(nearest(at, want, 2) < 30, qPrintable(QString("no %1 axis line at %2, %3").arg(letters[k]).arg(at.x()).arg(at.y())));
        // The half-axis's other shade is not there: the ends are not swapped.
        QVERIFY2(nearest(at, other, 2) > 30, qPrintable(QString("the %1 line has the other half's shade").arg(letters[k])));
        ++linesChecked;
        // Its letter beyond the end.
        QVERIFY2(nearest(screen(eye[k], OrientationMarker::letterDistance), full, 6) < 30,
                 qPrintable(QString("no letter %1 at its place").arg(letters[k])));
    }
    QVERIFY(linesChecked >= 3);
    // An end pointing at the viewer has its letter at the centre.
    for (int k = 0; k < 6; ++k)
        if (QVector2D(eye[k].x(), eye[k].y()).length() < 0.2f && eye[k].z() > 0)
            QVERIFY2(nearest(screen(QVector3D(0, 0, 0), 0), OrientationMarker::axisColour(k / 2), 5) < 30,
                     qPrintable(QString("no letter %1 at the centre").arg(letters[k])));
}

void TestPatientRaycast::noMarkerWithoutFrame()
{
    // The raw format has no patient directions: nothing is drawn in the corner.
    GLWidget view;
    QVERIFY(showView(view, whiteTable()));
    Volume empty = constantVolume(8, 8, 8);
    std::fill(empty.voxels.begin(), empty.voxels.end(), 0.0f);
    {
        ConsoleCapture quiet;
        QVERIFY(showIn(view, std::move(empty)));
    }
    view.setTransferFunction(tableOf([](int k) { return k == 0 ? Rgba{0, 0, 0, 0} : Rgba{1, 1, 1, 1}; }));
    view.setRenderMode(1);
    const QImage image = view.grabFrame();
    for (int y = 560; y < 700; ++y)
        for (int x = 0; x < 140; ++x)
            QCOMPARE(image.pixelColor(x, y), QColor(0, 0, 0));
}

QTEST_MAIN(TestPatientRaycast)
#include "tst_patientraycast.moc"
