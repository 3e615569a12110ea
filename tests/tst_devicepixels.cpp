// The view on a screen with two device pixels to a logical one (QT_SCALE_FACTOR=2, as on a HiDPI
// laptop): both views, the render targets, the read-back and the screenshot use device pixels, so
// the pictures fill the view exactly as at a ratio of 1, compared with CPU references drawn at the
// device size.
#include <GL/glew.h>

#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewreference.h"
#include "tests/support/viewloading.h"

#include <QApplication>
#include <QtTest>

namespace {


// Asks the GL itself for the size of level 0 of a rectangle texture, so the result is what was
// really allocated, not what the widget reports. The view's context must be current for the
// texture name to mean anything. Unit 0 is left active with no rectangle texture bound.
QSize targetSize(GLWidget &view, unsigned int texture)
{
    view.makeCurrent();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    return QSize(w, h);
}

} // namespace

// All cases share one widget, made in initTestCase; init brings it back to 700 x 700 logical
// pixels, default settings and render mode 0 before each row, so no row depends on the one before.
class TestDevicePixels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void sliceFillsTheView_data();
    void sliceFillsTheView();
    void volumeFillsTheView_data();
    void volumeFillsTheView();
    void panFollowsTheMouse();
    void screenshotHasDeviceSize();

private:
    void showAt(QSize logical);
    void showTwoVoxels();

    QTemporaryDir dir;
    GLWidget *view = nullptr;
};

void TestDevicePixels::initTestCase()
{
    QVERIFY(dir.isValid());
    view = new GLWidget;
    view->resize(700, 700);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // The cases below multiply logical sizes by 2, so the run stops here if the scale factor did
    // not take effect.
    QCOMPARE(view->devicePixelRatioF(), 2.0);
    QCOMPARE(QSize(view->pixelWidth(), view->pixelHeight()), QSize(1400, 1400));
}

void TestDevicePixels::init()
{
    showAt(QSize(700, 700));
    view->resetSettings();
    view->setRenderMode(0);
}

void TestDevicePixels::cleanupTestCase()
{
    delete view;
}

void TestDevicePixels::showAt(QSize logical)
{
    // An unchanged size skips the wait. Otherwise the event loop runs for a further 100 ms, so
    // that pending resize and paint events are handled before a frame is grabbed.
    if (view->size() != logical) {
        view->resize(logical);
        QTRY_COMPARE(view->size(), logical);
        QTest::qWait(100);
    }
}

// The 2 x 1 x 1 volume of twoVoxelSlice, from a file, through its table.
void TestDevicePixels::showTwoVoxels()
{
    {
        ConsoleCapture quiet;
        loadInto(view, writeBytes(dir.filePath("pair.dat"), volumeBytes(2, 1, 1, {0, 4095})).toStdString());
    }
    view->setTransferFunction(greyRampTable());
}

void TestDevicePixels::sliceFillsTheView_data()
{
    QTest::addColumn<QSize>("size"); // logical pixels
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("pan"); // logical pixels
    QTest::newRow("700 x 700") << QSize(700, 700) << 1.0 << QPoint(0, 0);
    QTest::newRow("900 x 700, the strip beside the square black") << QSize(900, 700) << 1.0 << QPoint(0, 0);
    QTest::newRow("zoom 2, pan") << QSize(700, 700) << 2.0 << QPoint(50, -20);
}

void TestDevicePixels::sliceFillsTheView()
{
    QFETCH(QSize, size);
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);
    showTwoVoxels();
    showAt(size);
    view->setZoom(zoom);
    view->setPan(pan);

    const QImage frame = view->grabFrame();
    // For the wide row, 900 x 700 logical pixels must give a frame of 1800 x 1400.
    QCOMPARE(frame.size(), size * 2);
    // The square's side and the pan in device pixels.
    const ViewPlacement placement{2 * std::min(size.width(), size.height()), zoom, QPointF(pan) * 2};
    int checked = 0;
    const int largest = largestDifference(frame, placement, twoVoxelSlice(1.5 * placement.pixel()), &checked);
    QVERIFY2(largest <= 3, qPrintable(QString("largest difference %1").arg(largest)));
    // The square alone has 1400 x 1400 = 1960000 device pixels, so nearly all of it must have been
    // compared; a frame at logical size, 490000 pixels, could never reach this count.
    QVERIFY(checked > 1900000);
}

