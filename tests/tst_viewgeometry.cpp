// The view's geometry drawn for real: the proportions of dims x voxel spacing in both views, and
// zoom and pan, each compared pixel by pixel with a CPU reference of the same picture.
#include <GL/glew.h>

#include "app/quarnel.h"
#include "io/volume.h"
#include "io/volumeload.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewreference.h"
#include "tools/phantoms.h"
#include "tests/support/viewloading.h"

#include <QPushButton>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>

namespace {

const double kTan15 = std::tan(15.0 * M_PI / 180.0); // half the perspective's 30-degree field

// Colour and opacity rising with the value, the lowest values clear: the phantom's inside shows.
TransferTable tissueTable()
{
    // Four floats to each of 4096 entries: three colour parts, then opacity. v is taken at the
    // middle of an entry, so k = 409 gives 409.5 / 4096, just under 0.1, and is the last clear
    // one; k = 410 jumps to an opacity of about 0.08, and the top entry comes close to 0.35.
    TransferTable result;
    float *table = result.data();
    for (int k = 0; k < 4096; ++k) {
        const float v = (k + 0.5f) / 4096;
        table[4 * k + 0] = v;
        table[4 * k + 1] = 0.5f;
        table[4 * k + 2] = 1 - v;
        table[4 * k + 3] = v < 0.1f ? 0 : 0.05f + 0.3f * v;
    }
    return result;
}

// The button counts both as the one that changed and as held. The event is sent, not posted, so
// the view has handled it when the call returns and a snapshot can be taken at once.
void press(GLWidget *view, QPoint pos, Qt::MouseButton button)
{
    QMouseEvent e(QEvent::MouseButtonPress, pos, button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &e);
}

// A move names no button of its own; only the held set tells the view which drag it is in, so a
// combination such as middle with left can be passed here.
void move(GLWidget *view, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(QEvent::MouseMove, pos, Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &e);
}

// The held set is empty, as it is after the last button goes up.
void release(GLWidget *view, QPoint pos, Qt::MouseButton button)
{
    QMouseEvent e(QEvent::MouseButtonRelease, pos, button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &e);
}

// 90 degrees about y, as a left drag of 180 pixels to the right gives; released, so the view draws
// its full picture again.
void quarterTurn(GLWidget *view)
{
    // The view turns by 8 units a pixel (two pixels give 16 in middleDragPans), so 180 pixels make
    // 1440 units, which is 90 degrees at 16 units a degree. The turn adds to the rotation the view
    // already has and gives a quarter turn only from the unrotated state.
    press(view, QPoint(0, 0), Qt::LeftButton);
    move(view, QPoint(180, 0), Qt::LeftButton);
    release(view, QPoint(180, 0), Qt::LeftButton);
}

// Exact equality, with no tolerance. Both images are brought to one pixel format first, since
// QImage counts two images of different formats as different in general.
bool sameFrame(const QImage &a, const QImage &b)
{
    return a.size() == b.size() && a.convertToFormat(QImage::Format_RGBA8888) == b.convertToFormat(QImage::Format_RGBA8888);
}

// Stops at the first pixel that is not black. QColor::rgb() gives an opaque value, so a pixel's
// alpha has no say, and an empty image yields false.
bool anyColour(const QImage &frame)
{
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (frame.pixelColor(x, y).rgb() != qRgb(0, 0, 0))
                return true;
    return false;
}

} // namespace

// The tests share one view, opened once for the whole run, and each starts from the settings that
// init() puts back. Zoom, pan, rotation and counters are read through snapshot(), pictures through
// grabFrame().
class TestViewGeometry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before every data row as well as before every test without rows, so no
    // row inherits the zoom or pan of the one before.
    void init();
    void cleanupTestCase();

    void sliceKeepsSpacingAspect_data();
    void sliceKeepsSpacingAspect();
    void boxKeepsSpacingAspect_data();
    void boxKeepsSpacingAspect();
    void volumeInMemoryDrawsAsTheFile();

    void sliceZoomAndPan_data();
    void sliceZoomAndPan();
    void boxZoomAndPan_data();
    void boxZoomAndPan();
    void zoomOneDrawsAsBefore_data();
    void zoomOneDrawsAsBefore();
    void zoomLimits_data();
    void zoomLimits();
    void wheelZoomsAboutTheCentre_data();
    void wheelZoomsAboutTheCentre();
    void middleDragPans();
    void refinedViewFollowsZoomAndPan();
    void resetButtonBringsBack();
    void loadingBringsBack();

