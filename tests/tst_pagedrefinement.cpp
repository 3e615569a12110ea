// The ray-cast view of a volume kept at a coarser level refines from a cache of full-resolution
// bricks where the rays reach: with a cache that holds what the view needs the still picture
// converges to the picture of the volume held whole; with one too small it lies between that and
// the level's picture.
#include <GL/glew.h>

#include "io/volume.h"
#include "io/volumeload.h"
#include "render/glwidget.h"
#include "render/pagedvolume.h"
#include "render/viewsnapshot.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QtTest>

#include <cmath>

namespace {

constexpr int W = 100, H = 90, D = 80;

// A shell with a soft edge and small beads inside it, finer than the level can hold.
std::vector<uint16_t> phantom()
{
    std::vector<uint16_t> s(size_t(W) * H * D);
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double dx = x - W / 2.0, dy = y - H / 2.0, dz = z - D / 2.0;
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                double v = std::exp(-(r - 34) * (r - 34) / 6.0);
                // Beads of a radius of 1.5 voxels on a lattice 9 voxels apart.
                const double bx = std::fmod(x + 100.0, 9.0) - 4.5, by = std::fmod(y + 100.0, 9.0) - 4.5,
                             bz = std::fmod(z + 100.0, 9.0) - 4.5;
                if (r < 28 && bx * bx + by * by + bz * bz < 2.25)
                    v = std::max(v, 0.8);
                s[(size_t(z) * H + y) * W + x] = uint16_t(std::lround(v * 4095));
            }
    return s;
}

TransferTable table()
{
    TransferTable t;
    float *e = t.data();
    for (int k = 0; k < 4096; ++k) {
        const float v = k / 4095.0f;
        e[4 * k + 0] = v;
        e[4 * k + 1] = 0.5f + 0.5f * v;
        e[4 * k + 2] = 1.0f - v;
        e[4 * k + 3] = v < 0.25f ? 0.0f : std::min(1.0f, (v - 0.25f) * 1.5f);
    }
    return t;
}

// The phantom as an OME-Zarr of two scales in raw chunks of 32^3: the phantom itself and its
// 2 x 2 x 2 means, whose far corner holds the phantom's largest value so that both scales share
// one range. The chunk keys in `corrupt` of the finest scale hold ten bytes instead.
QString writeZarr(const QString &root, const QStringList &corrupt = {})
{
    const std::vector<uint16_t> fine = phantom();
    const int w = W / 2, h = H / 2, d = D / 2;
    std::vector<uint16_t> coarse(size_t(w) * h * d);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int k = 0; k < 8; ++k)
                    sum += fine[(size_t(2 * z + (k >> 2)) * H + 2 * y + (k >> 1 & 1)) * W + 2 * x + (k & 1)];
                coarse[(size_t(z) * h + y) * w + x] = uint16_t(sum / 8);
            }
    coarse.back() = *std::max_element(fine.begin(), fine.end());
    const auto array = [&](const QString &dir, const std::vector<uint16_t> &v, int sx, int sy, int sz) {
        constexpr int c = 32;
        QDir().mkpath(dir);
        writeBytes(dir + "/.zarray", QString(R"({"zarr_format": 2, "shape": [%1, %2, %3], "chunks": [32, 32, 32],
            "dtype": "<u2", "compressor": null, "fill_value": 0, "order": "C", "filters": null})")
                                         .arg(sz).arg(sy).arg(sx).toUtf8());
        for (int gz = 0; gz * c < sz; ++gz)
            for (int gy = 0; gy * c < sy; ++gy)
                for (int gx = 0; gx * c < sx; ++gx) {
                    const QString key = QString("%1.%2.%3").arg(gz).arg(gy).arg(gx);
                    QByteArray raw(c * c * c * 2, '\0');
                    for (int z = 0; z < c; ++z)
                        for (int y = 0; y < c; ++y)
                            for (int x = 0; x < c; ++x) {
                                const int X = gx * c + x, Y = gy * c + y, Z = gz * c + z;
                                const uint16_t s = X < sx && Y < sy && Z < sz ? v[(size_t(Z) * sy + Y) * sx + X] : 0;
                                raw[2 * ((z * c + y) * c + x)] = char(s & 0xff);
                                raw[2 * ((z * c + y) * c + x) + 1] = char(s >> 8);
                            }
                    writeBytes(dir + "/" + key, &fine == &v && corrupt.contains(key) ? QByteArray(10, 'x') : raw);
                }
    };
    array(root + "/0", fine, W, H, D);
    array(root + "/1", coarse, w, h, d);
    writeBytes(root + "/.zattrs", QByteArray(R"({"multiscales": [{"version": "0.4", "axes": [{"name": "z"}, {"name": "y"},
        {"name": "x"}], "datasets": [{"path": "0"}, {"path": "1", "coordinateTransformations": [{"type": "scale",
        "scale": [2.0, 2.0, 2.0]}]}]}]})"));
    return root;
}

