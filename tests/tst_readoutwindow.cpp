// Reading a scan in the window: the grey window of the slice (pictures against a CPU reference,
// data in HU, one outlier voxel, dragging, presets), the probe's line under the view, the keys of
// the view and the edit menu, the title, and the layout at small and large window sizes.
#include "io/patientframe.h"
#include "io/volume.h"
#include "render/slicegeometry.h"
#include "render/windowlevel.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mainwindow.h"
#include "tests/support/viewreference.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The grey the slice should show at every pixel: the slice sampled as the GL samples it (linear
// between voxel centres), turned into data units, then clamp((v - low) / (high - low)).
// Returns the largest difference in grey levels over the slice, away from its edges.
int greyDifference(GLWidget *view, const WindowLevel &window, int *checked)
{
    // The bare slice, without the letters of the patient directions at its edges.
    view->setOrientationLettersShown(false);
    const QImage image = view->grabFrame();
    view->setOrientationLettersShown(true);
    const ViewSnapshot shot = snapshot(view);
    const Volume &v = shot.volume;
    const uint16_t dims[3] = {uint16_t(v.width), uint16_t(v.height), uint16_t(v.depth)};
    const int axis = int(shot.settings.sliceAxis);
    const SliceQuad quad = v.patientFrame
                               ? computePatientSliceQuad(SlicePlane(axis), shot.settings.sliceIndex, dims, v.spacing,
                                                         patientAxes(v.direction))
                               : computeSliceQuad(axis, shot.settings.sliceIndex, dims[0], dims[1], dims[2], v.spacing);
    const int side = squareSide(image.width(), image.height());
    const double x0 = quad.position[0][0], x1 = quad.position[1][0], y0 = quad.position[0][1], y1 = quad.position[3][1];
    auto sample = [&](const double t[3]) {
        int i0[3], i1[3];
        double f[3];
        for (int a = 0; a < 3; ++a) {
            const double p = std::clamp(t[a] * dims[a] - 0.5, 0.0, double(dims[a] - 1));
            i0[a] = int(std::floor(p));
            i1[a] = std::min(i0[a] + 1, int(dims[a]) - 1);
            f[a] = p - i0[a];
        }
        double sum = 0;
        for (int c = 0; c < 8; ++c) {
            const int x = c & 1 ? i1[0] : i0[0], y = c & 2 ? i1[1] : i0[1], z = c & 4 ? i1[2] : i0[2];
            const double w = (c & 1 ? f[0] : 1 - f[0]) * (c & 2 ? f[1] : 1 - f[1]) * (c & 4 ? f[2] : 1 - f[2]);
            sum += w * v.voxels[(size_t(z) * v.height + y) * v.width + x];
        }
        return sum;
    };
    int worst = 0;
    *checked = 0;
    for (int py = 0; py < side; py += 3) {
        for (int px = 0; px < side; px += 3) {
            const double ndcX = (px + 0.5) * 2 / side - 1, ndcY = (py + 0.5) * 2 / side - 1;
            const double u = (ndcX - x0) / (x1 - x0), w = (ndcY - y0) / (y1 - y0);
            const double margin = 3.0 / side;
            if (u < margin || u > 1 - margin || w < margin || w > 1 - margin)
                continue;
            double t[3];
            for (int a = 0; a < 3; ++a)
                t[a] = quad.texCoord[0][a] + u * (quad.texCoord[1][a] - quad.texCoord[0][a])
                       + w * (quad.texCoord[3][a] - quad.texCoord[0][a]);
            const double value = v.valueAtZero + sample(t) * (v.valueAtOne - v.valueAtZero);
            const double grey = std::clamp((value - window.low()) / (window.high() - window.low()), 0.0, 1.0);
            const QColor c = image.pixelColor(px, image.height() - 1 - py);
            const int expected = int(std::lround(grey * 255));
            const int diff = std::max({std::abs(c.red() - expected), std::abs(c.green() - expected),
                              std::abs(c.blue() - expected)});
            worst = std::max(worst, diff);
            ++*checked;
        }
    }
    return worst;
}

