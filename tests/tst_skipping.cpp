// Empty-space skipping changes the cost of a frame, not the frame: pictures with rays leaping over
// bricks are compared with the same settings marching through every cell.
#include "render/glwidget.h"
#include "tests/support/testsupport.h"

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

float *thresholdTable()
{
    float *table = new float[16384];
    for (int k = 0; k < 4096; ++k) {
        const float v = (k + 0.5f) / 4096;
        table[4 * k + 0] = v;
        table[4 * k + 1] = 0.3f + 0.7f * (1 - v);
        table[4 * k + 2] = 1 - v * v;
        table[4 * k + 3] = v < 0.2f ? 0.0f : 0.1f + 0.5f * (v - 0.2f);
    }
    return table;
}

// Averages along rays are small in a mostly empty volume: this table shows them from zero up.
float *averageTable()
{
    float *table = new float[16384];
    for (int k = 0; k < 4096; ++k) {
        const float v = (k + 0.5f) / 4096;
        table[4 * k + 0] = std::min(1.0f, 6 * v);
        table[4 * k + 1] = 0.5f;
        table[4 * k + 2] = 1 - std::min(1.0f, 6 * v);
        table[4 * k + 3] = std::min(1.0f, 10 * v);
    }
    return table;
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
    void withoutBricksNothingIsLeapt();

private:
    QImage frame(bool skipping);
    void loadSparse();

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
    QVERIFY(view->bricksReady());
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
    ConsoleCapture quiet;
    const QString path = writeBytes(dir.filePath("sparse.dat"), volumeBytes(kW, kH, kD, sparseVolume()));
    view->loadVolume(path.toStdString());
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

// Bricks the GL could not store describe nothing: the rays march through every cell.
void TestSkipping::withoutBricksNothingIsLeapt()
{
    view->setRotation(520, 1100, 0);
    const QImage before = frame(true);
    {
        ConsoleCapture quiet;
        view->failNextUpload(GLWidget::Upload::Bricks, GL_OUT_OF_MEMORY);
        loadSparse();
    }
    QVERIFY(!view->bricksReady());
    view->setRenderMode(1);
    view->setRotation(520, 1100, 0);
    QCOMPARE(largestDifference(frame(true), frame(false)), 0);
    QVERIFY(largestDifference(frame(true), before) <= 1);
    // A new upload that works brings the leaps back.
    loadSparse();
    QVERIFY(view->bricksReady());
}

QTEST_MAIN(TestSkipping)
#include "tst_skipping.moc"