// The phantom written by ITK in a medical format, as 16-bit integers.
QString writeFormat(const QString &path)
{
    FixtureVolume volume;
    volume.width = W;
    volume.height = H;
    volume.depth = D;
    const std::vector<uint16_t> samples = phantom();
    volume.values.assign(samples.begin(), samples.end());
    const std::string problem = writeImageFixture(QFile::encodeName(path).toStdString(), volume, FixtureType::Int16);
    if (!problem.empty())
        qFatal("cannot write %s: %s", qPrintable(path), problem.c_str());
    return path;
}

struct Difference {
    double mean = 0;
    int worst = 0;
};

Difference differenceOf(const QImage &a, const QImage &b)
{
    Difference d;
    if (a.size() != b.size())
        return {1e9, 255};
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            const int dr = std::abs(p.red() - q.red()), dg = std::abs(p.green() - q.green()),
                      db = std::abs(p.blue() - q.blue());
            sum += dr + dg + db;
            d.worst = std::max({d.worst, dr, dg, db});
        }
    d.mean = sum / (3.0 * a.width() * a.height());
    return d;
}

// The budget of the atlas back to the program's own after a test that lowered it.
struct BudgetLowered {
    explicit BudgetLowered(uint64_t bytes) { PagedVolume::setBudgetBytes(bytes); }
    ~BudgetLowered() { PagedVolume::setBudgetBytes(uint64_t(1) << 30); }
};

constexpr uint64_t kSlotBytes = uint64_t(34) * 34 * 34 * 2;

} // namespace

class TestPagedRefinement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void convergesToTheWholeVolume_data();
    void convergesToTheWholeVolume();
    void smallCacheLiesBetween();
    void roundsStoreNearestFirst();
    void otherSideEvictsAndStaysRight();
    void volumeHeldWholeHasNoCache();
    void otherFormatsConverge_data();
    void otherFormatsConverge();
    void unreadableBrickKeepsTheLevel();
    void viewOfAnothersTexturesRefines();

private:
    // Opens the phantom (or `file`) whole in `whole` and at level 1 (under a lowered texture
    // limit) in `leveled`.
    bool open(GLWidget &whole, GLWidget &leveled, const QString &file = {});
    QTemporaryDir dir;
    QString path;
};

void TestPagedRefinement::initTestCase()
{
    path = writeBytes(dir.filePath("shell.dat"), volumeBytes(W, H, D, phantom()));
}

bool TestPagedRefinement::open(GLWidget &whole, GLWidget &leveled, const QString &file)
{
    for (GLWidget *view : {&whole, &leveled}) {
        view->setTransferFunction(table());
        view->resize(256, 256);
        view->show();
        if (!QTest::qWaitForWindowExposed(view))
            return false;
        view->setRenderMode(1);
    }
    const std::string native = QFile::encodeName(file.isEmpty() ? path : file).toStdString();
    ConsoleCapture console;
    if (!loadInto(whole, native))
        return false;
    LoadOptions options;
    options.levels = true;
    options.maxSide = 64;
    LoadResult result = loadVolumeFile(native, options);
    if (!result.ok() || result.volume->level != 1)
        return false;
    return leveled.loadVolume(result.volume);
}

void TestPagedRefinement::convergesToTheWholeVolume_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("lit");
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<int>("xRot");
    QTest::newRow("compositing") << 0 << false << true << 0;
    QTest::newRow("compositing, back to front, turned") << 0 << false << false << 16 * 35;
    QTest::newRow("compositing, shaded") << 0 << true << true << 16 * 20;
    QTest::newRow("maximum intensity") << 1 << false << true << 0;
    QTest::newRow("averaging") << 2 << false << true << 16 * 50;
}

