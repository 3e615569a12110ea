// Where the ray program samples, drawn for real: a clip plane through empty space moves no sample,
// the per-pixel jitter turns the rings of a coarse step into fine noise, and the frames of a still
// view refine the picture toward that of a fine step, starting afresh after any change.
#include <GL/glew.h>

#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"
#include "tests/support/viewreference.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr int kSide = 700;

// Samples of an n^3 volume from a function of the voxel centre in box units (-1..1 per axis).
std::vector<uint16_t> samplesOf(int n, const std::function<double(double, double, double)> &f)
{
    std::vector<uint16_t> s(size_t(n) * n * n);
    auto at = [n](int i) { return (i + 0.5) / n * 2 - 1; };
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                s[(size_t(k) * n + j) * n + i] = uint16_t(std::lround(std::clamp(f(at(i), at(j), at(k)), 0.0, 1.0) * 4095));
    return s;
}

// Largest and mean per-channel difference of two images of equal size, in 8-bit steps; `changed`
// counts the pixels with a channel more than one step apart.
struct Difference {
    int largest = 0;
    double mean = 0;
    long changed = 0;
};

Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            int pixel = 0;
            for (int c = 0; c < 4; ++c) {
                const int diff = std::abs(int(pa[4 * x + c]) - int(pb[4 * x + c]));
                pixel = std::max(pixel, diff);
                sum += diff;
            }
            d.largest = std::max(d.largest, pixel);
            d.changed += pixel > 1;
        }
    }
    d.mean = sum / (double(a.width()) * a.height() * 4);
    return d;
}

// Brightness (the red channel) of a top-down image, averaged over the 5 x 5 box around each pixel;
// the border, where the box would leave the image, stays 0.
std::vector<double> boxBlurred(const QImage &image)
{
    const int w = image.width(), h = image.height();
    std::vector<double> out(size_t(w) * h, 0.0);
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
            double sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    sum += image.constScanLine(y + dy)[4 * (x + dx)];
            out[size_t(y) * w + x] = sum / 25;
        }
    return out;
}

// Mean brightness per ring of one pixel's width about the view's centre: ring r holds the pixels
// whose centres lie r..r+1 pixels from it.
std::vector<double> radialProfile(const std::vector<double> &picture, int side, int rings)
{
    std::vector<double> sum(size_t(rings), 0.0);
    std::vector<int> count(size_t(rings), 0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int r = int(std::hypot(x + 0.5 - side / 2.0, y + 0.5 - side / 2.0));
            if (r < rings) {
                sum[size_t(r)] += picture[size_t(y) * side + x];
                ++count[size_t(r)];
            }
        }
    for (int r = 0; r < rings; ++r)
        sum[size_t(r)] /= std::max(count[size_t(r)], 1);
    return sum;
}

// A ball whose value falls linearly from 1 at its centre to 0 at the radius 1, and a table that
// shows only the thin shell of values 0.2..0.25 (radius 0.75..0.8), bright and nearly opaque. A
// step longer than the shell is thick crosses it with one sample or none, depending on where the
// samples lie: the ball's front view is where rings of the sample phase would show.
std::vector<uint16_t> ballSamples(int n)
{
    return samplesOf(n, [](double x, double y, double z) { return 1 - std::sqrt(x * x + y * y + z * z); });
}

Rgba shellTable(int k)
{
    return k >= 819 && k < 1024 ? Rgba{1, 1, 1, 0.06} : Rgba{0, 0, 0, 0};
}

// A step of 1.28 voxels of the 64^3 ball, longer than its shell is thick (1.6 voxels across, less
// where a ray enters it), and one fine enough to stand for the exact picture.
constexpr double kCoarseStep = 0.02;
constexpr double kFineStep = 0.0005;

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool block = false; // swallows the paint events instead
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        ++paints;
        return block;
    }
};

} // namespace

class TestRaySampling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void emptySpaceClipChangesNothing_data();
    void emptySpaceClipChangesNothing();
    void coarseStepShowsNoRings();
    void coarseFrameKeepsTheBrightness_data();
    void coarseFrameKeepsTheBrightness();
    void refinementConvergesToFineStep();
    void anyChangeRestartsRefinement_data();
    void anyChangeRestartsRefinement();
    void completeRefinementRests();
    void settledPictureCompletesEarly_data();
    void settledPictureCompletesEarly();
    void noisyFogKeepsTheBrightness_data();
    void noisyFogKeepsTheBrightness();

