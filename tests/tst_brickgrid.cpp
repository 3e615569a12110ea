// The brick grid of empty-space skipping, without GL: the 16-bit coding of voxel values, which
// bricks a table can see in small volumes, the one-voxel apron, and random volumes checked against
// a brute-force computation and against samples taken inside the bricks that may be skipped.
#include "io/volume.h"
#include "render/brickgrid.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <random>

Q_DECLARE_METATYPE(std::vector<float>)

namespace {

struct Grid {
    int w, h, d;
    std::vector<float> voxels;
    Grid(int w_, int h_, int d_) : w(w_), h(h_), d(d_), voxels(size_t(w_) * h_ * d_, 0.0f) {}
    float &at(int x, int y, int z) { return voxels[(size_t(z) * h + y) * w + x]; }
    float at(int x, int y, int z) const { return voxels[(size_t(z) * h + y) * w + x]; }
};

// A table transparent everywhere except on the entries first..last (inclusive).
std::vector<float> windowTable(int first, int last)
{
    std::vector<float> t(16384, 0.0f);
    for (int e = std::max(0, first); e <= std::min(4095, last); ++e) {
        t[4 * e + 0] = 1.0f;
        t[4 * e + 3] = 0.5f;
    }
    return t;
}

// The occupancy of every brick as a string of 0 and 1, x fastest.
QString occupancyString(const BrickGrid &grid, const std::vector<float> &table)
{
    std::vector<uint8_t> occupancy;
    grid.occupancy(table.data(), occupancy);
    QString s;
    for (uint8_t o : occupancy)
        s += o ? '1' : '0';
    return s;
}

// The entry the GPU looks up for a (possibly interpolated) texel value, as the shaders compute it.
int gpuEntry(double texel, bool twelveBit)
{
    const float v = float(float(texel / 65535.0) * volumeValueScale(twelveBit));
    return std::clamp(int(std::floor(v * 4096.0f)), 0, 4095);
}

} // namespace

class TestBrickGrid : public QObject
{
    Q_OBJECT
private slots:
    void everyRawValueKeepsItsEntry();
    void otherValuesUseSixteenBits();
    void occupancy_data();
    void occupancy();
    void flatness_data();
    void flatness();
    void flatnessReachesDiagonalNeighbours();
    void apronReachesTheNeighbours_data();
    void apronReachesTheNeighbours();
    void randomVolumesMatchBruteForce_data();
    void randomVolumesMatchBruteForce();
    void emptyVolumeHasNoBricks();
    void leapDistancesMatchBruteForce_data();
    void leapDistancesMatchBruteForce();
};

void TestBrickGrid::everyRawValueKeepsItsEntry()
{
    for (int raw = 0; raw < 4096; ++raw) {
        const uint16_t texel = volumeTextureValue(normaliseSample(uint16_t(raw)), true);
        QCOMPARE(int(texel), raw * 16);
        // Read as texel / 65535, without any scale: the entry is the raw value itself.
        QCOMPARE(int(std::floor(texel * 4096.0 / 65535.0)), raw);
        // Through the shaders' scale in single precision, and with the rounding allowance.
        QCOMPARE(gpuEntry(texel, true), raw);
        QCOMPARE(lowestEntry(texel, true), raw);
        QCOMPARE(highestEntry(texel, true), raw);
    }
    // Values between two raw values look up what raw / 4095 gives (the normalised value), as
    // float voxels did, except within 0.004 raw steps below an entry's edge (without the scale a
    // quarter of them would look up the entry below).
    int differing = 0;
    for (int i = 0; i < 4095 * 64; ++i) {
        const double raw = i / 64.0 + 1.0 / 128;
        if (gpuEntry(raw * 16, true) != std::min(4095, int(std::floor(raw / 4095 * 4096))))
            ++differing;
    }
    QVERIFY2(differing < 4095 * 64 * 3 / 1000, qPrintable(QString::number(differing)));
}

void TestBrickGrid::otherValuesUseSixteenBits()
{
    QCOMPARE(int(volumeTextureValue(0.0f, false)), 0);
    QCOMPARE(int(volumeTextureValue(1.0f, false)), 65535);
    QCOMPARE(int(volumeTextureValue(-0.5f, false)), 0);
    QCOMPARE(int(volumeTextureValue(2.0f, false)), 65535);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (int i = 0; i < 100000; ++i) {
        const float v = value(random);
        const uint16_t texel = volumeTextureValue(v, false);
        QVERIFY(std::abs(texel / 65535.0 - v) <= 0.5 / 65535 + 1e-7);
        QVERIFY(lowestEntry(texel, false) <= gpuEntry(texel, false));
        QVERIFY(highestEntry(texel, false) >= gpuEntry(texel, false));
    }
}