void TestPagedRefinement::convergesToTheWholeVolume()
{
    QFETCH(int, mode);
    QFETCH(bool, lit);
    QFETCH(bool, frontToBack);
    QFETCH(int, xRot);
    GLWidget whole, leveled;
    QVERIFY(open(whole, leveled));
    for (GLWidget *view : {&whole, &leveled}) {
        view->setVolumeRenderMode(mode);
        view->setLight(lit ? 2 : 0);
        view->setCompositingMode(frontToBack);
        view->setRotation(xRot, 16 * 30, 0);
    }
    whole.refineStill(GLWidget::refinementFrameCount);
    const QImage want = whole.grabFrame();
    leveled.refineStill(GLWidget::refinementFrameCount);
    const QImage levelOnly = leveled.grabFrame();
    QCOMPARE(leveled.pagedResident(), 0);

    const int rounds = leveled.pageStill(100);
    QVERIFY(rounds > 0);
    QCOMPARE(leveled.pagedMissing(), 0);
    QVERIFY(leveled.pagedResident() > 0);
    leveled.refineStill(GLWidget::refinementFrameCount);
    const QImage got = leveled.grabFrame();

    const Difference before = differenceOf(levelOnly, want), after = differenceOf(got, want);
    qInfo("level: mean %.3f, worst %d; refined (%d bricks in %d rounds): mean %.4f, worst %d", before.mean,
          before.worst, leveled.pagedResident(), rounds, after.mean, after.worst);
    QVERIFY2(before.worst >= 8, "the level alone should look different from the data");
    QVERIFY2(after.mean < 0.02 && after.worst <= 2, qPrintable(QString("mean %1, worst %2").arg(after.mean).arg(after.worst)));
}

void TestPagedRefinement::smallCacheLiesBetween()
{
    const BudgetLowered lowered(6 * kSlotBytes);
    GLWidget whole, leveled;
    QVERIFY(open(whole, leveled));
    for (GLWidget *view : {&whole, &leveled})
        view->setRotation(16 * 10, 16 * 25, 0);
    whole.refineStill(GLWidget::refinementFrameCount);
    const QImage want = whole.grabFrame();
    leveled.refineStill(GLWidget::refinementFrameCount);
    const QImage levelOnly = leveled.grabFrame();

    QVERIFY(leveled.pageStill(100) > 0);
    // Full of bricks the view needs; the rest stay at the level, and rounds come to an end.
    QCOMPARE(leveled.pagedResident(), 6);
    QVERIFY(leveled.pagedMissing() > 0);
    QCOMPARE(leveled.pageStill(100), 0);
    leveled.refineStill(GLWidget::refinementFrameCount);
    const QImage got = leveled.grabFrame();
    const Difference before = differenceOf(levelOnly, want), after = differenceOf(got, want);
    qInfo("level: mean %.3f; six bricks: mean %.3f, %d bricks missing", before.mean, after.mean,
          leveled.pagedMissing());
    QVERIFY2(after.mean < before.mean && after.mean > 0.02,
             qPrintable(QString("level %1, six bricks %2").arg(before.mean).arg(after.mean)));
}

// A batch smaller than what the view needs takes several rounds, each nearer the whole picture,
// the first with the bricks nearest along the rays; the last one ends with the whole picture.
void TestPagedRefinement::roundsStoreNearestFirst()
{
    PagedVolume::setBatchBytes(5 * kSlotBytes);
    struct BatchBack {
        ~BatchBack() { PagedVolume::setBatchBytes(PagedVolume::defaultBatchBytes); }
    } back;
    GLWidget whole, leveled;
    QVERIFY(open(whole, leveled));
    whole.refineStill(GLWidget::refinementFrameCount);
    const QImage want = whole.grabFrame();
    std::vector<double> errors{differenceOf(leveled.grabFrame(), want).mean};
    int rounds = 0;
    while (leveled.pageStill(1) == 1) {
        ++rounds;
        QVERIFY(leveled.pagedResident() <= 5 * rounds && leveled.pagedResident() > 5 * (rounds - 1));
        errors.push_back(differenceOf(leveled.grabFrame(), want).mean);
        QVERIFY2(errors.back() <= errors[errors.size() - 2] + 1e-9,
                 qPrintable(QString("round %1: %2 after %3").arg(rounds).arg(errors.back()).arg(errors[errors.size() - 2])));
    }
    QCOMPARE(rounds, (leveled.pagedResident() + 4) / 5);
    QVERIFY(rounds >= 3);
    // Nearest first: the first round, with the bricks the rays meet first, changes the picture
    // most; the last, with bricks behind what the rays see, least.
    const double firstDrop = errors[0] - errors[1], lastDrop = errors[errors.size() - 2] - errors.back();
    QVERIFY2(firstDrop > 0.1 && lastDrop < 0.5 * firstDrop, qPrintable(QString("first %1, last %2").arg(firstDrop).arg(lastDrop)));
    QCOMPARE(leveled.pagedMissing(), 0);
    leveled.refineStill(GLWidget::refinementFrameCount);
    const Difference after = differenceOf(leveled.grabFrame(), want);
    QVERIFY2(after.mean < 0.02 && after.worst <= 2, qPrintable(QString("mean %1, worst %2").arg(after.mean).arg(after.worst)));
}