private:
    void load(const QString &name, int n, const std::vector<uint16_t> &samples);
    void loadBall();
    QImage frame() { return view->grabFrame(); }

    QTemporaryDir dir;
    GLWidget *view = nullptr;
};

void TestRaySampling::initTestCase()
{
    QVERIFY(dir.isValid());
    view = new GLWidget;
    view->resize(kSide, kSide);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
}

void TestRaySampling::init()
{
    if (view->size() != QSize(kSide, kSide)) {
        view->resize(kSide, kSide);
        QTRY_COMPARE(view->size(), QSize(kSide, kSide));
        QTest::qWait(100);
    }
    view->resetSettings();
    view->setRenderMode(1);
}

void TestRaySampling::cleanupTestCase()
{
    delete view;
}

void TestRaySampling::load(const QString &name, int n, const std::vector<uint16_t> &samples)
{
    ConsoleCapture quiet;
    const QString path = writeBytes(dir.filePath(name), volumeBytes(uint16_t(n), uint16_t(n), uint16_t(n), samples));
    loadInto(view, path.toStdString());
}

void TestRaySampling::loadBall()
{
    load("ball.dat", 64, ballSamples(64));
    view->setTransferFunction(tableOf(shellTable));
    view->setProjection(0);
    view->setStepSize(kCoarseStep);
}

void TestRaySampling::emptySpaceClipChangesNothing_data()
{
    QTest::addColumn<int>("ax");
    QTest::addColumn<int>("ay");
    QTest::addColumn<int>("az");
    QTest::addColumn<char>("axis");
    QTest::addColumn<int>("plane"); // slider value: +p cuts away below p/100, -p above 1 - p/100
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<bool>("shaded");
    QTest::addColumn<double>("step");
    QTest::newRow("front, behind, f2b") << 0 << 0 << 0 << 'z' << 20 << true << false << 0.03;
    QTest::newRow("front, behind, b2f") << 0 << 0 << 0 << 'z' << 20 << false << false << 0.03;
    QTest::newRow("30 deg, behind, f2b, shaded") << 0 << 30 << 0 << 'z' << 20 << true << true << 0.03;
    QTest::newRow("30 deg, behind, b2f, shaded") << 0 << 30 << 0 << 'z' << 20 << false << true << 0.03;
    QTest::newRow("30 deg, side, f2b") << 0 << 30 << 0 << 'x' << -20 << true << false << 0.017;
    QTest::newRow("30/30 deg, in front, b2f") << 30 << 30 << 0 << 'z' << -20 << false << false << 0.03;
    QTest::newRow("oblique, below, f2b, shaded") << 20 << -35 << 10 << 'y' << 22 << true << true << 0.011;
    QTest::newRow("oblique, two planes, b2f, shaded") << -25 << 140 << 15 << 'y' << -21 << false << true << 0.03;
}

