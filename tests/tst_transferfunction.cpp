// The transfer function as a value: its default, the opacity its points take from their height,
// its table, and the undo history that records it step by step.
#include "transfer/pointhistory.h"
#include "transfer/transferfunction.h"
#include "transfer/transfertable.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

ControlPoint point(double x, double y, QColor colour = Qt::red, bool pinned = false)
{
    return ControlPoint{colour, x, y, pinned};
}

// The places of the points, for messages.
QString placesOf(const TransferFunction &f)
{
    QStringList parts;
    for (const ControlPoint &p : f.points())
        parts << QString::number(p.relX);
    return parts.join(' ');
}

} // namespace

class TestTransferFunction : public QObject
{
    Q_OBJECT

private slots:
    // The ramp the editor starts with: transparent black to opaque white, both ends pinned.
    void defaultFunction()
    {
        const TransferFunction f = TransferFunction::defaultFunction();
        QCOMPARE(int(f.size()), 2);
        QCOMPARE(f[0], point(0, 1, Qt::black, true));
        QCOMPARE(f[1], point(1, 0, Qt::white, true));
        QVERIFY(f.table() == sampleTransferTable({{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}}));
    }

    void opacityFromHeight_data()
    {
        QTest::addColumn<double>("relY");
        QTest::addColumn<double>("alpha");
        QTest::newRow("top") << 0.0 << 1.0;
        QTest::newRow("bottom") << 1.0 << 0.0;
        QTest::newRow("above the top") << -0.5 << 1.0;
        QTest::newRow("below the bottom") << 2.0 << 0.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("a quarter down") << 0.25 << QColor::fromRgbF(0, 0, 0, 0.75).alphaF();
    }

    // The colour's own alpha is the square's; the transfer colour takes the height's instead.
    void opacityFromHeight()
    {
        QFETCH(double, relY);
        QFETCH(double, alpha);
        const QColor c = point(0.5, relY, QColor(10, 20, 30, 40)).transferColor();
        QCOMPARE(c.alphaF(), alpha);
        QCOMPARE(c.red(), 10);
        QCOMPARE(c.blue(), 30);
    }

    // The table samples the points in list order, also when a drag has left them out of order.
    void tableInListOrder()
    {
        const TransferFunction f({point(0, 0, Qt::black), point(0.75, 0.5, Qt::green), point(0.25, 0.2, Qt::blue),
                                  point(1, 0, Qt::white)});
        std::vector<TransferSample> samples;
        for (const ControlPoint &p : f.points())
            samples.push_back(transferSample(p));
        QVERIFY(f.table() == sampleTransferTable(samples));
        QCOMPARE(samples[2].relX, 0.25);
        QCOMPARE(samples[1].alpha, QColor::fromRgbF(0, 0, 0, 0.5).alphaF());
    }

    void equality()
    {
        const TransferFunction a({point(0, 1), point(1, 0)});
        TransferFunction b = a;
        QVERIFY(a == b);
        b.points()[1].pinned = true;
        QVERIFY(a != b);
        b = a;
        b.points()[0].color = Qt::green;
        QVERIFY(a != b);
        QVERIFY(TransferFunction() != a);
    }

    void differingRun_data()
    {
        QTest::addColumn<QList<double>>("a");
        QTest::addColumn<QList<double>>("b");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<int>("suffix");
        QTest::newRow("equal") << QList<double>{0, 0.5, 1} << QList<double>{0, 0.5, 1} << 3 << 0;
        QTest::newRow("one moved") << QList<double>{0, 0.5, 1} << QList<double>{0, 0.6, 1} << 1 << 1;
        QTest::newRow("one inserted") << QList<double>{0, 1} << QList<double>{0, 0.5, 1} << 1 << 1;
        QTest::newRow("one removed") << QList<double>{0, 0.5, 1} << QList<double>{0, 1} << 1 << 1;
        // Prefix and suffix never overlap, even where the same points repeat.
        QTest::newRow("repeated points") << QList<double>{0.5, 0.5} << QList<double>{0.5, 0.5, 0.5} << 2 << 0;
        QTest::newRow("all new") << QList<double>{0, 1} << QList<double>{0.2, 0.3} << 0 << 0;
        QTest::newRow("from none") << QList<double>{} << QList<double>{0, 1} << 0 << 0;
    }

    void differingRun()
    {
        QFETCH(QList<double>, a);
        QFETCH(QList<double>, b);
        QFETCH(int, prefix);
        QFETCH(int, suffix);
        ControlPoints pa, pb;
        for (double x : a)
            pa.push_back(point(x, 0.5));
        for (double x : b)
            pb.push_back(point(x, 0.5));
        size_t p = 99, s = 99;
        ::differingRun(pa, pb, &p, &s);
        QCOMPARE(int(p), prefix);
        QCOMPARE(int(s), suffix);
    }

    // One step per recorded change, undone and redone whole, in order.
    void historySteps()
    {
        const TransferFunction start = TransferFunction::defaultFunction();
        TransferFunction added = start;
        added.points().insert(added.points().begin() + 1, point(0.5, 0.5));
        TransferFunction moved = added;
        moved.points()[1].relY = 0.25;
        TransferFunction removed = moved;
        removed.points().erase(removed.points().begin());

        PointHistory history;
        history.reset(start);
        QVERIFY(!history.canUndo());
        QVERIFY(!history.record(start));
        QVERIFY(!history.canUndo());
        QVERIFY(history.record(added));
        QVERIFY(history.record(moved));
        QVERIFY(history.record(removed));
        QCOMPARE(history.recorded(), removed);

        QCOMPARE(placesOf(history.undo()), placesOf(moved));
        QCOMPARE(history.recorded(), moved);
        QCOMPARE(history.undo(), added);
        QCOMPARE(history.undo(), start);
        QVERIFY(!history.canUndo());
        QCOMPARE(history.undo(), start);
        QCOMPARE(history.redo(), added);
        QCOMPARE(history.redo(), moved);

        // A new change forgets what could be redone.
        TransferFunction other = moved;
        other.points()[1].color = Qt::blue;
        QVERIFY(history.record(other));
        QVERIFY(!history.canRedo());
        QCOMPARE(history.redo(), other);
        QCOMPARE(history.undo(), moved);
    }

    // The oldest steps are forgotten beyond the depth; those kept still lead back exactly.
    void historyDepth()
    {
        PointHistory history;
        TransferFunction f({point(0, 1), point(1, 0)});
        history.reset(f);
        const int steps = int(PointHistory::depth) + 5;
        for (int i = 0; i < steps; ++i) {
            f.points()[0].relY = 1.0 - (i + 1) / 1000.0;
            QVERIFY(history.record(f));
        }
        int undone = 0;
        while (history.canUndo()) {
            history.undo();
            ++undone;
        }
        QCOMPARE(undone, int(PointHistory::depth));
        QCOMPARE(history.recorded()[0].relY, 1.0 - 5 / 1000.0);
    }
};

QTEST_MAIN(TestTransferFunction)
#include "tst_transferfunction.moc"
