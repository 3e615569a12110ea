// Uncompressed NIfTI, NRRD and MetaImage files too large to be held or shown whole open at a
// coarser level as the raw format does: each level voxel the mean of the data's values below it
// (against a CPU reference made from the whole volume's load), the patient frame and the box kept,
// the full-resolution slices read from the file equal to the whole volume's, and the view's slice
// picture that of the whole volume. Files that are not plain keep their refusal.
#include "io/levels.h"
#include "io/memorybudget.h"
#include "io/slicesource.h"
#include "io/volume.h"
#include "io/volumeload.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/levelreference.h"
#include "tests/support/formatfiles.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mainwindow.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Values that differ along every axis, over a range of its own per type; some NaN and infinities
// for floats, which NIfTI reads as 0 and the others keep (the ends of the range).
FixtureVolume fixture(int w, int h, int d, FixtureType type, bool nonFinite)
{
    FixtureVolume v;
    v.width = w;
    v.height = h;
    v.depth = d;
    v.spacing[0] = 0.5;
    v.spacing[1] = 0.8;
    v.spacing[2] = 1.5;
    // Axes running other ways than the file's: x towards posterior, y towards the right.
    const double direction[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            v.direction[r][c] = direction[r][c];
    v.origin[0] = 10.0;
    v.origin[1] = -20.0;
    v.origin[2] = 5.0;
    v.values.resize(size_t(w) * h * d);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int k = (x * 97 + y * 389 + z * 1201 + x * y * 7) % 4001;
                double value = type == FixtureType::UInt8 ? k % 251 : type == FixtureType::Int16 ? 8 * k - 12000 : k * 0.37 - 300.5;
                v.values[(size_t(z) * h + y) * w + x] = value;
            }
    if (nonFinite) {
        v.values[3] = std::numeric_limits<double>::quiet_NaN();
        v.values[v.values.size() / 2] = INFINITY;
        v.values[v.values.size() - 2] = -INFINITY;
    }
    return v;
}

// Slice `index` across `axis` of a volume held whole, laid out as SliceSource::readSlice lays it.
std::vector<float> sliceOf(const Volume &v, int axis, int index)
{
    int across[3] = {v.width, v.height, v.depth};
    across[axis] = 1;
    std::vector<float> out;
    for (int z = 0; z < across[2]; ++z)
        for (int y = 0; y < across[1]; ++y)
            for (int x = 0; x < across[0]; ++x) {
                const int p[3] = {axis == 0 ? index : x, axis == 1 ? index : y, axis == 2 ? index : z};
                out.push_back(v.voxels[(size_t(p[2]) * v.height + p[1]) * v.width + p[0]]);
            }
    return out;
}

// An attached raw NRRD of big-endian 16-bit samples in the patient's space, written byte by byte
// (ITK writes this machine's order).
QString writeBigEndianNrrd(const QString &path, const FixtureVolume &v)
{
    QByteArray bytes = QString("NRRD0004\ntype: short\ndimension: 3\nspace: left-posterior-superior\nsizes: %1 %2 %3\n"
                               "space directions: (0.5,0,0) (0,0.8,0) (0,0,1.5)\nspace origin: (10,-20,5)\n"
                               "endian: big\nencoding: raw\n\n")
                           .arg(v.width)
                           .arg(v.height)
                           .arg(v.depth)
                           .toLatin1();
    for (double value : v.values) {
        const uint16_t s = uint16_t(int16_t(value));
        bytes.append(char(s >> 8));
        bytes.append(char(s & 0xff));
    }
    return writeBytes(path, bytes);
}

} // namespace

class TestPlainLevels : public QObject
{
    Q_OBJECT

private slots:
    void levelAgainstReference_data();
    void levelAgainstReference();
    void notPlainStillRefused_data();
    void notPlainStillRefused();
    void sharpSliceEqualsWholeVolume_data();
    void sharpSliceEqualsWholeVolume();
    void windowSaysTheLevel();

private:
    QTemporaryDir dir;
};

