// Empty-space skipping changes the cost of a frame, not the frame: pictures with rays leaping over
// bricks are compared with the same settings marching through every cell.
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <GL/gl.h>

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kW = 61, kH = 48, kD = 37; // sides that are no multiple of the brick size

double ball(double x, double y, double z, double cx, double cy, double cz, double r)
{
    const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz));
    return std::clamp((r - d) / 2.0 + 0.5, 0.0, 1.0); // a soft edge two voxels wide
}

// Mostly empty space: two bright balls, a thin bright rod, and a faint haze that a table with a
// threshold does not show (so its bricks are transparent for compositing, but not zero for
// averaging).
std::vector<uint16_t> sparseVolume()
{
    std::vector<uint16_t> s(size_t(kW) * kH * kD, 0);
    for (int k = 0; k < kD; ++k)
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                double v = 0.9 * ball(i, j, k, 15, 30, 12, 6) + 1.0 * ball(i, j, k, 45, 14, 26, 5);
                if (std::abs(j - 24) < 2 && std::abs(k - 20) < 2 && i > 5 && i < 55)
                    v = std::max(v, 0.7);
                if (i > 30 && j > 30 && k < 15)
                    v = std::max(v, 0.1); // the haze
                // A hard-edged block whose faces lie on brick boundaries, where a leap ends.
                if (i >= 24 && i < 32 && j >= 8 && j < 16 && k >= 16 && k < 24)
                    v = 0.8;
                s[(size_t(k) * kH + j) * kW + i] = uint16_t(std::lround(std::min(v, 1.0) * 4095));
            }
    return s;
}

// Noise as a scanner gives it (a sum of four hashed uniforms: about Gaussian, sigma 0.03), over
// the sparse volume and a fog slab at x < 20: the fog's bricks and the faint noise next to them
// are where the table below is flat, so their cells are sampled in pairs, while most bricks of
// the noise alone stay empty for the table and are leapt over.
std::vector<uint16_t> noisyVolume()
{
    std::vector<uint16_t> s = sparseVolume();
    uint32_t state = 12345;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1u << 24);
    };
    for (int k = 0; k < kD; ++k)
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                const size_t at = (size_t(k) * kH + j) * kW + i;
                const double noise = 0.03 * std::sqrt(3.0) * (uniform() + uniform() + uniform() + uniform() - 2.0);
                const double v = std::max(s[at] / 4095.0, i < 20 ? 0.3 : 0.0) + noise;
                s[at] = uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 4095));
            }
    return s;
}

// Nothing below 0.15, an even faint fog up to 0.5 (flat for pairs), then bright and varying.
TransferTable noisyTable()
{
    TransferTable result;
    float *table = result.data();
    for (int k = 0; k < 4096; ++k) {
        const float v = (k + 0.5f) / 4096;
        const bool fog = v < 0.5f;
        table[4 * k + 0] = fog ? 0.8f : v;
        table[4 * k + 1] = fog ? 0.6f : 1 - v;
        table[4 * k + 2] = fog ? 0.4f : 0.5f;
        table[4 * k + 3] = v < 0.15f ? 0.0f : fog ? 0.02f : 0.1f + 0.5f * (v - 0.5f);
    }
    return result;
}

// A bright ball at the centre of the box inside a dimmer shell, with a dim rod behind and before
// it: once a ray has met the ball, nothing further along it reaches the ball's table entry.
constexpr double kBallValue = 0.95;

std::vector<uint16_t> ballVolume()
{
    const double cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0, cz = (kD - 1) / 2.0;
    std::vector<uint16_t> s(size_t(kW) * kH * kD, 0);
    for (int k = 0; k < kD; ++k)
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                const double d = std::sqrt((i - cx) * (i - cx) + (j - cy) * (j - cy) + (k - cz) * (k - cz));
                double v = d < 9.0 ? kBallValue : 0.0;
                if (d >= 13.0 && d < 16.0)
                    v = 0.35 + 0.1 * std::cos(d);
                if (std::abs(i - cx) < 3 && std::abs(j - cy) < 3)
                    v = std::max(v, 0.45);
                s[(size_t(k) * kH + j) * kW + i] = uint16_t(std::lround(v * 4095));
            }
    return s;
}

// Raw values one below the last table entry nearly everywhere in a block, and the last entry in a
// smaller block inside it: only a ray that marches on past the first block finds the last entry.
std::vector<uint16_t> nearLastVolume()
{
    std::vector<uint16_t> s(size_t(kW) * kH * kD, 0);
    for (int k = 4; k < kD - 4; ++k)
        for (int j = 6; j < kH - 6; ++j)
            for (int i = 8; i < kW - 8; ++i) {
                const bool inner = std::abs(i - 30) < 6 && std::abs(j - 24) < 6 && std::abs(k - 18) < 6;
                s[(size_t(k) * kH + j) * kW + i] = inner ? 4095 : 4094;
            }
    return s;
}