private:
    void loadFile(const QString &name, int w, int h, int d, const std::vector<uint16_t> &samples);

    // Holds the volume files the tests write and is removed with the test object. Two tests write
    // phantom.dat, with the same contents, so their order does not matter.
    QTemporaryDir dir;
    // Made in initTestCase() and deleted in cleanupTestCase(); it has no parent that would delete
    // it.
    GLWidget *view = nullptr;
};

void TestViewGeometry::initTestCase()
{
    QVERIFY(dir.isValid());
    view = new GLWidget;
    // The references are built for a picture 700 pixels wide and high, and the tests ask for more
    // than 400000 of its 490000 pixels to be compared. Another size here needs both changed.
    view->resize(700, 700);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
}

void TestViewGeometry::init()
{
    // Mode, direction and slice are set explicitly after the reset, so a test can count on slice 0
    // along z in slice mode. No volume or transfer table is set here: a test that compares
    // pictures has to bring both.
    view->resetSettings();
    view->setRenderMode(0);
    view->setSliceDirection(2);
    view->updateSlice(0);
}

void TestViewGeometry::cleanupTestCase()
{
    // Deleted here, while the application object still exists, as a QWidget needs.
    delete view;
}

// Writes w * h * d samples to a file and loads it through the ordinary loading path. The sizes
// must fit in 16 bits. Loading puts zoom back to 1 and pan to 0, so callers set theirs afterwards.
// A failed QVERIFY marks the test as failed but returns only from this helper, not from the
// caller.
void TestViewGeometry::loadFile(const QString &name, int w, int h, int d, const std::vector<uint16_t> &samples)
{
    ConsoleCapture quiet;
    const QString path = writeBytes(dir.filePath(name), volumeBytes(uint16_t(w), uint16_t(h), uint16_t(d), samples));
    QVERIFY(loadInto(view, path.toStdString()));
}

// ---- voxel spacing ----------------------------------------------------------------------------

void TestViewGeometry::sliceKeepsSpacingAspect_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    QTest::addColumn<double>("sz");
    // Half the size of the drawn slice, as a fraction of half the picture. The longer side of the
    // slice itself, not of the whole box, fills the picture.
    QTest::addColumn<double>("halfWidth");
    QTest::addColumn<double>("halfHeight");
    // 40 x 20 x 10 voxels. With spacing 0.5, 2, 3 the box measures 20 x 40 x 30.
    QTest::newRow("Z, spacing 1") << 2 << 1.0 << 1.0 << 1.0 << 1.0 << 0.5;
    QTest::newRow("Z, 0.5 x 2 x 3") << 2 << 0.5 << 2.0 << 3.0 << 0.5 << 1.0;
    // Across is y, 20 x 2 = 40, and up is z, 10 x 3 = 30, so the height is 30 / 40 = 0.75 of the
    // width.
    QTest::newRow("X, 0.5 x 2 x 3") << 0 << 0.5 << 2.0 << 3.0 << 1.0 << 0.75;
    // Across is x, 40 x 0.5 = 20, and up is z, 30. The longest side of the box, y with 40, is not
    // in this slice and does not shrink it.
    QTest::newRow("Y, 0.5 x 2 x 3") << 1 << 0.5 << 2.0 << 3.0 << 2.0 / 3 << 1.0;
    // 40 x 20 voxels come out square, because the spacing of 2 makes both sides 40.
    QTest::newRow("Z, square by spacing") << 2 << 1.0 << 2.0 << 1.0 << 1.0 << 1.0;
    // y measures 20 and z measures 22, so here the height fills the picture and the width falls a
    // little short.
    QTest::newRow("X, slices 2.2 apart") << 0 << 1.0 << 1.0 << 2.2 << 20.0 / 22 << 1.0;
}

