// Volumes too large to be held or shown whole: opened at a coarser level (each 2 x 2 x 2 block
// averaged, against a CPU reference), with the level said on the console and in the status bar,
// and their slices drawn at full resolution from the file.
#include <GL/glew.h>

#include "io/levels.h"
#include "io/memorybudget.h"
#include "io/slicesource.h"
#include "io/volume.h"
#include "io/volumeload.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/levelreference.h"
#include "tests/support/mainwindow.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// Every sample differs from its neighbours along all three axes, and uses the whole 12-bit range
// and beyond (values above 4095 count as 1).
std::vector<uint16_t> field(int w, int h, int d)
{
    // The cast to size_t comes first so that the whole product is computed in 64 bits and not in
    // int. Samples lie as in the file, x fastest, then y, then z, and the other loops here index
    // them the same way.
    std::vector<uint16_t> s(size_t(w) * h * d);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                s[(size_t(z) * h + y) * w + x] = uint16_t((x * 97 + y * 389 + z * 1201 + x * y * 7) % 4400);
    return s;
}

// Builds the CPU side of the comparison in double, so that float rounding comes only from the
// loaded volume. The clamp acts on single samples, before anything is averaged, and the order
// matters: 4399 and 0 clamped first average to 0.5, but averaged first they would give 2199.5 /
// 4095, about 0.537.
std::vector<double> normalised(const std::vector<uint16_t> &samples)
{
    std::vector<double> v(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        v[i] = std::min(1.0, samples[i] / 4095.0);
    return v;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data fills the table
// whose rows its namesake then runs through one by one. A failing QVERIFY or QCOMPARE returns from
// the slot at once, so global state changed by a test has to be put back before its checks.
class TestVolumeLevels : public QObject
{
    Q_OBJECT

private slots:
    void levelsAgainstReference_data();
    void levelsAgainstReference();
    void withoutLevelsStillRefused();
    void nothingFitsIsRefused();
    void fileCutShortAtALevel();
    void cancelledLevelLeavesTheVolume();
    void fullResolutionSlices_data();
    void fullResolutionSlices();
    void slicesStepByStep_data();
    void slicesStepByStep();
    void sharpSliceEqualsFullResolution_data();
    void sharpSliceEqualsFullResolution();
    void windowSaysTheLevel();
    void failedUploadOpensTheNextLevel();

private:
    // Shared by the tests and removed with the test object. The files must outlive the volumes
    // opened from them, because full-resolution slices are read from the file after loading.
    QTemporaryDir dir;
};

// The expected level is the first one that satisfies the row's limit. Either maxSide or budget is
// set in a row, the other being 0, so each limit is tested by itself.
void TestVolumeLevels::levelsAgainstReference_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("d");
    QTest::addColumn<int>("maxSide");
    QTest::addColumn<int>("budget"); // bytes, 0: the machine's
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("line");

    QTest::newRow("texture limit, even sides") << 16 << 8 << 12 << 8 << 0 << 1 << "1/2 der Auflösung: 8 x 4 x 6 statt 16 x 8 x 12";
    // Halving rounds up: 9 x 7 x 5 becomes 5 x 4 x 3, whose side of 5 is still over 3, and then 3
    // x 2 x 2, which fits.
    QTest::newRow("texture limit, odd sides, two levels")
        << 9 << 7 << 5 << 3 << 0 << 2 << "1/4 der Auflösung: 3 x 2 x 2 statt 9 x 7 x 5";
    // A side of 1 stays 1 while the others go on halving: 11 becomes 6 and 3 becomes 2.
    QTest::newRow("a side of 1") << 11 << 1 << 3 << 8 << 0 << 1 << "1/2 der Auflösung: 6 x 1 x 2 statt 11 x 1 x 3";
    // 300 x 200 x 50 needs 18 MB whole; the level 150 x 100 x 25 needs 2.25 MB and its runs.
    QTest::newRow("memory budget") << 300 << 200 << 50 << 0 << 8000000 << 1 << "1/2 der Auflösung: 150 x 100 x 25 statt 300 x 200 x 50";
    // Here the voxels alone do not decide. Level 2, 76 x 51 x 12, takes 46512 x 6 = 279072 bytes
    // and would fit into 700000, yet level 3 is expected, because the buffers for reading count
    // against the budget too.
    QTest::newRow("memory budget, three levels")
        << 301 << 203 << 47 << 0 << 700000 << 3 << "1/8 der Auflösung: 38 x 26 x 6 statt 301 x 203 x 47";
}

void TestVolumeLevels::levelsAgainstReference()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, d);
    QFETCH(int, maxSide);
    QFETCH(int, budget);
    QFETCH(int, level);
    QFETCH(QString, line);

    const std::vector<uint16_t> samples = field(w, h, d);
    const QString path = writeBytes(dir.filePath(QString("level-%1.dat").arg(QTest::currentDataTag())),
                                    volumeBytes(uint16_t(w), uint16_t(h), uint16_t(d), samples));
    LoadOptions options;
    options.levels = true;
    options.maxSide = maxSide;
    options.memoryBudget = uint64_t(budget);
    // Has to exist before the load, since the lines printed while loading are checked further
    // down.
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(QFile::encodeName(path).toStdString(), options);
    QVERIFY2(result.ok(), result.reason.c_str());
    const Volume &v = *result.volume;

    // These start as the file's sides and levelOf changes them in place to those of the level, so
    // afterwards they are what the volume's sides must equal.
    int rw = w, rh = h, rd = d;
    std::vector<double> reference = normalised(samples);
    reference = levelOf(reference, level, rw, rh, rd);
    QCOMPARE(v.level, level);
    QCOMPARE(v.width, rw);
    QCOMPARE(v.height, rh);
    QCOMPARE(v.depth, rd);
    QCOMPARE(v.fullSize[0], w);
    QCOMPARE(v.fullSize[1], h);
    QCOMPARE(v.fullSize[2], d);
    QCOMPARE(v.voxels.size(), reference.size());
    // The bound leaves room for float rounding but not for a wrong sample: at level 1, one raw
    // step in one of eight averaged voxels already moves the result by 1 / 4095 / 8, about 3e-5.
    const double worst = largestDifference(v.voxels, reference);
    QVERIFY2(worst < 2e-6, qPrintable(QString("largest difference %1").arg(worst)));
    // The box keeps the data's proportions: sides times spacing as in the file.
    QCOMPARE(v.spacing[0] * rw, double(w));
    // Because halving rounds up, the spacing is not simply 2 to the power of the level: 7 rows
    // become 2 at level 2, so the spacing must be 3.5, not 4. Otherwise the drawn box would be
    // longer than the data.
    QCOMPARE(v.spacing[1] * rh, double(h));
    QCOMPARE(v.spacing[2] * rd, double(d));
    // Averages fall between raw values, for instance raw 1 and raw 2 give 1.5 / 4095, so a level
    // must not be marked as holding plain 12-bit samples.
    QVERIFY(!v.twelveBit);
    QCOMPARE(QString::fromStdString(levelText(v)), line);

    const QString out = QString::fromStdString(console.out());
    // The level's line must follow the size line directly, and the size line still gives the
    // file's sides, not the reduced ones.
    QVERIFY2(out.contains("Dataset size: " + QString("%1 x %2 x %3\n").arg(w).arg(h).arg(d) + line + "\n"), qPrintable(out));
    QVERIFY2(out.contains("- File loaded.\n") && out.endsWith("\n- Data prepared.\n"), qPrintable(out));
    // Opening at a level is a normal outcome, so nothing may go to standard error.
    QVERIFY2(console.err().empty(), console.err().c_str());

    // The source of its full-resolution slices knows the data's sides.
    QVERIFY(v.fullSlices);
    uint64_t sides[3];
    v.fullSlices->sides(sides);
    QCOMPARE(sides[0], uint64_t(w));
    QCOMPARE(sides[2], uint64_t(d));
}

