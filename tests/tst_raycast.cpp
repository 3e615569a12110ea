// Ray casting drawn for real: the entry and exit textures read back after a frame, and images of
// small volumes compared with values computed here on the CPU for the same view.
#include <GL/glew.h>

#include "render/glwidget.h"
#include "render/viewinspection.h"
#include "tests/support/testsupport.h"
#include "tools/phantoms.h"
#include "tests/support/viewloading.h"
#include "tests/support/viewreference.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Samples of a w x h x d volume from a function of the voxel indices, as 12-bit values.
std::vector<uint16_t> samplesOf(int w, int h, int d, const std::function<double(int, int, int)> &f)
{
    std::vector<uint16_t> s(size_t(w) * h * d);
    for (int k = 0; k < d; ++k)
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                s[(size_t(k) * h + j) * w + i] = uint16_t(std::lround(std::clamp(f(i, j, k), 0.0, 1.0) * 4095));
    return s;
}

// Per-channel differences of two images of equal size, in 8-bit steps.
struct Difference {
    int largest = 0;
    double mean = 0;
};

Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; ++x) {
            const int diff = std::abs(int(pa[x]) - int(pb[x]));
            d.largest = std::max(d.largest, diff);
            sum += diff;
        }
    }
    d.mean = sum / (double(a.width()) * a.height() * 4);
    return d;
}

// Pixel (x, y) of a top-down image, for a pixel given in GL's bottom-up rows.
QColor glPixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, image.height() - 1 - y);
}

} // namespace

class TestRaycast : public QObject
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
    void mipMatchesCpuReference_data();
    void mipMatchesCpuReference();
    void averagingMatchesCpuReference();
    void compositingMatchesEmissionAbsorption_data();
    void compositingMatchesEmissionAbsorption();
    void opaqueWhiteBoxIsWhite_data();
    void opaqueWhiteBoxIsWhite();
    void frontToBackEqualsBackToFront_data();
    void frontToBackEqualsBackToFront();
    void halvingTheStepKeepsTheImage();
    void shadingLightsTheFacingSide();

private:
    void load(const QString &name, int w, int h, int d, const std::vector<uint16_t> &samples);
    void orthographicFront();
    QImage frame();
    std::vector<float> readTarget(unsigned int texture, int *width, int *height);

    QTemporaryDir dir;
    GLWidget *view = nullptr;
};

void TestRaycast::initTestCase()
{
    QVERIFY(dir.isValid());
    LogCapture log;
    view = new GLWidget;
    view->resize(700, 700);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // The ray program compiles and links: nothing from it on the shader channel but the note.
    for (const QString &m : log.messages())
        QVERIFY2(!m.startsWith("Error"), qPrintable(m));
}

void TestRaycast::init()
{
    if (view->size() != QSize(700, 700)) {
        view->resize(700, 700);
        QTRY_COMPARE(view->size(), QSize(700, 700));
        QTest::qWait(100);
    }
    view->resetSettings();
    view->setRenderMode(1);
}

void TestRaycast::cleanupTestCase()
{
    delete view;
}

void TestRaycast::load(const QString &name, int w, int h, int d, const std::vector<uint16_t> &samples)
{
    ConsoleCapture quiet;
    const QString path = writeBytes(dir.filePath(name), volumeBytes(uint16_t(w), uint16_t(h), uint16_t(d), samples));
    loadInto(view, path.toStdString());
}

void TestRaycast::orthographicFront()
{
    view->setProjection(0);
}

QImage TestRaycast::frame()
{
    // Two frames: the second one starts with the textures the first left bound on every unit.
    view->grabFrame();
    return view->grabFrame();
}

std::vector<float> TestRaycast::readTarget(unsigned int texture, int *width, int *height)
{
    view->makeCurrent();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_HEIGHT, height);
    std::vector<float> texels(size_t(*width) * *height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    return texels;
}