TransferTable thresholdTable()
{
    TransferTable result;
    float *table = result.data();
    for (int k = 0; k < 4096; ++k) {
        const float v = (k + 0.5f) / 4096;
        table[4 * k + 0] = v;
        table[4 * k + 1] = 0.3f + 0.7f * (1 - v);
        table[4 * k + 2] = 1 - v * v;
        table[4 * k + 3] = v < 0.2f ? 0.0f : 0.1f + 0.5f * (v - 0.2f);
    }
    return result;
}

// Averages along rays are small in a mostly empty volume: this table shows them from zero up.
TransferTable averageTable()
{
    TransferTable result;
    float *table = result.data();
    for (int k = 0; k < 4096; ++k) {
        const float v = (k + 0.5f) / 4096;
        table[4 * k + 0] = std::min(1.0f, 6 * v);
        table[4 * k + 1] = 0.5f;
        table[4 * k + 2] = 1 - std::min(1.0f, 6 * v);
        table[4 * k + 3] = std::min(1.0f, 10 * v);
    }
    return result;
}

// A grey ramp whose last entry alone is opaque red, so a ray stopped one entry short shows.
TransferTable lastEntryTable()
{
    TransferTable result;
    float *table = result.data();
    for (int k = 0; k < 4096; ++k) {
        const float v = (k + 0.5f) / 4096;
        table[4 * k + 0] = k == 4095 ? 1.0f : 0.5f * v;
        table[4 * k + 1] = k == 4095 ? 0.0f : 0.5f * v;
        table[4 * k + 2] = k == 4095 ? 0.0f : 0.5f * v;
        table[4 * k + 3] = k == 4095 ? 1.0f : 0.8f * v;
    }
    return result;
}

int largestDifference(const QImage &a, const QImage &b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; ++x)
            largest = std::max(largest, std::abs(int(pa[x]) - int(pb[x])));
    }
    return largest;
}

int drawnPixels(const QImage &image)
{
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0)
                ++drawn;
    return drawn;
}

} // namespace

class TestSkipping : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void leapingKeepsThePicture_data();
    void leapingKeepsThePicture();
    void maximumKeepsThePicture_data();
    void maximumKeepsThePicture();
    void withoutBricksNothingIsLeapt();
    void noisyVolumeKeepsThePicture_data();
    void noisyVolumeKeepsThePicture();

private:
    QImage frame(bool skipping);
    void loadSparse();
    void load(const QString &name, const std::vector<uint16_t> &samples);

    QTemporaryDir dir;
    GLWidget *view = nullptr;
};

void TestSkipping::initTestCase()
{
    QVERIFY(dir.isValid());
    view = new GLWidget;
    view->resize(700, 700);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    loadSparse();
    view->setTransferFunction(thresholdTable());
    QVERIFY(snapshot(view).bricksReady);
}

void TestSkipping::init()
{
    view->resetSettings();
    view->setRenderMode(1);
    view->setEmptySpaceSkipping(true);
    view->setTransferFunction(thresholdTable());
}

void TestSkipping::cleanupTestCase()
{
    delete view;
}

void TestSkipping::loadSparse()
{
    load("sparse", sparseVolume());
}

void TestSkipping::load(const QString &name, const std::vector<uint16_t> &samples)
{
    ConsoleCapture quiet;
    const QString path = writeBytes(dir.filePath(name + ".dat"), volumeBytes(kW, kH, kD, samples));
    loadInto(view, path.toStdString());
}

QImage TestSkipping::frame(bool skipping)
{
    view->setEmptySpaceSkipping(skipping);
    return view->grabFrame();
}

