// Files of several volumes (time series): each volume is read on its own, through the range of the
// whole series, and the window steps through them with its time slider while the view, the
// histogram and the bricks follow the volume shown.
#include "io/volume.h"
#include "io/volumeload.h"
#include "render/viewsnapshot.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mainwindow.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewreference.h"
#include "transfer/editorsnapshot.h"

#include <QFileInfo>
#include <QLabel>
#include <QtTest>

#include <cmath>

namespace {

std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The fixture's time point t holds the asymmetric volume's values plus 1000 t.
const int timePoints = 3;
const double seriesLowest = -200.0, seriesHighest = 578.0 + 1000.0 * (timePoints - 1);

// The data values of a loaded volume, mapped back from 0..1.
QString valuesProblem(const Volume &v, int timePoint)
{
    const FixtureVolume fixture = asymmetricVolume();
    if (v.voxels.size() != fixture.values.size())
        return QString("%1 voxels").arg(v.voxels.size());
    for (size_t i = 0; i < fixture.values.size(); ++i) {
        const double value = v.valueAtZero + v.voxels[i] * (v.valueAtOne - v.valueAtZero);
        const double want = fixture.values[i] + 1000.0 * timePoint;
        if (std::fabs(value - want) > 1e-3 * (seriesHighest - seriesLowest))
            return QString("voxel %1 holds %2, not %3").arg(i).arg(value).arg(want);
    }
    return QString();
}

} // namespace

class TestTimeSeries : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void eachTimePoint_data();
    void eachTimePoint();
    void givenRange();
    void timePointBeyondTheFile();
    void laterVolumeCut();
    void oneVolumeWithinTheBudget_data();
    void oneVolumeWithinTheBudget();
    void windowSteps();
    void panelNamesPatientPlanes();

private:
    QTemporaryDir dir;
};

void TestTimeSeries::eachTimePoint_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("timePoint");
    for (const char *name : {"series.nii", "series.nii.gz", "series.nrrd", "series.mha", "series.h5"})
        for (int t = 0; t < timePoints; ++t)
            QTest::newRow(qPrintable(QString("%1, volume %2").arg(name).arg(t + 1))) << QString(name) << t;
}

void TestTimeSeries::eachTimePoint()
{
    QFETCH(QString, name);
    QFETCH(int, timePoint);
    const QString path = dir.filePath(name);
    if (!QFile::exists(path))
        QCOMPARE(QString::fromStdString(write4DFixture(local(path), asymmetricVolume(), timePoints)), QString());
    LoadOptions options;
    options.timePoint = timePoint;
    options.seriesRange = true;
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(path), options);
    QVERIFY2(result.ok(), result.reason.c_str());
    const Volume &v = *result.volume;
    QCOMPARE(v.width, 5);
    QCOMPARE(v.height, 4);
    QCOMPARE(v.depth, 3);
    QCOMPARE(v.timePoints, timePoints);
    QCOMPARE(v.timePoint, timePoint);
    // Every volume is shown through the range of all of them.
    QCOMPARE(v.valueAtZero, seriesLowest);
    QCOMPARE(v.valueAtOne, seriesHighest);
    const QString wrong = valuesProblem(v, timePoint);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString said = timePoint == 0 ? QString("- The file holds 3 volumes of this size; the first one is shown.\n")
                                        : QString("- The file holds 3 volumes of this size; volume %1 is shown.\n").arg(timePoint + 1);
    QVERIFY2(QString::fromStdString(console.out()).contains(said), console.out().c_str());
}

void TestTimeSeries::givenRange()
{
    // A step keeps the range the series was first shown through, so the table fits every volume.
    const QString path = dir.filePath("given.nrrd");
    QCOMPARE(QString::fromStdString(write4DFixture(local(path), asymmetricVolume(), timePoints)), QString());
    LoadOptions options;
    options.timePoint = 1;
    options.rangeGiven = true;
    options.range[0] = 0.0;
    options.range[1] = 4000.0;
    ConsoleCapture quiet;
    const LoadResult result = loadVolumeFile(local(path), options);
    QVERIFY2(result.ok(), result.reason.c_str());
    QCOMPARE(result.volume->valueAtZero, 0.0);
    QCOMPARE(result.volume->valueAtOne, 4000.0);
    // The fixture's first voxel: -200 + 1000.
    QCOMPARE(result.volume->voxels[0], float(800.0 / 4000.0));
    // Asked for neither, a volume is shown through its own range.
    LoadOptions own;
    own.timePoint = 1;
    const LoadResult alone = loadVolumeFile(local(path), own);
    QVERIFY2(alone.ok(), alone.reason.c_str());
    QCOMPARE(alone.volume->valueAtZero, 800.0);
    QCOMPARE(alone.volume->valueAtOne, 1578.0);
}