// A view clipped to the other side needs other bricks: a cache that holds as many as either view
// needs, but not both, gives up those the new view does not need and ends with its whole picture.
void TestPagedRefinement::otherSideEvictsAndStaysRight()
{
    const auto front = [](GLWidget &view) { view.setXPlane(55); };
    const auto turned = [](GLWidget &view) { view.setXPlane(-55); };
    int needFront = 0, needTurned = 0, needBoth = 0;
    {
        GLWidget whole, leveled;
        QVERIFY(open(whole, leveled));
        front(leveled);
        leveled.pageStill(100);
        needFront = leveled.pagedResident();
        turned(leveled);
        leveled.pageStill(100);
        needBoth = leveled.pagedResident();
    }
    {
        GLWidget whole, leveled;
        QVERIFY(open(whole, leveled));
        front(leveled);
        turned(leveled);
        leveled.pageStill(100);
        needTurned = leveled.pagedResident();
    }
    const int room = std::max(needFront, needTurned);
    qInfo("front %d, other side %d, both %d", needFront, needTurned, needBoth);
    QVERIFY2(room < needBoth, qPrintable(QString("%1 and %2 of %3").arg(needFront).arg(needTurned).arg(needBoth)));

    const BudgetLowered lowered(uint64_t(room) * kSlotBytes);
    GLWidget whole, leveled;
    QVERIFY(open(whole, leveled));
    for (GLWidget *view : {&whole, &leveled})
        front(*view);
    QVERIFY(leveled.pageStill(100) > 0);
    QCOMPARE(leveled.pagedMissing(), 0);
    for (GLWidget *view : {&whole, &leveled})
        turned(*view);
    QVERIFY(leveled.pageStill(100) > 0);
    QCOMPARE(leveled.pagedMissing(), 0);
    QCOMPARE(leveled.pagedResident(), room);
    whole.refineStill(GLWidget::refinementFrameCount);
    leveled.refineStill(GLWidget::refinementFrameCount);
    const Difference after = differenceOf(leveled.grabFrame(), whole.grabFrame());
    QVERIFY2(after.mean < 0.02 && after.worst <= 2, qPrintable(QString("mean %1, worst %2").arg(after.mean).arg(after.worst)));
}

void TestPagedRefinement::volumeHeldWholeHasNoCache()
{
    GLWidget whole, leveled;
    QVERIFY(open(whole, leveled));
    QCOMPARE(whole.pageStill(10), 0);
    QCOMPARE(whole.pagedResident(), 0);
}

void TestPagedRefinement::otherFormatsConverge_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("mode");
    QTest::newRow(".nii, compositing") << writeFormat(dir.filePath("shell.nii")) << 0;
    QTest::newRow(".nrrd, maximum intensity") << writeFormat(dir.filePath("shell.nrrd")) << 1;
    QTest::newRow(".mha, compositing") << writeFormat(dir.filePath("shell.mha")) << 0;
    QTest::newRow("OME-Zarr, coarser scale, compositing") << writeZarr(dir.filePath("shell.zarr")) << 0;
    QTest::newRow("OME-Zarr, coarser scale, maximum intensity") << dir.filePath("shell.zarr") << 1;
}

// The bricks of the other formats kept at a level (a plain block; the finest scale's chunks) are
// the data's own: the still view refines to the picture of the data held whole.
void TestPagedRefinement::otherFormatsConverge()
{
    QFETCH(QString, file);
    QFETCH(int, mode);
    GLWidget whole, leveled;
    QVERIFY(open(whole, leveled, file));
    for (GLWidget *view : {&whole, &leveled}) {
        view->setVolumeRenderMode(mode);
        view->setRotation(16 * 20, 16 * 30, 0);
    }
    whole.refineStill(GLWidget::refinementFrameCount);
    const QImage want = whole.grabFrame();
    leveled.refineStill(GLWidget::refinementFrameCount);
    const Difference before = differenceOf(leveled.grabFrame(), want);
    QVERIFY(leveled.pageStill(100) > 0);
    QCOMPARE(leveled.pagedMissing(), 0);
    leveled.refineStill(GLWidget::refinementFrameCount);
    const Difference after = differenceOf(leveled.grabFrame(), want);
    qInfo("level: mean %.3f, worst %d; refined: mean %.4f, worst %d", before.mean, before.worst, after.mean, after.worst);
    QVERIFY2(before.worst >= 8, "the level alone should look different from the data");
    QVERIFY2(after.mean < 0.02 && after.worst <= 2, qPrintable(QString("mean %1, worst %2").arg(after.mean).arg(after.worst)));
}

