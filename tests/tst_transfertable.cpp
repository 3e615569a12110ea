// Sampling of the 4096-entry transfer table from the control points' values, without a window.
#include "transfer/transfertable.h"

#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using Table = std::vector<float>;
using Points = std::vector<TransferSample>;
Q_DECLARE_METATYPE(Points)
Q_DECLARE_METATYPE(Table)

namespace {

const double infinity = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

TransferSample at(double x, double r, double g, double b, double a)
{
    return {r, g, b, a, x};
}

Table blank()
{
    return Table(kTransferTableFloats, 0.0f);
}

void set(Table &t, int k, float r, float g, float b, float a)
{
    t[4 * k] = r;
    t[4 * k + 1] = g;
    t[4 * k + 2] = b;
    t[4 * k + 3] = a;
}

// Entries from..to all components (k - origin) / width: a ramp from 0 to 1 whose step is a power of
// two, so the running sums are exact and equal this closed form.
void ramp(Table &t, int from, int to, int origin, double width)
{
    for (int k = from; k <= to; ++k) {
        const float v = float((k - origin) / width);
        set(t, k, v, v, v, v);
    }
}

// The sampling written the plain way: every entry of every pair in turn, from its left end, each
// the one before plus the step. Used for pairs far outside the table, where its only shortcut is
// that a sum which no longer changes stays as it is.
Table plainSampling(const Points &points)
{
    Table t = blank();
    for (size_t i = 1; i < points.size(); ++i) {
        const TransferSample &a = points[i - 1], &b = points[i];
        const double l = std::trunc(a.relX * 4096.0), r = std::trunc(b.relX * 4096.0);
        if (!std::isfinite(l) || !std::isfinite(r))
            continue;
        const double ac[4] = {a.red, a.green, a.blue, a.alpha};
        const double bc[4] = {b.red, b.green, b.blue, b.alpha};
        float v[4], step[4];
        for (int c = 0; c < 4; ++c) {
            v[c] = float(ac[c]);
            step[c] = float(bc[c] - ac[c]) / float(r - l);
        }
        if (l >= 0 && l < 4096)
            set(t, int(l), v[0], v[1], v[2], v[3]);
        if (!(r > l + 1))
            continue;
        for (int64_t n = 1;; ++n) {
            const double k = l + double(n);
            if (k > r - 1 || k > 4095)
                break;
            bool moved = false;
            for (int c = 0; c < 4; ++c) {
                const float next = v[c] + step[c];
                moved = moved || next != v[c];
                v[c] = next;
            }
            if (k >= 0) {
                set(t, int(k), v[0], v[1], v[2], v[3]);
            } else if (!moved) {
                // Still before the table and stuck: the sums reach the table unchanged.
                for (int e = 0; e <= std::min(r - 1, 4095.0); ++e)
                    set(t, e, v[0], v[1], v[2], v[3]);
                break;
            }
        }
    }
    return t;
}

QString describe(const Table &t, int k)
{
    return QString("(%1, %2, %3, %4)")
        .arg(double(t[4 * k]), 0, 'g', 17)
        .arg(double(t[4 * k + 1]), 0, 'g', 17)
        .arg(double(t[4 * k + 2]), 0, 'g', 17)
        .arg(double(t[4 * k + 3]), 0, 'g', 17);
}

} // namespace

class TestTransferTable : public QObject
{
    Q_OBJECT
private slots:
    void sampling_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<Table>("expected");

        const TransferSample red = at(0, 1, 0, 0, 1), green = at(0, 0, 1, 0, 1),
                             blue = at(0, 0, 0, 1, 1);
        auto moved = [](TransferSample p, double x) { p.relX = x; return p; };
        Table t;

        // Black and transparent at 0, white and opaque at 1: entry k is k/4096 in all four
        // components, entry 4095 one step short of white.
        t = blank();
        ramp(t, 0, 4095, 0, 4096);
        QTest::newRow("default ramp") << Points{at(0, 0, 0, 0, 0), at(1, 1, 1, 1, 1)} << t;

        QTest::newRow("no points") << Points{} << blank();
        QTest::newRow("one point") << Points{at(0.5, 1, 1, 1, 1)} << blank();

        t = blank();
        set(t, 100, 1, 0, 0, 1);
        QTest::newRow("R = L, last pair") << Points{moved(red, 100 / 4096.0), moved(green, 100.5 / 4096.0)}
                                          << t;

        // The next pair writes its own left colour over entry L.
        t = blank();
        set(t, 100, 0, 1, 0, 1);
        set(t, 101, 0, 0.5f, 0.5f, 1);
        QTest::newRow("R = L, then a pair")
            << Points{moved(red, 100 / 4096.0), moved(green, 100.5 / 4096.0), moved(blue, 102 / 4096.0)}
            << t;

        t = blank();
        set(t, 100, 1, 0, 0, 1);
        set(t, 101, 0, 1, 0, 1);
        set(t, 102, 0, 0.5f, 0.5f, 1);
        QTest::newRow("R = L + 1")
            << Points{moved(red, 100 / 4096.0), moved(green, 101 / 4096.0), moved(blue, 103 / 4096.0)}
            << t;