void TestTimeSeries::timePointBeyondTheFile()
{
    const QString path = dir.filePath("short.nii");
    QCOMPARE(QString::fromStdString(write4DFixture(local(path), asymmetricVolume(), timePoints)), QString());
    LoadOptions options;
    options.timePoint = 5;
    ConsoleCapture quiet;
    const LoadResult result = loadVolumeFile(local(path), options);
    QVERIFY(!result.ok());
    QCOMPARE(QString::fromStdString(result.reason), QString("'%1' holds 3 volumes; volume 6 is not among them.").arg(path));
    // A file of one volume has one time point.
    const QString single = dir.filePath("single.nii");
    QCOMPARE(QString::fromStdString(writeImageFixture(local(single), asymmetricVolume())), QString());
    const LoadResult one = loadVolumeFile(local(single));
    QVERIFY2(one.ok(), one.reason.c_str());
    QCOMPARE(one.volume->timePoints, 1);
}

void TestTimeSeries::laterVolumeCut()
{
    // The first volume is whole and shown, through its own range, since the others cannot all be
    // read; the cut one is refused.
    const QString path = dir.filePath("cut.nii");
    QCOMPARE(QString::fromStdString(write4DFixture(local(path), asymmetricVolume(), timePoints)), QString());
    QVERIFY(QFile::resize(path, QFileInfo(path).size() - 20));
    LoadOptions options;
    options.seriesRange = true;
    ConsoleCapture console;
    const LoadResult first = loadVolumeFile(local(path), options);
    QVERIFY2(first.ok(), first.reason.c_str());
    QCOMPARE(first.volume->valueAtZero, -200.0);
    QCOMPARE(first.volume->valueAtOne, 578.0);
    QVERIFY2(QString::fromStdString(console.out())
                 .contains("- The range of the file's other volumes is not known (volume 3 of 3 cannot be read); "
                           "this one is shown through its own.\n"),
             console.out().c_str());
    options.timePoint = 2;
    const LoadResult last = loadVolumeFile(local(path), options);
    QVERIFY(!last.ok());
    QVERIFY2(QString::fromStdString(last.reason).startsWith(QString("'%1' ").arg(path)), last.reason.c_str());
}

void TestTimeSeries::oneVolumeWithinTheBudget_data()
{
    QTest::addColumn<QString>("name");
    // ITK's NRRD reader reads every volume of a file at once, which the budget refuses.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("NIfTI") << "budget.nii" << QString();
    QTest::newRow("MetaImage") << "budget.mha" << QString();
    QTest::newRow("HDF5") << "budget.h5" << QString();
    QTest::newRow("NRRD") << "budget.nrrd"
                          << "the volume (64 x 64 x 64) needs 9961472 bytes of memory, but only 5242880 are available.";
}

void TestTimeSeries::oneVolumeWithinTheBudget()
{
    // 64^3 16-bit voxels a volume, 16 volumes: the whole file (8 MiB of samples) would not fit the
    // budget, one volume (512 KiB, with the view's 6 bytes a voxel 2 MiB) does.
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    FixtureVolume big;
    big.width = big.height = big.depth = 64;
    big.values.resize(size_t(64) * 64 * 64);
    for (size_t i = 0; i < big.values.size(); ++i)
        big.values[i] = double(i % 500);
    const QString path = dir.filePath(name);
    QCOMPARE(QString::fromStdString(write4DFixture(local(path), big, 16)), QString());
    LoadOptions options;
    options.timePoint = 9;
    options.seriesRange = true;
    options.memoryBudget = 5u << 20;
    ConsoleCapture quiet;
    const LoadResult result = loadVolumeFile(local(path), options);
    if (!refusal.isEmpty()) {
        QCOMPARE(QString::fromStdString(result.reason), refusal);
        return;
    }
    QVERIFY2(result.ok(), result.reason.c_str());
    QCOMPARE(result.volume->timePoint, 9);
    QCOMPARE(result.volume->valueAtZero, 0.0);
    QCOMPARE(result.volume->valueAtOne, 499.0 + 15000.0);
    const double first = result.volume->valueAtZero
                         + result.volume->voxels[0] * (result.volume->valueAtOne - result.volume->valueAtZero);
    QVERIFY(std::fabs(first - 9000.0) < 1.0);
}

