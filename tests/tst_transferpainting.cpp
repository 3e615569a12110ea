// What the transfer-function editor shows: the readout under the mouse, the area under the curve
// with many points, and the histogram behind it.
#include "tests/support/transfereditor.h"
#include "transfer/editorsnapshot.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int tangledWarnings = 0;

} // namespace

class TestTransferPainting : public QObject
{
    Q_OBJECT

    QWidget *host = nullptr;
    TransferWidget *editor = nullptr;

private slots:
    void init() { showEditor(host, editor); }

    void cleanup()
    {
        delete host;
        host = nullptr;
    }

    void readout_data()
    {
        QTest::addColumn<double>("valueAtZero");
        QTest::addColumn<double>("valueAtOne");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lower");
        QTest::addColumn<QString>("upper");

        QTest::newRow("raw format, empty space") << 0.0 << 4095.0 << QPoint(100, 20) << "Wert: 1024" << "0" << "4095";
        QTest::newRow("raw format, over a point")
            << 0.0 << 4095.0 << QPoint(W / 2 + 2, H / 2 - 2) << "Wert: 2048  Opazität: 0.50" << "0" << "4095";
        QTest::newRow("raw format, over the left end")
            << 0.0 << 4095.0 << QPoint(1, H - 2) << "Wert: 0  Opazität: 0.00" << "0" << "4095";
        QTest::newRow("signed range") << -1024.0 << 3071.0 << QPoint(300, 20) << "Wert: 2047" << "-1024" << "3071";
        QTest::newRow("signed range, rounding to zero")
            << -1024.0 << 3071.0 << QPoint(100, 20) << "Wert: 0" << "-1024" << "3071";
        QTest::newRow("unit range") << 0.0 << 1.0 << QPoint(100, 20) << "Wert: 0.250" << "0.000" << "1.000";
        QTest::newRow("unit range, over a point")
            << 0.0 << 1.0 << QPoint(W / 2, H / 2) << "Wert: 0.500  Opazität: 0.50" << "0.000" << "1.000";
    }

