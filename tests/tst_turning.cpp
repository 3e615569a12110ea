// Frames drawn while a drag turns the volume: a smaller picture with a longer step, stretched over
// the view, and the full picture again as soon as the button is released.
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/testsupport.h"
#include "tools/phantoms.h"
#include "tests/support/viewloading.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

TransferTable phantomTable()
{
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

void send(GLWidget *view, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, pos, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &e);
}

// The largest per-channel difference of the colour channels, in 8-bit steps.
int largestDifference(const QImage &a, const QImage &b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            largest = std::max({largest, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                std::abs(p.blue() - q.blue())});
        }
    return largest;
}

// `small` (top-down) stretched by `factor` over a w x h picture with linear filtering between
// texel centres, clamped at the edges: what the GL's linear filter makes of it, anchored at the
// lower-left corner as GL's rows are.
QImage stretched(const QImage &small, int factor, int w, int h)
{
    QImage out(w, h, QImage::Format_RGBA8888);
    const int sw = small.width(), sh = small.height();
    auto texel = [&](int i, int j, int c) {
        i = std::clamp(i, 0, sw - 1);
        j = std::clamp(j, 0, sh - 1);
        const QColor p = small.pixelColor(i, sh - 1 - j); // j counts rows from the bottom
        return c == 0 ? p.redF() : c == 1 ? p.greenF() : p.blueF();
    };
    for (int y = 0; y < h; ++y) {
        const double v = (y + 0.5) / factor - 0.5;
        const int j = int(std::floor(v));
        const double fy = v - j;
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / factor - 0.5;
            const int i = int(std::floor(u));
            const double fx = u - i;
            double rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = (1 - fy) * ((1 - fx) * texel(i, j, c) + fx * texel(i + 1, j, c))
                    + fy * ((1 - fx) * texel(i, j + 1, c) + fx * texel(i + 1, j + 1, c));
            out.setPixelColor(x, h - 1 - y, QColor::fromRgbF(rgb[0], rgb[1], rgb[2]));
        }
    }
    return out;
}

} // namespace

class TestTurning : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void turningDrawsTheSmallPicture_data();
    void turningDrawsTheSmallPicture();
    void releaseBringsTheFullPictureBack_data();
    void releaseBringsTheFullPictureBack();
    void panningDrawsTheFullPicture();

private:
    void setSide(int side);

    QTemporaryDir dir;
    GLWidget *view = nullptr;
};

void TestTurning::initTestCase()
{
    QVERIFY(dir.isValid());
    view = new GLWidget;
    view->setMinimumSize(1, 1);
    view->resize(700, 700);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    ConsoleCapture quiet;
    const QString path = writeBytes(dir.filePath("phantom.dat"), volumeBytes(64, 64, 64, sheppLogan3D(64)));
    QVERIFY(loadInto(view, path.toStdString()));
    view->setTransferFunction(phantomTable());
}

void TestTurning::init()
{
    setSide(700);
    view->resetSettings();
    view->setRenderMode(1);
}

void TestTurning::cleanupTestCase()
{
    delete view;
}

void TestTurning::setSide(int side)
{
    if (view->size() != QSize(side, side)) {
        view->resize(side, side);
        QTRY_COMPARE(view->size(), QSize(side, side));
        QTest::qWait(50);
    }
}

void TestTurning::turningDrawsTheSmallPicture_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("shaded");
    QTest::addColumn<bool>("perspective");
    QTest::newRow("compositing, perspective") << 0 << false << true;
    QTest::newRow("compositing, shaded, orthographic") << 0 << true << false;
    QTest::newRow("maximum intensity projection") << 1 << false << true;
    QTest::newRow("averaging") << 2 << false << false;
}