void TestViewGeometry::sliceKeepsSpacingAspect()
{
    QFETCH(int, direction);
    QFETCH(double, sx);
    QFETCH(double, sy);
    QFETCH(double, sz);
    QFETCH(double, halfWidth);
    QFETCH(double, halfHeight);
    showIn(view, constantVolume(40, 20, 10, sx, sy, sz));
    view->setTransferFunction(whiteTable());
    view->setSliceDirection(direction);
    // The volume is constant, so the index has no influence on the picture; it only has to exist
    // along all three axes, the shortest having 10 slices.
    view->updateSlice(3);

    const ViewPlacement placement;
    int checked = 0;
    const int largest = largestDifference(
        view->grabFrame(), placement,
        rectangle(-halfWidth, -halfHeight, halfWidth, halfHeight, Qt::white, 1.5 * placement.pixel()), &checked);
    QVERIFY2(largest == 0, qPrintable(QString("largest difference %1").arg(largest)));
    // Guards against a comparison that passes because it looked at hardly any pixels.
    QVERIFY(checked > 400000);
}

void TestViewGeometry::boxKeepsSpacingAspect_data()
{
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    QTest::addColumn<double>("sz");
    QTest::addColumn<bool>("turned");
    QTest::addColumn<bool>("perspective");
    QTest::addColumn<int>("xPlane");
    QTest::addColumn<int>("yPlane");
    // Read as left edge, low edge in y, width and height: the top() of the rectangle is its lowest
    // y and bottom() its highest.
    QTest::addColumn<QRectF>("face"); // the face seen, in box units (the longest side is 2)
    // 40 x 20 x 10 voxels. With spacing 0.5, 2, 3 the half-sizes are 0.5, 1, 0.75; with 1, 1, 1
    // they are 1, 0.5, 0.25.
    QTest::newRow("spacing 1, front") << 1.0 << 1.0 << 1.0 << false << false << 0 << 0 << QRectF(-1, -0.5, 2, 1);
    QTest::newRow("0.5 x 2 x 3, front") << 0.5 << 2.0 << 3.0 << false << false << 0 << 0 << QRectF(-0.5, -1, 1, 2);
    // After the quarter turn the depth lies across the picture, so the width is twice the
    // half-size of z, 1.5.
    QTest::newRow("0.5 x 2 x 3, side") << 0.5 << 2.0 << 3.0 << true << false << 0 << 0 << QRectF(-0.75, -1, 1.5, 2);
    // A clip plane is a fraction of the box: 0.5 keeps the high half of x, -0.5 the low half of y.
    QTest::newRow("0.5 x 2 x 3, x plane 0.5") << 0.5 << 2.0 << 3.0 << false << false << 50 << 0 << QRectF(0, -1, 0.5, 2);
    // The low half of y runs from -1 to 0, hence a height of 1 starting at -1.
    QTest::newRow("0.5 x 2 x 3, y plane -0.5") << 0.5 << 2.0 << 3.0 << false << false << 0 << -50 << QRectF(-0.5, -1, 1, 1);
    QTest::newRow("0.5 x 2 x 3, perspective") << 0.5 << 2.0 << 3.0 << false << true << 0 << 0 << QRectF(-0.5, -1, 1, 2);
}

void TestViewGeometry::boxKeepsSpacingAspect()
{
    QFETCH(double, sx);
    QFETCH(double, sy);
    QFETCH(double, sz);
    QFETCH(bool, turned);
    QFETCH(bool, perspective);
    QFETCH(int, xPlane);
    QFETCH(int, yPlane);
    QFETCH(QRectF, face);
    showIn(view, constantVolume(40, 20, 10, sx, sy, sz));
    view->setTransferFunction(whiteTable());
    view->setRenderMode(1);
    view->setProjection(perspective ? 2 : 0);
    view->setXPlane(xPlane);
    view->setYPlane(yPlane);
    if (turned)
        quarterTurn(view);

    // Orthographic: box units over 1.6. Perspective: the front face, at 5.75 less the half depth
    // from the eye, seen through the 30-degree field.
    const double halfDepth = 10 * sz / (std::max({40 * sx, 20 * sy, 10 * sz}));
    // With spacing 0.5, 2, 3 the half depth is 30 / 40 = 0.75, so the front face is 5 units from
    // the eye, where half the field measures 5 x 0.268 = 1.34 units and a box unit becomes about
    // 0.746 of half the picture. The rear of the box is farther away and stays within the front
    // face's outline. The depth is taken along z, so the perspective formula holds only for an
    // unturned box.
    const double scale = perspective ? 1 / ((5.75 - halfDepth) * kTan15) : 1 / kOrthoHalf;
    const ViewPlacement placement;
    int checked = 0;
    const int largest = largestDifference(view->grabFrame(), placement,
                                          rectangle(face.left() * scale, face.top() * scale, face.right() * scale,
                                                    face.bottom() * scale, Qt::white, 2 * placement.pixel()),
                                          &checked);
    QVERIFY2(largest == 0, qPrintable(QString("largest difference %1").arg(largest)));
    QVERIFY(checked > 400000);
}