void TestSkipping::leapingKeepsThePicture_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<bool>("shaded");
    QTest::addColumn<int>("xRot");
    QTest::addColumn<int>("yRot");
    QTest::addColumn<int>("zRot");
    QTest::addColumn<int>("xPlane");
    QTest::addColumn<int>("zPlane");
    QTest::addColumn<bool>("perspective");
    QTest::addColumn<double>("step");

    const struct {
        const char *name;
        int mode;
        bool f2b, shaded;
    } modes[] = {
        {"compositing f2b", 0, true, false},
        {"compositing b2f", 0, false, false},
        {"compositing f2b shaded", 0, true, true},
        {"compositing b2f shaded", 0, false, true},
        {"maximum intensity", 1, true, false},
        {"averaging", 2, true, false},
    };
    const struct {
        const char *name;
        int x, y, z, xPlane, zPlane;
        bool perspective;
        double step;
    } views[] = {
        {"front", 0, 0, 0, 0, 0, true, 0.005},
        {"turned", 520, 1100, 0, 0, 0, true, 0.005},
        {"steep, orthographic", 2700, 400, 900, 0, 0, false, 0.005},
        {"along x", 0, 1440, 0, 0, 0, false, 0.005},
        {"clipped", 300, 700, 0, 35, -40, true, 0.005},
        {"coarse step", 800, 4000, 200, 0, 0, true, 0.013},
    };
    for (const auto &m : modes)
        for (const auto &v : views)
            QTest::newRow(qPrintable(QString("%1, %2").arg(m.name, v.name)))
                << m.mode << m.f2b << m.shaded << v.x << v.y << v.z << v.xPlane << v.zPlane << v.perspective
                << v.step;
}

// Within 1/255 of the picture without leaping, and a picture of something.
void TestSkipping::leapingKeepsThePicture()
{
    QFETCH(int, mode);
    QFETCH(bool, frontToBack);
    QFETCH(bool, shaded);
    QFETCH(int, xRot);
    QFETCH(int, yRot);
    QFETCH(int, zRot);
    QFETCH(int, xPlane);
    QFETCH(int, zPlane);
    QFETCH(bool, perspective);
    QFETCH(double, step);
    view->setVolumeRenderMode(mode);
    if (mode == 2)
        view->setTransferFunction(averageTable());
    view->setCompositingMode(frontToBack);
    view->setLight(shaded ? 2 : 0);
    view->setRotation(xRot, yRot, zRot);
    view->setXPlane(xPlane);
    view->setZPlane(zPlane);
    view->setProjection(perspective ? 2 : 0);
    view->setStepSize(step);

    const QImage marched = frame(false);
    const QImage leapt = frame(true);
    QVERIFY(drawnPixels(marched) > 2000);
    const int largest = largestDifference(leapt, marched);
    QVERIFY2(largest <= 1, qPrintable(QString("largest difference %1").arg(largest)));
}

void TestSkipping::maximumKeepsThePicture_data()
{
    QTest::addColumn<bool>("nearLast");
    QTest::addColumn<int>("xRot");
    QTest::addColumn<int>("yRot");
    QTest::addColumn<int>("xPlane");
    QTest::addColumn<int>("zPlane");
    QTest::addColumn<bool>("perspective");
    QTest::addColumn<double>("step");

    const struct {
        const char *name;
        int x, y, xPlane, zPlane;
        bool perspective;
        double step;
    } views[] = {
        {"front", 0, 0, 0, 0, true, 0.005},
        {"turned", 520, 1100, 0, 0, true, 0.005},
        {"along x, orthographic", 0, 1440, 0, 0, false, 0.005},
        {"clipped", 300, 700, 35, -40, true, 0.005},
        {"coarse step", 800, 4000, 0, 0, true, 0.013},
    };
    for (const bool nearLast : {false, true})
        for (const auto &v : views)
            QTest::newRow(qPrintable(QString("%1, %2").arg(nearLast ? "just below the last entry" : "bright ball",
                                                          v.name)))
                << nearLast << v.x << v.y << v.xPlane << v.zPlane << v.perspective << v.step;
}

// Maximum intensity projection through a bright ball inside dimmer structures, and through values
// one entry below the last: within 1/255 of the picture without leaping, and the ray through the
// centre shows the entry of the largest value on it (the ball's, or the last entry).
void TestSkipping::maximumKeepsThePicture()
{
    QFETCH(bool, nearLast);
    QFETCH(int, xRot);
    QFETCH(int, yRot);
    QFETCH(int, xPlane);
    QFETCH(int, zPlane);
    QFETCH(bool, perspective);
    QFETCH(double, step);
    if (nearLast)
        load("nearlast", nearLastVolume());
    else
        load("ball", ballVolume());
    const TransferTable table = nearLast ? lastEntryTable() : thresholdTable();
    // The centre's expected colour, premultiplied: a raw value r looks up entry r.
    const int entry = nearLast ? 4095 : int(std::lround(kBallValue * 4095));
    const float *e = table.entry(entry);
    const int expected[3] = {int(std::lround(255 * e[0] * e[3])), int(std::lround(255 * e[1] * e[3])),
                             int(std::lround(255 * e[2] * e[3]))};
    view->setTransferFunction(table);
    view->setVolumeRenderMode(1);
    view->setRotation(xRot, yRot, 0);
    view->setXPlane(xPlane);
    view->setZPlane(zPlane);
    view->setProjection(perspective ? 2 : 0);
    view->setStepSize(step);

    const QImage marched = frame(false);
    const QImage leapt = frame(true);
    QVERIFY(drawnPixels(marched) > 2000);
    const int largest = largestDifference(leapt, marched);
    QVERIFY2(largest <= 1, qPrintable(QString("largest difference %1").arg(largest)));
    if (xPlane == 0 && zPlane == 0) {
        const QRgb centre = leapt.pixel(leapt.width() / 2, leapt.height() / 2);
        const int got[3] = {qRed(centre), qGreen(centre), qBlue(centre)};
        for (int c = 0; c < 3; ++c)
            QVERIFY2(std::abs(got[c] - expected[c]) <= 1,
                     qPrintable(QString("centre channel %1: %2, expected %3").arg(c).arg(got[c]).arg(expected[c])));
    }
}