// A CT-like NRRD in HU: slice z = 0 is air (-1024), the others smooth soft tissue around 40 HU,
// and `outlier` (when not 0) one voxel of metal in slice 0.
FixtureVolume ctVolume(double outlier = 0, bool air = true)
{
    FixtureVolume f;
    f.width = 24;
    f.height = 20;
    f.depth = 4;
    f.spacing[0] = f.spacing[1] = 0.8;
    f.spacing[2] = 2.5;
    f.origin[0] = -9.6;
    f.origin[1] = -8.0;
    f.origin[2] = 100.0;
    f.values.resize(size_t(f.width) * f.height * f.depth);
    for (int z = 0; z < f.depth; ++z)
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                f.values[(size_t(z) * f.height + y) * f.width + x] =
                    z == 0 && air ? -1024.0 : std::round(40 + 90 * std::sin(0.35 * x) * std::cos(0.3 * y) + 10 * z);
    if (outlier != 0)
        f.values[5] = outlier;
    return f;
}

QString fixture(QTemporaryDir &dir, const QString &name, const FixtureVolume &f)
{
    const QString path = dir.filePath(name);
    const std::string problem = writeImageFixture(path.toStdString(), f);
    if (!problem.empty())
        qWarning("%s", problem.c_str());
    return path;
}

// A raw-format volume with a smooth field of 12-bit samples.
QString rawVolume(QTemporaryDir &dir, const QString &name, int w, int h, int d)
{
    std::vector<uint16_t> s(size_t(w) * h * d);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                s[(size_t(z) * h + y) * w + x] = uint16_t(2000 + 1500 * std::sin(0.2 * x + 0.1 * z) * std::cos(0.15 * y));
    return writeBytes(dir.filePath(name), volumeBytes(uint16_t(w), uint16_t(h), uint16_t(d), s));
}

// The keyboard goes to the active window only.
bool activate(ShownMainWindow &w)
{
    w.window.activateWindow();
    return QTest::qWaitForWindowActive(&w.window);
}

bool open(ShownMainWindow &w, const QString &path)
{
    ConsoleCapture quiet;
    w.window.openFile(path);
    return w.volumePath->text() == path;
}

void sendMouse(QWidget *view, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent e(type, pos, button, buttons, modifiers);
    QCoreApplication::sendEvent(view, &e);
}

void drag(QWidget *view, QPoint from, QPoint to, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(view, QEvent::MouseButtonPress, from, button, button, modifiers);
    sendMouse(view, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button, modifiers);
    sendMouse(view, QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
    sendMouse(view, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
}

// The centre of voxel (i, j) of an upright Z slice that fills the view's square across.
QPoint voxelCentre(const GLWidget *view, int i, int j, int w, int h, double aspect)
{
    // aspect: the slice's height over its width on the screen (<= 1 here).
    const int side = squareSide(view->width(), view->height());
    const double x = (i + 0.5) / w * side;
    const double top = view->height() - side + side * (1 - aspect) / 2;
    return QPoint(int(x), int(top + (1 - (j + 0.5) / h) * side * aspect));
}

} // namespace

class TestReadoutWindow : public QObject
{
    Q_OBJECT
private slots:
    void huDataOpensInGreyWithPresets_data();
    void huDataOpensInGreyWithPresets();
    void rawDataStaysColouredAndShowsGreyOnDemand();
    void outlierKeepsTissueVisible();
    void nearlyConstantVolumeOpensVisible();
    void dragSetsTheWindow_data();
    void dragSetsTheWindow();
    void leftDragInTheSliceViewTurnsNothing();
    void probeLine_data();
    void probeLine();
    void keysStepTheSlice_data();
    void keysStepTheSlice();
    void mouseOverTheViewTakesTheKeys_data();
    void mouseOverTheViewTakesTheKeys();
    void homeBringsBackTheWholeSlice();
    void editMenuUndoesAnywhere();
    void titleNamesTheFile();
    void layout_data();
    void layout();

private:
    QTemporaryDir dir;
};

void TestReadoutWindow::huDataOpensInGreyWithPresets_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("NRRD of signed values") << fixture(dir, "ct.nrrd", ctVolume());
    // A CT series as scanners write it: stored values from 0 up, RescaleIntercept -1024. ITK's
    // DICOM writer subtracts the intercept from the values it is given once more, on top of the
    // fixture writer, so the values go in 1024 lower to come back in HU.
    const QString series = dir.filePath("ct series");
    QDir().mkpath(series);
    FixtureVolume ct = ctVolume();
    for (double &v : ct.values)
        v -= 1024.0;
    const std::string problem = writeDicomSeriesAt(series.toStdString(), ct, "1.2.826.0.1.3680043.2.1125.922",
                                                   {0.0, 2.5, 5.0, 7.5}, {1.0, 1.0, 1.0, 1.0}, -1024.0);
    if (!problem.empty())
        qWarning("%s", problem.c_str());
    QTest::newRow("DICOM CT with rescale") << series + "/2.dcm";
}