void TestPlainLevels::levelAgainstReference_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("nonFinite");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("d");
    QTest::addColumn<int>("maxSide");
    QTest::addColumn<int>("budget"); // bytes, 0: the machine's
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("line");

    QTest::newRow("int16 .nii, texture limit")
        << "a.nii" << int(FixtureType::Int16) << false << 16 << 8 << 12 << 8 << 0 << 1 << "1/2 der Auflösung: 8 x 4 x 6 statt 16 x 8 x 12";
    QTest::newRow("float .nii with NaN, odd sides, two levels")
        << "b.nii" << int(FixtureType::Float32) << true << 9 << 7 << 5 << 3 << 0 << 2 << "1/4 der Auflösung: 3 x 2 x 2 statt 9 x 7 x 5";
    // 300 x 200 x 50 needs 18 MB whole; the level 150 x 100 x 25 needs 2.25 MB and its runs.
    QTest::newRow("uint8 .nrrd, memory budget")
        << "c.nrrd" << int(FixtureType::UInt8) << false << 300 << 200 << 50 << 0 << 8000000 << 1
        << "1/2 der Auflösung: 150 x 100 x 25 statt 300 x 200 x 50";
    // NaN and infinities stay: the infinities are the ends of the range, known only at the end.
    QTest::newRow("float .nrrd with NaN and infinities")
        << "d.nrrd" << int(FixtureType::Float32) << true << 11 << 1 << 3 << 8 << 0 << 1 << "1/2 der Auflösung: 6 x 1 x 2 statt 11 x 1 x 3";
    QTest::newRow("int16 .mha, memory budget, three levels")
        << "e.mha" << int(FixtureType::Int16) << false << 301 << 203 << 47 << 0 << 700000 << 3
        << "1/8 der Auflösung: 38 x 26 x 6 statt 301 x 203 x 47";
    QTest::newRow("big-endian int16 .nrrd")
        << "big.nrrd" << int(FixtureType::Int16) << false << 37 << 20 << 9 << 16 << 0 << 2 << "1/4 der Auflösung: 10 x 5 x 3 statt 37 x 20 x 9";
    QTest::newRow("float .mhd with NaN")
        << "f.mhd" << int(FixtureType::Float32) << true << 40 << 33 << 21 << 16 << 0 << 2 << "1/4 der Auflösung: 10 x 9 x 6 statt 40 x 33 x 21";
}

void TestPlainLevels::levelAgainstReference()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(bool, nonFinite);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, d);
    QFETCH(int, maxSide);
    QFETCH(int, budget);
    QFETCH(int, level);
    QFETCH(QString, line);

    const FixtureVolume data = fixture(w, h, d, FixtureType(type), nonFinite);
    const QString path = name == "big.nrrd" ? writeBigEndianNrrd(dir.filePath(name), data)
                                            : writeFixtureFile(dir, name, data, FixtureType(type));
    const std::string file = local(path);
    LoadResult whole;
    {
        ConsoleCapture quiet;
        whole = loadVolumeFile(file);
    }
    QVERIFY2(whole.ok(), whole.reason.c_str());
    QCOMPARE(whole.volume->level, 0);
    LoadOptions options;
    options.levels = true;
    options.maxSide = maxSide;
    options.memoryBudget = uint64_t(budget);
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(file, options);
    QVERIFY2(result.ok(), result.reason.c_str());
    const Volume &v = *result.volume, &full = *whole.volume;

    int rw = w, rh = h, rd = d;
    std::vector<double> reference(full.voxels.begin(), full.voxels.end());
    reference = levelOf(reference, level, rw, rh, rd);
    QCOMPARE(v.level, level);
    QCOMPARE(v.width, rw);
    QCOMPARE(v.height, rh);
    QCOMPARE(v.depth, rd);
    QCOMPARE(v.fullSize[0], w);
    QCOMPARE(v.fullSize[1], h);
    QCOMPARE(v.fullSize[2], d);
    QCOMPARE(v.voxels.size(), reference.size());
    const double worst = largestDifference(v.voxels, reference);
    QVERIFY2(worst < 2e-6, qPrintable(QString("largest difference %1").arg(worst)));
    // Mapped through the data's own range, as the whole volume is.
    QCOMPARE(v.valueAtZero, full.valueAtZero);
    QCOMPARE(v.valueAtOne, full.valueAtOne);
    QVERIFY(!v.twelveBit);
    QCOMPARE(QString::fromStdString(levelText(v)), line);

    // The patient frame stays: the same axes, the box the same size and in the same place, so the
    // centre of level voxel 0 lies half a level voxel in from the data's corner.
    QVERIFY(v.patientFrame);
    const int fullSide[3] = {w, h, d}, levelSide[3] = {rw, rh, rd};
    for (int a = 0; a < 3; ++a) {
        QCOMPARE(v.spacing[a] * levelSide[a], full.spacing[a] * fullSide[a]);
        for (int r = 0; r < 3; ++r)
            QCOMPARE(v.direction[r][a], full.direction[r][a]);
    }
    // So does the next level, made from this one after a failed upload.
    const std::shared_ptr<Volume> next = nextLevel(v);
    QVERIFY(next);
    QCOMPARE(next->level, level + 1);
    for (const Volume *shown : {&v, static_cast<const Volume *>(next.get())}) {
        for (int r = 0; r < 3; ++r) {
            double corner = full.origin[r], levelCorner = shown->origin[r];
            for (int a = 0; a < 3; ++a) {
                corner -= full.direction[r][a] * full.spacing[a] / 2;
                levelCorner -= shown->direction[r][a] * shown->spacing[a] / 2;
            }
            QVERIFY2(std::abs(corner - levelCorner) < 1e-9,
                     qPrintable(QString("level %1: corner %2 against %3").arg(shown->level).arg(levelCorner).arg(corner)));
        }
    }

    // The console says what the raw format says at a level, each line once.
    const QString out = QString::fromStdString(console.out());
    QVERIFY2(out.contains(QString("Dataset size: %1 x %2 x %3\n").arg(w).arg(h).arg(d)), qPrintable(out));
    QVERIFY2(out.contains("\n" + line + "\n- Each voxel is the mean of the"), qPrintable(out));
    QCOMPARE(out.count("- File loaded.\n"), 1);
    QVERIFY2(out.indexOf(line) < out.indexOf("- File loaded.") && out.endsWith("\n- Data prepared.\n"), qPrintable(out));
    QVERIFY2(console.err().empty(), console.err().c_str());

    // Every full-resolution slice along every axis is the whole volume's, to the bit.
    QVERIFY(v.fullSlices);
    QVERIFY(!v.fullSlices->twelveBit());
    uint64_t sides[3];
    v.fullSlices->sides(sides);
    std::vector<float> slice;
    std::string reason;
    for (int axis = 0; axis < 3; ++axis) {
        QCOMPARE(sides[axis], uint64_t(fullSide[axis]));
        for (int index = 0; index < fullSide[axis]; index += std::max(1, fullSide[axis] / 5)) {
            QVERIFY2(v.fullSlices->readSlice(axis, uint64_t(index), slice, reason), reason.c_str());
            QVERIFY2(slice == sliceOf(full, axis, index), qPrintable(QString("axis %1, slice %2").arg(axis).arg(index)));
        }
    }
}

