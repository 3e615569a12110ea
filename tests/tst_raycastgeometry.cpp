// Ray casting drawn for real, its geometry: the entry and exit textures read back after a frame,
// the square of a wide view, and a full turn.
#include "tests/support/raycastfixture.h"
#include "render/viewsnapshot.h"
#include "tests/support/viewreference.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

// Draws frames through the fixture's view and checks where rays enter and leave the box, by
// comparing stored texture coordinates with ones worked out here from box size, cutting planes and
// angle. The view is shared: opened once, reset before a test or data row, closed at the end.
// Tests follow one order: load a volume, set the view, call frame(), then read targets or pixels,
// since the textures hold what the last frame left in them. Rotation goes through synthetic mouse
// events, so the drag handling is exercised as well.
class TestRaycastGeometry : public QObject, public RaycastFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void entryAndExitPoints_data();
    void entryAndExitPoints();
    void wideViewKeepsTheSquare();
    void fullTurnEqualsNoTurn();

private:
    std::vector<float> readTarget(unsigned int texture, int *width, int *height);
};

void TestRaycastGeometry::initTestCase()
{
    openView();
}

// Qt Test runs this before each data row too, not just once per test function, so the planes and
// the turn of one row are followed by a reset before the next.
void TestRaycastGeometry::init()
{
    resetView();
}

void TestRaycastGeometry::cleanupTestCase()
{
    closeView();
}

// Returns level 0 as four floats per texel, row by row from the lowest, so texel (x, y) starts at
// (y * width + x) * 4. The size comes from GL and is handed back through the pointers, which must
// not be null. Texture unit 0 is left active with no rectangle texture bound.
std::vector<float> TestRaycastGeometry::readTarget(unsigned int texture, int *width, int *height)
{
    view->makeCurrent();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_HEIGHT, height);
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<float> texels(size_t(*width) * *height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    return texels;
}

// ---- entry and exit points ---------------------------------------------------------------------

void TestRaycastGeometry::entryAndExitPoints_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("d");
    // Planes are whole hundredths of the box's length along that axis; the sign picks the side
    // that is cut away, and 0 cuts nothing.
    QTest::addColumn<int>("xPlane");
    QTest::addColumn<int>("yPlane");
    QTest::addColumn<int>("zPlane");
    QTest::addColumn<bool>("quarterTurn"); // 90 degrees about y: the box's z runs left to right

    QTest::newRow("cube") << 64 << 64 << 64 << 0 << 0 << 0 << false;
    QTest::newRow("256x256x128 front") << 256 << 256 << 128 << 0 << 0 << 0 << false;
    QTest::newRow("256x256x128 side") << 256 << 256 << 128 << 0 << 0 << 0 << true;
    QTest::newRow("128x256x512 front") << 128 << 256 << 512 << 0 << 0 << 0 << false;
    QTest::newRow("128x256x512 side") << 128 << 256 << 512 << 0 << 0 << 0 << true;
    QTest::newRow("x plane 0.3") << 64 << 64 << 64 << 30 << 0 << 0 << false;
    QTest::newRow("x plane -0.3") << 64 << 64 << 64 << -30 << 0 << 0 << false;
    QTest::newRow("x plane 1") << 64 << 64 << 64 << 100 << 0 << 0 << false;
    QTest::newRow("x plane -1") << 64 << 64 << 64 << -100 << 0 << 0 << false;
    QTest::newRow("y plane 0.3") << 64 << 64 << 64 << 0 << 30 << 0 << false;
    QTest::newRow("z plane 0.3") << 64 << 64 << 64 << 0 << 0 << 30 << false;
    QTest::newRow("z plane -0.3") << 64 << 64 << 64 << 0 << 0 << -30 << false;
    QTest::newRow("z plane 1") << 64 << 64 << 64 << 0 << 0 << 100 << false;
    QTest::newRow("all planes, side") << 96 << 64 << 32 << 20 << -40 << 50 << true;
}