// The same data that opens at level 1 in the first row above, but with options.levels left at its
// default: levels must be asked for, and without them the side of 16 is refused against the limit
// of 8.
void TestVolumeLevels::withoutLevelsStillRefused()
{
    const QString path = writeBytes(dir.filePath("wide.dat"), volumeBytes(16, 8, 12, field(16, 8, 12)));
    LoadOptions options;
    options.maxSide = 8;
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(QFile::encodeName(path).toStdString(), options);
    QVERIFY(!result.ok());
    QCOMPARE(result.reason, std::string("the volume (16 x 8 x 12) exceeds the largest 3D texture of this GL (8 per side)."));
    QVERIFY(!QString::fromStdString(console.out()).contains("der Auflösung"));
}

void TestVolumeLevels::nothingFitsIsRefused()
{
    // Not even one voxel and its read buffers fit into 1000 bytes: the refusal is the data's own.
    const QString path = writeBytes(dir.filePath("huge.dat"), volumeBytes(300, 200, 10, field(300, 200, 10)));
    LoadOptions options;
    options.levels = true;
    options.memoryBudget = 1000;
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(QFile::encodeName(path).toStdString(), options);
    QVERIFY(!result.ok());
    // The figure is that of the volume whole, 300 x 200 x 10 = 600000 voxels at 6 bytes each, and
    // not that of the smallest level tried.
    QCOMPARE(result.reason, std::string("loading and showing the volume (300 x 200 x 10) needs 3600000 bytes of memory, "
                                        "but only 1000 are available."));
    QVERIFY(!QString::fromStdString(console.out()).contains("- File loaded."));
}

