// The shading differences without GL: the 10-bit code of a difference and back, the exact zero
// of no difference, and whole volumes built slab by slab against central differences taken here
// voxel by voxel, at the faces, in 12 and 16 bits, with values on either side of the threshold.
#include "render/brickgrid.h"
#include "render/normalvolume.h"

#include <QtTest>

#include <cmath>
#include <random>

namespace {

// Half of one step of a component's 10 bits (1/511 of -1..1), and the float reading's rounding.
constexpr double kHalfStep = 0.5 / 511 + 1e-6;

struct Grid {
    int w, h, d;
    std::vector<float> voxels;
    Grid(int w_, int h_, int d_) : w(w_), h(h_), d(d_), voxels(size_t(w_) * h_ * d_, 0.0f) {}
    float &at(int x, int y, int z) { return voxels[(size_t(z) * h + y) * w + x]; }
};

// The central difference at a voxel as the ray program takes it at the voxel's centre: texels
// one voxel apart, clamped at the faces, read as texel / 65535 times the value scale.
void referenceDifference(const Grid &g, bool twelveBit, int x, int y, int z, double out[3])
{
    const double unit = volumeValueScale(twelveBit) / 65535.0;
    auto texel = [&](int i, int j, int k) {
        i = std::clamp(i, 0, g.w - 1);
        j = std::clamp(j, 0, g.h - 1);
        k = std::clamp(k, 0, g.d - 1);
        return double(volumeTextureValue(g.voxels[(size_t(k) * g.h + j) * g.w + i], twelveBit));
    };
    out[0] = (texel(x + 1, y, z) - texel(x - 1, y, z)) * unit;
    out[1] = (texel(x, y + 1, z) - texel(x, y - 1, z)) * unit;
    out[2] = (texel(x, y, z + 1) - texel(x, y, z - 1)) * unit;
}

std::vector<uint32_t> buildAll(const Grid &g, bool twelveBit, int slab)
{
    const NormalVolume::Builder builder(g.voxels.data(), g.w, g.h, g.d, twelveBit);
    std::vector<uint32_t> codes(g.voxels.size(), 0xdeadbeef);
    const size_t slice = size_t(g.w) * g.h;
    for (int z = 0; z < g.d; z += slab)
        builder.buildSlices(z, std::min(slab, g.d - z), codes.data() + slice * z);
    return codes;
}

} // namespace

class TestNormalVolume : public QObject
{
    Q_OBJECT

private slots:
    void differencesComeBack_data();
    void differencesComeBack();
    void volumeAgainstCentralDifferences_data();
    void volumeAgainstCentralDifferences();
    void thresholdOnTheDifference_data();
    void thresholdOnTheDifference();
    void slabSizes();
};

void TestNormalVolume::differencesComeBack_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    QTest::addColumn<double>("wx"); // what comes back
    QTest::addColumn<double>("wy");
    QTest::addColumn<double>("wz");
    QTest::newRow("zero") << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("negative zero") << -0.0 << -0.0 << -0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("the range's ends") << 1.0 << -1.0 << 0.5 << 1.0 << -1.0 << 0.5;
    QTest::newRow("beyond them, clamped") << 3.0 << -2.0 << 0.0 << 1.0 << -1.0 << 0.0;
    QTest::newRow("small") << 0.004 << -0.0021 << 0.0009 << 0.004 << -0.0021 << 0.0009;
    QTest::newRow("not a number") << std::nan("") << 0.25 << HUGE_VAL << 0.0 << 0.25 << 0.0;
}

void TestNormalVolume::differencesComeBack()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    QFETCH(double, wx);
    QFETCH(double, wy);
    QFETCH(double, wz);
    float back[3];
    NormalVolume::decode(NormalVolume::encode(x, y, z), back);
    const double want[3] = {wx, wy, wz};
    for (int c = 0; c < 3; ++c)
        QVERIFY2(std::abs(back[c] - want[c]) <= kHalfStep, qPrintable(QString("component %1: %2").arg(c).arg(back[c])));
    // No difference is exactly zero, so filtering between such voxels stays zero.
    if (wx == 0 && wy == 0 && wz == 0) {
        QCOMPARE(NormalVolume::encode(x, y, z), NormalVolume::noGradient);
        QCOMPARE(back[0], 0.0f);
        QCOMPARE(back[2], 0.0f);
    }
}