void TestRaycastGeometry::entryAndExitPoints()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, d);
    QFETCH(int, xPlane);
    QFETCH(int, yPlane);
    QFETCH(int, zPlane);
    QFETCH(bool, quarterTurn);

    // One constant value will do: the expected coordinates depend on the box's shape, the planes
    // and the turn, not on the samples.
    load("box.dat", w, h, d, std::vector<uint16_t>(size_t(w) * h * d, 2000));
    view->setTransferFunction(tableOf([](int) { return Rgba{1, 1, 1, 0.1}; }));
    orthographicFront();
    view->setXPlane(xPlane);
    view->setYPlane(yPlane);
    view->setZPlane(zPlane);
    if (quarterTurn) {
        // 90 degrees about y, as a drag of 180 pixels to the right gives.
        QMouseEvent press(QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &press);
        QMouseEvent move(QEvent::MouseMove, QPoint(180, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        // Angles are in sixteenths of a degree: 90 * 16 = 1440, so a drag turns by 8 units per
        // pixel.
        QCOMPARE(snapshot(view).settings.ray.yRot, 1440);
        QMouseEvent release(QEvent::MouseButtonRelease, QPoint(180, 0), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &release);
    }
    frame();

    int tw = 0, th = 0;
    const std::vector<float> entry = readTarget(snapshot(view).textures.entry, &tw, &th);
    const std::vector<float> exit = readTarget(snapshot(view).textures.exit, &tw, &th);
    QCOMPARE(tw, 700);
    QCOMPARE(th, 700);

    // The longest axis spans -1 to 1 in view units and the others shrink in proportion:
    // 128x256x512 gives half-extents 0.25, 0.5 and 1.
    const double m = std::max({w, h, d});
    const double ex = w / m, ey = h / m, ez = d / m;
    // A positive plane raises the lower bound, a negative one drops the upper: 30 keeps 0.3 to 1,
    // -30 keeps 0 to 0.7. At 100 or -100 both bounds meet, at 1 or at 0, and the box is flat along
    // that axis.
    auto low = [](int p) { return p > 0 ? p / 100.0 : 0.0; };
    auto high = [](int p) { return p < 0 ? 1 + p / 100.0 : 1.0; };
    const double xl = low(xPlane), xh = high(xPlane);
    const double yl = low(yPlane), yh = high(yPlane);
    const double zl = low(zPlane), zh = high(zPlane);
    const double pixel = 2 * kOrthoHalf / 700; // one pixel in view units
    // Across the screen: x at angle 0; z after the quarter turn, seen from the low-x side.
    const double acrossLow = quarterTurn ? zl : xl, acrossHigh = quarterTurn ? zh : xh;
    const double acrossExtent = quarterTurn ? ez : ex;
    // One and a half pixels, turned into volume coordinates by dividing by the box's full width of
    // twice its half-extent. Texels within this band of an edge count as neither inside nor
    // outside, so the rounding of edges to pixels cannot fail the test.
    const double marginAcross = 1.5 * pixel / (2 * acrossExtent), marginY = 1.5 * pixel / (2 * ey);

    int covered = 0, checked = 0;
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            // The pixel centre in view units, then as volume coordinates of the box face there.
            const double vx = ((x + 0.5) / 700 * 2 - 1) * kOrthoHalf;
            const double vy = ((y + 0.5) / 700 * 2 - 1) * kOrthoHalf;
            // Maps -ey to 0 and ey to 1, the range of a volume coordinate.
            const double ty = (vy / ey + 1) / 2;
            const double across = (vx / acrossExtent + 1) / 2;
            const bool inside = across > acrossLow + marginAcross && across < acrossHigh - marginAcross
                && ty > yl + marginY && ty < yh - marginY;
            const bool outside = across < acrossLow - marginAcross || across > acrossHigh + marginAcross
                || ty < yl - marginY || ty > yh + marginY;
            const float *en = &entry[(size_t(y) * tw + x) * 4];
            const float *ex_ = &exit[(size_t(y) * tw + x) * 4];
            // Counted before the texel is classed, so a flat box that leaves a line of texels
            // within the margin band is still noticed.
            if (en[3] > 0)
                ++covered;
            if (outside) {
                for (int c = 0; c < 4; ++c) {
                    QVERIFY2(en[c] == 0 && ex_[c] == 0,
                             qPrintable(QString("texel %1,%2 outside the box is not clear").arg(x).arg(y)));
                }
            } else if (inside) {
                // The count is tested at the end, as a loop that found no inside texel would
                // otherwise pass without comparing anything.
                ++checked;
                // Unturned, a ray enters at the high z bound and leaves at the low one; after the
                // quarter turn it enters at low x and leaves at high x, while z varies across the
                // screen. For "all planes, side" that is x 0.2 in and 1 out. For "z plane 1" both
                // points lie at z = 1, yet the box still covers its full face.
                const double wantEntry[3] = {quarterTurn ? xl : across, ty, quarterTurn ? across : zh};
                const double wantExit[3] = {quarterTurn ? xh : across, ty, quarterTurn ? across : zl};
                for (int c = 0; c < 3; ++c) {
                    QVERIFY2(std::abs(en[c] - wantEntry[c]) < 5e-4 && std::abs(ex_[c] - wantExit[c]) < 5e-4,
                             qPrintable(QString("texel %1,%2 channel %3: entry %4 (want %5), exit %6 (want %7)")
                                            .arg(x).arg(y).arg(c).arg(en[c]).arg(wantEntry[c]).arg(ex_[c])
                                            .arg(wantExit[c])));
                }
                QCOMPARE(en[3], 1.0f);
                QCOMPARE(ex_[3], 1.0f);
            }
        }
    }
    // A box of zero thickness across the screen covers nothing; any other covers what was checked.
    if (acrossHigh == acrossLow || yh == yl)
        QCOMPARE(covered, 0);
    else
        QVERIFY(checked > 1000);
}