void TestVolumeLevels::fileCutShortAtALevel()
{
    // 8 x 4 x 4 announced, two slices and a half present: the rest reads as 0, as at full size.
    std::vector<uint16_t> samples = field(8, 4, 4);
    QByteArray bytes = volumeBytes(8, 4, 4, samples);
    // A slice has 8 x 4 = 32 samples of 2 bytes. Cutting one slice and a half, 48 samples, leaves
    // 80 of the 128.
    bytes.chop(2 * (32 + 16));
    const QString path = writeBytes(dir.filePath("cut.dat"), bytes);
    // The reference gets the same zeros before it is halved. In the upper half, blocks then
    // average samples that are present in slice 2 with the missing ones of slice 3.
    std::fill(samples.begin() + 80, samples.end(), 0);
    LoadOptions options;
    options.levels = true;
    options.maxSide = 4;
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(QFile::encodeName(path).toStdString(), options);
    QVERIFY2(result.ok(), result.reason.c_str());
    int w = 8, h = 4, d = 4;
    const std::vector<double> reference = halve(normalised(samples), w, h, d);
    for (size_t i = 0; i < reference.size(); ++i)
        QVERIFY(std::abs(result.volume->voxels[i] - reference[i]) < 2e-6);
    // The count refers to the file's voxels, although the level itself has only 4 x 2 x 2 = 16.
    QVERIFY2(QString::fromStdString(console.err()).contains("48 of 128 voxels are missing and read as 0."), console.err().c_str());
}

void TestVolumeLevels::cancelledLevelLeavesTheVolume()
{
    const QString path = writeBytes(dir.filePath("stop.dat"), volumeBytes(16, 8, 12, field(16, 8, 12)));
    const std::string native = QFile::encodeName(path).toStdString();
    // Set before the load starts, so the result does not depend on timing between threads.
    std::atomic<bool> cancel{true};
    LoadOptions options;
    options.levels = true;
    options.maxSide = 8;
    options.cancel = &cancel;
    Volume v;
    const Volume before = v;
    std::string reason;
    ConsoleCapture console;
    // The load must fail without touching v: sides, voxels and level stay those of the volume
    // before the call.
    QVERIFY(!loadVolumeInto(v, native, options, reason));
    QCOMPARE(reason, "loading '" + native + "' was cancelled.");
    QCOMPARE(v.width, before.width);
    QCOMPARE(v.voxels, before.voxels);
    QCOMPARE(v.level, 0);
}

void TestVolumeLevels::fullResolutionSlices_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("index");
    QTest::newRow("x, first") << 0 << 0;
    QTest::newRow("x, last") << 0 << 12;
    QTest::newRow("y, middle") << 1 << 5;
    QTest::newRow("z, last") << 2 << 6;
}

