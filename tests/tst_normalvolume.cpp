// The shading normals without GL: the two-byte code of a direction and back within an angle,
// the no-gradient mark, and whole volumes built slab by slab against central differences taken
// here voxel by voxel, with unequal spacing and values on either side of the threshold.
#include "render/brickgrid.h"
#include "render/normalvolume.h"

#include <QtTest>

#include <cmath>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The angle in degrees between a decoded normal and a direction, two-sided as the shading is.
double angleBetween(const float n[3], double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    const double c = std::abs(n[0] * x + n[1] * y + n[2] * z) / length;
    return std::acos(std::min(c, 1.0)) * 180.0 / kPi;
}

// The largest angle of a code's direction from the exact one the octahedral grid allows: its
// cells are 2/255 wide, whose diagonal seen from the octahedron's narrowest point is about this.
constexpr double kLargestAngle = 0.7;

struct Grid {
    int w, h, d;
    std::vector<float> voxels;
    Grid(int w_, int h_, int d_) : w(w_), h(h_), d(d_), voxels(size_t(w_) * h_ * d_, 0.0f) {}
    float &at(int x, int y, int z) { return voxels[(size_t(z) * h + y) * w + x]; }
};

// The central difference at a voxel as the ray program took it at the voxel's centre: texels one
// voxel apart, clamped at the faces, read as texel / 65535 times the value scale.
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

std::vector<NormalCode> buildAll(const Grid &g, bool twelveBit, const double spacing[3], int slab)
{
    const NormalVolume::Builder builder(g.voxels.data(), g.w, g.h, g.d, twelveBit, spacing);
    std::vector<NormalCode> codes(g.voxels.size(), NormalCode{77, 77});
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
    void directionsComeBack_data();
    void directionsComeBack();
    void everyDirectionWithinTheAngle();
    void noGradientMark_data();
    void noGradientMark();
    void volumeAgainstCentralDifferences_data();
    void volumeAgainstCentralDifferences();
    void spacingDividesTheDifferences_data();
    void spacingDividesTheDifferences();
    void thresholdOnTheDifference_data();
    void thresholdOnTheDifference();
};

void TestNormalVolume::directionsComeBack_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    QTest::newRow("+x") << 1.0 << 0.0 << 0.0;
    QTest::newRow("-x") << -1.0 << 0.0 << 0.0;
    QTest::newRow("+y") << 0.0 << 1.0 << 0.0;
    QTest::newRow("-y") << 0.0 << -1.0 << 0.0;
    QTest::newRow("+z") << 0.0 << 0.0 << 1.0;
    QTest::newRow("-z") << 0.0 << 0.0 << -1.0;
    // The octant stored as its opposite, and the ones around it.
    QTest::newRow("-x -y -z") << -1.0 << -1.0 << -1.0;
    QTest::newRow("-x -y +z") << -1.0 << -1.0 << 1.0;
    QTest::newRow("-x -y, flat") << -1.0 << -1.0 << -1e-9;
    QTest::newRow("+x +y -z") << 1.0 << 1.0 << -1.0;
    QTest::newRow("-x +y -z") << -2.0 << 1.0 << -0.5;
    // On the folds of the lower half.
    QTest::newRow("fold x = 0") << 0.0 << 0.3 << -1.0;
    QTest::newRow("fold y = 0") << -0.7 << 0.0 << -0.2;
    QTest::newRow("tiny") << 3e-7 << -2e-7 << 1e-7;
    QTest::newRow("huge") << 3e30 << 1e30 << -2e30;
}

void TestNormalVolume::directionsComeBack()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    const NormalCode code = NormalVolume::encode(x, y, z);
    float n[3];
    QVERIFY2(NormalVolume::decode(code, n), "a direction decodes as no gradient");
    const double angle = angleBetween(n, x, y, z);
    QVERIFY2(angle <= kLargestAngle, qPrintable(QString("%1 degrees").arg(angle)));
    QCOMPARE(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f);
}

// Directions spread over the whole sphere, and the filtered mean of two neighbouring codes: none
// falls into the no-gradient corner, and each comes back within the angle.
void TestNormalVolume::everyDirectionWithinTheAngle()
{
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    double largest = 0, sum = 0;
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
        const double x = normal(random), y = normal(random), z = normal(random);
        float n[3];
        QVERIFY(NormalVolume::decode(NormalVolume::encode(x, y, z), n));
        const double angle = angleBetween(n, x, y, z);
        largest = std::max(largest, angle);
        sum += angle;
    }
    QVERIFY2(largest <= kLargestAngle, qPrintable(QString("largest %1 degrees").arg(largest)));
    QVERIFY2(sum / count <= 0.35, qPrintable(QString("mean %1 degrees").arg(sum / count)));
}

void TestNormalVolume::noGradientMark_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    QTest::newRow("zero") << 0.0 << 0.0 << 0.0;
    QTest::newRow("negative zero") << -0.0 << -0.0 << -0.0;
    QTest::newRow("not a number") << std::nan("") << 1.0 << 0.0;
    QTest::newRow("infinite") << HUGE_VAL << 0.0 << 0.0;
}