void TestNormalVolume::volumeAgainstCentralDifferences_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("d");
    QTest::addColumn<bool>("twelveBit");
    QTest::addColumn<int>("slab");
    QTest::newRow("12-bit, whole") << 13 << 11 << 9 << true << 9;
    QTest::newRow("12-bit, slabs of one slice") << 13 << 11 << 9 << true << 1;
    QTest::newRow("16-bit, slabs of four") << 17 << 5 << 10 << false << 4;
    QTest::newRow("one slice") << 20 << 20 << 1 << false << 1;
    QTest::newRow("one row") << 31 << 1 << 1 << true << 1;
    QTest::newRow("one voxel") << 1 << 1 << 1 << false << 1;
    QTest::newRow("large enough for threads") << 96 << 80 << 70 << false << 16;
}

// A random volume with flat patches, against the differences taken here one voxel at a time.
void TestNormalVolume::volumeAgainstCentralDifferences()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, d);
    QFETCH(bool, twelveBit);
    QFETCH(int, slab);
    Grid g(w, h, d);
    std::mt19937 random(w * 1000 + d);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                g.at(x, y, z) = (x / 4 + y / 3 + z / 2) % 3 == 0 ? 0.5f : value(random);
    const std::vector<uint32_t> codes = buildAll(g, twelveBit, slab);
    int zeros = 0;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double want[3];
                referenceDifference(g, twelveBit, x, y, z, want);
                const uint32_t code = codes[(size_t(z) * h + y) * w + x];
                float got[3];
                NormalVolume::decode(code, got);
                for (int c = 0; c < 3; ++c)
                    QVERIFY2(std::abs(got[c] - want[c]) <= kHalfStep,
                             qPrintable(QString("voxel %1 %2 %3, axis %4: %5 against %6")
                                            .arg(x).arg(y).arg(z).arg(c).arg(got[c]).arg(want[c])));
                zeros += code == NormalVolume::noGradient;
            }
    // The flat patches are flat inside.
    if (h > 1)
        QVERIFY(zeros > 0);
}

void TestNormalVolume::thresholdOnTheDifference_data()
{
    QTest::addColumn<int>("rise"); // raw 12-bit steps between a voxel's two neighbours
    QTest::addColumn<bool>("shaded");
    // One raw step is 2.4e-4 of the range: a difference of four steps lies below the ray
    // program's threshold of 1e-3, five above; the stored difference keeps the side.
    QTest::newRow("none") << 0 << false;
    QTest::newRow("four steps") << 4 << false;
    QTest::newRow("five steps") << 5 << true;
    QTest::newRow("down five steps") << -5 << true;
}

void TestNormalVolume::thresholdOnTheDifference()
{
    QFETCH(int, rise);
    QFETCH(bool, shaded);
    Grid g(3, 2, 2);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y) {
            g.at(0, y, z) = 1000 / 4095.0f;
            g.at(1, y, z) = 1001 / 4095.0f;
            g.at(2, y, z) = float(1000 + rise) / 4095.0f;
        }
    const std::vector<uint32_t> codes = buildAll(g, true, 1);
    float got[3];
    NormalVolume::decode(codes[1], got);
    const float length = std::sqrt(got[0] * got[0] + got[1] * got[1] + got[2] * got[2]);
    QCOMPARE(length > 1.0e-3f, shaded);
    QCOMPARE(got[1], 0.0f);
    QCOMPARE(got[2], 0.0f);
}

// Any slab size gives the same codes: each slab reads the slices beside it.
void TestNormalVolume::slabSizes()
{
    Grid g(9, 7, 12);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (float &v : g.voxels)
        v = value(random);
    const std::vector<uint32_t> whole = buildAll(g, false, 12);
    for (int slab : {1, 2, 5, 11})
        QVERIFY2(buildAll(g, false, slab) == whole, qPrintable(QString("slabs of %1").arg(slab)));
    const NormalVolume::Builder builder(g.voxels.data(), 9, 7, 12, false);
    QCOMPARE(builder.slicesPerSlab(9 * 7 * 4 * 3), 3);
    QCOMPARE(builder.slicesPerSlab(1), 1);
    QCOMPARE(builder.slicesPerSlab(size_t(1) << 30), 12);
}

QTEST_APPLESS_MAIN(TestNormalVolume)
#include "tst_normalvolume.moc"