void TestDevicePixels::volumeFillsTheView_data()
{
    // The same sizes, zooms and pans as for the slice, so both views answer to one set of rows.
    sliceFillsTheView_data();
}

void TestDevicePixels::volumeFillsTheView()
{
    QFETCH(QSize, size);
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);
    showIn(view, constantVolume(64, 32, 32));
    view->setTransferFunction(whiteTable());
    view->setRenderMode(1);
    view->setProjection(0);
    showAt(size);
    view->setZoom(zoom);
    view->setPan(pan);

    const QImage frame = view->grabFrame();
    QCOMPARE(frame.size(), size * 2);
    // One entry and one exit point per device pixel.
    QCOMPARE(targetSize(*view, snapshot(view).textures.entry), size * 2);
    QCOMPARE(targetSize(*view, snapshot(view).textures.exit), size * 2);
    // Half-sizes 1, 0.5 seen from the front, orthographic.
    const ViewPlacement placement{2 * std::min(size.width(), size.height()), zoom, QPointF(pan) * 2};
    // 64 x 32 voxels give half-sizes in the ratio 1 to 0.5; dividing by kOrthoHalf turns them into
    // coordinates of the view's square, whose edges lie at -1 and 1.
    const double hx = 1 / kOrthoHalf, hy = 0.5 / kOrthoHalf;
    int checked = 0;
    const int largest = largestDifference(frame, placement, rectangle(-hx, -hy, hx, hy, Qt::white, 2 * placement.pixel()),
                                          &checked);
    // A constant volume through a white table has no ramp to round, so the match must be exact,
    // unlike the 3 levels allowed for the slice.
    QVERIFY2(largest == 0, qPrintable(QString("largest difference %1").arg(largest)));
    QVERIFY(checked > 1900000);
}

void TestDevicePixels::panFollowsTheMouse()
{
    showTwoVoxels();
    // Mouse positions are logical: 30 of them are 60 device pixels.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(300, 300), Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    // A move has no button of its own; the held middle button shows only in the second, buttons
    // argument.
    QMouseEvent move(QEvent::MouseMove, QPoint(330, 310), Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    // The stored pan stays logical, (330 - 300, 310 - 300); only the reference below doubles it,
    // to (60, 20).
    QCOMPARE(snapshot(view).pan(), QPoint(30, 10));
    const ViewPlacement placement{1400, 1.0, QPointF(60, 20)};
    int checked = 0;
    const int largest =
        largestDifference(view->grabFrame(), placement, twoVoxelSlice(1.5 * placement.pixel()), &checked);
    QVERIFY2(largest <= 3, qPrintable(QString("largest difference %1").arg(largest)));
}

void TestDevicePixels::screenshotHasDeviceSize()
{
    showTwoVoxels();
    QTemporaryDir shots;
    const QString home = QDir::currentPath();
    // The picture is written to the current directory; an empty one makes its name 0000.png. The
    // old directory is restored before the first check, since a failing check returns at once.
    QDir::setCurrent(shots.path());
    {
        ConsoleCapture console;
        view->writeScreenshot();
        QDir::setCurrent(home);
        QCOMPARE(QString::fromStdString(console.err()), QString());
    }
    // QImage's comparison also requires equal formats, hence the conversion. A missing file loads
    // as a null image and fails the size check.
    const QImage saved = QImage(QDir(shots.path()).filePath("0000.png")).convertToFormat(QImage::Format_RGBA8888);
    QCOMPARE(saved.size(), QSize(1400, 1400));
    QVERIFY(saved == view->grabFrame());
}

int main(int argc, char **argv)
{
    // Two device pixels to each logical one for every window of this program.
    qputenv("QT_SCALE_FACTOR", "2");
    // Qt reads the scale factor while the application object is built, so the variable must be set
    // before this line.
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestDevicePixels test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicepixels.moc"