void TestSkipping::noisyVolumeKeepsThePicture_data()
{
    QTest::addColumn<QString>("against");
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<bool>("shaded");
    QTest::addColumn<int>("xRot");
    QTest::addColumn<int>("yRot");
    QTest::addColumn<int>("zPlane");
    QTest::addColumn<double>("step");
    const struct {
        const char *name;
        int x, y, zPlane;
        double step;
    } views[] = {
        {"front", 0, 0, 0, 0.005},
        {"turned", 520, 1100, 0, 0.005},
        {"clipped", 300, 700, -40, 0.005},
        {"coarse step", 800, 4000, 0, 0.013},
        {"fine step", 200, 2900, 0, 0.002},
        // Cells of two voxels, so a leap's first cell reaches into what its brick shows.
        {"long step", 300, 2000, 0, 0.033},
    };
    for (const auto &v : views) {
        // Leaping keeps the pairs that marching makes, in both orders.
        for (bool f2b : {true, false})
            QTest::newRow(qPrintable(QString("leaping, %1, %2").arg(f2b ? "f2b" : "b2f", v.name)))
                << "leaping" << f2b << false << v.x << v.y << v.zPlane << v.step;
        // Both orders make the same pairs.
        for (bool shaded : {false, true})
            QTest::newRow(qPrintable(QString("orders, %1%2").arg(v.name, shaded ? ", shaded" : "")))
                << "orders" << true << shaded << v.x << v.y << v.zPlane << v.step;
    }
}

// On a noisy volume, with cells sampled in pairs where the table is flat, leaping and marching
// give the same picture, and so do both compositing orders (within 1/255).
void TestSkipping::noisyVolumeKeepsThePicture()
{
    QFETCH(QString, against);
    QFETCH(bool, frontToBack);
    QFETCH(bool, shaded);
    QFETCH(int, xRot);
    QFETCH(int, yRot);
    QFETCH(int, zPlane);
    QFETCH(double, step);
    load("noisy", noisyVolume());
    view->setTransferFunction(noisyTable());
    view->setLight(shaded ? 2 : 0);
    view->setRotation(xRot, yRot, 0);
    view->setZPlane(zPlane);
    view->setStepSize(step);
    view->setCompositingMode(frontToBack);
    const QImage first = frame(true);
    QImage second;
    if (against == "leaping") {
        second = frame(false);
    } else {
        view->setCompositingMode(false);
        second = frame(true);
    }
    QVERIFY(drawnPixels(first) > 2000);
    const int largest = largestDifference(first, second);
    QVERIFY2(largest <= 1, qPrintable(QString("largest difference %1").arg(largest)));
    loadSparse();
}

// Bricks the GL could not store describe nothing: the rays march through every cell.
void TestSkipping::withoutBricksNothingIsLeapt()
{
    loadSparse();
    view->setRotation(520, 1100, 0);
    const QImage before = frame(true);
    {
        ConsoleCapture quiet;
        failNextUpload(view, GLWidget::Upload::Bricks, GL_OUT_OF_MEMORY);
        loadSparse();
    }
    QVERIFY(!snapshot(view).bricksReady);
    view->setRenderMode(1);
    view->setRotation(520, 1100, 0);
    QCOMPARE(largestDifference(frame(true), frame(false)), 0);
    QVERIFY(largestDifference(frame(true), before) <= 1);
    // A new upload that works brings the leaps back.
    loadSparse();
    QVERIFY(snapshot(view).bricksReady);
}

QTEST_MAIN(TestSkipping)
#include "tst_skipping.moc"
