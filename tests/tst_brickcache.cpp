// The pure parts of the full-resolution brick cache: the grid over the data, the atlas's layout
// within its budget, residency with least-recently-used eviction, which bricks the rays of a view
// reach, and the reader of boxes of the raw format.
#include "io/brickreader.h"
#include "render/brickcache.h"
#include "render/brickdemand.h"
#include "tests/support/testsupport.h"

#include <QtTest>

#include <cmath>

namespace {

// One ray along +z through the centre of the texel column (x, y) of a side x side x side grid.
std::vector<float> rayAlongZ(double x, double y)
{
    return {float(x), float(y), 0.0f, float(x), float(y), 1.0f};
}

// A table opaque from `from` up, transparent below.
std::vector<float> stepTable(float from, float alpha)
{
    std::vector<float> t(4 * 4096, 0.0f);
    for (int k = 0; k < 4096; ++k)
        t[4 * size_t(k) + 3] = k / 4096.0f >= from ? alpha : 0.0f;
    return t;
}

} // namespace

class TestBrickCache : public QObject
{
    Q_OBJECT

private slots:
    void gridOfTheData_data();
    void gridOfTheData();
    void atlasWithinBudget_data();
    void atlasWithinBudget();
    void leastRecentlyUsedMakesRoom();
    void bricksNeededThisRoundStay();
    void raysReachTheFirstVisibleBricks_data();
    void raysReachTheFirstVisibleBricks();
    void nearerBricksFirst();
    void boxesOfTheRawFormat();
    void boxRefusals_data();
    void boxRefusals();
    void fileThatCannotBeOpened();

private:
    QTemporaryDir dir;
};

void TestBrickCache::gridOfTheData_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("brick");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("p");
    QTest::addColumn<int>("at");
    QTest::newRow("whole bricks") << 64 << 32 << 2 << 0.49 << 0;
    QTest::newRow("a cut last brick") << 65 << 32 << 3 << 0.99 << 2;
    QTest::newRow("the far edge") << 65 << 32 << 3 << 1.0 << 2;
    QTest::newRow("beyond the edge") << 40 << 32 << 2 << 1.5 << 1;
    QTest::newRow("before the edge") << 40 << 32 << 2 << -0.2 << 0;
    QTest::newRow("one voxel") << 1 << 32 << 1 << 0.5 << 0;
}

void TestBrickCache::gridOfTheData()
{
    QFETCH(int, side);
    QFETCH(int, brick);
    QFETCH(int, count);
    QFETCH(double, p);
    QFETCH(int, at);
    const uint64_t sides[3] = {uint64_t(side), 3, 100};
    const PagedGrid grid(sides, brick);
    QCOMPARE(grid.count[0], count);
    QCOMPARE(grid.count[1], 1);
    QCOMPARE(grid.count[2], 4);
    QCOMPARE(grid.slotSide(), brick + 2);
    const double point[3] = {p, 0.5, 0.9};
    int b[3];
    grid.coordinates(grid.brickAt(point), b);
    QCOMPARE(b[0], at);
    QCOMPARE(b[1], 0);
    QCOMPARE(b[2], 2);
}

void TestBrickCache::atlasWithinBudget_data()
{
    QTest::addColumn<qulonglong>("budget");
    QTest::addColumn<int>("maxSide");
    QTest::addColumn<qulonglong>("wanted");
    QTest::addColumn<int>("held");
    const qulonglong slot = 34ull * 34 * 34 * 2;
    QTest::newRow("not one slot") << slot - 1 << 2048 << 100ull << 0;
    QTest::newRow("one slot") << slot << 2048 << 100ull << 1;
    QTest::newRow("a prime count, every slot used") << 17 * slot + slot / 2 << 2048 << 100ull << 17;
    QTest::newRow("no more than the data has bricks") << 1000 * slot << 2048 << 12ull << 12;
    QTest::newRow("the GL's side limits it") << 1000 * slot << 68 << 1000ull << 8;
    QTest::newRow("a side too small for a slot") << 1000 * slot << 33 << 1000ull << 0;
}

void TestBrickCache::atlasWithinBudget()
{
    QFETCH(qulonglong, budget);
    QFETCH(int, maxSide);
    QFETCH(qulonglong, wanted);
    QFETCH(int, held);
    int out[3];
    atlasSlots(budget, maxSide, 34, 2, wanted, out);
    QCOMPARE(out[0] * out[1] * out[2], held);
    for (int a = 0; a < 3; ++a)
        QVERIFY(out[a] * 34 <= maxSide);
    QVERIFY(uint64_t(held) * 34 * 34 * 34 * 2 <= budget);
}