void TestViewGeometry::volumeInMemoryDrawsAsTheFile()
{
    const QString path = writeBytes(dir.filePath("phantom.dat"), volumeBytes(64, 64, 64, sheppLogan3D(64)));
    view->setTransferFunction(greyRampTable());
    // Set once, before either volume arrives. The index is checked again after the second one,
    // which shows that a new volume keeps the slice where it still exists.
    view->updateSlice(31);
    // Takes the slice picture and then the ray-cast one. It leaves the view in mode 1, so it must
    // set mode 0 itself at the start for the second call to give the same pair.
    auto frames = [this] {
        view->setRenderMode(0);
        const QImage slice = view->grabFrame();
        view->setRenderMode(1);
        return std::make_pair(slice, view->grabFrame());
    };
    {
        ConsoleCapture quiet;
        QVERIFY(loadInto(view, path.toStdString()));
    }
    const auto fromFile = frames();
    Volume read;
    {
        ConsoleCapture quiet;
        std::string reason;
        QVERIFY(loadVolumeInto(read, path.toStdString(), {}, reason));
    }
    // The same file, this time read into a Volume by the loader and handed over by the test. The
    // volume is moved, so read must not be used after this.
    showIn(view, std::move(read));
    QCOMPARE(snapshot(view).loadError, std::string());
    QCOMPARE(int(snapshot(view).settings.sliceIndex), 31);
    const auto fromMemory = frames();
    QVERIFY(sameFrame(fromMemory.first, fromFile.first));
    QVERIFY(sameFrame(fromMemory.second, fromFile.second));
}

// ---- zoom and pan -----------------------------------------------------------------------------

namespace {

// Shared by the slice and the box test. It has to be called from a _data function, because the
// columns go into the table of the test being prepared.
void addZoomRows()
{
    QTest::addColumn<double>("zoom");
    // In window pixels with y downwards, so a negative y moves the picture up.
    QTest::addColumn<QPoint>("pan");
    QTest::newRow("zoom 1") << 1.0 << QPoint(0, 0);
    QTest::newRow("zoom 2") << 2.0 << QPoint(0, 0);
    QTest::newRow("zoom 2, pan right and up") << 2.0 << QPoint(60, -40);
    QTest::newRow("zoom 0.5, pan left and down") << 0.5 << QPoint(-100, 30);
    // The slice is 87.5 pixels from centre to side at this zoom. Its centre moves from 350 to 650,
    // so its right edge would lie at 737.5, outside the picture.
    QTest::newRow("zoom 0.25, pan past the edge") << 0.25 << QPoint(300, 300);
    QTest::newRow("zoom 16") << 16.0 << QPoint(0, 0);
    QTest::newRow("zoom 1, pan only") << 1.0 << QPoint(-25, 45);
}

} // namespace

void TestViewGeometry::sliceZoomAndPan_data()
{
    addZoomRows();
}

void TestViewGeometry::sliceZoomAndPan()
{
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);
    loadFile("pair.dat", 2, 1, 1, {0, 4095});
    view->setTransferFunction(greyRampTable());
    // Only after loadFile(), which would put both values back.
    view->setZoom(zoom);
    view->setPan(pan);
    QCOMPARE(snapshot(view).settings.framing.zoom, zoom);
    QCOMPARE(snapshot(view).pan(), pan);

    const ViewPlacement placement{700, zoom, pan};
    int checked = 0;
    const int largest = largestDifference(view->grabFrame(), placement, twoVoxelSlice(1.5 * placement.pixel()), &checked);
    // The grey ramp may differ from the reference by up to 3, while the plain white shapes of the
    // other tests must match exactly.
    QVERIFY2(largest <= 3, qPrintable(QString("largest difference %1").arg(largest)));
    QVERIFY(checked > 400000);
}

