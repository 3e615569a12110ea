// The transfer-function editor driven with the mouse on its viewport: adding points with the
// right button, dragging with the left, resizing, and what each of these emits.
#include "transfer/projectfile.h"
#include "transfer/transferfunction.h"
#include "transfer/transferpoint.h"
#include "transfer/transfertable.h"
#include "transfer/transferwidget.h"
#include "tests/support/colourdialoganswers.h"
#include "transfer/editorinspection.h"

#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

int tangledWarnings = 0;

// Scene size of the editor below: its widget size less the frame.
const int W = 400;
const int H = 150;

struct Point
{
    float r, g, b, x, y;
};

QList<Point> pointsOf(const TransferWidget &editor)
{
    QList<Point> list;
    for (const ControlPoint &p : editor.function().points()) {
        const QColor c = p.transferColor();
        list << Point{float(c.redF()), float(c.greenF()), float(c.blueF()), float(p.relX), float(p.relY)};
    }
    return list;
}

QList<float> placesOf(const TransferWidget &editor)
{
    QList<float> places;
    for (const Point &p : pointsOf(editor))
        places << p.x;
    return places;
}

QGraphicsScene *sceneOf(TransferWidget &editor)
{
    return static_cast<QGraphicsView &>(editor).scene();
}

// The item of the area under the curve (the scene's one path item).
QGraphicsPathItem *areaOf(TransferWidget &editor)
{
    QGraphicsPathItem *area = nullptr;
    for (QGraphicsItem *item : sceneOf(editor)->items())
        if (QGraphicsPathItem *path = qgraphicsitem_cast<QGraphicsPathItem *>(item))
            area = path;
    return area;
}

TransferPoint *itemAt(TransferWidget &editor, double relX, double relY)
{
    for (QGraphicsItem *item : sceneOf(editor)->items()) {
        TransferPoint *p = dynamic_cast<TransferPoint *>(item);
        if (p && p->getRelX() == relX && p->getRelY() == relY)
            return p;
    }
    return nullptr;
}

// Replaces the points as opening a file does, each point taken as a file's point line.
void setPoints(TransferWidget &editor, const QList<Point> &points)
{
    TransferFunction function;
    for (const Point &p : points) {
        ProjectRecord record;
        const float values[5] = {p.r, p.g, p.b, p.x, p.y};
        std::copy(values, values + 5, record.values);
        function.points().push_back(controlPointFrom(record));
    }
    editor.setFunction(function);
}

void press(TransferWidget &editor, Qt::MouseButton button, QPoint pos)
{
    QTest::mousePress(editor.viewport(), button, Qt::NoModifier, pos);
}

void release(TransferWidget &editor, Qt::MouseButton button, QPoint pos)
{
    QTest::mouseRelease(editor.viewport(), button, Qt::NoModifier, pos);
}

// A move with buttons held, delivered to the viewport like the window system's.
void move(TransferWidget &editor, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(QEvent::MouseMove, pos, editor.viewport()->mapToGlobal(pos), Qt::NoButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &event);
}

// A mouse event with exactly the given buttons held, as the window system delivers it; unlike
// QTest's helpers it keeps no button state of its own between events.
void sendMouse(TransferWidget &editor, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, editor.viewport()->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &event);
}

std::vector<float> tableOf(const TransferWidget &editor)
{
    const TransferTable t = editor.computeTransferTable();
    return std::vector<float>(t.data(), t.data() + kTransferTableFloats);
}

// The table of the given points in the given order; only for colours of 0 and 1 and opacity 1,
// which the editor's colours hold exactly.
std::vector<float> tableFor(const QList<Point> &points)
{
    std::vector<TransferSample> samples;
    for (const Point &p : points)
        samples.push_back({p.r, p.g, p.b, 1.0, p.x});
    const TransferTable t = sampleTransferTable(samples);
    return std::vector<float>(t.data(), t.data() + kTransferTableFloats);
}

// The table of the given points in the given order, with each point's opacity from its height
// as the colour type holds it (16 bits).
std::vector<float> tableWithOpacity(const QList<Point> &points)
{
    std::vector<TransferSample> samples;
    for (const Point &p : points) {
        QColor c = QColor::fromRgbF(p.r, p.g, p.b);
        c.setAlphaF(1.0 - p.y);
        samples.push_back({c.redF(), c.greenF(), c.blueF(), c.alphaF(), p.x});
    }
    const TransferTable t = sampleTransferTable(samples);
    return std::vector<float>(t.data(), t.data() + kTransferTableFloats);
}

// A point as the editor holds it after a press at this viewport position.
Point pressed(float r, float g, float b, int x, int y)
{
    return {r, g, b, float(double(x) / W), float(double(y) / H)};
}

QPoint pointFrom(const QString &text)
{
    const QStringList xy = text.split(',');
    return QPoint(xy.value(0).toInt(), xy.value(1).toInt());
}

