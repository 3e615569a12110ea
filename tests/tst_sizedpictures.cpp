// Pictures of a chosen size drawn offscreen: the window's picture at the window's size, the view's
// framing at other sizes, the limits, and the screenshots saved from them.
#include <GL/glew.h>

#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/filesystems.h"
#include "tests/support/raycastfixture.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"
#include "tests/support/viewreference.h"
#include "tools/phantoms.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The phantom at 48^3, its values spread over the table: a picture with detail in every mode.
Volume phantom()
{
    const int n = 48;
    const std::vector<uint16_t> samples = sheppLogan3D(n);
    Volume v;
    v.width = v.height = v.depth = n;
    v.voxels.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        v.voxels[i] = samples[i] / 4095.0f;
    return v;
}

// Translucent colours over the values, so that compositing shows the inside as well.
TransferTable colourTable()
{
    return tableOf([](int k) {
        const double t = k / 4095.0;
        return Rgba{t, 1 - t, 0.5 + 0.5 * t, t < 0.05 ? 0.0 : 0.3 * t};
    });
}

QString differenceText(const Difference &d)
{
    return QString("largest difference %1, mean %2").arg(d.largest).arg(d.mean);
}

} // namespace

class TestSizedPictures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Not square: the square viewport sits at the lower left, the rest stays black.
        view.resize(900, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.size(), QSize(900, 700));
        ConsoleCapture quiet;
        QVERIFY(showIn(view, phantom()));
        view.setTransferFunction(colourTable());
    }

    void init()
    {
        view.resetSettings();
        view.setRenderMode(0);
        view.setSliceDirection(2);
        view.updateSlice(24);
    }

    void windowPicture_data()
    {
        QTest::addColumn<int>("renderMode");
        QTest::addColumn<int>("volumeMode");
        QTest::addColumn<bool>("light");
        QTest::addColumn<bool>("perspective");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("pan");
        QTest::addColumn<int>("sliceAxis");
        QTest::newRow("slice Z") << 0 << 0 << false << true << 1.0 << QPoint() << 2;
        // The quad's edges are antialiased by the window's samples.
        QTest::newRow("slice X zoomed and panned") << 0 << 0 << false << true << 1.7 << QPoint(-45, 30) << 0;
        // Zoomed out and panned, so that the 48 refinement frames of a row stay cheap.
        QTest::newRow("compositing shaded, zoomed out and panned") << 1 << 0 << true << true << 0.6 << QPoint(60, -25) << 2;
        QTest::newRow("maximum intensity, orthographic") << 1 << 1 << false << false << 0.6 << QPoint() << 2;
    }

    // At the window's size the offscreen picture is the window's, pixel for pixel, although it
    // is cast and refined anew in a target of its own.
    void windowPicture()
    {
        QFETCH(int, renderMode);
        QFETCH(int, volumeMode);
        QFETCH(bool, light);
        QFETCH(bool, perspective);
        QFETCH(double, zoom);
        QFETCH(QPoint, pan);
        QFETCH(int, sliceAxis);
        view.setRenderMode(renderMode);
        view.setVolumeRenderMode(volumeMode);
        view.setLight(light ? Qt::Checked : Qt::Unchecked);
        view.setProjection(perspective ? Qt::Checked : Qt::Unchecked);
        view.setZoom(zoom);
        view.setPan(pan);
        view.setSliceDirection(sliceAxis);
        view.updateSlice(24);
        view.setRotation(16 * 35, 16 * 30, 0);
        // A longer step than the default: the test casts 48 refinement frames a row.
        view.setStepSize(0.01);
        view.refineStill(GLWidget::refinementFrameCount);
        const QImage window = view.grabFrame();
        const ViewSettings before = snapshot(view).settings;

        // Another size first, so that nothing of the window's refinement is left to reuse.
        std::string reason;
        QVERIFY2(!view.grabOffscreen(320, 200, &reason).isNull(), reason.c_str());
        const QImage offscreen = view.grabOffscreen(view.pixelWidth(), view.pixelHeight(), &reason);
        QVERIFY2(!offscreen.isNull(), reason.c_str());
        QCOMPARE(offscreen.size(), window.size());
        offscreen.save(QString("/tmp/film_off_%1.png").arg(QTest::currentDataTag()));
        const Difference d = compare(offscreen.convertToFormat(QImage::Format_RGBA8888),
                                     window.convertToFormat(QImage::Format_RGBA8888));
        QVERIFY2(d.largest == 0, qPrintable(differenceText(d)));

        // The window keeps its settings and, refined again, its picture.
        QVERIFY(snapshot(view).settings == before);
        qDebug() << "refined before" << snapshot(view).refinedFrames;
        QCOMPARE(view.refineStill(GLWidget::refinementFrameCount), GLWidget::refinementFrameCount);
        QImage afterShot = view.grabFrame();
        qDebug() << "first after" << compare(afterShot, window).largest;
        afterShot = view.grabFrame();
        window.save(QString("/tmp/film_before_%1.png").arg(QTest::currentDataTag()));
        afterShot.save(QString("/tmp/film_after_%1.png").arg(QTest::currentDataTag()));
        const Difference again = compare(afterShot, window);
        QVERIFY2(again.largest == 0, qPrintable(differenceText(again)));
    }

    void otherSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("pan");
        QTest::newRow("1024 x 512, wider than high") << QSize(1024, 512) << 1.0 << QPoint();
        QTest::newRow("512 x 1024, higher than wide") << QSize(512, 1024) << 1.0 << QPoint();
        QTest::newRow("1024 x 512 zoomed and panned") << QSize(1024, 512) << 1.5 << QPoint(70, -40);
        QTest::newRow("2000 x 2000 panned") << QSize(2000, 2000) << 1.0 << QPoint(-100, 50);
        QTest::newRow("33 x 20") << QSize(33, 20) << 1.0 << QPoint();
    }

    // The box of a 64 x 32 x 32 volume seen from the front, orthographic, against its CPU
    // reference at the picture's size: the square of the shorter side at the lower left, zoom
    // about its middle, the window's pan grown with the square, black beside it.
    void otherSizes()
    {
        QFETCH(QSize, size);
        QFETCH(double, zoom);
        QFETCH(QPoint, pan);
        ConsoleCapture quiet;
        QVERIFY(showIn(view, constantVolume(64, 32, 32)));
        view.setTransferFunction(whiteTable());
        view.setRenderMode(1);
        view.setProjection(0);
        view.setZoom(zoom);
        view.setPan(pan);
        std::string reason;
        const QImage picture = view.grabOffscreen(size.width(), size.height(), &reason);
        QVERIFY2(!picture.isNull(), reason.c_str());
        QCOMPARE(picture.size(), size);

        const int side = std::min(size.width(), size.height());
        const double scale = double(side) / std::min(view.width(), view.height());
        const ViewPlacement placement{side, zoom, QPointF(pan) * scale};
        const double hx = 1 / kOrthoHalf, hy = 0.5 / kOrthoHalf;
        int checked = 0;
        const int largest = largestDifference(picture, placement,
                                              rectangle(-hx, -hy, hx, hy, Qt::white, 2 * placement.pixel()), &checked);
        QVERIFY2(largest == 0, qPrintable(QString("largest difference %1").arg(largest)));
        QVERIFY(checked > size.width() * size.height() / 2);

        // The slice view frames its picture the same way.
        view.setRenderMode(0);
        view.setSliceDirection(2);
        view.updateSlice(3);
        const QImage slice = view.grabOffscreen(size.width(), size.height(), &reason);
        const double sx = 1.0, sy = 0.5;
        QVERIFY(largestDifference(slice, placement, rectangle(-sx, -sy, sx, sy, Qt::white, 2 * placement.pixel()),
                                  &checked) == 0);
        QVERIFY(showIn(view, phantom()));
        view.setTransferFunction(colourTable());
    }

    // A volume with a patient frame gets its orientation letters in the picture too, in the
    // places the window has them, and at a larger size larger and in the grown square's places.
    void orientationLetters()
    {
        Volume withFrame = constantVolume(32, 32, 32);
        withFrame.patientFrame = true;
        ConsoleCapture quiet;
        QVERIFY(showIn(view, std::move(withFrame)));
        view.setTransferFunction(tableOf([](int) { return Rgba{0, 0, 0, 1}; }));
        const QImage window = view.grabFrame();
        const QImage same = view.grabOffscreen(view.pixelWidth(), view.pixelHeight());
        const QImage larger = view.grabOffscreen(2 * view.pixelWidth(), 2 * view.pixelHeight());
        view.setOrientationLettersShown(false);
        const QImage bare = view.grabOffscreen(view.pixelWidth(), view.pixelHeight());
        view.setOrientationLettersShown(true);
        QVERIFY(showIn(view, phantom()));
        view.setTransferFunction(colourTable());

        // Where the letters are: the pixels that differ from the bare slice, in each picture.
        auto letterBox = [](const QImage &picture, const QImage &without, QRect area) {
            QRect box;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (picture.pixel(x, y) != without.pixel(x, y))
                        box |= QRect(x, y, 1, 1);
            return box;
        };
        const int side = std::min(view.pixelWidth(), view.pixelHeight());
        const int top = view.pixelHeight() - side;
        // The left edge's letter, in the middle of the square's left side.
        const QRect leftArea(0, top + side / 2 - 30, 60, 60);
        const QRect inWindow = letterBox(window.convertToFormat(QImage::Format_RGBA8888), bare, leftArea);
        const QRect inPicture = letterBox(same, bare, leftArea);
        QVERIFY(!inWindow.isEmpty());
        QVERIFY2(qAbs(inWindow.center().x() - inPicture.center().x()) <= 1
                     && qAbs(inWindow.center().y() - inPicture.center().y()) <= 1
                     && qAbs(inWindow.width() - inPicture.width()) <= 2 && qAbs(inWindow.height() - inPicture.height()) <= 2,
                 qPrintable(QString("window %1,%2 %3x%4, picture %5,%6 %7x%8")
                                .arg(inWindow.x()).arg(inWindow.y()).arg(inWindow.width()).arg(inWindow.height())
                                .arg(inPicture.x()).arg(inPicture.y()).arg(inPicture.width()).arg(inPicture.height())));
        // Twice the size: the letter twice as large, twice as far from the corner.
        const QRect largeArea(0, 2 * (top + side / 2 - 30), 120, 120);
        QRect inLarger;
        for (int y = largeArea.top(); y <= largeArea.bottom(); ++y)
            for (int x = largeArea.left(); x <= largeArea.right(); ++x)
                if (qRed(larger.pixel(x, y)) > 60)
                    inLarger |= QRect(x, y, 1, 1);
        QVERIFY(!inLarger.isEmpty());
        QVERIFY2(qAbs(inLarger.center().x() - 2 * inPicture.center().x()) <= 2
                     && qAbs(inLarger.center().y() - 2 * inPicture.center().y()) <= 2
                     && qAbs(inLarger.height() - 2 * inPicture.height()) <= 3,
                 qPrintable(QString("larger %1,%2 %3x%4").arg(inLarger.x()).arg(inLarger.y()).arg(inLarger.width())
                                .arg(inLarger.height())));
    }

    void sizeLimits_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no width") << QSize(0, 10) << "the size 0 x 10 is outside 1 x 1 to 4096 x 4096";
        QTest::newRow("too wide") << QSize(4097, 10) << "the size 4097 x 10 is outside 1 x 1 to 4096 x 4096";
        QTest::newRow("too high") << QSize(10, 4097) << "the size 10 x 4097 is outside 1 x 1 to 4096 x 4096";
        QTest::newRow("negative") << QSize(-5, 10) << "the size -5 x 10 is outside 1 x 1 to 4096 x 4096";
        QTest::newRow("the largest") << QSize(4096, 4096) << QString();
    }

    void sizeLimits()
    {
        QFETCH(QSize, size);
        QFETCH(QString, reason);
        std::string why;
        const QImage picture = view.grabOffscreen(size.width(), size.height(), &why);
        QCOMPARE(QString::fromStdString(why), reason);
        QCOMPARE(picture.isNull(), !reason.isEmpty());
        if (!picture.isNull()) {
            QCOMPARE(picture.size(), size);
            // The slice at the largest size, sampled: its middle shows the phantom, not black.
            QVERIFY(picture.pixelColor(2048, 2048) != QColor(Qt::black));
            view.releaseOffscreen();
        }
    }

    void writesSizedScreenshots()
    {
        QTemporaryDir folder;
        writeBytes(QDir(folder.path()).filePath("0000.png"), "taken");
        // The working directory is not where it goes.
        QTemporaryDir elsewhere;
        WorkingDirectory here(elsewhere.path());
        ConsoleCapture console;
        QVERIFY(view.writeScreenshot(folder.path(), 1024, 512));
        const QString name = QDir(folder.path()).absoluteFilePath("0001.png");
        QCOMPARE(QString::fromStdString(console.out()),
                 QString("- Saving screenshot to '%1' (1024 x 512) ...\n- Screenshot saved.\n").arg(name));
        QCOMPARE(QString::fromStdString(console.err()), QString());
        QCOMPARE(QString::fromStdString(view.screenshotMessage()), name);
        const QImage saved(name);
        QCOMPARE(saved.size(), QSize(1024, 512));
        const QImage expected = view.grabOffscreen(1024, 512);
        QVERIFY(compare(saved.convertToFormat(QImage::Format_RGBA8888), expected).largest == 0);
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void refusedScreenshots_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << "missing" << QSize(64, 64) << "No such file or directory";
        QTest::newRow("too large") << "" << QSize(5000, 64) << "the size 5000 x 64 is outside 1 x 1 to 4096 x 4096";
    }

    void refusedScreenshots()
    {
        QFETCH(QString, folder);
        QFETCH(QSize, size);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString target = QDir(dir.path()).filePath(folder);
        ConsoleCapture console;
        QVERIFY(!view.writeScreenshot(target, size.width(), size.height()));
        const QString name = QDir(target).absoluteFilePath("0000.png");
        const QString message = QString::fromStdString(view.screenshotMessage());
        QVERIFY2(message.startsWith(QString("Unable to save image '%1': ").arg(name)), qPrintable(message));
        QVERIFY2(QRegularExpression(reason).match(message).hasMatch(), qPrintable(message));
        QCOMPARE(QString::fromStdString(console.err()), message + "\n");
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

private:
    GLWidget view;
};

QTEST_MAIN(TestSizedPictures)
#include "tst_sizedpictures.moc"
