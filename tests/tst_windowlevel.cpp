// The grey window's arithmetic: percentiles from a histogram, the window they give (one outlier
// must not stretch it), the drag, the CT presets, when data counts as HU, and the window's ends
// on the texture's value axis.
#include "render/windowlevel.h"

#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(std::vector<uint64_t>)

class TestWindowLevel : public QObject
{
    Q_OBJECT
private slots:
    void percentile_data();
    void percentile();
    void outlierLeavesTheWindowOnTheTissue();
    void constantDataGetsANarrowWindow();
    void nearlyConstantDataIsShown_data();
    void nearlyConstantDataIsShown();
    void closeValuesKeepTheirNarrowWindow();
    void drag_data();
    void drag();
    void presets();
    void hounsfield_data();
    void hounsfield();
    void normalised_data();
    void normalised();
};

void TestWindowLevel::percentile_data()
{
    QTest::addColumn<std::vector<uint64_t>>("counts");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("expected");
    // Four bins over 0..1: each bin's counts spread evenly over its quarter.
    QTest::newRow("empty") << std::vector<uint64_t>{} << 0.5 << 0.0;
    QTest::newRow("all zero") << std::vector<uint64_t>{0, 0, 0, 0} << 0.5 << 0.0;
    QTest::newRow("even, median") << std::vector<uint64_t>{10, 10, 10, 10} << 0.5 << 0.5;
    QTest::newRow("even, 1st") << std::vector<uint64_t>{25, 25, 25, 25} << 0.01 << 0.01;
    QTest::newRow("even, 99th") << std::vector<uint64_t>{25, 25, 25, 25} << 0.99 << 0.99;
    QTest::newRow("one bin, inside it") << std::vector<uint64_t>{0, 0, 100, 0} << 0.25 << 0.5625;
    QTest::newRow("empty bins before are skipped") << std::vector<uint64_t>{0, 100, 0, 0} << 0.0 << 0.25;
    QTest::newRow("the top") << std::vector<uint64_t>{1, 0, 0, 1} << 1.0 << 1.0;
    QTest::newRow("beyond 1 is 1") << std::vector<uint64_t>{1, 0, 0, 1} << 7.0 << 1.0;
}

void TestWindowLevel::percentile()
{
    QFETCH(std::vector<uint64_t>, counts);
    QFETCH(double, fraction);
    QFETCH(double, expected);
    QCOMPARE(histogramPercentile(counts, fraction), expected);
}

// A CT-like histogram: tissue spread over -100..100 HU and one voxel of metal at 30000 HU,
// which sets the upper end of the value range. The window must stay on the tissue.
void TestWindowLevel::outlierLeavesTheWindowOnTheTissue()
{
    const double atZero = -100.0, atOne = 30000.0;
    std::vector<uint64_t> counts(4096, 0);
    auto bin = [&](double value) { return std::min(4095, int((value - atZero) / (atOne - atZero) * 4096)); };
    for (int v = -100; v <= 100; ++v)
        counts[size_t(bin(v))] += 1000;
    counts[size_t(bin(30000))] += 1;
    const WindowLevel w = percentileWindow(counts, atZero, atOne);
    QVERIFY2(w.low() >= -100.0 && w.low() < -80.0, qPrintable(QString::number(w.low())));
    // Within one bin (about 7.3 HU) above the tissue's top.
    QVERIFY2(w.high() > 80.0 && w.high() <= 100.0 + (atOne - atZero) / 4096, qPrintable(QString::number(w.high())));
    // The whole range would leave the tissue less than two grey levels of 255.
    QVERIFY(200.0 / (atOne - atZero) * 255 < 2);
}

void TestWindowLevel::constantDataGetsANarrowWindow()
{
    std::vector<uint64_t> counts(4096, 0);
    counts[0] = 64;
    const WindowLevel w = percentileWindow(counts, 7.0, 7.0);
    QVERIFY(w.width > 0);
    QCOMPARE(w.width, minimumWindowWidth(7.0, 7.0));
}