void TestBrickCache::leastRecentlyUsedMakesRoom()
{
    BrickCache cache;
    cache.reset(3);
    int64_t evicted = 0;
    cache.beginRound();
    QVERIFY(cache.place(10, evicted) >= 0);
    QCOMPARE(evicted, int64_t(-1));
    const int s11 = cache.place(11, evicted);
    const int s12 = cache.place(12, evicted);
    QCOMPARE(cache.residentCount(), 3);
    // Later rounds use 10 and 12 again; 11 is used least recently and gives its slot to 13.
    cache.beginRound();
    QVERIFY(cache.touch(10) >= 0);
    cache.beginRound();
    QCOMPARE(cache.touch(12), s12);
    QCOMPARE(cache.place(13, evicted), s11);
    QCOMPARE(evicted, int64_t(11));
    QVERIFY(!cache.resident(11));
    QVERIFY(cache.resident(13));
    // A resident brick keeps its slot.
    QCOMPARE(cache.place(12, evicted), s12);
    QCOMPARE(evicted, int64_t(-1));
    // Next to go is 10, used two rounds ago.
    cache.beginRound();
    cache.place(14, evicted);
    QCOMPARE(evicted, int64_t(10));
}

void TestBrickCache::bricksNeededThisRoundStay()
{
    BrickCache cache;
    cache.reset(2);
    int64_t evicted = 0;
    cache.beginRound();
    cache.place(1, evicted);
    cache.place(2, evicted);
    cache.beginRound();
    QVERIFY(cache.touch(1) >= 0);
    QVERIFY(cache.touch(2) >= 0);
    QCOMPARE(cache.place(3, evicted), -1);
    QCOMPARE(evicted, int64_t(-1));
    QVERIFY(cache.resident(1) && cache.resident(2) && !cache.resident(3));
    // An empty cache holds nothing at all.
    cache.reset(0);
    cache.beginRound();
    QCOMPARE(cache.place(1, evicted), -1);
}

void TestBrickCache::raysReachTheFirstVisibleBricks_data()
{
    // A 64^3 grid of 16^3 bricks (4 per axis), its level of 32^3 voxels: slabs across z of the
    // values `front` in level slices 8..11 (data bricks z = 1 and the edge of 0 and 2) and
    // `back` in 24..27 (bricks 2 and 3), zero elsewhere.
    QTest::addColumn<float>("front");
    QTest::addColumn<float>("back");
    QTest::addColumn<float>("alpha");
    QTest::addColumn<float>("exitZ");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("bricksZ"); // the bricks along z the ray needs, in order
    QTest::newRow("opaque front slab: it and the one behind") << 0.8f << 0.8f << 1.0f << 1.0f << 0 << QList<int>{0, 1, 2};
    QTest::newRow("faint slabs: all of them") << 0.8f << 0.8f << 0.01f << 1.0f << 0 << QList<int>{0, 1, 2, 3};
    QTest::newRow("nothing shown in front") << 0.1f << 0.8f << 1.0f << 1.0f << 0 << QList<int>{2, 3};
    QTest::newRow("clipped before the back slab") << 0.1f << 0.8f << 1.0f << 0.3f << 0 << QList<int>{};
    QTest::newRow("nothing shown") << 0.1f << 0.1f << 1.0f << 1.0f << 0 << QList<int>{};
    // The maximum and the mean never turn opaque, and see values the table hides.
    QTest::newRow("maximum: every brick of more than zeros") << 0.8f << 0.8f << 1.0f << 1.0f << 1 << QList<int>{0, 1, 2, 3};
    QTest::newRow("mean: every brick of more than zeros") << 0.1f << 0.0f << 1.0f << 1.0f << 2 << QList<int>{0, 1};
    QTest::newRow("maximum, clipped") << 0.8f << 0.8f << 1.0f << 0.3f << 1 << QList<int>{0, 1};
}

void TestBrickCache::raysReachTheFirstVisibleBricks()
{
    QFETCH(float, front);
    QFETCH(float, back);
    QFETCH(float, alpha);
    QFETCH(float, exitZ);
    QFETCH(int, mode);
    QFETCH(QList<int>, bricksZ);
    const int n = 32;
    std::vector<float> level(size_t(n) * n * n, 0.0f);
    for (int z = 0; z < n; ++z)
        for (size_t i = 0; i < size_t(n) * n; ++i)
            level[size_t(z) * n * n + i] = z >= 8 && z < 12 ? front : z >= 24 && z < 28 ? back : 0.0f;
    const uint64_t side[3] = {64, 64, 64};
    const int levelSide[3] = {n, n, n};
    BrickDemand demand;
    demand.prepare(PagedGrid(side, 16), level.data(), levelSide);
    const std::vector<float> table = stepTable(0.5f, alpha);
    demand.classify(table.data());
    std::vector<float> ray = rayAlongZ(0.6, 0.3);
    ray[5] = exitZ;
    BrickDemand::View view;
    view.rays = ray.data();
    view.rayCount = 1;
    view.mode = mode;
    const std::vector<uint32_t> needed = demand.needed(view);
    QList<int> got;
    for (uint32_t b : needed) {
        int c[3];
        demand.grid().coordinates(b, c);
        QCOMPARE(c[0], 2);
        QCOMPARE(c[1], 1);
        got.append(c[2]);
    }
    QCOMPARE(got, bricksZ);
}