void TestReadoutWindow::huDataOpensInGreyWithPresets()
{
    QFETCH(QString, path);
    ShownMainWindow w;
    QVERIFY(open(w, path));
    QCOMPARE(snapshot(w.view).volume.valueAtZero, -1024.0);
    auto *colouring = child<QComboBox>(w.window, "sliceColouringComboBox");
    auto *presets = child<QComboBox>(w.window, "ctPresetComboBox");
    auto *centre = child<QDoubleSpinBox>(w.window, "windowCentreSpinBox");
    auto *width = child<QDoubleSpinBox>(w.window, "windowWidthSpinBox");
    QCOMPARE(colouring->currentIndex(), 1);
    QCOMPARE(colouring->currentText(), QString("Grau (Fenster)"));
    QVERIFY(presets->isEnabled());
    QCOMPARE(presets->itemText(2), QString("Weichteil"));
    // The start window: the 1st to the 99th percentile, from air to the tissue's top.
    const WindowLevel start = w.view->windowLevel();
    QVERIFY2(start.low() < -1000 && start.high() > 100 && start.high() < 200,
             qPrintable(QString("%1 .. %2").arg(start.low()).arg(start.high())));
    QCOMPARE(centre->value(), std::round(start.centre));
    int checked = 0;
    QVERIFY2(greyDifference(w.view, start, &checked) <= 2, "start window");
    QVERIFY(checked > 1000);

    // Soft tissue: W 400, L 40.
    presets->setCurrentIndex(2);
    emit presets->activated(2);
    QCOMPARE(centre->value(), 40.0);
    QCOMPARE(width->value(), 400.0);
    QCOMPARE(w.view->windowLevel(), (WindowLevel{40.0, 400.0}));
    QVERIFY2(greyDifference(w.view, {40.0, 400.0}, &checked) <= 2, "soft tissue");
    // The brain window cuts the tissue's values hard: most of it black or white.
    emit presets->activated(4);
    QVERIFY2(greyDifference(w.view, {40.0, 80.0}, &checked) <= 3, "brain");
    // The fields set the window too.
    centre->setValue(-20);
    width->setValue(150);
    QCOMPARE(w.view->windowLevel(), (WindowLevel{-20.0, 150.0}));
    QVERIFY2(greyDifference(w.view, {-20.0, 150.0}, &checked) <= 2, "typed");
    // And the slice goes back to its colours through the transfer function.
    colouring->setCurrentIndex(0);
    QCOMPARE(w.view->sliceColouring(), SliceColouring::Transfer);
}