namespace {

// Values counted into `bins` equal bins over atZero..atOne, as the loader's histogram counts them.
std::vector<uint64_t> countsOf(const std::vector<std::pair<double, uint64_t>> &values, double atZero, double atOne, int bins)
{
    std::vector<uint64_t> counts(size_t(bins), 0);
    for (const auto &[value, count] : values)
        counts[size_t(std::clamp(int((value - atZero) / (atOne - atZero) * bins), 0, bins - 1))] += count;
    return counts;
}

double greyOf(const WindowLevel &w, double value)
{
    return std::clamp((value - w.low()) / (w.high() - w.low()), 0.0, 1.0);
}

} // namespace

Q_DECLARE_METATYPE(std::vector<double>)

void TestWindowLevel::nearlyConstantDataIsShown_data()
{
    QTest::addColumn<double>("bulk");
    QTest::addColumn<std::vector<double>>("others");
    QTest::addColumn<int>("bins");
    // 16 x 12 x 8 voxels of 100 and one of 300: both percentiles in the first bin.
    QTest::newRow("one value, one brighter voxel") << 100.0 << std::vector<double>{300.0} << 4096;
    QTest::newRow("one value, one darker voxel") << 300.0 << std::vector<double>{100.0} << 4096;
    QTest::newRow("one value between a darker and a brighter voxel") << 0.0 << std::vector<double>{-100.0, 100.0} << 4096;
    QTest::newRow("air with one voxel of bone, in HU") << -1000.0 << std::vector<double>{1200.0} << 4096;
    QTest::newRow("a coarse histogram") << 100.0 << std::vector<double>{300.0} << 64;
}

// The bulk shows mid grey, and each other value is clearly lighter or darker.
void TestWindowLevel::nearlyConstantDataIsShown()
{
    QFETCH(double, bulk);
    QFETCH(std::vector<double>, others);
    QFETCH(int, bins);
    std::vector<std::pair<double, uint64_t>> values{{bulk, 16 * 12 * 8 - uint64_t(others.size())}};
    double atZero = bulk, atOne = bulk;
    for (double v : others) {
        values.push_back({v, 1});
        atZero = std::min(atZero, v);
        atOne = std::max(atOne, v);
    }
    const WindowLevel w = percentileWindow(countsOf(values, atZero, atOne, bins), atZero, atOne);
    const QString seen = QString("window %1 .. %2").arg(w.low()).arg(w.high());
    QVERIFY2(greyOf(w, bulk) > 0.4 && greyOf(w, bulk) < 0.6, qPrintable(seen));
    for (double v : others)
        QVERIFY2(std::abs(greyOf(w, v) - greyOf(w, bulk)) >= 0.4, qPrintable(seen + QString(", value %1").arg(v)));
}

// Two values a few bins apart hold the data: the percentile window stays on them, so the two
// show near black and near white rather than two greys of the outlier's whole range.
void TestWindowLevel::closeValuesKeepTheirNarrowWindow()
{
    const double atZero = 100.0, atOne = 300.0;
    const WindowLevel w = percentileWindow(countsOf({{100.0, 700}, {100.2, 700}, {300.0, 1}}, atZero, atOne, 4096), atZero, atOne);
    QVERIFY2(w.width < 1.0, qPrintable(QString::number(w.width)));
    QVERIFY(greyOf(w, 100.0) < 0.1);
    QVERIFY(greyOf(w, 100.2) > 0.7);
}

void TestWindowLevel::drag_data()
{
    QTest::addColumn<double>("span"); // valueAtOne - valueAtZero, from 0
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<double>("centre");
    QTest::addColumn<double>("width");
    // Start: centre 100, width 400, so 400 / 256 = 1.5625 per pixel while the span is at most
    // 64 x 400.
    QTest::newRow("right widens") << 1024.0 << 10 << 0 << 100.0 << 415.625;
    QTest::newRow("left narrows") << 1024.0 << -10 << 0 << 100.0 << 384.375;
    QTest::newRow("down raises the centre") << 1024.0 << 0 << 20 << 131.25 << 400.0;
    QTest::newRow("up lowers it") << 4096.0 << 0 << -5 << 92.1875 << 400.0;
    QTest::newRow("both") << 2048.0 << 3 << 4 << 106.25 << 404.6875;
    QTest::newRow("a wide span sets a faster pace") << 256000.0 << 2 << 0 << 100.0 << 431.25;
    QTest::newRow("never narrower than the least") << 65535.0 << -100000 << 0 << 100.0 << 1.0;
}