        // A pair out of order writes its left entry only; nothing overwrites it here.
        t = blank();
        set(t, 3072, 1, 0, 0, 1);
        ramp(t, 1024, 2047, 1024, 1024);
        QTest::newRow("out of order, kept")
            << Points{moved(red, 0.75), at(0.25, 0, 0, 0, 0), at(0.5, 1, 1, 1, 1)} << t;

        // ... and here the next pair's ramp runs over it.
        t = blank();
        ramp(t, 1024, 3071, 1024, 2048);
        QTest::newRow("out of order, overwritten")
            << Points{moved(red, 0.5), at(0.25, 0, 0, 0, 0), at(0.75, 1, 1, 1, 1)} << t;

        // Nothing before the first point, nothing from the last point's index on.
        t = blank();
        ramp(t, 1024, 3071, 1024, 2048);
        QTest::newRow("first point inside") << Points{at(0.25, 0, 0, 0, 0), at(0.75, 1, 1, 1, 1)} << t;

        // Index 4096 is one past the table: the pair that starts there stores nothing.
        t = blank();
        ramp(t, 0, 4095, 0, 4096);
        QTest::newRow("1.0 not last, back inside")
            << Points{at(0, 0, 0, 0, 0), at(1, 1, 1, 1, 1), moved(red, 0.5)} << t;
        t = blank();
        ramp(t, 2048, 4095, 2048, 2048);
        QTest::newRow("1.0 not last, further out")
            << Points{at(0.5, 0, 0, 0, 0), at(1, 1, 1, 1, 1), moved(red, 1.5)} << t;

        // Only the entries inside are stored, with the values the running sum gives them.
        t = blank();
        ramp(t, 0, 2047, -2048, 4096);
        QTest::newRow("left point before the table") << Points{at(-0.5, 0, 0, 0, 0), at(0.5, 1, 1, 1, 1)} << t;
        t = blank();
        ramp(t, 2048, 4095, 2048, 4096);
        QTest::newRow("right point after the table") << Points{at(0.5, 0, 0, 0, 0), at(1.5, 1, 1, 1, 1)} << t;
        QTest::newRow("pair wholly before") << Points{at(-2, 1, 1, 1, 1), at(-1, 0, 0, 0, 0)} << blank();
        QTest::newRow("pair wholly after") << Points{at(1.5, 1, 1, 1, 1), at(2, 0, 0, 0, 0)} << blank();

        // Far before the table, where the steps are rounded and the sum crosses binades.
        Points p{at(-3000, 0, 0.3, 1, 0.25), at(1, 1, 0.6, 0, 1)};
        QTest::newRow("far before, rounded steps") << p << plainSampling(p);
        // Step 1.5 * 2^-24: from 0.5 on every sum is a rounding tie.
        p = {at(-2047.5, 0.25, 0.25, 0, 0.25), at(0.5, 1, 1, 0.75, 1)};
        QTest::newRow("far before, rounding ties") << p << plainSampling(p);
        // Huge but finite positions: the sums stop changing long before the table.
        p = {at(-1e30, 0, 0.5, 1, 0), at(0.5, 1, 1, 0, 1), at(1e30, 0, 0, 0, 0)};
        QTest::newRow("huge positions") << p << plainSampling(p);
        p = {at(0.25, 0, 0, 0, 0), at(std::numeric_limits<double>::max(), 1, 1, 1, 1)};
        QTest::newRow("largest double") << p << blank();

        // Pairs with a position that is not a number or infinite are skipped.
        t = blank();
        ramp(t, 1024, 3071, 1024, 2048);
        QTest::newRow("infinite and NaN positions")
            << Points{at(-infinity, 1, 0, 0, 1), at(0.25, 0, 0, 0, 0), at(0.75, 1, 1, 1, 1), at(notANumber, 0, 1, 0, 1),
                      at(infinity, 0, 0, 1, 1)}
            << t;
        QTest::newRow("NaN between the defaults")
            << Points{at(0, 0, 0, 0, 0), at(notANumber, 1, 0, 0, 1), at(1, 1, 1, 1, 1)} << blank();
    }

    void sampling()
    {
        QFETCH(Points, points);
        QFETCH(Table, expected);

        // Twice: entries that no pair writes must hold the same value on every call.
        for (int call = 0; call < 2; ++call) {
            const TransferTable table = sampleTransferTable(points);
            const Table got(table.data(), table.data() + kTransferTableFloats);
            for (int k = 0; k < kTransferTableEntries; ++k) {
                if (std::memcmp(&got[4 * k], &expected[4 * k], 4 * sizeof(float)) != 0)
                    QFAIL(qPrintable(QString("entry %1 is %2, expected %3")
                                         .arg(k).arg(describe(got, k), describe(expected, k))));
            }
        }
        if (QByteArray(QTest::currentDataTag()) == "default ramp") {
            QCOMPARE(expected[4 * 4095], 0.999755859375f);
            QCOMPARE(expected[4 * 2048], 0.5f);
        }
    }
};

QTEST_APPLESS_MAIN(TestTransferTable)
#include "tst_transfertable.moc"