void TestBrickGrid::occupancy_data()
{
    QTest::addColumn<int>("brickSize");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("columns"); // raw value of each x column (constant over y and z)
    QTest::addColumn<int>("first");          // visible table entries first..last
    QTest::addColumn<int>("last");
    QTest::addColumn<QString>("expected");   // per brick along x

    // Three bricks of 8: columns 0-7 hold 0, 8-15 hold 1000, 16-23 hold 3000. With the apron the
    // bricks reach 0..1000, 0..3000 and 1000..3000.
    const QList<int> steps = [] {
        QList<int> c;
        for (int x = 0; x < 24; ++x)
            c << (x < 8 ? 0 : x < 16 ? 1000 : 3000);
        return c;
    }();
    QTest::newRow("nothing visible") << 8 << 24 << steps << 5000 << 5000 << "000";
    QTest::newRow("only 0 visible") << 8 << 24 << steps << 0 << 0 << "110";
    QTest::newRow("only 3000 visible") << 8 << 24 << steps << 3000 << 3000 << "011";
    QTest::newRow("between the columns") << 8 << 24 << steps << 2000 << 2000 << "011";
    QTest::newRow("below 1000") << 8 << 24 << steps << 500 << 600 << "110";
    QTest::newRow("just above 3000") << 8 << 24 << steps << 3001 << 4095 << "000";
    QTest::newRow("just below 1000") << 8 << 24 << steps << 999 << 999 << "110";
    QTest::newRow("everything visible") << 8 << 24 << steps << 0 << 4095 << "111";
    QTest::newRow("bricks of 16") << 16 << 24 << steps << 0 << 0 << "10";

    // A width that is no multiple of the brick size: the last brick is cut short.
    QTest::newRow("short last brick") << 8 << 10 << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 4095} << 4095 << 4095
                                      << "01";
    QTest::newRow("short last brick, low values") << 8 << 11 << QList<int>{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 50} << 50
                                                  << 50 << "01";
    QTest::newRow("brightest value, last entry") << 8 << 16 << QVector<int>(16, 4095).toList() << 4095 << 4095 << "11";
    QTest::newRow("brightest value, entry below") << 8 << 16 << QVector<int>(16, 4095).toList() << 4094 << 4094 << "00";
    QTest::newRow("neighbouring raw values") << 8 << 16 << QVector<int>(16, 2001).toList() << 2000 << 2000 << "00";
}

void TestBrickGrid::occupancy()
{
    QFETCH(int, brickSize);
    QFETCH(int, width);
    QFETCH(QList<int>, columns);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QString, expected);
    Grid volume(width, 3, 2);
    for (int z = 0; z < volume.d; ++z)
        for (int y = 0; y < volume.h; ++y)
            for (int x = 0; x < width; ++x)
                volume.at(x, y, z) = normaliseSample(uint16_t(columns[x]));
    BrickGrid grid;
    grid.build(volume.voxels.data(), volume.w, volume.h, volume.d, true, brickSize);
    QCOMPARE(grid.countX(), expected.size());
    QCOMPARE(grid.countY(), 1);
    QCOMPARE(grid.countZ(), 1);
    QCOMPARE(occupancyString(grid, windowTable(first, last)), expected);
}

// A table of one colour and opacity, with another colour and opacity from entry `from` up.
std::vector<float> stepTable(int from, const std::array<float, 4> &below, const std::array<float, 4> &above)
{
    std::vector<float> t(16384);
    for (int e = 0; e < 4096; ++e)
        for (int c = 0; c < 4; ++c)
            t[4 * e + c] = e < from ? below[c] : above[c];
    return t;
}

void TestBrickGrid::flatness_data()
{
    QTest::addColumn<std::vector<float>>("table");
    QTest::addColumn<QList<int>>("expected"); // per brick along x
    // Five bricks of 8 along x holding 0, 1000, 2000, 3000 and 4000. A brick and its neighbours
    // (each with its apron) reach 0..2000, 0..3000, 0..4000, 1000..4000 and 2000..4000.
    const std::array<float, 4> white{1, 1, 1, 0.2f}, clear{1, 1, 1, 0}, red{1, 0, 0, 0.5f}, black{0, 0, 0, 0.5f};
    QTest::newRow("even table") << stepTable(0, white, white) << QList<int>{255, 255, 255, 255, 255};
    // A spread of 0.2 in opacity: 255 x 0.8.
    QTest::newRow("opacity step at 2500") << stepTable(2500, clear, white) << QList<int>{255, 204, 204, 204, 204};
    QTest::newRow("opacity step at 500") << stepTable(500, clear, white) << QList<int>{204, 204, 204, 255, 255};
    // Colour counts times opacity: under opacity 0 it is invisible, under 0.5 half of it.
    QTest::newRow("colour step where nothing shows") << stepTable(2500, {0, 0, 0, 0}, clear)
                                                     << QList<int>{255, 255, 255, 255, 255};
    QTest::newRow("colour step under half opacity") << stepTable(2500, black, red) << QList<int>{255, 127, 127, 127, 127};
}

