#ifndef QUARNEL_TESTS_TRANSFEREDITOR_H
#define QUARNEL_TESTS_TRANSFEREDITOR_H

// The transfer-function editor as its tests drive it: shown in a window at a known size, its points
// read and replaced, the mouse delivered to its viewport.
#include "transfer/projectfile.h"
#include "transfer/transferfunction.h"
#include "transfer/transferpoint.h"
#include "transfer/transfertable.h"
#include "transfer/transferwidget.h"

#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QtTest>

#include <algorithm>
#include <vector>

// Scene size of the editor below: its widget size less the frame.
const int W = 400;
const int H = 150;

struct Point
{
    float r, g, b, x, y;
};

inline QList<Point> pointsOf(const TransferWidget &editor)
{
    QList<Point> list;
    for (const ControlPoint &p : editor.function().points()) {
        const QColor c = p.transferColor();
        list << Point{float(c.redF()), float(c.greenF()), float(c.blueF()), float(p.relX), float(p.relY)};
    }
    return list;
}

inline QList<float> placesOf(const TransferWidget &editor)
{
    QList<float> places;
    for (const Point &p : pointsOf(editor))
        places << p.x;
    return places;
}

inline QGraphicsScene *sceneOf(TransferWidget &editor)
{
    return static_cast<QGraphicsView &>(editor).scene();
}

// The item of the area under the curve (the scene's one path item).
inline QGraphicsPathItem *areaOf(TransferWidget &editor)
{
    QGraphicsPathItem *area = nullptr;
    for (QGraphicsItem *item : sceneOf(editor)->items())
        if (QGraphicsPathItem *path = qgraphicsitem_cast<QGraphicsPathItem *>(item))
            area = path;
    return area;
}

inline TransferPoint *itemAt(TransferWidget &editor, double relX, double relY)
{
    for (QGraphicsItem *item : sceneOf(editor)->items()) {
        TransferPoint *p = dynamic_cast<TransferPoint *>(item);
        if (p && p->getRelX() == relX && p->getRelY() == relY)
            return p;
    }
    return nullptr;
}

// Replaces the points as opening a file does, each point taken as a file's point line.
inline void setPoints(TransferWidget &editor, const QList<Point> &points)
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

inline void press(TransferWidget &editor, Qt::MouseButton button, QPoint pos)
{
    QTest::mousePress(editor.viewport(), button, Qt::NoModifier, pos);
}

inline void release(TransferWidget &editor, Qt::MouseButton button, QPoint pos)
{
    QTest::mouseRelease(editor.viewport(), button, Qt::NoModifier, pos);
}

// A move with buttons held, delivered to the viewport like the window system's.
inline void move(TransferWidget &editor, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(QEvent::MouseMove, pos, editor.viewport()->mapToGlobal(pos), Qt::NoButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &event);
}

// A mouse event with exactly the given buttons held, as the window system delivers it; unlike
// QTest's helpers it keeps no button state of its own between events.
inline void sendMouse(TransferWidget &editor, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, editor.viewport()->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &event);
}

inline std::vector<float> tableOf(const TransferWidget &editor)
{
    const TransferTable t = editor.computeTransferTable();
    return std::vector<float>(t.data(), t.data() + kTransferTableFloats);
}

// The table of the given points in the given order; only for colours of 0 and 1 and opacity 1,
// which the editor's colours hold exactly.
inline std::vector<float> tableFor(const QList<Point> &points)
{
    std::vector<TransferSample> samples;
    for (const Point &p : points)
        samples.push_back({p.r, p.g, p.b, 1.0, p.x});
    const TransferTable t = sampleTransferTable(samples);
    return std::vector<float>(t.data(), t.data() + kTransferTableFloats);
}

// The table of the given points in the given order, with each point's opacity from its height
// as the colour type holds it (16 bits).
inline std::vector<float> tableWithOpacity(const QList<Point> &points)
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
inline Point pressed(float r, float g, float b, int x, int y)
{
    return {r, g, b, float(double(x) / W), float(double(y) / H)};
}

inline QPoint pointFrom(const QString &text)
{
    const QStringList xy = text.split(',');
    return QPoint(xy.value(0).toInt(), xy.value(1).toInt());
}

inline QString describe(const QList<Point> &points)
{
    QStringList parts;
    for (const Point &p : points)
        parts << QString("%1/%2/%3 at %4,%5").arg(p.r).arg(p.g).arg(p.b).arg(p.x).arg(p.y);
    return parts.join("; ");
}

Q_DECLARE_METATYPE(QList<Point>)

// A fresh editor, a child of a shown window so that a resize reaches it at once.
inline void showEditor(QWidget *&host, TransferWidget *&editor)
{
    host = new QWidget;
    host->resize(W + 100, H + 100);
    editor = new TransferWidget(host);
    editor->setGeometry(10, 10, W + 2, H + 2);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host));
    QCOMPARE(editor->viewport()->size(), QSize(W, H));
    QCOMPARE(sceneOf(*editor)->sceneRect(), QRectF(0, 0, W, H));
}

#endif