void TestPlainLevels::notPlainStillRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("series");
    QTest::newRow("compressed .nii.gz") << "g.nii.gz" << false;
    QTest::newRow("time series .nii") << "h.nii" << true;
}

// Files whose samples do not lie plainly in one block keep today's refusal, with its reason.
void TestPlainLevels::notPlainStillRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, series);
    const FixtureVolume volume = fixture(16, 8, 12, FixtureType::Int16, false);
    const QString path = dir.filePath(name);
    const std::string problem = series ? write4DFixture(local(path), volume, 2) : writeImageFixture(local(path), volume);
    QVERIFY2(problem.empty(), problem.c_str());
    LoadOptions options;
    options.levels = true;
    options.maxSide = 8;
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(path), options);
    QVERIFY(!result.ok());
    QCOMPARE(result.reason, std::string("the volume (16 x 8 x 12) exceeds the largest 3D texture of this GL (8 per side)."));
    QVERIFY(!QString::fromStdString(console.out()).contains("der Auflösung"));
}

void TestPlainLevels::sharpSliceEqualsWholeVolume_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("index");
    QTest::newRow(".nii, sagittal") << "sharp.nii" << 0 << 17;
    QTest::newRow(".nii, coronal") << "sharp.nii" << 1 << 0;
    QTest::newRow(".nrrd, axial") << "sharp.nrrd" << 2 << 9;
    QTest::newRow(".mha, axial, last") << "sharp.mha" << 2 << 20;
}

// The slice view of a plain file kept at a level, in the patient's orientation, shows the slice of
// the data itself: the same picture as the view of the volume held whole.
void TestPlainLevels::sharpSliceEqualsWholeVolume()
{
    QFETCH(QString, name);
    QFETCH(int, axis);
    QFETCH(int, index);
    const QString path = writeFixtureFile(dir, name, fixture(40, 33, 21, FixtureType::Int16, false));
    const std::string file = local(path);

    GLWidget whole, leveled;
    for (GLWidget *view : {&whole, &leveled}) {
        view->setTransferFunction(rampTable());
        view->resize(300, 300);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    ConsoleCapture console;
    QVERIFY(loadInto(whole, file));
    LoadOptions options;
    options.levels = true;
    options.maxSide = 16;
    LoadResult result = loadVolumeFile(file, options);
    QVERIFY2(result.ok(), result.reason.c_str());
    QCOMPARE(result.volume->level, 2);
    QVERIFY(leveled.loadVolume(result.volume));
    for (GLWidget *view : {&whole, &leveled}) {
        view->setSliceDirection(axis);
        view->updateSlice(index);
    }
    const QImage want = whole.grabFrame();
    QCOMPARE(leveled.grabFrame(), want);
    for (GLWidget *view : {&whole, &leveled})
        view->updateSlice(index > 0 ? index - 1 : index + 1);
    QVERIFY(leveled.grabFrame() != want);
    QCOMPARE(leveled.grabFrame(), whole.grabFrame());
}

void TestPlainLevels::windowSaysTheLevel()
{
    ShownMainWindow w;
    const QString path = writeFixtureFile(dir, "gross.nrrd", fixture(300, 200, 50, FixtureType::Int16, false));
    ConsoleCapture console;
    // 18 MB whole does not fit, its level does.
    setMemoryCeiling(10000000);
    answerFileDialog(path);
    w.openVolume->click();
    setMemoryCeiling(0);
    QCOMPARE(w.status->currentMessage().section(" (", 0, 0), QString("Volumen geladen: %1").arg(path));
    QVERIFY2(w.status->currentMessage().endsWith("1/2 der Auflösung: 150 x 100 x 25 statt 300 x 200 x 50"),
             qPrintable(w.status->currentMessage()));
    QCOMPARE(w.dims(), QString("150x100x25"));
    // The slider counts the data's slices along z.
    w.direction[2]->click();
    QCOMPARE(w.slider->maximum(), 49);
}

QTEST_MAIN(TestPlainLevels)
#include "tst_plainlevels.moc"