void TestBrickGrid::flatness()
{
    QFETCH(std::vector<float>, table);
    QFETCH(QList<int>, expected);
    Grid volume(40, 3, 2);
    for (int z = 0; z < volume.d; ++z)
        for (int y = 0; y < volume.h; ++y)
            for (int x = 0; x < volume.w; ++x)
                volume.at(x, y, z) = normaliseSample(uint16_t(1000 * (x / 8)));
    BrickGrid grid;
    grid.build(volume.voxels.data(), volume.w, volume.h, volume.d, true);
    std::vector<uint8_t> flat;
    grid.flatness(table.data(), flat);
    QCOMPARE(QList<int>(flat.begin(), flat.end()), expected);
}

// One voxel of another value in the far corner of a 3 x 3 x 3 grid of bricks makes its brick and
// every brick touching it, along a diagonal too, uneven; the corner brick opposite stays even.
void TestBrickGrid::flatnessReachesDiagonalNeighbours()
{
    Grid volume(24, 24, 24);
    std::fill(volume.voxels.begin(), volume.voxels.end(), normaliseSample(1000));
    volume.at(20, 20, 20) = normaliseSample(3000);
    BrickGrid grid;
    grid.build(volume.voxels.data(), volume.w, volume.h, volume.d, true);
    std::vector<uint8_t> flat;
    grid.flatness(stepTable(2000, {1, 1, 1, 0}, {1, 1, 1, 0.2f}).data(), flat);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                const int expected = i >= 1 && j >= 1 && k >= 1 ? 204 : 255;
                QVERIFY2(flat[grid.index(i, j, k)] == expected,
                         qPrintable(QString("brick %1 %2 %3: %4").arg(i).arg(j).arg(k).arg(flat[grid.index(i, j, k)])));
            }
}

void TestBrickGrid::apronReachesTheNeighbours_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("z");
    QTest::addColumn<QString>("expected"); // 2 x 2 x 2 bricks of 8, x fastest, then y, then z

    QTest::newRow("inside the first brick") << 3 << 4 << 2 << "10000000";
    QTest::newRow("last x of the first brick") << 7 << 4 << 2 << "11000000";
    QTest::newRow("first x of the second brick") << 8 << 4 << 2 << "11000000";
    QTest::newRow("inside the second brick") << 12 << 4 << 2 << "01000000";
    QTest::newRow("y edge") << 3 << 8 << 2 << "10100000";
    QTest::newRow("z edge") << 3 << 4 << 7 << "10001000";
    QTest::newRow("corner of all eight") << 8 << 7 << 8 << "11111111";
    QTest::newRow("far corner") << 15 << 15 << 15 << "00000001";
}

void TestBrickGrid::apronReachesTheNeighbours()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, z);
    QFETCH(QString, expected);
    // One bright voxel in a dark volume: linear interpolation reads it from every point closer than
    // one voxel, so the bricks on both sides of a face it touches must keep it in their range.
    Grid volume(16, 16, 16);
    volume.at(x, y, z) = 1.0f;
    BrickGrid grid;
    grid.build(volume.voxels.data(), volume.w, volume.h, volume.d, true, 8);
    QCOMPARE(int(grid.brickCount()), 8);
    QCOMPARE(occupancyString(grid, windowTable(1, 4095)), expected);
    for (size_t b = 0; b < grid.brickCount(); ++b) {
        QCOMPARE(int(grid.minimum(b)), 0);
        QCOMPARE(int(grid.maximum(b)), expected[int(b)] == '1' ? 65520 : 0);
    }
}