void TestReadoutWindow::rawDataStaysColouredAndShowsGreyOnDemand()
{
    ShownMainWindow w;
    QVERIFY(open(w, rawVolume(dir, "smooth.dat", 60, 40, 5)));
    auto *colouring = child<QComboBox>(w.window, "sliceColouringComboBox");
    QCOMPARE(colouring->currentIndex(), 0);
    QCOMPARE(w.view->sliceColouring(), SliceColouring::Transfer);
    QVERIFY(!child<QComboBox>(w.window, "ctPresetComboBox")->isEnabled());
    // Grey over the raw format's whole span is the grey ramp v / 4095.
    colouring->setCurrentIndex(1);
    QCOMPARE(w.view->windowLevel(), (WindowLevel{2047.5, 4095.0}));
    int checked = 0;
    QVERIFY(greyDifference(w.view, {2047.5, 4095.0}, &checked) <= 1);
    QVERIFY(checked > 1000);
    // From the histogram: the 1st to the 99th percentile, narrower than the span.
    QTest::mouseClick(child<QPushButton>(w.window, "windowFromHistogramButton"), Qt::LeftButton);
    const WindowLevel fromHistogram = w.view->windowLevel();
    QVERIFY(fromHistogram.low() > 400 && fromHistogram.high() < 3600);
    QVERIFY(greyDifference(w.view, fromHistogram, &checked) <= 1);
}

// Tissue of -100..100 and one voxel of 30000: over the whole range the tissue would get about
// two grey levels; the percentile window spreads it from black to white.
void TestReadoutWindow::outlierKeepsTissueVisible()
{
    ShownMainWindow w;
    FixtureVolume f = ctVolume(30000, false);
    QVERIFY(open(w, fixture(dir, "metal.nrrd", f)));
    QCOMPARE(w.view->sliceColouring(), SliceColouring::Window);
    QVERIFY(!child<QComboBox>(w.window, "ctPresetComboBox")->isEnabled());
    const WindowLevel start = w.view->windowLevel();
    QVERIFY2(start.high() < 200, qPrintable(QString::number(start.high())));
    int checked = 0;
    QVERIFY(greyDifference(w.view, start, &checked) <= 2);
    const QImage image = w.view->grabFrame();
    int darkest = 255, brightest = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const int g = image.pixelColor(x, y).red();
            if (image.pixelColor(x, y) != QColor(0, 0, 0)) {
                darkest = std::min(darkest, g);
                brightest = std::max(brightest, g);
            }
        }
    QVERIFY2(brightest - darkest > 150, qPrintable(QString("%1 .. %2").arg(darkest).arg(brightest)));
}

// 16 x 12 x 8 voxels of 100 with one of 300, in the slice that opens: the percentiles fall into
// one histogram bin, and the start window must still show the volume, not a black slice.
void TestReadoutWindow::nearlyConstantVolumeOpensVisible()
{
    FixtureVolume f;
    f.width = 16;
    f.height = 12;
    f.depth = 8;
    f.values.assign(size_t(f.width) * f.height * f.depth, 100.0);
    f.values[(size_t(3) * f.height + 6) * f.width + 8] = 300.0;
    ShownMainWindow w;
    QVERIFY(open(w, fixture(dir, "nearly constant.nii", f)));
    QCOMPARE(w.view->sliceColouring(), SliceColouring::Window);
    QCOMPARE(int(snapshot(w.view).settings.sliceIndex), 3);
    const WindowLevel start = w.view->windowLevel();
    const QString seen = QString("%1 .. %2").arg(start.low()).arg(start.high());
    const double bulk = (100.0 - start.low()) / (start.high() - start.low());
    QVERIFY2(bulk > 0.4 && bulk < 0.6, qPrintable(seen));
    int checked = 0;
    QVERIFY2(greyDifference(w.view, start, &checked) <= 2, qPrintable(seen));
    QVERIFY(checked > 1000);
    // Most of the slice (16 x 12 of the square) shows mid grey.
    w.view->setOrientationLettersShown(false);
    const QImage image = w.view->grabFrame();
    int grey = 0, all = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4, ++all)
            grey += std::abs(image.pixelColor(x, y).red() - 128) < 20;
    QVERIFY2(grey > all / 2, qPrintable(QString("%1 of %2 pixels mid grey, window %3").arg(grey).arg(all).arg(seen)));
}

