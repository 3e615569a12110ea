// The volume histogram behind the transfer editor: which bin a value falls into, the raw format's
// samples landing one to a bin, the parallel count agreeing with the plain one, and rebinning to
// the editor's width.
#include "io/volume.h"
#include "transfer/histogram.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<uint64_t>)

class TestHistogram : public QObject
{
    Q_OBJECT

private slots:
    void bins_data()
    {
        QTest::addColumn<std::vector<float>>("values");
        QTest::addColumn<int>("bins");
        QTest::addColumn<std::vector<uint64_t>>("expected");

        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("bin edges") << std::vector<float>{0.0f, 0.24f, 0.25f, 0.5f, 0.999f, 1.0f} << 4
                                   << std::vector<uint64_t>{2, 1, 1, 2};
        QTest::newRow("outside 0..1 in the end bins") << std::vector<float>{-0.5f, 1.5f, -inf, inf} << 4
                                                      << std::vector<uint64_t>{2, 0, 0, 2};
        QTest::newRow("not a number nowhere") << std::vector<float>{nan, 0.6f, nan} << 2
                                              << std::vector<uint64_t>{0, 1};
        QTest::newRow("empty") << std::vector<float>{} << 3 << std::vector<uint64_t>{0, 0, 0};
    }

    void bins()
    {
        QFETCH(std::vector<float>, values);
        QFETCH(int, bins);
        QFETCH(std::vector<uint64_t>, expected);
        QCOMPARE(computeHistogram(values.data(), values.size(), bins), expected);
    }

    // The raw format's 12-bit samples k / 4095 fall one to a bin: the histogram is the count of
    // each raw value.
    void twelveBitSamples()
    {
        std::vector<float> values;
        std::vector<uint64_t> expected(kHistogramBins, 0);
        for (int raw = 0; raw < 4096; ++raw) {
            expected[size_t(raw)] = uint64_t(raw % 7);
            for (int n = 0; n < raw % 7; ++n)
                values.push_back(normaliseSample(uint16_t(raw)));
        }
        QCOMPARE(computeHistogram(values.data(), values.size()), expected);
    }

    // Millions of values are counted on several threads; every value is still counted once.
    void manyValues()
    {
        const size_t count = 9000001;
        std::vector<float> values(count);
        for (size_t i = 0; i < count; ++i)
            values[i] = float(i % 4096) / 4096.0f;
        const std::vector<uint64_t> counts = computeHistogram(values.data(), values.size());
        QCOMPARE(counts.size(), size_t(kHistogramBins));
        for (size_t b = 0; b < counts.size(); ++b)
            QCOMPARE(counts[b], uint64_t(count / 4096 + (b < count % 4096 ? 1 : 0)));
    }

    // Each bin goes whole to the coarser bin that holds its centre; nothing is lost.
    void rebin()
    {
        std::vector<uint64_t> fine(kHistogramBins, 0);
        fine[0] = 5;
        fine[409] = 7;  // centre 0.0999: bar 19 of 200
        fine[410] = 11; // centre 0.1002: bar 20
        fine[2048] = 13;
        fine[4095] = 17;
        const std::vector<uint64_t> coarse = rebinHistogram(fine, 200);
        QCOMPARE(coarse.size(), size_t(200));
        std::vector<uint64_t> expected(200, 0);
        expected[0] = 5;
        expected[19] = 7;
        expected[20] = 11;
        expected[100] = 13;
        expected[199] = 17;
        QCOMPARE(coarse, expected);

        // Finer than the source: every count lands in the bin of its source bin's centre.
        QCOMPARE(rebinHistogram({1, 2, 3, 4}, 8), (std::vector<uint64_t>{0, 1, 0, 2, 0, 3, 0, 4}));
        QCOMPARE(rebinHistogram({}, 3), (std::vector<uint64_t>{0, 0, 0}));
    }
};

QTEST_MAIN(TestHistogram)
#include "tst_histogram.moc"