void TestVolumeLevels::fullResolutionSlices()
{
    QFETCH(int, axis);
    QFETCH(int, index);
    const int w = 13, h = 9, d = 7;
    const std::vector<uint16_t> samples = field(w, h, d);
    const QString path = writeBytes(dir.filePath("slices.dat"), volumeBytes(w, h, d, samples));
    const uint64_t sides[3] = {uint64_t(w), uint64_t(h), uint64_t(d)};
    // The samples begin 6 bytes into the file, after the three 16-bit sides of the header.
    const auto source = rawSliceSource(QFile::encodeName(path).toStdString(), 6, sides);
    QVERIFY(source);
    std::vector<float> slice;
    std::string reason;
    QVERIFY2(source->readSlice(axis, uint64_t(index), slice, reason), reason.c_str());
    int across[3] = {w, h, d};
    // A slice is laid out like a volume one voxel thick along its axis, x still fastest. Across y
    // that is 13 x 1 x 7 = 91 values.
    across[axis] = 1;
    QCOMPARE(slice.size(), size_t(across[0]) * across[1] * across[2]);
    for (int z = 0; z < across[2]; ++z)
        for (int y = 0; y < across[1]; ++y)
            for (int x = 0; x < across[0]; ++x) {
                const int p[3] = {axis == 0 ? index : x, axis == 1 ? index : y, axis == 2 ? index : z};
                const float want = normaliseSample(samples[(size_t(p[2]) * h + p[1]) * w + p[0]]);
                QCOMPARE(slice[(size_t(z) * across[1] + y) * across[0] + x], want);
            }
    // A slice beyond the data is refused with its reason.
    QVERIFY(!source->readSlice(axis, sides[axis], slice, reason));
    // The index asked for is the number of slices, the first one past the end: 13 across x, where
    // 12 is the last.
    QCOMPARE(reason, "there is no slice " + std::to_string(sides[axis]) + " across axis " + std::to_string(axis) + ".");
}

void TestVolumeLevels::slicesStepByStep_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<QString>("steps"); // slice indices in the order asked for
    QTest::addColumn<int>("cut");       // samples missing at the file's end
    QTest::newRow("x forwards") << 0 << "0 1 2 3 4 5 6 7 8 9 10 11 12" << 0;
    QTest::newRow("x backwards") << 0 << "12 11 10 9 8 7 6 5 4 3 2 1 0" << 0;
    QTest::newRow("x to and fro, jumps") << 0 << "5 6 7 6 5 4 11 12 2 3 2 9" << 0;
    // A z slice has 13 x 9 = 63 samples, so the missing 50 leave only the first row of the last
    // one. Slices across x run through all z, so every one of them meets the gap.
    QTest::newRow("x, file cut short") << 0 << "0 1 2 3 4 5 6 7 8 9 10 11 12" << 50;
    QTest::newRow("y forwards") << 1 << "0 1 2 3 4 5 6 7 8" << 0;
    // 100 missing samples are the whole of slice 6 and the last 37 of slice 5. Going backwards,
    // the very first read finds no data at all.
    QTest::newRow("z backwards, file cut short") << 2 << "6 5 4 3 2 1 0" << 100;
    // A letter changes the axis for that step only; plain numbers use the row's axis. After y and
    // z the steps return to x at slice 4, so slabs kept for one axis must not be handed out for
    // another.
    QTest::newRow("axes in turn") << 0 << "3 4 y2 y3 z1 4 5 z2 6" << 0;
}

// Slices read one after the other, as the slider steps them, with slabs of three slices across x
// kept and the next one read ahead: each is the data's own, whichever way the steps go.
void TestVolumeLevels::slicesStepByStep()
{
    QFETCH(int, axis);
    QFETCH(QString, steps);
    QFETCH(int, cut);
    const int w = 13, h = 9, d = 7;
    std::vector<uint16_t> samples = field(w, h, d);
    QByteArray bytes = volumeBytes(w, h, d, samples);
    bytes.chop(2 * cut);
    std::fill(samples.end() - cut, samples.end(), 0);
    const QString path = writeBytes(dir.filePath("steps.dat"), bytes);
    const uint64_t sides[3] = {uint64_t(w), uint64_t(h), uint64_t(d)};
    // A quarter of the cache for each slab: three slices across x.
    const uint64_t cache = 4 * 3 * uint64_t(h) * d * 2;
    // With these sides a slice across x takes 9 x 7 x 2 = 126 bytes, a slab of three 378 and the
    // cache 1512. The 13 slices do not fit into it together, so stepping through them has to
    // replace slabs.
    const auto source = rawSliceSource(QFile::encodeName(path).toStdString(), 6, sides, nullptr, cache);
    QVERIFY(source);
    // One vector serves the whole run, so each read must resize and refill it; values left from
    // the step before would show up in the comparison.
    std::vector<float> slice;
    std::string reason;
    for (QString step : steps.split(' ')) {
        int a = axis;
        if (step.startsWith('y') || step.startsWith('z')) {
            a = step.startsWith('y') ? 1 : 2;
            step.remove(0, 1);
        }
        const int index = step.toInt();
        QVERIFY2(source->readSlice(a, uint64_t(index), slice, reason), reason.c_str());
        int across[3] = {w, h, d};
        across[a] = 1;
        QCOMPARE(slice.size(), size_t(across[0]) * across[1] * across[2]);
        for (int z = 0; z < across[2]; ++z)
            for (int y = 0; y < across[1]; ++y)
                for (int x = 0; x < across[0]; ++x) {
                    const int p[3] = {a == 0 ? index : x, a == 1 ? index : y, a == 2 ? index : z};
                    const float want = normaliseSample(samples[(size_t(p[2]) * h + p[1]) * w + p[0]]);
                    // Compared exactly, without the tolerance QCOMPARE allows for floats, and with
                    // a message that names the voxel.
                    if (slice[(size_t(z) * across[1] + y) * across[0] + x] != want)
                        QFAIL(qPrintable(QString("axis %1, slice %2: voxel (%3, %4, %5)").arg(a).arg(index).arg(p[0]).arg(p[1]).arg(p[2])));
                }
    }
}