void TestReadoutWindow::dragSetsTheWindow_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("control");
    QTest::addColumn<QPoint>("by");
    QTest::newRow("right drag, wider and higher") << int(Qt::RightButton) << false << QPoint(40, 25);
    QTest::newRow("right drag, narrower and lower") << int(Qt::RightButton) << false << QPoint(-30, -60);
    QTest::newRow("Ctrl + left drag") << int(Qt::LeftButton) << true << QPoint(15, -10);
}

void TestReadoutWindow::dragSetsTheWindow()
{
    QFETCH(int, button);
    QFETCH(bool, control);
    QFETCH(QPoint, by);
    ShownMainWindow w;
    QVERIFY(open(w, rawVolume(dir, "dragged.dat", 30, 30, 3)));
    const WindowLevel before = w.view->windowLevel();
    const int xRot = snapshot(w.view).settings.ray.xRot;
    const QPoint from(200, 200);
    drag(w.view, from, from + by, Qt::MouseButton(button), control ? Qt::ControlModifier : Qt::NoModifier);
    const WindowLevel expected = draggedWindow(before, by.x(), by.y(), 0, 4095);
    QCOMPARE(w.view->windowLevel(), expected);
    // The grey slice shows it and the fields say it, in data units.
    QCOMPARE(w.view->sliceColouring(), SliceColouring::Window);
    QCOMPARE(child<QComboBox>(w.window, "sliceColouringComboBox")->currentIndex(), 1);
    QCOMPARE(child<QDoubleSpinBox>(w.window, "windowCentreSpinBox")->value(), std::round(expected.centre));
    QCOMPARE(child<QDoubleSpinBox>(w.window, "windowWidthSpinBox")->value(), std::round(expected.width));
    QCOMPARE(snapshot(w.view).settings.ray.xRot, xRot);
    int checked = 0;
    QVERIFY(greyDifference(w.view, expected, &checked) <= 1);
}

void TestReadoutWindow::leftDragInTheSliceViewTurnsNothing()
{
    ShownMainWindow w;
    QVERIFY(open(w, rawVolume(dir, "still.dat", 20, 20, 3)));
    const WindowLevel window = w.view->windowLevel();
    drag(w.view, QPoint(100, 100), QPoint(180, 160), Qt::LeftButton);
    const RaySettings ray = snapshot(w.view).settings.ray;
    QCOMPARE(ray.xRot, 0);
    QCOMPARE(ray.yRot, 0);
    QCOMPARE(w.view->windowLevel(), window);
    // In the volume view the buttons turn the volume as ever.
    child<QTabWidget>(w.window, "renderTabWidget")->setCurrentIndex(1);
    drag(w.view, QPoint(100, 100), QPoint(110, 95), Qt::LeftButton);
    QCOMPARE(snapshot(w.view).settings.ray.yRot, 80);
    drag(w.view, QPoint(50, 50), QPoint(40, 53), Qt::RightButton);
    QCOMPARE(snapshot(w.view).settings.ray.zRot, 5760 - 80);
    QCOMPARE(w.view->windowLevel(), window);
}