void TestViewGeometry::boxZoomAndPan_data()
{
    addZoomRows();
}

void TestViewGeometry::boxZoomAndPan()
{
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);
    // Half-sizes 1, 0.5, 0.5 in front, orthographic.
    showIn(view, constantVolume(64, 32, 32));
    view->setTransferFunction(whiteTable());
    view->setRenderMode(1);
    view->setProjection(0);
    view->setZoom(zoom);
    view->setPan(pan);

    const ViewPlacement placement{700, zoom, pan};
    // The half-sizes become 0.625 and 0.3125 of half the picture. At zoom 2 the box is 1.25 wide
    // and runs off both sides while its upper and lower edges still show; at zoom 16 it covers
    // everything.
    const double hx = 1 / kOrthoHalf, hy = 0.5 / kOrthoHalf;
    int checked = 0;
    const int largest = largestDifference(view->grabFrame(), placement,
                                          rectangle(-hx, -hy, hx, hy, Qt::white, 2 * placement.pixel()), &checked);
    QVERIFY2(largest == 0, qPrintable(QString("largest difference %1").arg(largest)));
    QVERIFY(checked > 400000);
}

void TestViewGeometry::zoomOneDrawsAsBefore_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("perspective");
    QTest::newRow("slice") << 0 << true;
    QTest::newRow("ray casting, perspective, shaded") << 1 << true;
    QTest::newRow("ray casting, orthographic") << 1 << false;
}

void TestViewGeometry::zoomOneDrawsAsBefore()
{
    QFETCH(int, mode);
    QFETCH(bool, perspective);
    loadFile("phantom.dat", 64, 64, 64, sheppLogan3D(64));
    view->setTransferFunction(tissueTable());
    view->setRenderMode(mode);
    view->updateSlice(20);
    // One flag chooses both light and projection, so the orthographic row is also the one with
    // light 0.
    view->setLight(perspective ? 2 : 0);
    view->setProjection(perspective ? 2 : 0);
    quarterTurn(view);
    const QImage before = view->grabFrame();
    // Two black frames would be equal whatever zoom did, so the picture must show something first.
    QVERIFY(anyColour(before));

    view->setZoom(2.5);
    view->setPan(QPoint(40, -10));
    // Proves that zoom and pan had reached the picture; without it the last comparison would also
    // pass if both setters did nothing.
    QVERIFY(!sameFrame(view->grabFrame(), before));
    view->setZoom(1);
    view->setPan(QPoint(0, 0));
    QVERIFY(sameFrame(view->grabFrame(), before));
}

void TestViewGeometry::zoomLimits_data()
{
    QTest::addColumn<double>("asked");
    QTest::addColumn<double>("zoom");
    QTest::newRow("16 is the largest") << 16.0 << 16.0;
    QTest::newRow("100 gives 16") << 100.0 << 16.0;
    QTest::newRow("0.25 is the smallest") << 0.25 << 0.25;
    QTest::newRow("0.01 gives 0.25") << 0.01 << 0.25;
    QTest::newRow("0 gives 0.25") << 0.0 << 0.25;
    QTest::newRow("negative gives 0.25") << -2.0 << 0.25;
    QTest::newRow("3 stays") << 3.0 << 3.0;
}

void TestViewGeometry::zoomLimits()
{
    QFETCH(double, asked);
    view->setZoom(asked);
    // QTEST compares with the column of that name in the current row, which is why zoom is not
    // fetched above.
    QTEST(snapshot(view).settings.framing.zoom, "zoom");
}