void TestWindowLevel::drag()
{
    QFETCH(double, span);
    QFETCH(int, dx);
    QFETCH(int, dy);
    const WindowLevel w = draggedWindow({100.0, 400.0}, dx, dy, 0.0, span);
    QTEST(w.centre, "centre");
    QTEST(w.width, "width");
}

void TestWindowLevel::presets()
{
    QStringList names;
    for (const CtPreset &p : ctPresets())
        names << QString::fromUtf8(p.name) + QString(" %1/%2").arg(p.width).arg(p.centre);
    // Width / level in HU, as radiology uses them.
    QCOMPARE(names, QStringList({"Knochen 2000/500", "Weichteil 400/40", "Lunge 1500/-600", "Gehirn 80/40"}));
}

void TestWindowLevel::hounsfield_data()
{
    QTest::addColumn<double>("atZero");
    QTest::addColumn<double>("atOne");
    QTest::addColumn<bool>("twelveBit");
    QTest::addColumn<bool>("expected");
    QTest::newRow("CT, padding -1024") << -1024.0 << 3071.0 << false << true;
    QTest::newRow("CT, padding -3024, metal") << -3024.0 << 30000.0 << false << true;
    QTest::newRow("CT, air only -1000 and tissue") << -1000.0 << 150.0 << false << true;
    QTest::newRow("raw format") << 0.0 << 4095.0 << true << false;
    QTest::newRow("raw-format numbers are never HU") << -1024.0 << 3071.0 << true << false;
    QTest::newRow("MR, positive") << 0.0 << 1200.0 << false << false;
    QTest::newRow("CT stored without rescale") << 0.0 << 4095.0 << false << false;
    QTest::newRow("float data around zero") << -0.5 << 2.0 << false << false;
    QTest::newRow("nothing above air") << -1024.0 << -500.0 << false << false;
    QTest::newRow("far below air") << -32768.0 << 32767.0 << false << false;
}

void TestWindowLevel::hounsfield()
{
    QFETCH(double, atZero);
    QFETCH(double, atOne);
    QFETCH(bool, twelveBit);
    QTEST(looksLikeHounsfield(atZero, atOne, twelveBit), "expected");
}

void TestWindowLevel::normalised_data()
{
    QTest::addColumn<double>("atZero");
    QTest::addColumn<double>("atOne");
    QTest::addColumn<double>("centre");
    QTest::addColumn<double>("width");
    QTest::addColumn<float>("low");
    QTest::addColumn<float>("high");
    QTest::newRow("raw, whole span") << 0.0 << 4095.0 << 2047.5 << 4095.0 << 0.0f << 1.0f;
    QTest::newRow("CT soft tissue") << -1024.0 << 3072.0 << 40.0 << 400.0 << float(-160.0 / 4096 + 0.25)
                                    << float(240.0 / 4096 + 0.25);
    QTest::newRow("window beyond the data") << 0.0 << 100.0 << 150.0 << 100.0 << 1.0f << 2.0f;
    QTest::newRow("constant data below the window: black") << 5.0 << 5.0 << 10.0 << 2.0 << 0.0f << 1.0f;
    QTest::newRow("constant data above the window: white") << 5.0 << 5.0 << 0.0 << 2.0 << -1.0f << 0.0f;
    QTest::newRow("constant data in the middle: mid grey") << 5.0 << 5.0 << 5.0 << 2.0 << -0.5f << 0.5f;
}

void TestWindowLevel::normalised()
{
    QFETCH(double, atZero);
    QFETCH(double, atOne);
    QFETCH(double, centre);
    QFETCH(double, width);
    QFETCH(float, low);
    QFETCH(float, high);
    const NormalisedWindow n = normalisedWindow({centre, width}, atZero, atOne);
    QVERIFY2(std::abs(n.low - low) < 1e-6f && std::abs(n.high - high) < 1e-6f,
             qPrintable(QString("%1 .. %2").arg(n.low).arg(n.high)));
    // What the slice program makes of the value 0 (the constant data's only value).
    const float grey0 = std::clamp((0.0f - n.low) / (n.high - n.low), 0.0f, 1.0f);
    const float expected0 = float(std::clamp((atZero - (centre - width / 2)) / width, 0.0, 1.0));
    QVERIFY(std::abs(grey0 - expected0) < 1e-6f);
}

QTEST_APPLESS_MAIN(TestWindowLevel)
#include "tst_windowlevel.moc"
