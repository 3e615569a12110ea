// Ray casting drawn for real, its modes: images of small volumes by maximum, average and
// compositing, compared with values computed here on the CPU for the same view.
#include "tests/support/raycastfixture.h"
#include "render/viewsnapshot.h"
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

} // namespace

class TestRaycastModes : public QObject, public RaycastFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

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
};

void TestRaycastModes::initTestCase()
{
    openView();
}

void TestRaycastModes::init()
{
    resetView();
}

void TestRaycastModes::cleanupTestCase()
{
    closeView();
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

void TestRaycastModes::mipMatchesCpuReference_data()
{
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<bool>("shaded");
    QTest::newRow("front to back") << true << false;
    QTest::newRow("back to front") << false << false;
    QTest::newRow("shading ticked") << true << true;
}

void TestRaycastModes::mipMatchesCpuReference()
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

void TestRaycastModes::averagingMatchesCpuReference()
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

void TestRaycastModes::compositingMatchesEmissionAbsorption_data()
{
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<double>("step");
    QTest::newRow("front to back, start step") << true << 0.005;
    QTest::newRow("back to front, start step") << false << 0.005;
    QTest::newRow("half step") << true << 0.0025;
    QTest::newRow("double step") << true << 0.01;
    QTest::newRow("odd step, back to front") << false << 0.0123;
}

void TestRaycastModes::compositingMatchesEmissionAbsorption()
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

void TestRaycastModes::opaqueWhiteBoxIsWhite_data()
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

void TestRaycastModes::opaqueWhiteBoxIsWhite()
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

void TestRaycastModes::frontToBackEqualsBackToFront_data()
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

void TestRaycastModes::frontToBackEqualsBackToFront()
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

void TestRaycastModes::halvingTheStepKeepsTheImage()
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

void TestRaycastModes::shadingLightsTheFacingSide()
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


QTEST_MAIN(TestRaycastModes)
#include "tst_raycastmodes.moc"