void TestViewGeometry::wheelZoomsAboutTheCentre_data()
{
    QTest::addColumn<QVector<int>>("notches"); // angle deltas, 120 to a notch
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<double>("zoom");
    // A notch multiplies the zoom by the fourth root of 2, about 1.189, so four notches double it
    // and opposite notches cancel out.
    const double notch = std::pow(2.0, 0.25);
    QTest::newRow("one notch forward") << QVector<int>{120} << false << notch;
    QTest::newRow("one notch back") << QVector<int>{-120} << false << 1 / notch;
    QTest::newRow("four notches double") << QVector<int>{120, 120, 120, 120} << false << 2.0;
    QTest::newRow("there and back") << QVector<int>{120, 120, -120, -120} << false << 1.0;
    QTest::newRow("half a notch") << QVector<int>{60} << false << std::pow(2.0, 0.125);
    // Round brackets make 30 entries of 120; braces would make a list of the two numbers.
    // Unlimited, 30 notches would give 2 to the power 7.5, about 181, far beyond the limit of 16.
    QTest::newRow("stops at 16") << QVector<int>(30, 120) << false << 16.0;
    QTest::newRow("stops at 0.25") << QVector<int>(30, -120) << false << 0.25;
    QTest::newRow("sideways does nothing") << QVector<int>{120} << true << 1.0;
}

void TestViewGeometry::wheelZoomsAboutTheCentre()
{
    QFETCH(QVector<int>, notches);
    QFETCH(bool, horizontal);
    QFETCH(double, zoom);
    for (int delta : notches) {
        // Near a corner: the zoom is about the centre wherever the mouse is.
        const QPoint angle = horizontal ? QPoint(delta, 0) : QPoint(0, delta);
        QWheelEvent e(QPointF(20, 650), QPointF(20, 650), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &e);
        // A sideways wheel is left to the widgets around the view.
        QCOMPARE(e.isAccepted(), !horizontal);
    }
    // The zoom is built up from several factors, so rounding in the last digits is allowed for.
    QVERIFY2(std::abs(snapshot(view).settings.framing.zoom - zoom) < 1e-12, qPrintable(QString::number(snapshot(view).settings.framing.zoom, 'g', 17)));
    // A zoom about the mouse would have to shift the picture, and so the pan, for a mouse this far
    // from the centre.
    QCOMPARE(snapshot(view).pan(), QPoint(0, 0));
}

void TestViewGeometry::middleDragPans()
{
    loadFile("pair.dat", 2, 1, 1, {0, 4095});
    view->setTransferFunction(greyRampTable());

    press(view, QPoint(100, 100), Qt::MiddleButton);
    move(view, QPoint(130, 80), Qt::MiddleButton);
    QCOMPARE(snapshot(view).pan(), QPoint(30, -20));
    move(view, QPoint(140, 100), Qt::MiddleButton);
    // The pan is the whole way from the press at (100, 100), not just the last step of (10, 20).
    QCOMPARE(snapshot(view).pan(), QPoint(40, 0));
    QCOMPARE(snapshot(view).settings.ray.xRot, 0);
    QCOMPARE(snapshot(view).settings.ray.yRot, 0);
    QCOMPARE(snapshot(view).settings.ray.zRot, 0);
    // The picture has followed the mouse, 40 pixels to the right.
    const ViewPlacement placement{700, 1.0, QPointF(40, 0)};
    int checked = 0;
    QVERIFY(largestDifference(view->grabFrame(), placement, twoVoxelSlice(1.5 * placement.pixel()), &checked) <= 3);

    // The middle button leaves the rotation's anchor alone: the next left move still measures
    // from the press.
    move(view, QPoint(102, 100), Qt::LeftButton);
    // Two pixels from the press at x = 100 give 16 units. Had the middle moves taken the anchor
    // along to x = 140, this would be 38 pixels the other way.
    QCOMPARE(snapshot(view).settings.ray.yRot, 16);
    QCOMPARE(snapshot(view).pan(), QPoint(40, 0));

    // Rotating drags and two buttons together do not pan.
    press(view, QPoint(0, 0), Qt::LeftButton);
    move(view, QPoint(20, 20), Qt::LeftButton);
    press(view, QPoint(0, 0), Qt::RightButton);
    move(view, QPoint(20, 20), Qt::RightButton);
    press(view, QPoint(0, 0), Qt::MiddleButton);
    // Panning needs the middle button held alone. No release follows these presses, which is why
    // refinedViewFollowsZoomAndPan() sends its own before it starts.
    move(view, QPoint(20, 20), Qt::MiddleButton | Qt::LeftButton);
    QCOMPARE(snapshot(view).pan(), QPoint(40, 0));
}