void TestBrickGrid::randomVolumesMatchBruteForce_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("brickSize");
    QTest::addColumn<bool>("twelveBit");
    QTest::addColumn<unsigned>("seed");

    QTest::newRow("37 x 20 x 9, bricks of 8") << 37 << 20 << 9 << 8 << true << 1u;
    QTest::newRow("16 x 16 x 16, bricks of 16") << 16 << 16 << 16 << 16 << true << 2u;
    QTest::newRow("1 x 1 x 1") << 1 << 1 << 1 << 8 << true << 3u;
    QTest::newRow("33 x 1 x 17, bricks of 4") << 33 << 1 << 17 << 4 << true << 4u;
    QTest::newRow("other format, 29 x 31 x 13") << 29 << 31 << 13 << 8 << false << 5u;
    // Large enough to be built on several threads, with every axis cut short at its end.
    QTest::newRow("130 x 97 x 90, several threads") << 130 << 97 << 90 << 8 << true << 6u;
    QTest::newRow("130 x 97 x 90, bricks of 16") << 130 << 97 << 90 << 16 << false << 7u;
}

void TestBrickGrid::randomVolumesMatchBruteForce()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, depth);
    QFETCH(int, brickSize);
    QFETCH(bool, twelveBit);
    QFETCH(unsigned, seed);

    // Patches of random values in a dark volume, so that some bricks are empty and some are not.
    std::mt19937 random(seed);
    Grid volume(width, height, depth);
    const int patch = 5;
    std::uniform_int_distribution<int> raw(0, 4095);
    std::uniform_real_distribution<float> real(0.0f, 1.0f);
    std::vector<int> lit(size_t((width / patch + 1) * (height / patch + 1) * (depth / patch + 1)));
    for (int &l : lit)
        l = int(random() % 3);
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int l = lit[size_t(((z / patch) * (height / patch + 1) + y / patch) * (width / patch + 1) + x / patch)];
                if (l == 0)
                    continue;
                const float v = twelveBit ? normaliseSample(uint16_t(l == 1 ? raw(random) % 400 : raw(random)))
                                          : real(random) * (l == 1 ? 0.1f : 1.0f);
                volume.at(x, y, z) = v;
            }

    BrickGrid grid;
    grid.build(volume.voxels.data(), width, height, depth, twelveBit, brickSize);
    const int B = brickSize;
    QCOMPARE(grid.countX(), (width + B - 1) / B);
    QCOMPARE(grid.countY(), (height + B - 1) / B);
    QCOMPARE(grid.countZ(), (depth + B - 1) / B);

    // Tables of a few random windows of visible entries.
    std::vector<std::vector<float>> tables;
    for (int t = 0; t < 6; ++t) {
        std::vector<float> table(16384, 0.0f);
        for (int w = 0; w < 1 + t % 3; ++w) {
            const int first = int(random() % 4096), length = int(random() % (t < 3 ? 40 : 600));
            for (int e = first; e <= std::min(4095, first + length); ++e)
                table[4 * e + 3] = 0.25f;
        }
        tables.push_back(table);
    }
    tables.push_back(windowTable(0, 0));

    auto texel = [&](int x, int y, int z) { return volumeTextureValue(volume.at(x, y, z), twelveBit); };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int skippable = 0;
    for (const std::vector<float> &table : tables) {
        std::vector<uint8_t> occupancy;
        grid.occupancy(table.data(), occupancy);
        QCOMPARE(occupancy.size(), grid.brickCount());
        for (int k = 0; k < grid.countZ(); ++k)
            for (int j = 0; j < grid.countY(); ++j)
                for (int i = 0; i < grid.countX(); ++i) {
                    // Brute force over the voxels the brick reaches.
                    int least = 65535, largest = 0;
                    for (int z = std::max(0, k * B - 1); z <= std::min(depth - 1, k * B + B); ++z)
                        for (int y = std::max(0, j * B - 1); y <= std::min(height - 1, j * B + B); ++y)
                            for (int x = std::max(0, i * B - 1); x <= std::min(width - 1, i * B + B); ++x) {
                                least = std::min(least, int(texel(x, y, z)));
                                largest = std::max(largest, int(texel(x, y, z)));
                            }
                    const size_t b = grid.index(i, j, k);
                    QCOMPARE(int(grid.minimum(b)), least);
                    QCOMPARE(int(grid.maximum(b)), largest);
                    bool visible = false;
                    for (int e = lowestEntry(uint16_t(least), twelveBit); e <= highestEntry(uint16_t(largest), twelveBit); ++e)
                        visible = visible || table[4 * e + 3] > 0;
                    QCOMPARE(occupancy[b] != 0, visible);
                    if (visible)
                        continue;
                    // A brick that may be skipped: no point in it, interpolated as the GL does
                    // (texel centres at (n + 0.5) / size, clamped), finds a visible entry.
                    ++skippable;
                    for (int s = 0; s < 40; ++s) {
                        double u[3];
                        const int base[3] = {i * B, j * B, k * B};
                        const int size[3] = {width, height, depth};
                        for (int a = 0; a < 3; ++a) {
                            const double r = s == 0 ? 0.0 : s == 1 ? 1.0 : unit(random);
                            const double end = std::min(base[a] + B, size[a]);
                            u[a] = std::clamp(base[a] + r * (end - base[a]) - 0.5, 0.0, size[a] - 1.0);
                        }
                        const int x0 = int(u[0]), y0 = int(u[1]), z0 = int(u[2]);
                        const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1),
                                  z1 = std::min(z0 + 1, depth - 1);
                        const double fx = u[0] - x0, fy = u[1] - y0, fz = u[2] - z0;
                        auto lerp = [](double a, double c, double f) { return a + (c - a) * f; };
                        const double value = lerp(
                            lerp(lerp(texel(x0, y0, z0), texel(x1, y0, z0), fx), lerp(texel(x0, y1, z0), texel(x1, y1, z0), fx), fy),
                            lerp(lerp(texel(x0, y0, z1), texel(x1, y0, z1), fx), lerp(texel(x0, y1, z1), texel(x1, y1, z1), fx), fy),
                            fz);
                        QCOMPARE(table[4 * gpuEntry(value, twelveBit) + 3], 0.0f);
                    }
                }
    }
    if (grid.brickCount() > 8)
        QVERIFY(skippable > 0);
}