QString describe(const QList<Point> &points)
{
    QStringList parts;
    for (const Point &p : points)
        parts << QString("%1/%2/%3 at %4,%5").arg(p.r).arg(p.g).arg(p.b).arg(p.x).arg(p.y);
    return parts.join("; ");
}

} // namespace

Q_DECLARE_METATYPE(QList<Point>)

class TestTransferWidget : public QObject
{
    Q_OBJECT

    QWidget *host = nullptr;
    TransferWidget *editor = nullptr;

private slots:
    void init()
    {
        // A child of a shown window, so that a resize reaches it at once.
        host = new QWidget;
        host->resize(W + 100, H + 100);
        editor = new TransferWidget(host);
        editor->setGeometry(10, 10, W + 2, H + 2);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        QCOMPARE(editor->viewport()->size(), QSize(W, H));
        QCOMPARE(sceneOf(*editor)->sceneRect(), QRectF(0, 0, W, H));
    }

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
        QVERIFY(!inspect(editor).readout.isEmpty());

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

    // The editor's interactions, each row a script run on a fresh editor:
    //   add X,Y COLOUR       right press on empty space, the dialog answered with COLOUR
    //   recolour X,Y COLOUR  right press on a point: COLOUR for it
    //   drag X,Y X2,Y2       left drag;  click X,Y  left press and release
    //   key KEYS             a key press on the editor, e.g. Delete or Ctrl+Shift+Z
    //   load R/G/B/X/Y ...   the points replaced as opening a file does (setFunction)
    // with the points and the table expected at the end, and the changes announced by the keys.
    void interactions_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<Point>>("expected");
        QTest::addColumn<int>("keyChanges");

        const Point black{0, 0, 0, 0, 1}, white{1, 1, 1, 1, 0};
        const QList<Point> fresh{black, white};
        const Point blue = pressed(0, 0, 1, 100, 50);
        const Point dragged = pressed(0, 0, 1, 300, 100);
        const Point red = pressed(1, 0, 0, 100, 50);
        const Point green = pressed(0, 1, 0, 300, 100);
        const QString load = "load 0/0/0/0/0.5 1/0/0/0.5/0.25 0/1/0/1/0.5";
        const QList<Point> loaded{{0, 0, 0, 0, 0.5f}, {1, 0, 0, 0.5f, 0.25f}, {0, 1, 0, 1, 0.5f}};
        const QString five = "load 0/0/0/0/0 1/0/0/0.25/0 0/1/0/0.5/0 0/0/1/0.75/0 1/1/1/1/0";
        const QList<Point> fiveLoaded{{0, 0, 0, 0, 0}, {1, 0, 0, 0.25f, 0}, {0, 1, 0, 0.5f, 0},
                                      {0, 0, 1, 0.75f, 0}, {1, 1, 1, 1, 0}};