    void readout()
    {
        QFETCH(double, valueAtZero);
        QFETCH(double, valueAtOne);
        QFETCH(QPoint, pos);
        QFETCH(QString, text);
        QFETCH(QString, lower);
        QFETCH(QString, upper);

        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 0}});
        editor->setValueRange(valueAtZero, valueAtOne);
        QCOMPARE(editor->lowerLabel(), lower);
        QCOMPARE(editor->upperLabel(), upper);
        QCOMPARE(snapshot(editor).readout, QString());
        move(*editor, pos, Qt::NoButton);
        QCOMPARE(snapshot(editor).readout, text);
        QTRY_COMPARE(QToolTip::text(), text);

        // Leaving the editor ends it.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(editor->viewport(), &leave);
        QCOMPARE(snapshot(editor).readout, QString());
    }

    // While a point is dragged the readout follows that point, even where the mouse leaves it.
    void readoutFollowsTheDraggedPoint()
    {
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 0}});
        press(*editor, Qt::LeftButton, QPoint(W / 2, H / 2));
        move(*editor, QPoint(300, 30), Qt::LeftButton);
        QCOMPARE(snapshot(editor).readout, QString("Wert: 3071  Opazität: 0.80"));
        move(*editor, QPoint(300, -40), Qt::LeftButton);
        QCOMPARE(snapshot(editor).readout, QString("Wert: 3071  Opazität: 1.00"));
        release(*editor, Qt::LeftButton, QPoint(300, -40));
    }

    // With more points than pixels the area under the curve is filled strip by strip. It must
    // cover each pixel as the toolkit's fill of the whole path does, also while a drag has the
    // curve turn back on itself. (Compared with a plain colour: how the toolkit samples a gradient
    // of thousands of stops depends on where each span starts, so there the two differ by
    // design.)
    void manyPointsAreaCoversAsTheWholePath_data()
    {
        QTest::addColumn<bool>("inOrder");
        QTest::newRow("in order") << true;
        QTest::newRow("one point far out of order") << false;
    }

    void manyPointsAreaCoversAsTheWholePath()
    {
        QFETCH(bool, inOrder);
        QList<Point> many;
        uint seed = 7;
        const int count = 3000;
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            const float height = float((seed >> 8) % 1000) / 1000.0f;
            const float x = i == 0 ? 0.0f : i == count - 1 ? 1.0f : float(i) / (count - 1);
            many << Point{0, 0, 0, x, height};
        }
        // Further out of order than the fit's one pass mends: the outline runs back and forth.
        if (!inOrder)
            many.move(200, 2500);
        setPoints(*editor, many);
        if (!inOrder)
            QCOMPARE(pointsOf(*editor)[2499].x, many[2500].x);

        QGraphicsPathItem *area = areaOf(*editor);
        QVERIFY(area);
        area->setPen(Qt::NoPen);
        area->setBrush(QColor(200, 40, 40, 160));
        QGraphicsPathItem whole(area->path());
        whole.setPen(area->pen());
        whole.setBrush(area->brush());
        auto render = [](QGraphicsPathItem *item) {
            QImage image(W + 2, H + 2, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            QStyleOptionGraphicsItem option;
            item->paint(&painter, &option, nullptr);
            return image;
        };
        const QImage strips = render(area);
        const QImage reference = render(&whole);
        int most = 0;
        int covered = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x) {
                const QRgb a = strips.pixel(x, y), b = reference.pixel(x, y);
                most = std::max(most, qAbs(qAlpha(a) - qAlpha(b)));
                covered += qAlpha(b) > 0;
            }
        QVERIFY(covered > W * H / 4);
        QVERIFY2(most <= 2, qPrintable(QString("coverage differs by up to %1").arg(most)));
    }

    // From some thousand points on they are drawn together; each square stays where its point is,
    // also inside a window, and the outline runs through the points.
    void manyPointsDrawnInPlace()
    {
        QList<Point> many;
        const int count = 5000;
        for (int i = 0; i < count; ++i)
            many << Point{0, 0, 1, float(i) / (count - 1), 0.5f};
        setPoints(*editor, many);
        const QImage window = host->grab().toImage();
        const QPoint corner = editor->viewport()->mapTo(host, QPoint(0, 0));
        const auto square = [](QRgb c) { return c == qRgb(0, 0, 255) || c == qRgb(0, 0, 0); };
        int blue = 0;
        for (int x = 10; x < W - 10; ++x) {
            // The squares reach three pixels above the line and no further; on the line the outline.
            for (int dy : {-3, -2, -1})
                QVERIFY2(square(window.pixel(corner + QPoint(x, H / 2 + dy))), qPrintable(QString("x %1").arg(x)));
            blue += window.pixel(corner + QPoint(x, H / 2 - 2)) == qRgb(0, 0, 255);
            QCOMPARE(QColor(window.pixel(corner + QPoint(x, H / 2))), QColor(0, 0, 0));
            QVERIFY2(!square(window.pixel(corner + QPoint(x, H / 2 - 5))), qPrintable(QString("x %1").arg(x)));
        }
        // The last square drawn, at the right end, shows its inside.
        QVERIFY(blue > 0 || window.pixel(corner + QPoint(W - 2, H / 2 - 2)) == qRgb(0, 0, 255));
    }

    // Points listed in random order make the outline run back and forth across the editor: the area
    // is then drawn without the toolkit's polygons (which refuse so many corners, with a warning for
    // every strip) and must cover exactly the pixel centres that the odd-even rule puts inside.
    void tangledCurveCoversByTheOddEvenRule()
    {
        QList<Point> many;
        uint seed = 11;
        const int count = 200000;
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            const float x = i == 0 ? 0.0f : i == count - 1 ? 1.0f : float((seed >> 8) % 100000) / 100000.0f;
            seed = seed * 1103515245u + 12345u;
            many << Point{0, 0, 0, x, float((seed >> 8) % 1000) / 1000.0f};
        }
        QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (text.contains("too complex"))
                ++tangledWarnings;
        });
        tangledWarnings = 0;
        setPoints(*editor, many);
        QGraphicsPathItem *area = areaOf(*editor);
        QVERIFY(area);
        area->setPen(Qt::NoPen);
        area->setBrush(QColor(200, 40, 40, 255));
        QImage image(W + 2, H + 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            QStyleOptionGraphicsItem option;
            area->paint(&painter, &option, nullptr);
        }
        // The window's own paint of the editor, points and all, where the editor lies inside it.
        const QImage window = host->grab().toImage();
        const QPoint corner = editor->viewport()->mapTo(host, QPoint(0, 0));
        qInstallMessageHandler(previous);
        QCOMPARE(tangledWarnings, 0);

        // Inside where an odd number of edges crosses the pixel's column above its centre.
        const QPainterPath curve = area->path();
        int wrong = 0, inside = 0, wrongInWindow = 0;
        for (int x = 0; x < image.width(); ++x) {
            const double cx = x + 0.5;
            std::vector<double> crossings;
            for (int i = 0; i + 1 < curve.elementCount(); ++i) {
                const QPointF p = curve.elementAt(i), q = curve.elementAt(i + 1);
                if ((p.x() <= cx) != (q.x() <= cx))
                    crossings.push_back(p.y() + (q.y() - p.y()) * (cx - p.x()) / (q.x() - p.x()));
            }
            std::sort(crossings.begin(), crossings.end());
            for (int y = 0; y < image.height(); ++y) {
                const double cy = y + 0.5;
                const size_t above = size_t(std::upper_bound(crossings.begin(), crossings.end(), cy) - crossings.begin());
                const bool expected = above % 2 == 1;
                inside += expected;
                wrong += expected != (qAlpha(image.pixel(x, y)) > 0);
                // The area lies over everything else in the editor but the value labels at the bottom.
                if (x < W && y < H - 16)
                    wrongInWindow += expected != (window.pixel(corner + QPoint(x, y)) == qRgb(200, 40, 40));
            }
        }
        QVERIFY(inside > image.width() * image.height() / 10);
        // Only pixel centres that an edge passes within rounding can differ.
        QVERIFY2(wrong <= image.width() * image.height() / 1000, qPrintable(QString("%1 pixels differ").arg(wrong)));
        QVERIFY2(wrongInWindow <= W * H / 1000, qPrintable(QString("%1 pixels differ in the window").arg(wrongInWindow)));
    }

    // The histogram lies behind the curve and the points, over the table's axis (the bar of value
    // v at v * W), one bar per two pixels, its height the logarithm of the count, the largest
    // reaching the top.
    void histogramBehindTheCurve()
    {
        // A curve along the bottom, so nothing covers the bars.
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 1, 1, 1, 1}});
        const QImage without = editor->viewport()->grab().toImage();
        std::vector<uint64_t> counts(4096, 0);
        counts[409] = 1000; // value 0.1: bar 19, x 38..39
        counts[2048] = 10;  // value 0.5: bar 100, x 200..201
        counts[3676] = 1;   // value 0.8975: bar 179, x 358..359
        editor->setHistogram(counts);
        const QImage with = editor->viewport()->grab().toImage();

        auto barHeight = [&](int x) {
            int rows = 0;
            for (int y = 0; y < H; ++y)
                rows += with.pixel(x, y) != without.pixel(x, y);
            return rows;
        };
        const double unit = H / std::log1p(1000.0);
        QCOMPARE(barHeight(38), H);
        QCOMPARE(barHeight(39), H);
        QVERIFY(qAbs(barHeight(200) - std::log1p(10.0) * unit) <= 1.0);
        QVERIFY(qAbs(barHeight(201) - std::log1p(10.0) * unit) <= 1.0);
        QVERIFY(qAbs(barHeight(359) - std::log1p(1.0) * unit) <= 1.0);
        // Nothing beside the bars, and the bars grow from the bottom.
        for (int x : {36, 37, 40, 41, 198, 199, 202, 203, 357, 360, 120, 300})
            QCOMPARE(barHeight(x), 0);
        QVERIFY(with.pixel(200, H - 1) != without.pixel(200, H - 1));
        QCOMPARE(with.pixel(200, 60), without.pixel(200, 60));

        // A point over a bar is painted over it: its square looks the same with the bar as without.
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 1}});
        editor->setHistogram({});
        const QImage pointWithout = editor->viewport()->grab().toImage();
        counts.assign(4096, 0);
        counts[2048] = 5;
        editor->setHistogram(counts);
        const QImage pointWith = editor->viewport()->grab().toImage();
        for (int y = H / 2 - 1; y <= H / 2 + 2; ++y)
            for (int x = W / 2 - 1; x <= W / 2 + 2; ++x)
                QCOMPARE(pointWith.pixel(x, y), pointWithout.pixel(x, y));
        QVERIFY(pointWith.pixel(W / 2, H - 1) != pointWithout.pixel(W / 2, H - 1));
    }
};

QTEST_MAIN(TestTransferPainting)
#include "tst_transferpainting.moc"