void TestBrickGrid::emptyVolumeHasNoBricks()
{
    BrickGrid grid;
    const float one = 1.0f;
    grid.build(&one, 1, 1, 1, true);
    QCOMPARE(int(grid.brickCount()), 1);
    grid.build(nullptr, 0, 0, 0, true);
    QCOMPARE(int(grid.brickCount()), 0);
    QVERIFY(grid.ranges().empty());
    std::vector<uint8_t> occupancy(3, 1);
    grid.occupancy(windowTable(0, 4095).data(), occupancy);
    QVERIFY(occupancy.empty());
}

// The leap distance of a brick against the nearest solid brick found by looking at all of them:
// sparse, dense, one solid brick in a corner, none, and a grid longer than the 255 a distance holds.
void TestBrickGrid::leapDistancesMatchBruteForce_data()
{
    QTest::addColumn<int>("nx");
    QTest::addColumn<int>("ny");
    QTest::addColumn<int>("nz");
    QTest::addColumn<int>("solidPercent"); // -1: only brick (nx - 1, 0, nz - 1)
    QTest::newRow("one brick, empty") << 1 << 1 << 1 << 0;
    QTest::newRow("sparse 13x9x11") << 13 << 9 << 11 << 2;
    QTest::newRow("dense 7x12x5") << 7 << 12 << 5 << 40;
    QTest::newRow("all solid") << 6 << 5 << 4 << 100;
    QTest::newRow("nothing solid") << 9 << 4 << 3 << 0;
    QTest::newRow("one corner 20x17x9") << 20 << 17 << 9 << -1;
    QTest::newRow("longer than 255") << 300 << 2 << 1 << -1;
}

void TestBrickGrid::leapDistancesMatchBruteForce()
{
    QFETCH(int, nx);
    QFETCH(int, ny);
    QFETCH(int, nz);
    QFETCH(int, solidPercent);
    std::mt19937 random(uint32_t(nx * 131 + ny * 17 + nz));
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<uint8_t> solid(size_t(nx) * ny * nz, 0);
    auto at = [&](int i, int j, int k) { return (size_t(k) * ny + j) * nx + i; };
    if (solidPercent < 0)
        solid[at(nx - 1, 0, nz - 1)] = 255;
    else
        for (uint8_t &b : solid)
            b = percent(random) < solidPercent ? 255 : 0;
    std::vector<uint8_t> leaps;
    leapDistances(solid, nx, ny, nz, leaps);
    QCOMPARE(leaps.size(), solid.size());
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                int nearest = 255;
                for (int c = 0; c < nz; ++c)
                    for (int b = 0; b < ny; ++b)
                        for (int a = 0; a < nx; ++a)
                            if (solid[at(a, b, c)])
                                nearest = std::min(nearest, std::max({std::abs(a - i), std::abs(b - j), std::abs(c - k)}));
                QVERIFY2(leaps[at(i, j, k)] == nearest,
                         qPrintable(QString("brick %1,%2,%3: %4, nearest solid at %5")
                                        .arg(i).arg(j).arg(k).arg(leaps[at(i, j, k)]).arg(nearest)));
            }
}

QTEST_APPLESS_MAIN(TestBrickGrid)
#include "tst_brickgrid.moc"