// A still view that has refined must still answer the wheel and a middle drag: the refined
// picture belongs to one zoom and pan only.
void TestViewGeometry::refinedViewFollowsZoomAndPan()
{
    // Still: no drag left over from another test.
    release(view, QPoint(0, 0), Qt::LeftButton);
    release(view, QPoint(0, 0), Qt::RightButton);
    showIn(view, constantVolume(64, 32, 32));
    view->setTransferFunction(whiteTable());
    view->setRenderMode(1);
    view->setProjection(0);
    // Refines to the full count first, so that a finished picture exists which could wrongly be
    // shown again after the zoom.
    QCOMPARE(view->refineStill(GLWidget::refinementFrameCount), GLWidget::refinementFrameCount);

    const double hx = 1 / kOrthoHalf, hy = 0.5 / kOrthoHalf;
    // Grabs a new frame on each call and compares it with the white box at the given zoom and pan.
    // A picture kept from another zoom or pan would have its edges elsewhere and fail.
    const auto matches = [&](double zoom, QPointF pan) {
        const ViewPlacement placement{700, zoom, pan};
        int checked = 0;
        const int largest = largestDifference(view->grabFrame(), placement,
                                              rectangle(-hx, -hy, hx, hy, Qt::white, 2 * placement.pixel()), &checked);
        return largest == 0 && checked > 400000;
    };
    QVERIFY(matches(1, QPointF(0, 0)));

    for (int i = 0; i < 4; ++i) {
        QWheelEvent e(QPointF(350, 350), QPointF(350, 350), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &e);
    }
    QVERIFY(std::abs(snapshot(view).settings.framing.zoom - 2) < 1e-12);
    // A count below the full one shows that the change made the view start its refinement again.
    QVERIFY(snapshot(view).refinedFrames < GLWidget::refinementFrameCount);
    QVERIFY(matches(2, QPointF(0, 0)));

    // Refined to the end once more, so that the drag too is tested against a finished picture, now
    // at zoom 2.
    QCOMPARE(view->refineStill(GLWidget::refinementFrameCount), GLWidget::refinementFrameCount);
    press(view, QPoint(100, 100), Qt::MiddleButton);
    move(view, QPoint(130, 80), Qt::MiddleButton);
    release(view, QPoint(130, 80), Qt::MiddleButton);
    QVERIFY(snapshot(view).refinedFrames < GLWidget::refinementFrameCount);
    QVERIFY(matches(2, QPointF(30, -20)));
}

void TestViewGeometry::resetButtonBringsBack()
{
    // The shared view has no reset button, so this test builds the whole window and leaves the
    // shared view alone.
    Quarnel window;
    GLWidget *shown = window.findChild<GLWidget *>();
    shown->setZoom(4);
    shown->setPan(QPoint(15, -30));
    QTest::mouseClick(child<QPushButton>(window, "resetButton"), Qt::LeftButton);
    QCOMPARE(snapshot(shown).settings.framing.zoom, 1.0);
    QCOMPARE(snapshot(shown).pan(), QPoint(0, 0));
}

void TestViewGeometry::loadingBringsBack()
{
    view->setZoom(3);
    view->setPan(QPoint(5, 6));
    {
        // A refused file leaves the view as the user left it.
        ConsoleCapture quiet;
        // No test writes a file of this name, so the load has to fail.
        QVERIFY(!loadInto(view, dir.filePath("missing.dat").toStdString()));
    }
    QCOMPARE(snapshot(view).settings.framing.zoom, 3.0);
    QCOMPARE(snapshot(view).pan(), QPoint(5, 6));

    loadFile("pair.dat", 2, 1, 1, {0, 4095});
    QCOMPARE(snapshot(view).settings.framing.zoom, 1.0);
    QCOMPARE(snapshot(view).pan(), QPoint(0, 0));

    // Moved away from the defaults again, since the load above has just restored them and the
    // check on a volume from memory would otherwise pass by itself.
    view->setZoom(0.5);
    view->setPan(QPoint(-7, 8));
    showIn(view, constantVolume(4, 4, 4));
    QCOMPARE(snapshot(view).settings.framing.zoom, 1.0);
    QCOMPARE(snapshot(view).pan(), QPoint(0, 0));
}

QTEST_MAIN(TestViewGeometry)
#include "tst_viewgeometry.moc"