// A chunk of the finest scale that cannot be read leaves its bricks at the level, said once; the
// rounds still end and every other brick refines.
void TestPagedRefinement::unreadableBrickKeepsTheLevel()
{
    const QString clean = dir.filePath("shell.zarr");
    if (!QFileInfo::exists(clean))
        writeZarr(clean);
    const QString root = writeZarr(dir.filePath("damaged.zarr"), {"1.1.1"});
    // The intact data whole, and both kept at the coarser scale.
    GLWidget whole, intact, leveled;
    QVERIFY(open(whole, intact, clean));
    {
        GLWidget damagedWhole;
        QVERIFY(open(damagedWhole, leveled, root));
    }
    for (GLWidget *view : {&whole, &leveled, &intact})
        view->setRotation(16 * 20, 16 * 30, 0);
    whole.refineStill(GLWidget::refinementFrameCount);
    const QImage want = whole.grabFrame();
    leveled.refineStill(GLWidget::refinementFrameCount);
    const Difference before = differenceOf(leveled.grabFrame(), want);

    ConsoleCapture console;
    QVERIFY(leveled.pageStill(100) > 0);
    QCOMPARE(leveled.pagedMissing(), 0);
    QCOMPARE(leveled.pageStill(100), 0);
    QCOMPARE(QString::fromStdString(console.err()),
             QString("+ Warning: the ray-cast view keeps the level where a brick cannot be read: chunk '0/1.1.1' of '%1' "
                     "cannot be read (it holds 10 bytes instead of 65536).\n").arg(root));
    leveled.refineStill(GLWidget::refinementFrameCount);
    const QImage got = leveled.grabFrame();
    // The damaged file refined lies between its level and the intact file refined, near the
    // latter: the bricks beside the damaged chunk, whose edges reach into it, are refined too.
    QVERIFY(intact.pageStill(100) > 0);
    intact.refineStill(GLWidget::refinementFrameCount);
    const Difference after = differenceOf(got, want), intactAfter = differenceOf(intact.grabFrame(), want);
    qInfo("level: mean %.3f; damaged refined: mean %.4f; intact refined: mean %.4f", before.mean, after.mean,
          intactAfter.mean);
    QVERIFY2(after.mean < before.mean / 4 && after.mean > intactAfter.mean,
             qPrintable(QString("level %1, damaged %2, intact %3").arg(before.mean).arg(after.mean).arg(intactAfter.mean)));
}

// The four-view layout's 3D view draws from the main view's textures, the brick cache among them:
// its still picture refines from the data as the main view's does, while the main view is hidden.
void TestPagedRefinement::viewOfAnothersTexturesRefines()
{
    GLWidget whole, owner;
    QVERIFY(open(whole, owner));
    GLWidget shared(nullptr, &owner);
    shared.setTransferFunction(table());
    shared.resize(whole.size());
    shared.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shared));
    QTRY_COMPARE(shared.size(), whole.size());
    shared.setRenderMode(1);
    owner.hide();
    LoadOptions options;
    options.levels = true;
    options.maxSide = 64;
    ConsoleCapture console;
    LoadResult result = loadVolumeFile(QFile::encodeName(path).toStdString(), options);
    QVERIFY(result.ok() && result.volume->level == 1);
    QVERIFY(owner.loadVolume(result.volume));
    QVERIFY(shared.loadVolume(result.volume));
    for (GLWidget *view : {&whole, &shared})
        view->setRotation(16 * 15, 16 * 40, 0);
    whole.refineStill(GLWidget::refinementFrameCount);
    const QImage want = whole.grabFrame();
    shared.refineStill(GLWidget::refinementFrameCount);
    const Difference before = differenceOf(shared.grabFrame(), want);

    QVERIFY(shared.pageStill(100) > 0);
    QCOMPARE(shared.pagedMissing(), 0);
    QVERIFY(shared.pagedResident() > 0);
    QCOMPARE(owner.pagedResident(), shared.pagedResident());
    shared.refineStill(GLWidget::refinementFrameCount);
    const Difference after = differenceOf(shared.grabFrame(), want);
    qInfo("level: mean %.3f, worst %d; refined: mean %.4f, worst %d", before.mean, before.worst, after.mean, after.worst);
    QVERIFY2(before.worst >= 8, "the level alone should look different from the data");
    QVERIFY2(after.mean < 0.02 && after.worst <= 2, qPrintable(QString("mean %1, worst %2").arg(after.mean).arg(after.worst)));
}

QTEST_MAIN(TestPagedRefinement)
#include "tst_pagedrefinement.moc"