void TestRaySampling::emptySpaceClipChangesNothing()
{
    QFETCH(int, ax);
    QFETCH(int, ay);
    QFETCH(int, az);
    QFETCH(char, axis);
    QFETCH(int, plane);
    QFETCH(bool, frontToBack);
    QFETCH(bool, shaded);
    QFETCH(double, step);
    // A cube of one value in the middle 16^3 voxels of 32^3 (texture coordinates 0.25..0.75), its
    // rim two voxels wide, empty from 0.2 outwards; opaque enough that no ray sees through it. The
    // opacity rises with the value over the rim, so a sample moved by a rounding error changes the
    // picture by as little, where a sample moved by a fraction of the step changes it a lot.
    load("cube.dat", 32, samplesOf(32, [](double x, double y, double z) {
        const double m = std::max({std::abs(x), std::abs(y), std::abs(z)});
        return 0.6 * std::clamp((0.5 - m) / 0.125 + 0.5, 0.0, 1.0);
    }));
    view->setTransferFunction(tableOf([](int k) {
        const double v = (k + 0.5) / 4096;
        return Rgba{0.9, 0.6, 0.3, 0.25 * std::clamp((v - 0.1) / 0.4, 0.0, 1.0)};
    }));
    view->setRotation(ax * 16, ay * 16, az * 16);
    view->setCompositingMode(frontToBack);
    view->setLight(shaded ? 2 : 0);
    view->setStepSize(step);
    const QImage whole = frame();

    // The cut stays in the empty margin of 0.25 either way.
    if (axis == 'x')
        view->setXPlane(plane);
    else if (axis == 'y')
        view->setYPlane(plane);
    else
        view->setZPlane(plane);
    if (QByteArray(QTest::currentDataTag()).contains("two planes"))
        view->setXPlane(18);
    const QImage clipped = frame();

    const Difference d = compare(whole, clipped);
    QVERIFY2(d.largest <= 1, qPrintable(QString("%1 pixels changed, largest difference %2")
                                             .arg(d.changed).arg(d.largest)));
    // The cube is drawn, and opaque: its middle is the table's colour at full opacity.
    const QColor middle = clipped.pixelColor(kSide / 2, kSide / 2);
    QVERIFY2(middle.alpha() >= 254 && middle.red() > 100,
             qPrintable(QString("middle %1 %2").arg(middle.red()).arg(middle.alpha())));
    // Cuts into the cube itself do change the picture: the comparison can see a cut.
    view->setXPlane(40);
    view->setYPlane(40);
    view->setZPlane(40);
    QVERIFY(compare(whole, frame()).changed > 1000);
}

void TestRaySampling::coarseStepShowsNoRings()
{
    loadBall();
    // A single frame of a coarse step against one of a fine step, both as the eye sees them from a
    // little way off (a 5 x 5 box): jitter leaves fine noise, which the box averages away, where a
    // fixed sample phase would leave rings as wide as many pixels.
    const QImage coarse = frame();
    view->setStepSize(kFineStep);
    const QImage fine = frame();
    QCOMPARE(coarse.size(), QSize(kSide, kSide));

    // The shell's outer radius 0.8 is 175 pixels from the centre; rings out to 200 include the rim.
    const int rings = 200;
    const std::vector<double> got = radialProfile(boxBlurred(coarse), kSide, rings);
    const std::vector<double> want = radialProfile(boxBlurred(fine), kSide, rings);
    double largest = 0, lowest = 255, highest = 0;
    int worst = 0;
    // The innermost rings hold too few pixels to average the noise out.
    for (int r = 20; r < rings; ++r) {
        if (std::abs(got[r] - want[r]) > largest) {
            largest = std::abs(got[r] - want[r]);
            worst = r;
        }
        lowest = std::min(lowest, want[r]);
        highest = std::max(highest, want[r]);
    }
    QVERIFY2(largest <= 4.0, qPrintable(QString("ring %1: %2 against %3").arg(worst).arg(got[worst]).arg(want[worst])));
    // The profile has a shape of its own to compare: dim inside, bright at the rim, dark beyond.
    QVERIFY2(highest - lowest > 100, qPrintable(QString("profile %1..%2").arg(lowest).arg(highest)));
}

void TestRaySampling::coarseFrameKeepsTheBrightness_data()
{
    QTest::addColumn<int>("thickness"); // voxel layers of the opaque slab, 0: it fills the back
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<double>("step");
    QTest::newRow("sharp face, f2b") << 0 << true << 0.04;
    QTest::newRow("sharp face, b2f") << 0 << false << 0.04;
    QTest::newRow("sharp face, longer step") << 0 << true << 0.06;
    QTest::newRow("one-voxel layer, f2b") << 1 << true << 0.04;
    QTest::newRow("one-voxel layer, b2f") << 1 << false << 0.04;
    // The reference itself, against a step five times finer than the edge is wide.
    QTest::newRow("fine step") << 0 << true << 0.006;
}