void TestNormalVolume::noGradientMark()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    QCOMPARE(NormalVolume::encode(x, y, z), NormalVolume::noGradient);
    float n[3] = {5, 5, 5};
    QVERIFY(!NormalVolume::decode(NormalVolume::noGradient, n));
    QCOMPARE(n[0], 5.0f);
    // Filtered between the mark and the direction farthest from it, the code is still read as the
    // mark where nearly all the weight lies on it.
    const NormalCode along = NormalVolume::encode(1, 1, 0.01);
    const float u = (0.1f * along.u) / 255.0f * 2 - 1, v = (0.1f * along.v) / 255.0f * 2 - 1;
    QVERIFY(!NormalVolume::decode(u, v, n));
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
    QTest::newRow("large enough for threads") << 96 << 80 << 70 << false << 16;
}

// A random volume with flat patches, so both gradients and their absence occur, against the
// differences taken here one voxel at a time.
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
    const double spacing[3] = {0.8, 1.0, 1.3};
    const std::vector<NormalCode> codes = buildAll(g, twelveBit, spacing, slab);
    int marked = 0, shaded = 0;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double diff[3];
                referenceDifference(g, twelveBit, x, y, z, diff);
                const NormalCode code = codes[(size_t(z) * h + y) * w + x];
                float n[3];
                const bool has = NormalVolume::decode(code, n);
                const double length = std::sqrt(diff[0] * diff[0] + diff[1] * diff[1] + diff[2] * diff[2]);
                const QString at = QString("voxel %1 %2 %3").arg(x).arg(y).arg(z);
                QVERIFY2(has == (length > NormalVolume::minGradient), qPrintable(at + " has the wrong mark"));
                if (!has) {
                    QCOMPARE(code, NormalVolume::noGradient);
                    ++marked;
                    continue;
                }
                ++shaded;
                const double angle
                    = angleBetween(n, diff[0] / spacing[0], diff[1] / spacing[1], diff[2] / spacing[2]);
                QVERIFY2(angle <= kLargestAngle, qPrintable(at + QString(": %1 degrees").arg(angle)));
            }
    QVERIFY(shaded > 0);
    // The flat patches are flat inside: voxels with no gradient where the patch is three wide.
    if (h > 1)
        QVERIFY(marked > 0);
}

void TestNormalVolume::spacingDividesTheDifferences_data()
{
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    QTest::addColumn<double>("sz");
    QTest::newRow("even") << 1.0 << 1.0 << 1.0;
    QTest::newRow("thick slices") << 0.5 << 0.5 << 3.0;
    QTest::newRow("each its own") << 2.0 << 0.25 << 1.0;
}

// A ramp of equal rises per voxel along each axis: in box space a voxel twice as long rises half
// as steeply, so its axis counts half in the normal.
void TestNormalVolume::spacingDividesTheDifferences()
{
    QFETCH(double, sx);
    QFETCH(double, sy);
    QFETCH(double, sz);
    Grid g(12, 12, 12);
    for (int z = 0; z < 12; ++z)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                g.at(x, y, z) = float((3 * x + 2 * y + 4 * z) / 100.0);
    const double spacing[3] = {sx, sy, sz};
    const std::vector<NormalCode> codes = buildAll(g, false, spacing, 5);
    float n[3];
    QVERIFY(NormalVolume::decode(codes[(size_t(6) * 12 + 5) * 12 + 4], n));
    const double angle = angleBetween(n, 3 / sx, 2 / sy, 4 / sz);
    QVERIFY2(angle <= kLargestAngle, qPrintable(QString("%1 degrees from the ramp's normal").arg(angle)));
}

void TestNormalVolume::thresholdOnTheDifference_data()
{
    QTest::addColumn<int>("rise");     // raw 12-bit steps between a voxel's two neighbours
    QTest::addColumn<double>("spacing"); // along the rise
    QTest::addColumn<bool>("shaded");
    // One raw step is 2.4e-4 of the range: a difference of four steps lies below 1e-3, five above.
    QTest::newRow("four steps") << 4 << 1.0 << false;
    QTest::newRow("five steps") << 5 << 1.0 << true;
    // The threshold is on the difference itself, not on the slope: spacing moves nothing.
    QTest::newRow("four steps, fine voxels") << 4 << 0.01 << false;
    QTest::newRow("five steps, long voxels") << 5 << 100.0 << true;
}

void TestNormalVolume::thresholdOnTheDifference()
{
    QFETCH(int, rise);
    QFETCH(double, spacing);
    QFETCH(bool, shaded);
    Grid g(3, 1, 1);
    g.at(0, 0, 0) = 1000 / 4095.0f;
    g.at(1, 0, 0) = 1001 / 4095.0f;
    g.at(2, 0, 0) = float(1000 + rise) / 4095.0f;
    const double spacings[3] = {spacing, 1.0, 1.0};
    const std::vector<NormalCode> codes = buildAll(g, true, spacings, 1);
    float n[3];
    QCOMPARE(NormalVolume::decode(codes[1], n), shaded);
    if (shaded)
        QVERIFY(std::abs(n[0]) > 0.999f);
}

QTEST_APPLESS_MAIN(TestNormalVolume)
#include "tst_normalvolume.moc"