void TestVolumeLevels::sharpSliceEqualsFullResolution_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("index");
    QTest::newRow("x") << 0 << 17;
    QTest::newRow("y") << 1 << 0;
    QTest::newRow("z") << 2 << 9;
    QTest::newRow("z, last") << 2 << 20;
}

// The slice view of a volume kept at a level shows the slice of the data itself: the same picture
// as the view of the volume held whole, while the ray-cast view draws the level.
void TestVolumeLevels::sharpSliceEqualsFullResolution()
{
    QFETCH(int, axis);
    QFETCH(int, index);
    const int w = 40, h = 33, d = 21;
    const QString path = writeBytes(dir.filePath("sharp.dat"), volumeBytes(w, h, d, field(w, h, d)));
    const std::string native = QFile::encodeName(path).toStdString();

    GLWidget whole, leveled;
    for (GLWidget *view : {&whole, &leveled}) {
        view->setTransferFunction(rampTable());
        view->resize(300, 300);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    ConsoleCapture console;
    QVERIFY(loadInto(whole, native));
    LoadOptions options;
    options.levels = true;
    // 40 x 33 x 21 becomes 20 x 17 x 11, still over 16, and then 10 x 9 x 6: level 2.
    options.maxSide = 16;
    LoadResult result = loadVolumeFile(native, options);
    QVERIFY2(result.ok(), result.reason.c_str());
    QCOMPARE(result.volume->level, 2);
    // Connected before loadVolume, so that a range announced during the load is recorded as well.
    QSignalSpy ranges(&leveled, &GLWidget::rangeChanged);
    QVERIFY(leveled.loadVolume(result.volume));
    QCOMPARE(snapshot(leveled).volume.width, 10);

    for (GLWidget *view : {&whole, &leveled}) {
        view->setSliceDirection(axis);
        view->updateSlice(index);
    }
    // The slider counts the data's slices.
    const int sides[3] = {w, h, d};
    QVERIFY(!ranges.isEmpty());
    // Across x the last slice is 39; counted on the level it would be 9.
    QCOMPARE(ranges.last().at(1).toInt(), sides[axis] - 1);
    const QImage want = whole.grabFrame();
    const QImage got = leveled.grabFrame();
    // Only a diagnosis: it reports how many pixels differ and by how much in the worst channel,
    // which the comparison of whole images below does not tell.
    if (got != want) {
        int differ = 0, worst = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                const QColor a = want.pixelColor(x, y), b = got.pixelColor(x, y);
                const int diff = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
                differ += diff > 0;
                worst = std::max(worst, diff);
            }
        qWarning("%d pixels differ, by up to %d", differ, worst);
    }
    QCOMPARE(got, want);
    // Another slice of the same axis is another picture, read anew.
    for (GLWidget *view : {&whole, &leveled})
        view->updateSlice(index > 0 ? index - 1 : index + 1);
    // Guards against a view that keeps showing the slice it read first, which the comparison with
    // the other view alone would not single out.
    QVERIFY(leveled.grabFrame() != got);
    QCOMPARE(leveled.grabFrame(), whole.grabFrame());
    // The keys and the readout count the data's slices as the slider does: a key steps on to the
    // data's last slice, past the level's count.
    QSignalSpy readouts(&leveled, &GLWidget::readoutChanged);
    // Starts one slice before the last and presses two keys, so the index must reach the last
    // slice and also stop there.
    leveled.updateSlice(sides[axis] - 2);
    QTest::keyClick(&leveled, Qt::Key_PageUp);
    QTest::keyClick(&leveled, Qt::Key_Up);
    QCOMPARE(int(snapshot(leveled).settings.sliceIndex), sides[axis] - 1);
    QVERIFY(!readouts.isEmpty());
    // The readout counts from 1: index 39 across x reads "Schicht 40 / 40". A single arg call
    // fills both places of %1.
    QCOMPARE(readouts.last().at(0).toString(), QString("Schicht %1 / %1").arg(sides[axis]));
}