// While the button is held, the view shows the still picture of a view a turningDivisor-th of its
// size, cast with a turningStepFactor times longer step, stretched by turningDivisor.
void TestTurning::turningDrawsTheSmallPicture()
{
    QFETCH(int, mode);
    QFETCH(bool, shaded);
    QFETCH(bool, perspective);
    view->setVolumeRenderMode(mode);
    view->setLight(shaded ? 2 : 0);
    view->setProjection(perspective ? 2 : 0);
    const QImage full = view->grabFrame();

    send(view, QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton);
    send(view, QEvent::MouseMove, QPoint(40, 30), Qt::NoButton, Qt::LeftButton);
    QVERIFY(snapshot(view).turning);
    QCOMPARE(snapshot(view).settings.ray.yRot, 320);
    const QImage turning = view->grabFrame();
    QCOMPARE(turning.size(), QSize(700, 700));
    // Back where the drag began, still held: the small picture of the start orientation.
    send(view, QEvent::MouseMove, QPoint(0, 0), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(snapshot(view).settings.ray.yRot, 0);
    QCOMPARE(snapshot(view).settings.ray.xRot, 0);
    const QImage held = view->grabFrame();
    QVERIFY(snapshot(view).turning);
    send(view, QEvent::MouseButtonRelease, QPoint(0, 0), Qt::LeftButton, Qt::NoButton);
    QVERIFY(!snapshot(view).turning);

    // The reference: a still view of the small size with the longer step.
    const int d = GLWidget::turningDivisor;
    const int side = (700 + d - 1) / d;
    const float step = snapshot(view).settings.ray.stepSize;
    setSide(side);
    view->setStepSize(step * GLWidget::turningStepFactor);
    const QImage small = view->grabFrame();
    QCOMPARE(small.size(), QSize(side, side));
    view->setStepSize(step);
    setSide(700);

    const int largest = largestDifference(held, stretched(small, d, 700, 700));
    QVERIFY2(largest <= 2, qPrintable(QString("largest difference %1").arg(largest)));
    // It is a picture of the volume, not of something else: close to the full picture on the whole.
    double sum = 0;
    int drawn = 0;
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 700; ++x) {
            const QColor p = held.pixelColor(x, y), q = full.pixelColor(x, y);
            if (q.rgb() != qRgb(0, 0, 0))
                ++drawn;
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        }
    QVERIFY(drawn > 10000);
    QVERIFY2(sum / (3.0 * drawn) < 12.0, qPrintable(QString("mean difference %1").arg(sum / (3.0 * drawn))));
    QVERIFY(largestDifference(turning, full) > 0);
}

void TestTurning::releaseBringsTheFullPictureBack_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("left drag") << int(Qt::LeftButton);
    QTest::newRow("right drag") << int(Qt::RightButton);
}

// After the release the view draws exactly the still picture of the orientation it was left in.
void TestTurning::releaseBringsTheFullPictureBack()
{
    QFETCH(int, button);
    const Qt::MouseButton b = Qt::MouseButton(button);
    view->setLight(2);
    const QImage still = view->grabFrame();
    send(view, QEvent::MouseButtonPress, QPoint(10, 10), b, b);
    send(view, QEvent::MouseMove, QPoint(50, 60), Qt::NoButton, b);
    send(view, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, b);
    QCOMPARE(snapshot(view).settings.ray.xRot, 0);
    QCOMPARE(snapshot(view).settings.ray.yRot, 0);
    QCOMPARE(snapshot(view).settings.ray.zRot, 0);
    QVERIFY(largestDifference(view->grabFrame(), still) > 0);
    send(view, QEvent::MouseButtonRelease, QPoint(10, 10), b, Qt::NoButton);
    QCOMPARE(largestDifference(view->grabFrame(), still), 0);
    // The release asked for a repaint: the window does not keep showing the small picture.
    QVERIFY(!snapshot(view).turning);
}

// A middle drag moves the picture; it turns nothing, so the picture stays the full one.
void TestTurning::panningDrawsTheFullPicture()
{
    send(view, QEvent::MouseButtonPress, QPoint(100, 100), Qt::MiddleButton, Qt::MiddleButton);
    send(view, QEvent::MouseMove, QPoint(130, 80), Qt::NoButton, Qt::MiddleButton);
    QVERIFY(!snapshot(view).turning);
    const QImage dragging = view->grabFrame();
    send(view, QEvent::MouseButtonRelease, QPoint(130, 80), Qt::MiddleButton, Qt::NoButton);
    QCOMPARE(snapshot(view).pan(), QPoint(30, -20));
    QCOMPARE(largestDifference(dragging, view->grabFrame()), 0);
}

QTEST_MAIN(TestTurning)
#include "tst_turning.moc"