void TestReadoutWindow::probeLine_data()
{
    QTest::addColumn<bool>("ct");
    QTest::addColumn<int>("i");
    QTest::addColumn<int>("j");
    QTest::addColumn<QString>("text");
    // The raw volume: 60 x 40 x 5, slice 2 of 5 in the middle; no patient frame, so no position.
    QTest::newRow("raw, corner voxel") << false << 0 << 0 << "Schicht 3 / 5   Voxel (0, 0, 2)   Wert: %1";
    QTest::newRow("raw, inner voxel") << false << 37 << 21 << "Schicht 3 / 5   Voxel (37, 21, 2)   Wert: %1";
    // The CT: 24 x 20 x 4 voxels of 0.8 x 0.8 x 2.5 mm from (-9.6, -8, 100) mm, slice 1 (of 0..3).
    // Shown axially, anterior (low y) at the top.
    QTest::newRow("CT, inner voxel") << true << 10 << 5
                                     << "Schicht 2 / 4   Voxel (10, 5, 1)   Position (-1.6, -4.0, 102.5) mm   Wert: %1";
    QTest::newRow("CT, last voxel") << true << 23 << 19
                                    << "Schicht 2 / 4   Voxel (23, 19, 1)   Position (8.8, 7.2, 102.5) mm   Wert: %1";
}

void TestReadoutWindow::probeLine()
{
    QFETCH(bool, ct);
    QFETCH(int, i);
    QFETCH(int, j);
    QFETCH(QString, text);
    ShownMainWindow w;
    const FixtureVolume f = ctVolume();
    QVERIFY(open(w, ct ? fixture(dir, "probe.nrrd", f) : rawVolume(dir, "probe.dat", 60, 40, 5)));
    auto *line = child<QLabel>(w.window, "viewReadoutLabel");
    QCOMPARE(line->text(), text.section("   ", 0, 0));
    const int wv = ct ? 24 : 60, hv = ct ? 20 : 40;
    // The CT is shown with anterior (its first rows) at the top, the raw format with row 0 at the bottom.
    const QPoint at = ct ? voxelCentre(w.view, i, hv - 1 - j, wv, hv, 16.0 / 19.2) : voxelCentre(w.view, i, j, wv, hv, 40.0 / 60);
    sendMouse(w.view, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    QString value;
    if (ct) {
        value = QString::number(f.values[(size_t(1) * hv + j) * wv + i]);
    } else {
        const double s = 2000 + 1500 * std::sin(0.2 * i + 0.1 * 2) * std::cos(0.15 * j);
        value = QString::number(int(uint16_t(s)));
    }
    QCOMPARE(line->text(), text.arg(value));
    // Beside the slice and after the mouse leaves, only the slice is named.
    sendMouse(w.view, QEvent::MouseMove, QPoint(w.view->width() - 2, 2), Qt::NoButton, Qt::NoButton);
    QCOMPARE(line->text(), text.section("   ", 0, 0));
    sendMouse(w.view, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w.view, &leave);
    QCOMPARE(line->text(), text.section("   ", 0, 0));
    // The ray-cast view has no slice to name.
    child<QTabWidget>(w.window, "renderTabWidget")->setCurrentIndex(1);
    QCOMPARE(line->text(), QString());
}

void TestReadoutWindow::keysStepTheSlice_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("slice");
    // 25 slices, the middle one (12) at the start.
    QTest::newRow("up") << QList<int>{Qt::Key_Up} << 13;
    QTest::newRow("right, right") << QList<int>{Qt::Key_Right, Qt::Key_Right} << 14;
    QTest::newRow("down, left") << QList<int>{Qt::Key_Down, Qt::Key_Left} << 10;
    QTest::newRow("page up") << QList<int>{Qt::Key_PageUp} << 22;
    QTest::newRow("page up twice stops at the last") << QList<int>{Qt::Key_PageUp, Qt::Key_PageUp} << 24;
    QTest::newRow("page down twice stops at the first") << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown} << 0;
}

void TestReadoutWindow::keysStepTheSlice()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, slice);
    ShownMainWindow w;
    QVERIFY(open(w, rawVolume(dir, "keys.dat", 16, 16, 25)));
    QVERIFY(activate(w));
    // Focus is elsewhere until the view is clicked.
    child<QPushButton>(w.window, "screenshotButton")->setFocus();
    QTest::mouseClick(w.view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.view));
    for (int key : keys)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(int(snapshot(w.view).settings.sliceIndex), slice);
    QCOMPARE(w.slider->value(), slice);
    QCOMPARE(child<QLabel>(w.window, "viewReadoutLabel")->text().section("   ", 0, 0),
             QString("Schicht %1 / 25").arg(slice + 1));
}