// Bricks come first along the rays first, and among those of the same place along their rays,
// those more rays reach.
void TestBrickCache::nearerBricksFirst()
{
    const int n = 32;
    std::vector<float> level(size_t(n) * n * n, 0.6f);
    const uint64_t side[3] = {64, 64, 64};
    const int levelSide[3] = {n, n, n};
    BrickDemand demand;
    demand.prepare(PagedGrid(side, 16), level.data(), levelSide);
    const std::vector<float> table = stepTable(0.5f, 0.002f);
    demand.classify(table.data());
    // Two rays into brick column (0, 0), one into (3, 3), all along z.
    std::vector<float> rays = rayAlongZ(0.05, 0.05);
    for (float v : rayAlongZ(0.1, 0.1))
        rays.push_back(v);
    for (float v : rayAlongZ(0.9, 0.9))
        rays.push_back(v);
    BrickDemand::View view;
    view.rays = rays.data();
    view.rayCount = 3;
    const std::vector<uint32_t> needed = demand.needed(view);
    QCOMPARE(needed.size(), size_t(8));
    const PagedGrid &grid = demand.grid();
    const std::vector<uint32_t> want{grid.index(0, 0, 0), grid.index(3, 3, 0), grid.index(0, 0, 1), grid.index(3, 3, 1),
                                     grid.index(0, 0, 2), grid.index(3, 3, 2), grid.index(0, 0, 3), grid.index(3, 3, 3)};
    QCOMPARE(needed, want);
}

void TestBrickCache::boxesOfTheRawFormat()
{
    const int w = 7, h = 5, d = 4;
    std::vector<uint16_t> samples(size_t(w) * h * d);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(i * 37 % 5000);
    QByteArray bytes = volumeBytes(w, h, d, samples);
    // The file ends inside the last slice: what is missing reads as 0.
    bytes.chop(2 * 9);
    const QString path = writeBytes(dir.filePath("box.dat"), bytes);
    const uint64_t side[3] = {w, h, d};
    std::string reason;
    const auto reader = rawBrickReader(QFile::encodeName(path).toStdString(), 6, side, &reason);
    QVERIFY2(reader, reason.c_str());
    QVERIFY(reader->twelveBit());
    const uint64_t low[3] = {2, 1, 1}, size[3] = {5, 4, 3};
    std::vector<float> box(5 * 4 * 3, -1.0f);
    QVERIFY2(reader->readBox(low, size, box.data(), reason), reason.c_str());
    const size_t present = samples.size() - 9;
    for (uint64_t z = 0; z < 3; ++z)
        for (uint64_t y = 0; y < 4; ++y)
            for (uint64_t x = 0; x < 5; ++x) {
                const size_t i = ((low[2] + z) * h + low[1] + y) * w + low[0] + x;
                const float want = i < present ? std::min(1.0f, float(samples[i] / 4095.0)) : 0.0f;
                QCOMPARE(box[(z * 4 + y) * 5 + x], want);
            }
}

void TestBrickCache::boxRefusals_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("sx");
    QTest::newRow("reaching past the side") << 3 << 5;
    QTest::newRow("starting past the side") << 8 << 0;
    QTest::newRow("a size that wraps") << 1 << -1;
}

void TestBrickCache::boxRefusals()
{
    QFETCH(int, x);
    QFETCH(int, sx);
    const std::vector<uint16_t> samples(7 * 5 * 4, 100);
    const QString path = writeBytes(dir.filePath("refuse.dat"), volumeBytes(7, 5, 4, samples));
    const uint64_t side[3] = {7, 5, 4};
    const auto reader = rawBrickReader(QFile::encodeName(path).toStdString(), 6, side);
    QVERIFY(reader);
    const uint64_t low[3] = {uint64_t(x), 0, 0}, size[3] = {uint64_t(int64_t(sx)), 1, 1};
    std::vector<float> box(8);
    std::string reason;
    QVERIFY(!reader->readBox(low, size, box.data(), reason));
    QCOMPARE(QString::fromStdString(reason), QString("the box lies outside the data."));
}

void TestBrickCache::fileThatCannotBeOpened()
{
    const uint64_t side[3] = {1, 1, 1};
    std::string reason;
    const std::string missing = QFile::encodeName(dir.filePath("missing.dat")).toStdString();
    QVERIFY(!rawBrickReader(missing, 6, side, &reason));
    QCOMPARE(reason, "'" + missing + "' cannot be opened: No such file or directory.");
    QVERIFY(!rawBrickReader(QFile::encodeName(dir.path()).toStdString(), 6, side, &reason));
    QCOMPARE(reason, "'" + QFile::encodeName(dir.path()).toStdString() + "' is not a regular file.");
}

QTEST_GUILESS_MAIN(TestBrickCache)
#include "tst_brickcache.moc"