void TestRaySampling::coarseFrameKeepsTheBrightness()
{
    QFETCH(int, thickness);
    QFETCH(bool, frontToBack);
    QFETCH(double, step);
    // Layers along z of 32 x 32 x 24 voxels: empty in front, then opaque from slice 11 down (or
    // only slice 11), so each ray of the orthographic front view meets one edge one voxel wide
    // (the linear interpolation between two slices), shorter than the step (1.28 and 1.92 voxels).
    const int w = 32, h = 32, d = 24, edge = 11;
    auto layer = [&](int k) { return k <= edge && (thickness == 0 || k > edge - thickness) ? 1.0 : 0.0; };
    std::vector<uint16_t> samples(size_t(w) * h * d);
    for (int k = 0; k < d; ++k)
        std::fill_n(samples.begin() + ptrdiff_t(k) * w * h, w * h, uint16_t(std::lround(layer(k) * 4095)));
    {
        ConsoleCapture quiet;
        loadInto(view, writeBytes(dir.filePath("slab.dat"), volumeBytes(w, h, d, samples)).toStdString());
    }
    // The viewer's default kind of table: grey and opacity rising together.
    auto table = [](int k) {
        const double v = (k + 0.5) / 4096;
        return Rgba{v, v, v, v};
    };
    view->setTransferFunction(tableOf(table));
    view->setProjection(0);
    view->setCompositingMode(frontToBack);
    view->setStepSize(step);

    // Emission and absorption integrated finely from the front (z = 1) to the back, through the
    // volume as the GL reconstructs it; opacities hold for a length of 0.005.
    const double depth = 0.75, dl = 1e-5;
    double colour = 0, through = 1;
    for (double l = dl / 2; l < depth; l += dl) {
        const double r = std::clamp((1 - l / depth) * d - 0.5, 0.0, d - 1.0); // slice coordinate
        const int k0 = int(std::floor(r)), k1 = std::min(k0 + 1, d - 1);
        const double f = r - k0;
        const double v = (1 - f) * samples[size_t(k0) * w * h] / 4095.0 + f * samples[size_t(k1) * w * h] / 4095.0;
        const int entry = std::clamp(int(v * 4096), 0, 4095);
        const double a = 1 - std::pow(1 - table(entry).a, dl / 0.005);
        colour += through * a * table(entry).r;
        through *= 1 - a;
    }

    // Every pixel's samples lie at its own fraction of the step; their mean over the middle of
    // the view is what a blur shows and must be the fine picture's. One sample per step gives
    // 158..196 here for a reference of 112.
    const QImage image = frame();
    double sum = 0;
    int count = 0;
    for (int y = 200; y < 500; ++y)
        for (int x = 200; x < 500; ++x, ++count)
            sum += image.pixelColor(x, y).red();
    const double mean = sum / count;
    QVERIFY2(std::abs(mean - 255 * colour) <= 3.0,
             qPrintable(QString("mean %1, reference %2").arg(mean).arg(255 * colour)));
}

void TestRaySampling::refinementConvergesToFineStep()
{
    loadBall();
    view->setStepSize(kFineStep);
    QCOMPARE(view->refineStill(GLWidget::refinementFrameCount), GLWidget::refinementFrameCount);
    const QImage fine = frame();

    view->setStepSize(kCoarseStep);
    QCOMPARE(snapshot(view).refinedFrames, 0);
    const QImage single = frame();
    QCOMPARE(snapshot(view).refinedFrames, 1);
    // The direct first frame is not kept: the refinement casts its first frame again.
    QCOMPARE(view->refineStill(4), 4);
    const QImage four = frame();
    QCOMPARE(view->refineStill(GLWidget::refinementFrameCount), GLWidget::refinementFrameCount);
    const QImage refined = frame();

    const double e1 = compare(single, fine).mean, e4 = compare(four, fine).mean, e16 = compare(refined, fine).mean;
    // More frames put a pixel's samples closer together along its ray: the error falls with them.
    QVERIFY2(e4 < 0.5 * e1 && e16 < 0.75 * e4 && e16 < 0.5,
             qPrintable(QString("mean error after 1, 4, 16 frames: %1 %2 %3").arg(e1).arg(e4).arg(e16)));
    // A complete picture adds nothing more.
    QCOMPARE(view->refineStill(1), GLWidget::refinementFrameCount);
    QCOMPARE(compare(frame(), refined).largest, 0);
}