void TestReadoutWindow::mouseOverTheViewTakesTheKeys_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<bool>("taken");
    QTest::newRow("from the slider") << "sliceSlider" << true;
    QTest::newRow("from the editor") << "transferWidget" << true;
    QTest::newRow("not from a path being typed") << "volumePathEdit" << false;
    QTest::newRow("not from a window field being typed") << "windowCentreSpinBox" << false;
}

void TestReadoutWindow::mouseOverTheViewTakesTheKeys()
{
    QFETCH(QString, focused);
    QFETCH(bool, taken);
    ShownMainWindow w;
    QVERIFY(open(w, rawVolume(dir, "hover.dat", 16, 16, 9)));
    QVERIFY(activate(w));
    QWidget *before = child<QWidget>(w.window, qPrintable(focused));
    before->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), before);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(w.view, &enter);
    QCOMPARE(QApplication::focusWidget(), taken ? static_cast<QWidget *>(w.view) : before);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    if (taken)
        QCOMPARE(int(snapshot(w.view).settings.sliceIndex), 5);
}

void TestReadoutWindow::homeBringsBackTheWholeSlice()
{
    ShownMainWindow w;
    QVERIFY(open(w, rawVolume(dir, "home.dat", 16, 16, 4)));
    QVERIFY(activate(w));
    w.view->setZoom(3.0);
    w.view->setPan(QPoint(40, -25));
    QTest::mouseClick(w.view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QTest::keyClick(w.view, Qt::Key_Home);
    QCOMPARE(snapshot(w.view).settings.framing, Framing());
    QCOMPARE(int(snapshot(w.view).settings.sliceIndex), 1);
}

void TestReadoutWindow::editMenuUndoesAnywhere()
{
    ShownMainWindow w;
    QVERIFY(activate(w));
    QMenuBar *bar = child<QMenuBar>(w.window, "menuBar");
    QMenu *edit = child<QMenu>(w.window, "editMenu");
    QCOMPARE(bar->actions().at(1)->menu(), edit);
    QCOMPARE(edit->title(), QString("&Bearbeiten"));
    QCOMPARE(edit->actions().size(), 2);
    QCOMPARE(edit->actions().at(0)->text(), QString("&Rückgängig"));
    QCOMPARE(edit->actions().at(1)->text(), QString("&Wiederholen"));

    const TransferFunction start = w.editor->function();
    TransferFunction changed = start;
    changed.points().insert(changed.points().begin() + 1, ControlPoint{QColor(255, 0, 0), 0.5, 0.3, false});
    w.editor->setFunction(changed);
    QCOMPARE(w.editor->function().points().size(), start.points().size() + 1);
    // The keys work with the keyboard in the view, far from the editor.
    QTest::mouseClick(w.view, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.view));
    QTest::keyClick(w.view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.editor->function().points().size(), start.points().size());
    QTest::keyClick(w.view, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(w.editor->function().points().size(), start.points().size() + 1);
    // And the menu's entries.
    edit->actions().at(0)->trigger();
    QCOMPARE(w.editor->function().points().size(), start.points().size());
    edit->actions().at(1)->trigger();
    QCOMPARE(w.editor->function().points().size(), start.points().size() + 1);
}

void TestReadoutWindow::titleNamesTheFile()
{
    ShownMainWindow w;
    QCOMPARE(w.window.windowTitle(), QString("Visualisierung - 1. Beispiel"));
    QVERIFY(open(w, rawVolume(dir, "phantom.dat", 8, 8, 8)));
    QCOMPARE(w.window.windowTitle(), QString("Visualisierung - 1. Beispiel - phantom.dat"));
    // A refused file leaves the title with the volume on view.
    const QString empty = writeBytes(dir.filePath("empty.dat"), QByteArray());
    {
        ConsoleCapture quiet;
        w.window.openFile(empty);
    }
    QCOMPARE(w.window.windowTitle(), QString("Visualisierung - 1. Beispiel - phantom.dat"));
}

void TestReadoutWindow::layout_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tab");
    QTest::newRow("1024 x 700, slice panel") << QSize(1024, 700) << 0;
    QTest::newRow("1024 x 700, volume panel") << QSize(1024, 700) << 1;
    QTest::newRow("1366 x 768, slice panel") << QSize(1366, 768) << 0;
    QTest::newRow("1366 x 768, volume panel") << QSize(1366, 768) << 1;
    QTest::newRow("1600 x 1200, volume panel") << QSize(1600, 1200) << 1;
}

