// Shaded compositing from the normal volume, drawn for real: its pictures against those of the
// central differences taken by the ray program itself (the exact gradients), the normal volume
// made for the first shaded frame, given back when shading is switched off and made anew for a
// new volume, and a GL that refuses it.
#include <GL/glew.h>

#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"
#include "tests/support/viewreference.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace {

constexpr int kSide = 700;

// A volume of n^3 voxels (sides scaled by `stretch` in voxels along z) from a function of the
// voxel centre in box units (-1..1 per axis), with the given spacing.
Volume volumeOf(int n, int depth, double sz, const std::function<double(double, double, double)> &f, double noise = 0)
{
    Volume v;
    v.width = v.height = n;
    v.depth = depth;
    v.spacing[2] = sz;
    v.voxels.assign(size_t(n) * n * depth, 0.0f);
    std::mt19937 random(3);
    std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
    for (int k = 0; k < depth; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                double value = f((i + 0.5) / n * 2 - 1, (j + 0.5) / n * 2 - 1, (k + 0.5) / depth * 2 - 1);
                if (noise > 0)
                    value += gauss(random);
                v.voxels[(size_t(k) * n + j) * n + i] = float(std::lround(std::clamp(value, 0.0, 1.0) * 4095) / 4095.0);
            }
    return v;
}

struct Difference {
    int largest = 0;
    double mean = 0;
    double beyondFour = 0; // share of the drawn pixels with a channel more than 4 apart
};

// Per channel of 255 over the pixels either picture draws.
Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    double sum = 0;
    long drawn = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (qAlpha(pa[x]) == 0 && qAlpha(pb[x]) == 0 && pa[x] == pb[x])
                continue;
            ++drawn;
            int pixel = 0;
            const int channel[3] = {std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))};
            for (int c : channel) {
                pixel = std::max(pixel, c);
                sum += c;
            }
            d.largest = std::max(d.largest, pixel);
            d.beyondFour += pixel > 4;
        }
    }
    d.mean = drawn ? sum / (3.0 * drawn) : 0;
    d.beyondFour = drawn ? d.beyondFour / drawn : 0;
    return d;
}

Volume ball(int n)
{
    return volumeOf(n, n, 1.0, [](double x, double y, double z) { return 1 - std::sqrt(x * x + y * y + z * z); });
}

// A cube whose value rises along x and y: its faces are lit otherwise than the ball's.
Volume tiltedCube(int n)
{
    return volumeOf(n, n, 1.0, [](double x, double y, double z) {
        return std::max({std::abs(x), std::abs(y), std::abs(z)}) < 0.7 ? 0.5 + 0.3 * x + 0.2 * y : 0.0;
    });
}

TransferTable warmTable()
{
    return tableOf([](int k) {
        const double value = (k + 0.5) / 4096;
        return value < 0.15 ? Rgba{0, 0, 0, 0} : Rgba{0.9, 0.8, 0.6, 0.3 * value};
    });
}

} // namespace

class TestShading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void normalsAgainstExactGradients_data();
    void normalsAgainstExactGradients();
    void normalsMadeWhenShadedCompositingNeedsThem_data();
    void normalsMadeWhenShadedCompositingNeedsThem();
    void newVolumeGetsItsOwnNormals();
    void refusedNormalsShadeFromTheVolume();

private:
    QImage frame() { return view->grabFrame(); }

    GLWidget *view = nullptr;
};

void TestShading::initTestCase()
{
    view = new GLWidget;
    view->resize(kSide, kSide);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
}

void TestShading::init()
{
    view->resetSettings();
    view->setRenderMode(1);
    view->setExactGradients(false);
}

void TestShading::cleanupTestCase()
{
    delete view;
}

void TestShading::normalsAgainstExactGradients_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<double>("sz");
    QTest::addColumn<int>("ax");
    QTest::addColumn<int>("ay");
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<bool>("perspective");
    QTest::addColumn<int>("largest");
    QTest::newRow("ball, front, f2b") << "ball" << 1.0 << 0 << 0 << true << false << 4;
    QTest::newRow("ball, turned, b2f") << "ball" << 1.0 << 25 << 40 << false << true << 4;
    QTest::newRow("ball, thick slices") << "ball" << 2.5 << 60 << 20 << true << true << 4;
    QTest::newRow("noisy ball") << "noisy" << 1.0 << 10 << 30 << false << true << 4;
    // Layers one voxel sharp: where the differences of their two sides nearly cancel, the
    // direction left over is a small difference of large ones, which the 10 bits of each
    // component move by more; a few single pixels there differ by more than 4 (measured 9 and 15).
    QTest::newRow("layers, turned") << "layers" << 1.0 << 30 << -20 << true << false << 24;
    QTest::newRow("layers, thick slices, b2f") << "layers" << 2.5 << -20 << 50 << false << true << 24;
}