void TestRaycastGeometry::wideViewKeepsTheSquare()
{
    load("cube.dat", 64, 64, 64, std::vector<uint16_t>(64 * 64 * 64, 4095));
    view->setTransferFunction(tableOf([](int) { return Rgba{1, 1, 1, 1}; }));
    orthographicFront();
    view->resize(900, 700);
    QTRY_COMPARE(view->size(), QSize(900, 700));
    // The widget can report its new size before the resulting events are all handled, so the event
    // loop gets a little longer before the frame is drawn.
    QTest::qWait(100);
    const QImage image = frame();
    QCOMPARE(image.size(), QSize(900, 700));

    int tw = 0, th = 0;
    const std::vector<float> entry = readTarget(snapshot(view).textures.entry, &tw, &th);
    QCOMPARE(tw, 900);
    QCOMPARE(th, 700);
    // The 200 columns to the right of the 700-pixel square must be clear in all four channels; the
    // image itself is sampled at every seventh pixel below.
    for (int y = 0; y < th; ++y)
        for (int x = 700; x < tw; ++x)
            for (int c = 0; c < 4; ++c)
                QCOMPARE(entry[(size_t(y) * tw + x) * 4 + c], 0.0f);
    // The box stays in the middle of the lower-left square, and the strip beside it stays black.
    QCOMPARE(entry[(size_t(350) * tw + 350) * 4 + 3], 1.0f);
    QCOMPARE(glPixel(image, 350, 350), QColor(255, 255, 255));
    for (int y = 0; y < 700; y += 7)
        for (int x = 700; x < 900; x += 7)
            QCOMPARE(glPixel(image, x, y), QColor(0, 0, 0));
}

void TestRaycastGeometry::fullTurnEqualsNoTurn()
{
    load("phantom.dat", 64, 64, 64, sheppLogan3D(64));
    view->setTransferFunction(tableOf([](int k) {
        // Entry k stands for the middle of its step in 0 to 1. Entries up to 409 are fully
        // transparent; from 410 on the opacity climbs from about 0.08 to 0.35. Red rises as blue
        // falls, so a shifted value shows up as a change of colour.
        const double v = (k + 0.5) / 4096;
        return Rgba{v, 0.5, 1 - v, v < 0.1 ? 0 : 0.05 + 0.3 * v};
    }));
    view->setLight(2);
    const QImage start = frame();

    // Left drag: x and y by a full turn each; right drag: z by a full turn.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    QMouseEvent left(QEvent::MouseMove, QPoint(720, 720), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &left);
    // The button changes in mid-drag without a release. Movement counts from the previous
    // position: 1440 - 720 = 720 pixels across and none down, which adds a full turn about z and
    // leaves x and y as they were.
    QMouseEvent right(QEvent::MouseMove, QPoint(1440, 720), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &right);
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(1440, 720), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
    // 360 * 16 = 5760. The angles must be kept as they are and not wrapped to 0, or the second
    // frame would be drawn from the same settings as the first and the comparison would prove
    // nothing.
    QCOMPARE(snapshot(view).settings.ray.xRot, 5760);
    QCOMPARE(snapshot(view).settings.ray.yRot, 5760);
    QCOMPARE(snapshot(view).settings.ray.zRot, 5760);

    const QImage turned = frame();
    const Difference d = compare(turned, start);
    // No tolerance: a full turn about all three axes has to give the same pixels as no turn, to
    // the last bit.
    QVERIFY2(d.largest == 0, qPrintable(QString("largest difference %1").arg(d.largest)));
}

QTEST_MAIN(TestRaycastGeometry)
#include "tst_raycastgeometry.moc"
