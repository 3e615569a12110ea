// The transfer-function editor driven with the mouse on its viewport: adding points with the
// right button, dragging with the left, resizing, replacing the points, and what each of these
// emits.
#include "tests/support/transfereditor.h"
#include "tests/support/colourdialoganswers.h"
#include "transfer/editorsnapshot.h"

#include <QLinearGradient>
#include <QSignalSpy>
#include <QtTest>

class TestTransferWidget : public QObject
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

    void freshEditor()
    {
        const QList<Point> points = pointsOf(*editor);
        QCOMPARE(points.size(), 2);
        QCOMPARE(points[0].r + points[0].g + points[0].b, 0.0f);
        QCOMPARE(points[0].x, 0.0f);
        QCOMPARE(points[0].y, 1.0f);
        QCOMPARE(points[1].r + points[1].g + points[1].b, 3.0f);
        QCOMPARE(points[1].x, 1.0f);
        QCOMPARE(points[1].y, 0.0f);
        QCOMPARE(itemAt(*editor, 0.0, 1.0)->pos(), QPointF(0, H));
        QCOMPARE(itemAt(*editor, 1.0, 0.0)->pos(), QPointF(W, 0));

        // The area under the curve: a gradient from transparent black to opaque white along the
        // bottom edge.
        QGraphicsPathItem *area = areaOf(*editor);
        QVERIFY(area);
        const QLinearGradient *gradient = static_cast<const QLinearGradient *>(area->brush().gradient());
        QVERIFY(gradient);
        QCOMPARE(gradient->start(), QPointF(0, H));
        QCOMPARE(gradient->finalStop(), QPointF(W, H));
        QCOMPARE(gradient->stops().size(), 2);
        QCOMPARE(gradient->stops()[0], QGradientStop(0.0, QColor(0, 0, 0, 0)));
        QCOMPARE(gradient->stops()[1], QGradientStop(1.0, QColor(255, 255, 255, 255)));
        // Added last, it lies above the points.
        QCOMPARE(sceneOf(*editor)->items().first(), static_cast<QGraphicsItem *>(area));

        const std::vector<float> table = tableOf(*editor);
        QCOMPARE(table[4 * 4095 + 3], 0.999755859375f);
        QCOMPARE(table[4 * 1024], 0.25f);

        // Both default points slide only up and down.
        press(*editor, Qt::LeftButton, QPoint(W - 1, 1));
        move(*editor, QPoint(W / 2, H / 3), Qt::LeftButton);
        release(*editor, Qt::LeftButton, QPoint(W / 2, H / 3));
        QCOMPARE(placesOf(*editor), (QList<float>{0.0f, 1.0f}));
        QCOMPARE(itemAt(*editor, 1.0, 1.0 / 3)->pos(), QPointF(W, H / 3));
    }

    void rightPressAddsPoint_data()
    {
        QTest::addColumn<QList<Point>>("points");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QColor>("answer");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("pinned");

        const QList<Point> five{{0, 0, 0, 0, 1}, {1, 0, 0, 0.25f, 0.5f}, {0, 1, 0, 0.5f, 0.5f},
                                {0, 0, 1, 0.75f, 0.5f}, {1, 1, 1, 1, 0}};
        const QList<Point> leftHalf{{0, 0, 0, 0, 1}, {1, 0, 0, 0.25f, 0.5f}, {0, 1, 0, 0.5f, 0.5f}};
        const QColor chosen(0, 0, 255);
        QTest::newRow("between the defaults") << QList<Point>() << QPoint(120, 60) << chosen << 1 << false;
        QTest::newRow("among five") << five << QPoint(240, 60) << chosen << 3 << false;
        QTest::newRow("at x = 0, before the first") << QList<Point>() << QPoint(0, 60) << chosen << 0 << true;
        QTest::newRow("right of every point") << leftHalf << QPoint(300, 60) << chosen << 3 << false;
        QTest::newRow("into an empty list") << QList<Point>{} << QPoint(300, 60) << chosen << 0 << false;
        // A cancelled dialog adds no point.
        QTest::newRow("cancelled") << five << QPoint(240, 60) << QColor() << -1 << false;
    }

    void rightPressAddsPoint()
    {
        QFETCH(QList<Point>, points);
        QFETCH(QPoint, pos);
        QFETCH(QColor, answer);
        QFETCH(int, index);
        QFETCH(bool, pinned);

        if (!points.isEmpty() || QByteArray(QTest::currentDataTag()) == "into an empty list")
            setPoints(*editor, points);
        const QList<Point> before = pointsOf(*editor);

        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        ColourDialogAnswers answers({answer});
        press(*editor, Qt::RightButton, pos);
        release(*editor, Qt::RightButton, pos);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(answers.startColours, QList<QColor>{QColor(Qt::white)});
        QCOMPARE(answers.unexpected, 0);

        const QList<Point> after = pointsOf(*editor);
        if (index < 0) {
            QCOMPARE(after.size(), before.size());
            int pointItems = 0;
            for (QGraphicsItem *item : sceneOf(*editor)->items())
                pointItems += dynamic_cast<TransferPoint *>(item) != nullptr;
            QCOMPARE(pointItems, before.size());
            return;
        }
        QCOMPARE(after.size(), before.size() + 1);
        const Point &added = after[index];
        QCOMPARE(QColor::fromRgbF(added.r, added.g, added.b), answer);
        QCOMPARE(added.x, float(double(pos.x()) / W));
        QCOMPARE(added.y, float(double(pos.y()) / H));
        // Placed under the press, the others keeping their order around it.
        TransferPoint *item = itemAt(*editor, double(pos.x()) / W, double(pos.y()) / H);
        QVERIFY(item);
        QCOMPARE(item->pos(), editor->mapToScene(pos));
        QCOMPARE(item->pos(), QPointF(pos));
        QList<Point> others = after;
        others.removeAt(index);
        QCOMPARE(others.size(), before.size());
        for (int i = 0; i < others.size(); ++i)
            QCOMPARE(others[i].x, before[i].x);

        // Pinned points slide only up and down.
        press(*editor, Qt::LeftButton, pos);
        move(*editor, pos + QPoint(30, 20), Qt::LeftButton);
        release(*editor, Qt::LeftButton, pos + QPoint(30, 20));
        QCOMPARE(item->pos(), QPointF(pinned ? pos.x() : pos.x() + 30, pos.y() + 20));
    }

    // A right press on a point recolours it in one dialog, which starts at the point's colour; no
    // new point is added on top of it.
    void rightPressOnPoint_data()
    {
        QTest::addColumn<QColor>("recolour");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("chosen") << QColor(0, 0, 255) << QColor(0, 0, 255);
        QTest::newRow("cancelled") << QColor() << QColor(Qt::red);
    }

    void rightPressOnPoint()
    {
        QFETCH(QColor, recolour);
        QFETCH(QColor, expected);

        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 0}});
        const QPoint pos(W / 2, H / 2);
        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        ColourDialogAnswers answers({recolour});
        press(*editor, Qt::RightButton, pos);
        // The new colour shows as soon as the one dialog closes.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(QColor::fromRgbF(pointsOf(*editor)[1].r, pointsOf(*editor)[1].g, pointsOf(*editor)[1].b), expected);
        release(*editor, Qt::RightButton, pos);
        QCOMPARE(answers.startColours, QList<QColor>{QColor(Qt::red)});
        QCOMPARE(answers.unexpected, 0);
        QCOMPARE(answers.unanswered(), 0);

        const QList<Point> after = pointsOf(*editor);
        QCOMPARE(after.size(), 3);
        QCOMPARE(QColor::fromRgbF(after[1].r, after[1].g, after[1].b), expected);
        QCOMPARE(after[1].x, 0.5f);
        QCOMPARE(after[1].y, 0.5f);
    }

    void otherPressesAddNothing_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("pos");
        QTest::newRow("left on empty space") << int(Qt::LeftButton) << QPoint(120, 60);
        QTest::newRow("middle on empty space") << int(Qt::MiddleButton) << QPoint(120, 60);
        QTest::newRow("middle on a point") << int(Qt::MiddleButton) << QPoint(W / 2, H / 2);
        QTest::newRow("left on a point") << int(Qt::LeftButton) << QPoint(W / 2, H / 2);
    }

    void otherPressesAddNothing()
    {
        QFETCH(int, button);
        QFETCH(QPoint, pos);
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 0}});
        const std::vector<float> before = tableOf(*editor);

        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        ColourDialogAnswers answers({});
        press(*editor, Qt::MouseButton(button), pos);
        QCOMPARE(changed.count(), 1);
        release(*editor, Qt::MouseButton(button), pos);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(answers.startColours.size(), 0);
        QCOMPARE(int(editor->function().size()), 3);
        QVERIFY(tableOf(*editor) == before);
    }

    // Dragged to the left past three neighbours in one move, a point moves back one place per
    // refresh; the table follows the list as it stands.
    void dragLeftPastThreeNeighbours()
    {
        const QList<Point> start{{0, 0, 0, 0, 0}, {1, 0, 0, 0.2f, 0}, {0, 1, 0, 0.4f, 0},
                                 {0, 0, 1, 0.6f, 0}, {1, 1, 0, 0.8f, 0}, {1, 1, 1, 1, 0}};
        setPoints(*editor, start);
        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        const QPoint from(qRound(0.8 * W), 0);
        press(*editor, Qt::LeftButton, from);
        QCOMPARE(changed.count(), 1);

        const float moved = float(40.0 / W);
        const QList<QList<float>> orders{{0.0f, 0.2f, 0.4f, moved, 0.6f, 1.0f},
                                         {0.0f, 0.2f, moved, 0.4f, 0.6f, 1.0f},
                                         {0.0f, moved, 0.2f, 0.4f, 0.6f, 1.0f}};
        for (int step = 0; step < 3; ++step) {
            move(*editor, QPoint(40, 0), Qt::LeftButton);
            QCOMPARE(changed.count(), 2 + step);
            QCOMPARE(placesOf(*editor), orders[step]);
            const QList<Point> now = pointsOf(*editor);
            QVERIFY(tableOf(*editor) == tableFor(now));
            if (step < 2) {
                QList<Point> sorted = now;
                std::sort(sorted.begin(), sorted.end(), [](const Point &a, const Point &b) { return a.x < b.x; });
                QVERIFY(tableOf(*editor) != tableFor(sorted));
            }
        }
        release(*editor, Qt::LeftButton, QPoint(40, 0));
        QCOMPARE(changed.count(), 4);
        // Sorted now: further moves change nothing in the order.
        move(*editor, QPoint(40, 0), Qt::NoButton);
        QCOMPARE(placesOf(*editor), orders[2]);
    }

    // The viewport tracks the mouse, so hovering (no button held) reaches the editor. It neither
    // refreshes nor emits while the points are in order, but goes on ordering a list that was
    // loaded out of order, one place per move.
    void hoverOnlyOrders()
    {
        QVERIFY(editor->viewport()->hasMouseTracking());
        setPoints(*editor, {{0, 0, 0, 0, 0}, {1, 0, 0, 0.2f, 0}, {0, 1, 0, 0.4f, 0}, {0, 0, 1, 0.6f, 0},
                            {1, 1, 0, 0.8f, 0}, {1, 1, 1, 1, 0}});
        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        move(*editor, QPoint(70, 30), Qt::NoButton);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!snapshot(editor).readout.isEmpty());

        // The fit after loading has moved the late point back one place.
        setPoints(*editor, {{0, 0, 0, 0, 0}, {1, 0, 0, 0.2f, 0}, {0, 1, 0, 0.4f, 0}, {0, 0, 1, 0.6f, 0},
                            {1, 1, 0, 0.8f, 0}, {0, 1, 1, 0.1f, 0}, {1, 1, 1, 1, 0}});
        QCOMPARE(placesOf(*editor), QList<float>({0.0f, 0.2f, 0.4f, 0.6f, 0.1f, 0.8f, 1.0f}));
        changed.clear();
        for (int x = 41; x <= 44; ++x)
            move(*editor, QPoint(x, 60), Qt::NoButton);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(placesOf(*editor), QList<float>({0.0f, 0.1f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
    }

    // A drag to the left moves the point back one place per move; the release puts it in its
    // place at once, so neither the curve nor the table stays out of order.
    void dragEndingOutOfOrderSortedAtRelease()
    {
        setPoints(*editor, {{0, 0, 0, 0, 0}, {1, 0, 0, 0.2f, 0}, {0, 1, 0, 0.4f, 0}, {0, 0, 1, 0.6f, 0},
                            {1, 1, 0, 0.8f, 0}, {1, 1, 1, 1, 0}});
        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        press(*editor, Qt::LeftButton, QPoint(qRound(0.8 * W), 0));
        move(*editor, QPoint(40, 0), Qt::LeftButton);
        const float moved = float(40.0 / W);
        QCOMPARE(placesOf(*editor), QList<float>({0.0f, 0.2f, 0.4f, moved, 0.6f, 1.0f}));
        changed.clear();
        release(*editor, Qt::LeftButton, QPoint(40, 0));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(placesOf(*editor), QList<float>({0.0f, moved, 0.2f, 0.4f, 0.6f, 1.0f}));
        QVERIFY(tableOf(*editor) == tableFor(pointsOf(*editor)));
        // In order now: hovering changes nothing.
        move(*editor, QPoint(41, 0), Qt::NoButton);
        QCOMPARE(changed.count(), 1);
    }

    void resizeKeepsRelativePlaces()
    {
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.3f, 0.2f}, {0, 1, 0, 0.7f, 0.9f}, {1, 1, 1, 1, 0}});
        const QList<Point> before = pointsOf(*editor);
        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        editor->setGeometry(10, 10, 602, 102);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(sceneOf(*editor)->sceneRect(), QRectF(0, 0, 600, 100));
        const QList<Point> after = pointsOf(*editor);
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].x, before[i].x);
            QCOMPARE(after[i].y, before[i].y);
        }
        QCOMPARE(itemAt(*editor, double(0.3f), double(0.2f))->pos(), QPointF(0.3f * 600.0, 0.2f * 100.0));
        QCOMPARE(itemAt(*editor, 1.0, 0.0)->pos(), QPointF(600, 0));
    }

    // Replacing the points, as opening a file does: one announcement each time, with the points
    // already fitted to the scene; none leaves an empty table behind.
    void setFunction()
    {
        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        editor->setFunction(TransferFunction());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(int(editor->function().size()), 0);
        QVERIFY(tableOf(*editor) == std::vector<float>(kTransferTableFloats, 0.0f));

        // Colour components outside 0..1 are limited to it.
        setPoints(*editor, {{1.5f, -0.5f, 0.25f, 0.0f, 0.5f}, {0.0f, 1.0f, 0.0f, 0.5f, 0.25f}});
        QCOMPARE(changed.count(), 2);
        QCOMPARE(int(editor->function().size()), 2);
        const QList<Point> points = pointsOf(*editor);
        QCOMPARE(points[0].r, 1.0f);
        QCOMPARE(points[0].g, 0.0f);
        QCOMPARE(points[0].b, float(QColor::fromRgbF(0, 0, 0.25).blueF()));
        QCOMPARE(itemAt(*editor, 0.5, 0.25)->pos(), QPointF(W / 2, H / 4.0));
        QCOMPARE(itemAt(*editor, 0.0, 0.5)->pos(), QPointF(0, H / 2.0));
        // The ends of the axis are pinned, as in a fresh editor.
        QVERIFY(editor->function()[0].pinned);
        QVERIFY(!editor->function()[1].pinned);
        QVERIFY(editor->computeTransferTable() == editor->function().table());
    }
};

QTEST_MAIN(TestTransferWidget)
#include "tst_transferwidget.moc"