void TestShading::normalsAgainstExactGradients()
{
    QFETCH(QString, shape);
    QFETCH(double, sz);
    QFETCH(int, ax);
    QFETCH(int, ay);
    QFETCH(bool, frontToBack);
    QFETCH(bool, perspective);
    QFETCH(int, largest);
    const int n = 64, depth = sz > 1 ? 26 : 64;
    Volume v;
    if (shape == "layers") // thin shells: the two sides of each have opposite gradients
        v = volumeOf(n, depth, sz, [](double x, double y, double z) {
            const double r = std::sqrt(x * x + y * y + z * z);
            return r < 0.95 && std::fmod(r * 5, 1.0) < 0.3 ? 0.3 + 0.6 * r : 0.0;
        });
    else
        v = volumeOf(n, depth, sz, [](double x, double y, double z) { return 1 - std::sqrt(x * x + y * y + z * z); },
                     shape == "noisy" ? 0.01 : 0);
    QVERIFY(showIn(view, std::move(v)));
    view->setTransferFunction(warmTable());
    view->setRotation(ax * 16, ay * 16, 0);
    view->setCompositingMode(frontToBack);
    view->setProjection(perspective ? 2 : 0);
    view->setLight(2);
    const QImage normals = frame();
    QVERIFY(snapshot(view).normalsReady);
    view->setExactGradients(true);
    const QImage exact = frame();
    const Difference d = compare(normals, exact);
    const QString measured = QString("mean %1, largest %2, %3 % beyond 4").arg(d.mean).arg(d.largest).arg(100 * d.beyondFour);
    qInfo("%s: %s", QTest::currentDataTag(), qPrintable(measured));
    QVERIFY2(d.mean <= 0.5 && d.largest <= largest && d.beyondFour <= 0.001, qPrintable(measured));
    // The comparison sees shading: the unshaded picture is far from both.
    view->setLight(0);
    QVERIFY(compare(frame(), exact).largest > 20);
}

void TestShading::normalsMadeWhenShadedCompositingNeedsThem_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("made");
    QTest::newRow("compositing") << 0 << true;
    QTest::newRow("maximum intensity") << 1 << false;
    QTest::newRow("averaging") << 2 << false;
}

// Shading is a switch of compositing only: the other modes draw alike with it and need no normals.
// Switched off, shading gives their memory back; switched on again, the next frame makes them.
void TestShading::normalsMadeWhenShadedCompositingNeedsThem()
{
    QFETCH(int, mode);
    QFETCH(bool, made);
    QVERIFY(showIn(view, ball(32)));
    view->setTransferFunction(warmTable());
    view->setVolumeRenderMode(mode);
    frame();
    QVERIFY(!snapshot(view).normalsReady);
    view->setLight(2);
    QVERIFY(!snapshot(view).normalsReady); // made by a frame, not by the switch
    const QImage lit = frame();
    QCOMPARE(snapshot(view).normalsReady, made);
    view->setLight(0);
    QVERIFY(!snapshot(view).normalsReady);
    view->setLight(2);
    QCOMPARE(frame(), lit);
    QCOMPARE(snapshot(view).normalsReady, made);
}

// A volume shown after another is shaded from its own differences, also where it has the same
// size, and so is the first one shown again.
void TestShading::newVolumeGetsItsOwnNormals()
{
    view->setLight(2);
    view->setRotation(20 * 16, 35 * 16, 0);
    QVERIFY(showIn(view, ball(48)));
    view->setTransferFunction(warmTable());
    const QImage first = frame();
    QVERIFY(showIn(view, tiltedCube(48)));
    const QImage second = frame();
    QVERIFY(snapshot(view).normalsReady);
    view->setExactGradients(true);
    const QImage exact = frame();
    const Difference d = compare(second, exact);
    QVERIFY2(d.mean <= 0.5 && d.largest <= 4, qPrintable(QString("mean %1, largest %2").arg(d.mean).arg(d.largest)));
    QVERIFY(compare(first, second).largest > 50);
    view->setExactGradients(false);
    QVERIFY(showIn(view, ball(48)));
    QCOMPARE(frame(), first);
}

// Where the GL cannot store the normals, shading takes its differences from the volume, as the
// exact picture does, and says so once.
void TestShading::refusedNormalsShadeFromTheVolume()
{
    QVERIFY(showIn(view, ball(40)));
    view->setTransferFunction(warmTable());
    view->setRotation(10 * 16, 50 * 16, 0);
    view->setLight(2);
    view->setExactGradients(true);
    const QImage exact = frame();
    view->setExactGradients(false);
    view->setLight(0);
    failNextUpload(view, GLWidget::Upload::Normals, GL_OUT_OF_MEMORY);
    view->setLight(2);
    ConsoleCapture console;
    QCOMPARE(frame(), exact);
    QCOMPARE(frame(), exact);
    QVERIFY(!snapshot(view).normalsReady);
    QCOMPARE(QString::fromStdString(console.err()),
             QString("+ Error: the GL could not store the shading normals (40 x 40 x 40, out of memory, GL error "
                     "0x0505); shading takes its differences from the volume.\n"));
    // A new volume tries again.
    QVERIFY(showIn(view, ball(40)));
    frame();
    QVERIFY(snapshot(view).normalsReady);
}

QTEST_MAIN(TestShading)
#include "tst_shading.moc"