// Every control lies inside the window, no text is cut, and the view takes the room the panels
// leave.
void TestReadoutWindow::layout()
{
    QFETCH(QSize, size);
    QFETCH(int, tab);
    ShownMainWindow w;
    QVERIFY(w.window.minimumSizeHint().width() <= 1024 && w.window.minimumSizeHint().height() <= 700);
    w.window.resize(size);
    child<QTabWidget>(w.window, "renderTabWidget")->setCurrentIndex(tab);
    QTRY_COMPARE(w.window.size(), size);
    QApplication::processEvents();
    const QRect inside = w.window.rect();
    int seen = 0;
    for (QWidget *c : w.window.findChildren<QWidget *>()) {
        if (!c->isVisibleTo(&w.window) || c->isWindow())
            continue;
        const QRect r(c->mapTo(&w.window, QPoint(0, 0)), c->size());
        QVERIFY2(inside.contains(r), qPrintable(c->objectName() + " " + c->metaObject()->className()));
        QString text;
        if (auto *label = qobject_cast<QLabel *>(c))
            text = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(c))
            text = button->text();
        else if (auto *combo = qobject_cast<QComboBox *>(c))
            text = combo->currentText();
        if (text.isEmpty() || c->objectName() == "viewReadoutLabel")
            continue;
        ++seen;
        QVERIFY2(c->width() >= c->sizeHint().width(),
                 qPrintable(QString("'%1' is %2 wide of %3").arg(text).arg(c->width()).arg(c->sizeHint().width())));
    }
    QVERIFY(seen > 10);
    // The mode names in full.
    auto *modes = child<QComboBox>(w.window, "renderModeComboBox");
    modes->setCurrentIndex(1);
    QApplication::processEvents();
    if (tab == 1)
        QVERIFY(modes->width() >= modes->sizeHint().width());
    // The view is the largest square of its room, in the room's middle; the room fills its group
    // but for the line beneath it, and the group reaches the panels.
    QWidget *group = child<QWidget>(w.window, "viewGroupBox");
    QWidget *tabs = child<QWidget>(w.window, "renderTabWidget");
    QWidget *room = w.view->parentWidget();
    QCOMPARE(w.view->width(), w.view->height());
    QCOMPARE(w.view->width(), std::min(room->width(), room->height()));
    QVERIFY(std::abs(2 * w.view->x() + w.view->width() - room->width()) <= 1);
    QVERIFY(std::abs(2 * w.view->y() + w.view->height() - room->height()) <= 1);
    QVERIFY(room->width() >= group->width() - 30);
    QVERIFY(room->height() >= group->height() - 80);
    QVERIFY(tabs->mapTo(&w.window, QPoint(0, 0)).x() - (group->mapTo(&w.window, QPoint(0, 0)).x() + group->width()) < 30);
    QVERIFY2(room->width() >= size.width() - 420, qPrintable(QString("%1 x %2, group %3, tabs at %4").arg(room->width()).arg(room->height()).arg(group->width()).arg(tabs->mapTo(&w.window, QPoint(0, 0)).x())));
}

QTEST_MAIN(TestReadoutWindow)
#include "tst_readoutwindow.moc"