void TestRaySampling::anyChangeRestartsRefinement_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rotation") << "rotation";
    QTest::newRow("step") << "step";
    QTest::newRow("shading") << "shading";
    QTest::newRow("compositing order") << "order";
    QTest::newRow("projection") << "projection";
    QTest::newRow("clip plane") << "plane";
    QTest::newRow("new table") << "table";
    QTest::newRow("new volume") << "volume";
    QTest::newRow("resize") << "resize";
}

void TestRaySampling::anyChangeRestartsRefinement()
{
    QFETCH(QString, change);
    loadBall();
    view->setStepSize(0.01);
    QCOMPARE(view->refineStill(GLWidget::refinementFrameCount), GLWidget::refinementFrameCount);
    const QImage before = frame();

    if (change == "rotation")
        view->setRotation(0, 16, 0);
    else if (change == "step")
        view->setStepSize(0.011);
    else if (change == "shading")
        view->setLight(2);
    else if (change == "order")
        view->setCompositingMode(false);
    else if (change == "projection")
        view->setProjection(2);
    else if (change == "plane")
        view->setZPlane(10);
    else if (change == "table")
        view->setTransferFunction(tableOf(shellTable));
    else if (change == "volume")
        load("ball.dat", 64, ballSamples(64));
    else if (change == "resize") {
        // The new size arrives through the event loop; its repaints, which would refine, wait.
        PaintCounter blocker;
        blocker.block = true;
        view->installEventFilter(&blocker);
        view->resize(kSide + 20, kSide);
        QTRY_COMPARE(view->size(), QSize(kSide + 20, kSide));
        view->removeEventFilter(&blocker);
    }
    QCOMPARE(snapshot(view).refinedFrames, 0);

    // The first frame after the change is the single frame, shown at once ...
    const QImage first = frame();
    QCOMPARE(snapshot(view).refinedFrames, 1);
    if (change != "table" && change != "volume" && change != "order" && change != "resize")
        QVERIFY(compare(first, before).changed > 0);
    // ... and the refinement starts again from it: its first frame is the same picture, nothing of
    // the frames before the change is left in it, and it needs all its frames again.
    QCOMPARE(view->refineStill(1), 1);
    const Difference d = compare(frame(), first);
    QVERIFY2(d.largest <= 1, qPrintable(QString("largest difference %1").arg(d.largest)));
    QCOMPARE(view->refineStill(GLWidget::refinementFrameCount - 2), GLWidget::refinementFrameCount - 1);
    QCOMPARE(view->refineStill(GLWidget::refinementFrameCount), GLWidget::refinementFrameCount);
}

void TestRaySampling::completeRefinementRests()
{
    loadBall();
    PaintCounter counter;
    view->installEventFilter(&counter);
    // The view refines a still picture by itself, one repaint after another, until it is complete ...
    view->update();
    QTRY_COMPARE_WITH_TIMEOUT(snapshot(view).refinedFrames, GLWidget::refinementFrameCount, 60000);
    QVERIFY(counter.paints >= GLWidget::refinementFrameCount - 1);
    QTest::qWait(200);
    // ... and then asks for no further frame: one repaint request gives one paint, and no more.
    const int rested = counter.paints;
    view->update();
    QTRY_VERIFY(counter.paints > rested);
    QTest::qWait(300);
    QCOMPARE(counter.paints, rested + 1);
    QCOMPARE(snapshot(view).refinedFrames, GLWidget::refinementFrameCount);
    view->removeEventFilter(&counter);
}

void TestRaySampling::settledPictureCompletesEarly_data()
{
    QTest::addColumn<QString>("volume");
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<int>("framesAfterTwo");
    // A fog of one value looks the same at every step and offset (the opacity is corrected to the
    // cell length): the second frame changes nothing, and the picture is complete at once.
    QTest::newRow("even fog, f2b") << "fog" << true << int(GLWidget::refinementFrameCount);
    QTest::newRow("even fog, b2f") << "fog" << false << int(GLWidget::refinementFrameCount);
    // Nothing visible at all: black stays black.
    QTest::newRow("nothing shown") << "empty" << true << int(GLWidget::refinementFrameCount);
    // The ball's edges move with each frame's offsets: the picture still changes.
    QTest::newRow("ball") << "ball" << true << 2;
}