// ---- entry and exit points ---------------------------------------------------------------------

void TestRaycast::entryAndExitPoints_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("d");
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

void TestRaycast::entryAndExitPoints()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, d);
    QFETCH(int, xPlane);
    QFETCH(int, yPlane);
    QFETCH(int, zPlane);
    QFETCH(bool, quarterTurn);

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
        QCOMPARE(inspect(view).settings.ray.yRot, 1440);
        QMouseEvent release(QEvent::MouseButtonRelease, QPoint(180, 0), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &release);
    }
    frame();

    int tw = 0, th = 0;
    const std::vector<float> entry = readTarget(inspect(view).textures.entry, &tw, &th);
    const std::vector<float> exit = readTarget(inspect(view).textures.exit, &tw, &th);
    QCOMPARE(tw, 700);
    QCOMPARE(th, 700);

    const double m = std::max({w, h, d});
    const double ex = w / m, ey = h / m, ez = d / m;
    auto low = [](int p) { return p > 0 ? p / 100.0 : 0.0; };
    auto high = [](int p) { return p < 0 ? 1 + p / 100.0 : 1.0; };
    const double xl = low(xPlane), xh = high(xPlane);
    const double yl = low(yPlane), yh = high(yPlane);
    const double zl = low(zPlane), zh = high(zPlane);
    const double pixel = 2 * kOrthoHalf / 700; // one pixel in view units
    // Across the screen: x at angle 0; z after the quarter turn, seen from the low-x side.
    const double acrossLow = quarterTurn ? zl : xl, acrossHigh = quarterTurn ? zh : xh;
    const double acrossExtent = quarterTurn ? ez : ex;
    const double marginAcross = 1.5 * pixel / (2 * acrossExtent), marginY = 1.5 * pixel / (2 * ey);

    int covered = 0, checked = 0;
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            // The pixel centre in view units, then as volume coordinates of the box face there.
            const double vx = ((x + 0.5) / 700 * 2 - 1) * kOrthoHalf;
            const double vy = ((y + 0.5) / 700 * 2 - 1) * kOrthoHalf;
            const double ty = (vy / ey + 1) / 2;
            const double across = (vx / acrossExtent + 1) / 2;
            const bool inside = across > acrossLow + marginAcross && across < acrossHigh - marginAcross
                && ty > yl + marginY && ty < yh - marginY;
            const bool outside = across < acrossLow - marginAcross || across > acrossHigh + marginAcross
                || ty < yl - marginY || ty > yh + marginY;
            const float *en = &entry[(size_t(y) * tw + x) * 4];
            const float *ex_ = &exit[(size_t(y) * tw + x) * 4];
            if (en[3] > 0)
                ++covered;
            if (outside) {
                for (int c = 0; c < 4; ++c) {
                    QVERIFY2(en[c] == 0 && ex_[c] == 0,
                             qPrintable(QString("texel %1,%2 outside the box is not clear").arg(x).arg(y)));
                }
            } else if (inside) {
                ++checked;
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

void TestRaycast::wideViewKeepsTheSquare()
{
    load("cube.dat", 64, 64, 64, std::vector<uint16_t>(64 * 64 * 64, 4095));
    view->setTransferFunction(tableOf([](int) { return Rgba{1, 1, 1, 1}; }));
    orthographicFront();
    view->resize(900, 700);
    QTRY_COMPARE(view->size(), QSize(900, 700));
    QTest::qWait(100);
    const QImage image = frame();
    QCOMPARE(image.size(), QSize(900, 700));

    int tw = 0, th = 0;
    const std::vector<float> entry = readTarget(inspect(view).textures.entry, &tw, &th);
    QCOMPARE(tw, 900);
    QCOMPARE(th, 700);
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

void TestRaycast::fullTurnEqualsNoTurn()
{
    load("phantom.dat", 64, 64, 64, sheppLogan3D(64));
    view->setTransferFunction(tableOf([](int k) {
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
    QMouseEvent right(QEvent::MouseMove, QPoint(1440, 720), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &right);
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(1440, 720), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
    QCOMPARE(inspect(view).settings.ray.xRot, 5760);
    QCOMPARE(inspect(view).settings.ray.yRot, 5760);
    QCOMPARE(inspect(view).settings.ray.zRot, 5760);

    const QImage turned = frame();
    const Difference d = compare(turned, start);
    QVERIFY2(d.largest == 0, qPrintable(QString("largest difference %1").arg(d.largest)));
}

namespace {

// A volume whose value varies across x and y and, along z, rises to a plateau of full height in
// the middle slices: the largest value along any straight ray in z is the plateau's.
struct PlateauVolume {
    static constexpr int W = 48, H = 40, D = 32;
    std::vector<uint16_t> samples;
    PlateauVolume()
    {
        samples = samplesOf(W, H, D, [](int i, int j, int k) {
            const double f = 0.5 + 0.35 * std::sin(3 * M_PI * (i + 0.5) / W) * std::cos(2 * M_PI * (j + 0.5) / H);
            const double g = k >= 12 && k <= 20 ? 1.0 : 0.25 + 0.75 * (k < 12 ? k / 12.0 : (D - 1 - k) / 11.0);
            return f * g;
        });
    }
    double at(int i, int j, int k) const
    {
        i = std::clamp(i, 0, W - 1);
        j = std::clamp(j, 0, H - 1);
        return samples[(size_t(k) * H + j) * W + i] / 4095.0;
    }
    // The GL's linear filter within slice k at texture coordinates (s, t), clamped to the edge.
    double bilinear(int k, double s, double t) const
    {
        const double u = s * W - 0.5, v = t * H - 0.5;
        const int i = int(std::floor(u)), j = int(std::floor(v));
        const double fu = u - i, fv = v - j;
        return (1 - fv) * ((1 - fu) * at(i, j, k) + fu * at(i + 1, j, k))
            + fv * ((1 - fu) * at(i, j + 1, k) + fu * at(i + 1, j + 1, k));
    }
};

Rgba mipTable(int k)
{
    const double v = (k + 0.5) / 4096;
    return Rgba{v, 1 - v, v * v, 0.4 + 0.6 * v};
}

// Compares the image over the box, away from its edges, with a reference colour per pixel taken
// from the value the reference gives at the pixel's texture coordinates (s, t).
void compareOverPlateauBox(const QImage &image, const std::function<double(double, double)> &reference,
                           int *largest)
{
    const double m = PlateauVolume::W;
    const double ex = PlateauVolume::W / m, ey = PlateauVolume::H / m;
    *largest = 0;
    int checked = 0;
    for (int y = 0; y < 700; ++y) {
        for (int x = 0; x < 700; ++x) {
            const double s = ((((x + 0.5) / 700 * 2 - 1) * kOrthoHalf) / ex + 1) / 2;
            const double t = ((((y + 0.5) / 700 * 2 - 1) * kOrthoHalf) / ey + 1) / 2;
            const double margin = 0.01; // a few pixels
            if (s < margin || s > 1 - margin || t < margin || t > 1 - margin)
                continue;
            const Rgba e = mipTable(tableEntry(reference(s, t)));
            const QColor got = glPixel(image, x, y);
            const int want[3] = {int(std::lround(255 * e.r * e.a)), int(std::lround(255 * e.g * e.a)),
                                 int(std::lround(255 * e.b * e.a))};
            const int have[3] = {got.red(), got.green(), got.blue()};
            for (int c = 0; c < 3; ++c)
                *largest = std::max(*largest, std::abs(want[c] - have[c]));
            ++checked;
        }
    }
    QVERIFY(checked > 100000);
}

} // namespace

void TestRaycast::mipMatchesCpuReference_data()
{
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<bool>("shaded");
    QTest::newRow("front to back") << true << false;
    QTest::newRow("back to front") << false << false;
    QTest::newRow("shading ticked") << true << true;
}

void TestRaycast::mipMatchesCpuReference()
{
    QFETCH(bool, frontToBack);
    QFETCH(bool, shaded);
    const PlateauVolume volume;
    load("plateau.dat", volume.W, volume.H, volume.D, volume.samples);
    view->setTransferFunction(tableOf(mipTable));
    orthographicFront();
    view->setVolumeRenderMode(1);
    view->setCompositingMode(frontToBack);
    view->setLight(shaded ? 2 : 0);

    // Straight along z at each pixel: the largest value of the linear filter along the ray. Between
    // slice centres the filter is linear in z, so the largest value is found at a slice centre.
    int largest = 0;
    compareOverPlateauBox(frame(), [&](double s, double t) {
        double best = 0;
        for (int k = 0; k < volume.D; ++k)
            best = std::max(best, volume.bilinear(k, s, t));
        return best;
    }, &largest);
    QVERIFY2(largest <= 2, qPrintable(QString("largest difference %1").arg(largest)));
}

void TestRaycast::averagingMatchesCpuReference()
{
    const PlateauVolume volume;
    load("plateau.dat", volume.W, volume.H, volume.D, volume.samples);
    view->setTransferFunction(tableOf(mipTable));
    orthographicFront();
    view->setVolumeRenderMode(2);

    // The mean of the linear filter along z through the whole depth: constant for the first and last
    // half slice (clamped to the edge), linear between slice centres.
    const int d = volume.D;
    int largest = 0;
    compareOverPlateauBox(frame(), [&](double s, double t) {
        double sum = 0.5 * (volume.bilinear(0, s, t) + volume.bilinear(d - 1, s, t));
        for (int k = 0; k + 1 < d; ++k)
            sum += 0.5 * (volume.bilinear(k, s, t) + volume.bilinear(k + 1, s, t));
        return sum / d;
    }, &largest);
    QVERIFY2(largest <= 2, qPrintable(QString("largest difference %1").arg(largest)));
}

// ---- compositing ------------------------------------------------------------------------------

void TestRaycast::compositingMatchesEmissionAbsorption_data()
{
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<double>("step");
    QTest::newRow("front to back, start step") << true << 0.005;
    QTest::newRow("back to front, start step") << false << 0.005;
    QTest::newRow("half step") << true << 0.0025;
    QTest::newRow("double step") << true << 0.01;
    QTest::newRow("odd step, back to front") << false << 0.0123;
}

void TestRaycast::compositingMatchesEmissionAbsorption()
{
    QFETCH(bool, frontToBack);
    QFETCH(double, step);
    // Layers along z only, so every ray of the orthographic front view meets the same values; the
    // box is 0.75 deep in the units of the step (longest axis 1).
    const int w = 32, h = 32, d = 24;
    auto layer = [](int k) { return 0.2 + 0.6 * k / double(d - 1); };
    const std::vector<uint16_t> samples = samplesOf(w, h, d, [&](int, int, int k) { return layer(k); });
    load("layers.dat", w, h, d, samples);
    auto table = [](int k) {
        const double v = (k + 0.5) / 4096;
        return Rgba{v, 1 - v, 0.5, 0.005 + 0.01 * v};
    };
    view->setTransferFunction(tableOf(table));
    orthographicFront();
    view->setCompositingMode(frontToBack);
    view->setStepSize(step);

    // Emission and absorption integrated finely from the front (z = 1) to the back: the table's
    // opacity holds for a length of 0.005, so a length l lets (1 - alpha)^(l / 0.005) through.
    const double depth = 0.75, dl = 1e-5;
    double colour[3] = {0, 0, 0}, through = 1;
    for (double l = dl / 2; l < depth; l += dl) {
        const double r = (1 - l / depth) * d - 0.5; // slice coordinate
        const int k0 = std::clamp(int(std::floor(r)), 0, d - 1), k1 = std::clamp(k0 + 1, 0, d - 1);
        const double f = std::clamp(r - std::floor(r), 0.0, 1.0);
        const double v = r < 0 ? samples[0] / 4095.0
                               : (1 - f) * samples[size_t(k0) * w * h] / 4095.0 + f * samples[size_t(k1) * w * h] / 4095.0;
        const Rgba e = table(tableEntry(v));
        const double a = 1 - std::pow(1 - e.a, dl / 0.005);
        colour[0] += through * a * e.r;
        colour[1] += through * a * e.g;
        colour[2] += through * a * e.b;
        through *= 1 - a;
    }
    const QImage image = frame();
    int largest = 0;
    for (int y = 200; y < 500; y += 3) {
        for (int x = 200; x < 500; x += 3) {
            const QColor got = glPixel(image, x, y);
            largest = std::max({largest, std::abs(got.red() - int(std::lround(255 * colour[0]))),
                                std::abs(got.green() - int(std::lround(255 * colour[1]))),
                                std::abs(got.blue() - int(std::lround(255 * colour[2])))});
        }
    }
    QVERIFY2(largest <= 2, qPrintable(QString("largest difference %1, reference %2 %3 %4, centre %5")
                                          .arg(largest).arg(255 * colour[0]).arg(255 * colour[1])
                                          .arg(255 * colour[2]).arg(glPixel(image, 350, 350).name())));
}

void TestRaycast::opaqueWhiteBoxIsWhite_data()
{
    QTest::addColumn<double>("alpha");
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<bool>("shaded");
    QTest::newRow("opaque, front to back") << 1.0 << true << false;
    QTest::newRow("opaque, back to front") << 1.0 << false << false;
    QTest::newRow("thick fog, front to back") << 0.3 << true << false;
    QTest::newRow("thick fog, back to front") << 0.3 << false << false;
    // Inside a constant volume there is no gradient, so shading leaves the colour alone.
    QTest::newRow("opaque, shading ticked") << 1.0 << true << true;
}

void TestRaycast::opaqueWhiteBoxIsWhite()
{
    QFETCH(double, alpha);
    QFETCH(bool, frontToBack);
    QFETCH(bool, shaded);
    load("white.dat", 40, 40, 40, std::vector<uint16_t>(40 * 40 * 40, 3000));
    view->setTransferFunction(tableOf([alpha](int) { return Rgba{1, 1, 1, alpha}; }));
    view->setCompositingMode(frontToBack);
    view->setLight(shaded ? 2 : 0);
    // Turned and in perspective: every ray through the box is long enough to be opaque.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    QMouseEvent move(QEvent::MouseMove, QPoint(40, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(40, 30), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
    const QImage image = frame();
    for (int y = 300; y < 400; y += 5)
        for (int x = 300; x < 400; x += 5)
            QCOMPARE(glPixel(image, x, y), QColor(255, 255, 255));
    QCOMPARE(glPixel(image, 5, 5), QColor(0, 0, 0));
}

void TestRaycast::frontToBackEqualsBackToFront_data()
{
    QTest::addColumn<bool>("shaded");
    QTest::addColumn<bool>("perspective");
    QTest::newRow("unshaded, perspective") << false << true;
    QTest::newRow("shaded, perspective") << true << true;
    QTest::newRow("unshaded, orthographic") << false << false;
}

namespace {

Rgba tissueTable(int k)
{
    const double v = (k + 0.5) / 4096;
    return Rgba{v, 0.5 + 0.5 * std::sin(10 * v), 1 - v, v < 0.1 ? 0 : 0.03 + 0.4 * v * v};
}

void turn(GLWidget *view, QPoint by)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    QMouseEvent move(QEvent::MouseMove, by, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, by, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
}

// Mean difference over the pixels that either image draws, in 8-bit steps.
double meanOverDrawn(const QImage &a, const QImage &b)
{
    double sum = 0;
    long count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            const uchar *qa = pa + 4 * x, *qb = pb + 4 * x;
            if (qa[0] + qa[1] + qa[2] + qb[0] + qb[1] + qb[2] == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(qa[c]) - int(qb[c]));
            count += 3;
        }
    }
    return count ? sum / count : 0;
}

} // namespace

void TestRaycast::frontToBackEqualsBackToFront()
{
    QFETCH(bool, shaded);
    QFETCH(bool, perspective);
    load("phantom.dat", 64, 64, 64, sheppLogan3D(64));
    view->setTransferFunction(tableOf(tissueTable));
    view->setProjection(perspective ? 2 : 0);
    view->setLight(shaded ? 2 : 0);
    turn(view, QPoint(70, 40));

    view->setCompositingMode(true);
    const QImage f2b = frame();
    view->setCompositingMode(false);
    const QImage b2f = frame();
    const Difference d = compare(f2b, b2f);
    QVERIFY2(d.largest <= 1, qPrintable(QString("largest difference %1").arg(d.largest)));
    QVERIFY(compare(f2b, QImage(f2b.size(), f2b.format())).largest > 100); // something was drawn
}

void TestRaycast::halvingTheStepKeepsTheImage()
{
    load("phantom.dat", 64, 64, 64, sheppLogan3D(64));
    view->setTransferFunction(tableOf(tissueTable));
    turn(view, QPoint(-50, 60));
    const QImage start = frame();
    view->setStepSize(0.0025);
    const QImage half = frame();
    const double mean = meanOverDrawn(start, half);
    QVERIFY2(mean < 2.0, qPrintable(QString("mean difference %1").arg(mean)));
    // A step far too long for the data set does change it: the comparison can see a change.
    view->setStepSize(0.08);
    QVERIFY(meanOverDrawn(start, frame()) > mean);
}

void TestRaycast::shadingLightsTheFacingSide()
{
    // A ball of radius 0.6 in a cube of half-size 1, its surface where the value passes 0.5.
    const int n = 64;
    const double radius = 0.6;
    load("ball.dat", n, n, n, samplesOf(n, n, n, [&](int i, int j, int k) {
        const double x = (i + 0.5) / n * 2 - 1, y = (j + 0.5) / n * 2 - 1, z = (k + 0.5) / n * 2 - 1;
        return 0.5 + (radius - std::sqrt(x * x + y * y + z * z)) * n / 4;
    }));
    view->setTransferFunction(tableOf([](int k) {
        return k >= 2048 ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 0};
    }));
    orthographicFront();
    // The ball's centre is at the middle of the view; 0.9 of its radius out, its surface is turned
    // away from the viewer by about 64 degrees.
    const int centre = 350, rim = 350 + int(0.9 * radius / kOrthoHalf * 350);

    const QImage plain = frame();
    QCOMPARE(glPixel(plain, centre, centre), QColor(255, 255, 255));
    QCOMPARE(glPixel(plain, rim, centre), QColor(255, 255, 255));

    view->setLight(2);
    const QImage lit = frame();
    const int facing = glPixel(lit, centre, centre).red();
    const int side = glPixel(lit, rim, centre).red();
    QVERIFY2(facing > 240 && side < 200 && side > 30,
             qPrintable(QString("facing %1, rim %2").arg(facing).arg(side)));
    // Lit alike on every side of the ball's centre (pixel 699 - p mirrors pixel p).
    QVERIFY(std::abs(glPixel(lit, 699 - rim, centre).red() - side) <= 3);
    QVERIFY(std::abs(glPixel(lit, centre, rim).red() - side) <= 3);
    QVERIFY(std::abs(glPixel(lit, centre, 699 - rim).red() - side) <= 3);
}

QTEST_MAIN(TestRaycast)
#include "tst_raycast.moc"