void TestTimeSeries::windowSteps()
{
    const QString path = dir.filePath("window.nii");
    QCOMPARE(QString::fromStdString(write4DFixture(local(path), asymmetricVolume(), timePoints)), QString());
    ShownMainWindow w;
    auto *slider = child<QSlider>(w.window, "timeSlider");
    auto *value = child<QLabel>(w.window, "timeValueLabel");
    QVERIFY(slider && value);
    QVERIFY(!slider->isVisible());
    ConsoleCapture quiet;
    w.window.openFile(path);
    QCOMPARE(w.dims(), QString("5x4x3"));
    QVERIFY(slider->isVisible());
    QCOMPARE(slider->maximum(), timePoints - 1);
    QCOMPARE(slider->value(), 0);
    QCOMPARE(value->text(), QString("1 von 3"));
    const std::vector<uint64_t> firstHistogram = snapshot(w.editor).histogram;

    // Opaque white above the middle of the series' range only: the first volume lies below it,
    // the last above, so bricks left from the first would leave the last one's frame black.
    w.view->setTransferFunction(tableOf([](int k) { return k < 2048 ? Rgba{0, 0, 0, 0} : Rgba{1, 1, 1, 1}; }));
    w.view->setRenderMode(1);
    w.view->setRotation(16 * 20, 16 * 30, 0);
    w.view->setZoom(2.0);
    const QImage before = w.view->grabFrame();

    slider->setValue(2);
    QCOMPARE(snapshot(w.view).volume.timePoint, 2);
    QCOMPARE(value->text(), QString("3 von 3"));
    QCOMPARE(w.status->currentMessage(), QString("Zeitpunkt 3 von 3 geladen: %1").arg(path));
    const QString wrong = valuesProblem(snapshot(w.view).volume, 2);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // The view stays where the user put it; the histogram follows the volume.
    QCOMPARE(snapshot(w.view).settings.framing.zoom, 2.0);
    QVERIFY(snapshot(w.editor).histogram != firstHistogram);
    QVERIFY(snapshot(w.view).bricksReady);
    const QImage skipping = w.view->grabFrame();
    w.view->setEmptySpaceSkipping(false);
    const QImage marching = w.view->grabFrame();
    int lit = 0;
    for (int y = 0; y < skipping.height(); ++y)
        for (int x = 0; x < skipping.width(); ++x)
            lit += qGray(skipping.pixel(x, y)) > 128;
    QVERIFY(lit > 1000);
    QCOMPARE(skipping, marching);
    QVERIFY(before != skipping);

    // A file of one volume hides the slider again.
    const QString single = dir.filePath("window-single.nii");
    QCOMPARE(QString::fromStdString(writeImageFixture(local(single), asymmetricVolume())), QString());
    w.window.openFile(single);
    QVERIFY(!slider->isVisible());
}

void TestTimeSeries::panelNamesPatientPlanes()
{
    ShownMainWindow w;
    const QString nifti = dir.filePath("planes.nii");
    QCOMPARE(QString::fromStdString(writeImageFixture(local(nifti), asymmetricVolume())), QString());
    ConsoleCapture quiet;
    w.window.openFile(nifti);
    QCOMPARE(w.dims(), QString("5x4x3"));
    QCOMPARE(w.direction[0]->text(), QString("Sagittal"));
    QCOMPARE(w.direction[1]->text(), QString("Koronal"));
    QCOMPARE(w.direction[2]->text(), QString("Axial"));
    // The raw format has no patient frame: its axes keep their names.
    const QString raw = dir.filePath("planes.dat");
    writeBytes(raw, volumeBytes(3, 2, 4, std::vector<uint16_t>(24, 100)));
    w.window.openFile(raw);
    QCOMPARE(w.dims(), QString("3x2x4"));
    QCOMPARE(w.direction[0]->text(), QString("X-Richtung"));
    QCOMPARE(w.direction[1]->text(), QString("Y-Richtung"));
    QCOMPARE(w.direction[2]->text(), QString("Z-Richtung"));
}

QTEST_MAIN(TestTimeSeries)
#include "tst_timeseries.moc"