        QTest::newRow("add") << "add 100,50 #0000ff" << QList<Point>{black, blue, white} << 0;
        QTest::newRow("drag") << "add 100,50 #0000ff; drag 100,50 300,100"
                              << QList<Point>{black, dragged, white} << 0;
        QTest::newRow("recolour") << "add 100,50 #0000ff; recolour 100,50 #ff0000"
                                  << QList<Point>{black, red, white} << 0;
        QTest::newRow("delete the added point") << "add 100,50 #0000ff; key Delete" << fresh << 1;
        QTest::newRow("backspace after a click")
            << "add 100,50 #0000ff; add 300,100 #00ff00; click 100,50; key Backspace"
            << QList<Point>{black, green, white} << 1;
        QTest::newRow("delete after a click on empty space")
            << "add 100,50 #0000ff; click 200,20; key Delete" << QList<Point>{black, blue, white} << 0;
        QTest::newRow("delete of the right end refused") << "click 399,1; key Delete" << fresh << 0;
        QTest::newRow("delete of the left end refused") << "click 1,148; key Backspace" << fresh << 0;
        QTest::newRow("undo add") << "add 100,50 #0000ff; key Ctrl+Z" << fresh << 1;
        QTest::newRow("undo drag") << "add 100,50 #0000ff; drag 100,50 300,100; key Ctrl+Z"
                                   << QList<Point>{black, blue, white} << 1;
        QTest::newRow("undo recolour") << "add 100,50 #0000ff; recolour 100,50 #ff0000; key Ctrl+Z"
                                       << QList<Point>{black, blue, white} << 1;
        QTest::newRow("undo delete") << "add 100,50 #0000ff; key Delete; key Ctrl+Z"
                                     << QList<Point>{black, blue, white} << 2;
        QTest::newRow("undo twice") << "add 100,50 #0000ff; drag 100,50 300,100; key Ctrl+Z; key Ctrl+Z"
                                    << fresh << 2;
        QTest::newRow("redo with Ctrl+Shift+Z")
            << "add 100,50 #0000ff; drag 100,50 300,100; key Ctrl+Z; key Ctrl+Shift+Z"
            << QList<Point>{black, dragged, white} << 2;
        QTest::newRow("redo with Ctrl+Y") << "add 100,50 #0000ff; key Ctrl+Z; key Ctrl+Y"
                                          << QList<Point>{black, blue, white} << 2;
        QTest::newRow("a new change drops the redo")
            << "add 100,50 #0000ff; key Ctrl+Z; add 300,100 #00ff00; key Ctrl+Y"
            << QList<Point>{black, green, white} << 1;
        QTest::newRow("nothing to undo or redo") << "key Ctrl+Z; key Ctrl+Y" << fresh << 0;
        QTest::newRow("load then undo") << load + "; key Ctrl+Z" << fresh << 1;
        QTest::newRow("load, undo, redo") << load + "; key Ctrl+Z; key Ctrl+Shift+Z" << loaded << 2;
        QTest::newRow("edit after load, undo both")
            << load + "; add 100,50 #0000ff; key Ctrl+Z; key Ctrl+Z" << fresh << 2;
        QTest::newRow("drag left past two neighbours")
            << five + "; drag 300,0 50,0"
            << QList<Point>{fiveLoaded[0], {0, 0, 1, 0.125f, 0}, fiveLoaded[1], fiveLoaded[2], fiveLoaded[4]}
            << 0;
        QTest::newRow("drag left past two neighbours, undo") << five + "; drag 300,0 50,0; key Ctrl+Z"
                                                              << fiveLoaded << 1;
    }

    void interactions()
    {
        QFETCH(QString, script);
        QFETCH(QList<Point>, expected);
        QFETCH(int, keyChanges);

        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        int changesByKeys = 0;
        for (const QString &action : script.split(';', Qt::SkipEmptyParts)) {
            const QStringList words = action.simplified().split(' ');
            const QString verb = words.value(0);
            if (verb == "add" || verb == "recolour") {
                const QPoint pos = pointFrom(words.value(1));
                ColourDialogAnswers answers({QColor(words.value(2))});
                press(*editor, Qt::RightButton, pos);
                release(*editor, Qt::RightButton, pos);
                QCOMPARE(answers.unanswered(), 0);
                QCOMPARE(answers.unexpected, 0);
            } else if (verb == "drag") {
                const QPoint from = pointFrom(words.value(1));
                const QPoint to = pointFrom(words.value(2));
                press(*editor, Qt::LeftButton, from);
                move(*editor, to, Qt::LeftButton);
                release(*editor, Qt::LeftButton, to);
            } else if (verb == "click") {
                press(*editor, Qt::LeftButton, pointFrom(words.value(1)));
                release(*editor, Qt::LeftButton, pointFrom(words.value(1)));
            } else if (verb == "key") {
                const int combined = QKeySequence(words.value(1))[0];
                const int before = changed.count();
                QTest::keyClick(editor, Qt::Key(combined & ~Qt::KeyboardModifierMask),
                                Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
                changesByKeys += changed.count() - before;
            } else if (verb == "load") {
                QList<Point> points;
                for (int i = 1; i < words.size(); ++i) {
                    const QStringList v = words[i].split('/');
                    points << Point{v[0].toFloat(), v[1].toFloat(), v[2].toFloat(), v[3].toFloat(), v[4].toFloat()};
                }
                setPoints(*editor, points);
            } else {
                QFAIL(qPrintable("unknown action " + action));
            }
        }

        const QList<Point> actual = pointsOf(*editor);
        QVERIFY2(describe(actual) == describe(expected),
                 qPrintable(describe(actual) + "\n   expected " + describe(expected)));
        for (int i = 0; i < actual.size(); ++i) {
            QCOMPARE(actual[i].x, expected[i].x);
            QCOMPARE(actual[i].y, expected[i].y);
        }
        QVERIFY(tableOf(*editor) == tableWithOpacity(expected));
        QCOMPARE(changesByKeys, keyChanges);
        // Undo brings back whether a point is pinned, not just its place.
        for (const Point &p : expected) {
            TransferPoint *item = itemAt(*editor, p.x, p.y);
            if (item && (p.x == 0.0f || p.x == 1.0f))
                QVERIFY(item->isPinned());
        }
    }

    // One step per change and at least a hundred of them: a load and then a hundred drags of one
    // point; a hundred undos take back the drags, the load is the step too many.
    void hundredUndoSteps()
    {
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 0}});
        int y = H / 2;
        for (int i = 1; i <= 100; ++i) {
            const int next = 20 + i;
            press(*editor, Qt::LeftButton, QPoint(W / 2, y));
            move(*editor, QPoint(W / 2, next), Qt::LeftButton);
            release(*editor, Qt::LeftButton, QPoint(W / 2, next));
            y = next;
        }
        QCOMPARE(pointsOf(*editor)[1].y, float(120.0 / H));

        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        for (int i = 0; i < 100; ++i) {
            QVERIFY(editor->canUndo());
            editor->undo();
        }
        QCOMPARE(changed.count(), 100);
        QCOMPARE(pointsOf(*editor)[1].y, 0.5f);
        QCOMPARE(int(editor->function().size()), 3);
        QVERIFY(!editor->canUndo());
        for (int i = 0; i < 100; ++i)
            editor->redo();
        QCOMPARE(pointsOf(*editor)[1].y, float(120.0 / H));
        QVERIFY(!editor->canRedo());
    }

    // The colour dialog swallows the release of a right press on a point. The point used to stay
    // the scene's mouse grabber: the next left drag anywhere moved it, and the next right press
    // anywhere recoloured it again.
    void colourDialogEndsTheGrab()
    {
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 0}});
        {
            ColourDialogAnswers answers({QColor(Qt::blue)});
            sendMouse(*editor, QEvent::MouseButtonPress, QPoint(W / 2, H / 2), Qt::RightButton, Qt::RightButton);
            QCOMPARE(answers.startColours.size(), 1);
            QCOMPARE(answers.unexpected, 0);
        }
        QCOMPARE(sceneOf(*editor)->mouseGrabberItem(), static_cast<QGraphicsItem *>(nullptr));

        // The right button went up inside the dialog; a left drag on empty space moves nothing.
        sendMouse(*editor, QEvent::MouseButtonPress, QPoint(100, 20), Qt::LeftButton, Qt::LeftButton);
        sendMouse(*editor, QEvent::MouseMove, QPoint(130, 40), Qt::NoButton, Qt::LeftButton);
        sendMouse(*editor, QEvent::MouseButtonRelease, QPoint(130, 40), Qt::LeftButton, Qt::NoButton);
        QList<Point> points = pointsOf(*editor);
        QCOMPARE(points.size(), 3);
        QCOMPARE(points[1].x, 0.5f);
        QCOMPARE(points[1].y, 0.5f);
        QCOMPARE(QColor::fromRgbF(points[1].r, points[1].g, points[1].b), QColor(Qt::blue));

        // A right press elsewhere asks only for the new point.
        {
            ColourDialogAnswers answers({QColor(Qt::green)});
            sendMouse(*editor, QEvent::MouseButtonPress, QPoint(300, 40), Qt::RightButton, Qt::RightButton);
            QCOMPARE(answers.startColours.size(), 1);
            QCOMPARE(answers.unexpected, 0);
        }
        points = pointsOf(*editor);
        QCOMPARE(points.size(), 4);
        QCOMPARE(QColor::fromRgbF(points[1].r, points[1].g, points[1].b), QColor(Qt::blue));
        QCOMPARE(QColor::fromRgbF(points[2].r, points[2].g, points[2].b), QColor(Qt::green));
        QCOMPARE(points[2].x, 0.75f);
    }

    // A click gives the editor the keyboard, so Delete and undo reach it.
    void clickGivesFocus()
    {
        host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host));
        QWidget *other = new QWidget(host);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(W + 20, 10, 20, 20);
        other->show();
        other->setFocus();
        QVERIFY(other->hasFocus());
        {
            ColourDialogAnswers answers({QColor(Qt::blue)});
            press(*editor, Qt::RightButton, QPoint(100, 50));
            release(*editor, Qt::RightButton, QPoint(100, 50));
        }
        QTRY_VERIFY(editor->hasFocus());
        QCOMPARE(int(editor->function().size()), 3);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QCOMPARE(int(editor->function().size()), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(int(editor->function().size()), 3);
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
        QCOMPARE(inspect(editor).readout, QString());
        move(*editor, pos, Qt::NoButton);
        QCOMPARE(inspect(editor).readout, text);
        QTRY_COMPARE(QToolTip::text(), text);

        // Leaving the editor ends it.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(editor->viewport(), &leave);
        QCOMPARE(inspect(editor).readout, QString());
    }

    // While a point is dragged the readout follows that point, even where the mouse leaves it.
    void readoutFollowsTheDraggedPoint()
    {
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 0}});
        press(*editor, Qt::LeftButton, QPoint(W / 2, H / 2));
        move(*editor, QPoint(300, 30), Qt::LeftButton);
        QCOMPARE(inspect(editor).readout, QString("Wert: 3071  Opazität: 0.80"));
        move(*editor, QPoint(300, -40), Qt::LeftButton);
        QCOMPARE(inspect(editor).readout, QString("Wert: 3071  Opazität: 1.00"));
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

QTEST_MAIN(TestTransferWidget)
#include "tst_transferwidget.moc"