void TestRaySampling::settledPictureCompletesEarly()
{
    QFETCH(QString, volume);
    QFETCH(bool, frontToBack);
    QFETCH(int, framesAfterTwo);
    if (volume == "ball") {
        loadBall();
    } else {
        load("even.dat", 32, samplesOf(32, [&](double, double, double) { return volume == "fog" ? 0.5 : 0.0; }));
        view->setTransferFunction(tableOf([](int k) {
            const double v = (k + 0.5) / 4096;
            return Rgba{v, 0.8 * v, 0.5, v < 0.01 ? 0.0 : 0.04};
        }));
        view->setRotation(30 * 16, 20 * 16, 0);
        view->setStepSize(kCoarseStep);
    }
    view->setCompositingMode(frontToBack);
    const QImage single = frame();
    QCOMPARE(view->refineStill(2), framesAfterTwo);
    QCOMPARE(snapshot(view).refinementFramesCast, 2);
    if (framesAfterTwo == GLWidget::refinementFrameCount) {
        const Difference d = compare(frame(), single);
        QVERIFY2(d.largest <= 1, qPrintable(QString("largest difference %1").arg(d.largest)));
        // Complete: a further frame is not cast.
        QCOMPARE(view->refineStill(1), GLWidget::refinementFrameCount);
        QCOMPARE(compare(frame(), single).largest, d.largest);
        if (volume == "fog")
            QVERIFY(compare(single, QImage(single.size(), single.format())).largest > 30); // fog was drawn
    }
}

void TestRaySampling::noisyFogKeepsTheBrightness_data()
{
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<double>("step");
    QTest::newRow("f2b, start step") << true << 0.005;
    QTest::newRow("b2f, start step") << false << 0.005;
    QTest::newRow("f2b, odd step") << true << 0.0123;
}

// A fog of one value with noise as a scanner gives it, under a table that is flat over the fog's
// values: its cells are sampled in pairs, which must show the fog as bright as emission and
// absorption through the box's whole depth make it, in a single frame and refined.
void TestRaySampling::noisyFogKeepsTheBrightness()
{
    QFETCH(bool, frontToBack);
    QFETCH(double, step);
    uint32_t state = 777;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1u << 24);
    };
    load("noisyfog.dat", 40, samplesOf(40, [&](double x, double, double) {
        // A fog filling the box but for a slab of x, where only noise is left, which shows nothing.
        const double noise = 0.03 * std::sqrt(3.0) * (uniform() + uniform() + uniform() + uniform() - 2.0);
        return (x < 0.4 ? 0.3 : 0.0) + noise;
    }));
    view->setTransferFunction(tableOf([](int k) {
        const double v = (k + 0.5) / 4096;
        return v < 0.15 ? Rgba{0, 0, 0, 0} : Rgba{0.9, 0.7, 0.4, 0.006};
    }));
    view->setProjection(0);
    view->setCompositingMode(frontToBack);
    // Orthographic from the front, every ray in the middle runs through the fog's whole depth of 1
    // (noise never reaches the table's threshold 5 sigma away), whose opacity holds for 0.005.
    const double fine = 255 * 0.9 * (1 - std::pow(1 - 0.006, 1 / 0.005));
    auto meanRed = [](const QImage &image) {
        double sum = 0;
        int count = 0;
        for (int y = 250; y < 450; ++y)
            for (int x = 250; x < 420; ++x, ++count)
                sum += image.pixelColor(x, y).red();
        return sum / count;
    };
    view->setStepSize(step);
    const double single = meanRed(frame());
    view->refineStill(GLWidget::refinementFrameCount);
    const double refined = meanRed(frame());
    QVERIFY2(std::abs(single - fine) <= 3.0 && std::abs(refined - fine) <= 3.0,
             qPrintable(QString("single %1, refined %2, reference %3").arg(single).arg(refined).arg(fine)));
}

QTEST_MAIN(TestRaySampling)
#include "tst_raysampling.moc"