void TestVolumeLevels::windowSaysTheLevel()
{
    ShownMainWindow w;
    const QString path = writeBytes(dir.filePath("gross.dat"), volumeBytes(300, 200, 50, field(300, 200, 50)));
    ConsoleCapture console;
    // 18 MB whole does not fit, its level does.
    setMemoryCeiling(10000000);
    // The answer has to be prepared before the click, because the click is what opens the dialog.
    answerFileDialog(path);
    w.openVolume->click();
    // The ceiling holds for the whole process. It is lifted before the first check, since a
    // failing check would return and leave it in force for the tests that follow.
    setMemoryCeiling(0);
    QCOMPARE(w.status->currentMessage(), QString("Volumen geladen: %1 (150 x 100 x 25). 1/2 der Auflösung: "
                                                 "150 x 100 x 25 statt 300 x 200 x 50").arg(path));
    QVERIFY(QString::fromStdString(console.out()).contains("\n1/2 der Auflösung: 150 x 100 x 25 statt 300 x 200 x 50\n"));
    QCOMPARE(w.dims(), QString("150x100x25"));
    // The brick grid of the ray-cast view is that of the level.
    w.view->makeCurrent();
    const int brick = snapshot(w.view).brickSize;
    QVERIFY(brick > 0);
    glBindTexture(GL_TEXTURE_3D, snapshot(w.view).textures.brickRange);
    GLint grid[3] = {0, 0, 0};
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &grid[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT, &grid[1]);
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &grid[2]);
    // Division rounding up, as a partly filled brick still counts. With bricks of 8 the level
    // gives 19 x 13 x 4, while the whole data would give 38 x 25 x 7.
    QCOMPARE(grid[0], (150 + brick - 1) / brick);
    QCOMPARE(grid[1], (100 + brick - 1) / brick);
    QCOMPARE(grid[2], (25 + brick - 1) / brick);
    // The slider counts the data's slices along z.
    w.direction[2]->click();
    // 50 slices in the file end at 49; the level's 25 would end at 24.
    QCOMPARE(w.slider->maximum(), 49);
}

void TestVolumeLevels::failedUploadOpensTheNextLevel()
{
    ShownMainWindow w;
    const int sw = 9, sh = 6, sd = 5;
    const std::vector<uint16_t> samples = field(sw, sh, sd);
    const QString path = writeBytes(dir.filePath("gl.dat"), volumeBytes(sw, sh, sd, samples));
    ConsoleCapture console;
    // No size limit is in play here: the volume loads whole and only its upload is made to fail.
    // The window must then reopen the file at level 1 by itself, where the upload succeeds.
    failNextUpload(w.view, GLWidget::Upload::Volume, GL_OUT_OF_MEMORY);
    answerFileDialog(path);
    w.openVolume->click();
    QCOMPARE(w.status->currentMessage(),
             QString("Volumen geladen: %1 (5 x 3 x 3). 1/2 der Auflösung: 5 x 3 x 3 statt 9 x 6 x 5").arg(path));
    // The failed first attempt is still reported, even though the window ends up showing a volume.
    QVERIFY2(QString::fromStdString(console.err()).contains("out of memory, GL error 0x0505."), console.err().c_str());
    // Refers to the volume the view itself holds, not to a copy, so it is valid only while the
    // view keeps that volume.
    const Volume &v = snapshot(w.view).volume;
    int rw = sw, rh = sh, rd = sd;
    const std::vector<double> reference = halve(normalised(samples), rw, rh, rd);
    QCOMPARE(v.voxels.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
        QVERIFY(std::abs(v.voxels[i] - reference[i]) < 2e-6);
    // Five voxels span the nine of the file, so the spacing is 1.8.
    QCOMPARE(v.spacing[0] * 5, 9.0);
    // Its slices are still read from the file at full resolution.
    QVERIFY(v.fullSlices);
    w.direction[0]->click();
    QCOMPARE(w.slider->maximum(), sw - 1);
}

QTEST_MAIN(TestVolumeLevels)
#include "tst_volumelevels.moc"
