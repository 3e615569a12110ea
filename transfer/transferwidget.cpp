#include "transfer/transferwidget.h"

#include "transfer/backgroundpicture.h"
#include "transfer/transferpoint.h"
#include "transfer/transfertable.h"

#include <QBrush>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QResizeEvent>

#include <vector>

TransferWidget::TransferWidget(QWidget *parent) : QGraphicsView(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scene = new QGraphicsScene(this);
    setScene(scene);

    // The default transfer function: a ramp from transparent black to opaque white.
    TransferPoint *first = new TransferPoint(0.0, 1.0);
    first->setPinned(true);
    first->setColor(Qt::black);
    scene->addItem(first);
    points.append(first);

    TransferPoint *last = new TransferPoint(1.0, 0.0);
    last->setPinned(true);
    last->setColor(Qt::white);
    scene->addItem(last);
    points.append(last);

    setRenderHint(QPainter::Antialiasing);
    // A texture brush tiles the picture; a missing file gives an empty picture.
    setBackgroundBrush(QBrush(loadBackgroundPicture()));
    setCacheMode(QGraphicsView::CacheBackground);

    // Nobody listens yet; the first resize places the points and delivers the first table.
    rebuildGradient();
}

TransferWidget::~TransferWidget() = default;

int TransferWidget::pointCount() const
{
    return points.size();
}

float *TransferWidget::pointData() const
{
    float *data = new float[5 * points.size()];
    float *out = data;
    for (const TransferPoint *point : points) {
        const QColor c = point->transferColor();
        *out++ = float(c.redF());
        *out++ = float(c.greenF());
        *out++ = float(c.blueF());
        *out++ = float(point->getRelX());
        *out++ = float(point->getRelY());
    }
    return data;
}

void TransferWidget::clearPoints()
{
    points.clear();
    scene->clear();
    gradientItem = nullptr;
    // A fresh scene without a rectangle of its own; the next resize handling gives it one.
    QGraphicsScene *old = scene;
    scene = new QGraphicsScene(this);
    setScene(scene);
    delete old;
    rebuildGradient();
}

void TransferWidget::addPoint(float red, float green, float blue, float x, float y)
{
    // Bounded here: QColor would turn components outside 0..1 into an extended-range colour.
    QColor c;
    c.setRgbF(qBound(0.0, double(red), 1.0), qBound(0.0, double(green), 1.0),
              qBound(0.0, double(blue), 1.0), 1.0);
    TransferPoint *point = new TransferPoint(double(x), double(y));
    point->setColor(c);
    scene->addItem(point);
    points.append(point);
}

float *TransferWidget::computeTransferTable() const
{
    std::vector<TransferSample> samples;
    samples.reserve(points.size());
    for (const TransferPoint *point : points) {
        const QColor c = point->transferColor();
        samples.push_back({c.redF(), c.greenF(), c.blueF(), c.alphaF(), point->getRelX()});
    }
    return sampleTransferTable(samples);
}

void TransferWidget::resizeEvent(QResizeEvent *event)
{
    // The view's own handling keeps the cached background in step with the new size; the project
    // reader calls this without an event just to fit the scene.
    if (event)
        QGraphicsView::resizeEvent(event);
    scene->setSceneRect(0, 0, width() - 2, height() - 2);
    refreshScene();
}

void TransferWidget::mousePressEvent(QMouseEvent *event)
{
    // A point under the mouse takes the press first: a left press starts its drag, a right press
    // recolours it.
    QGraphicsView::mousePressEvent(event);

    if (event->button() == Qt::RightButton) {
        const QRectF rect = scene->sceneRect();
        TransferPoint *point = new TransferPoint(event->pos().x() / rect.width(),
                                                 event->pos().y() / rect.height());
        // A cancelled dialog adds no point.
        if (point->pickColor()) {
            scene->addItem(point);
            // Before the first point at the same place or further right.
            int index = 0;
            while (index < points.size() && point->getRelX() > points.at(index)->getRelX())
                ++index;
            points.insert(index, point);
        } else {
            delete point;
        }
    }
    refreshScene();
}

void TransferWidget::mouseMoveEvent(QMouseEvent *event)
{
    QGraphicsView::mouseMoveEvent(event);
    // The viewport tracks the mouse, so plain hovering arrives here too. While the points are in
    // order a hover changes nothing, and skipping it spares the view a new table and a repaint per
    // move; while they are out of order (a drag that ended early), hovering goes on ordering them.
    if (event->buttons() == Qt::NoButton && pointsInOrder())
        return;
    refreshScene();
}

bool TransferWidget::pointsInOrder() const
{
    for (int i = 1; i < points.size(); ++i)
        if (points.at(i)->getRelX() < points.at(i - 1)->getRelX())
            return false;
    return true;
}

void TransferWidget::refreshScene()
{
    if (!points.isEmpty())
        points.first()->updatePosition();
    // One ordering pass per refresh is enough in use: a dragged point moves by small steps.
    for (int i = 1; i < points.size(); ++i) {
        points.at(i)->updatePosition();
        if (points.at(i)->pos().x() < points.at(i - 1)->pos().x())
            points.swapItemsAt(i, i - 1);
    }
    delete gradientItem;
    gradientItem = nullptr;
    rebuildGradient();
}

void TransferWidget::rebuildGradient()
{
    const QRectF rect = scene->sceneRect();
    const qreal bottom = rect.y() + rect.height();
    const qreal right = rect.x() + rect.width();

    // Along the bottom edge, so gradient positions are the points' places on the axis.
    QLinearGradient gradient(rect.x(), bottom, right, bottom);
    QPainterPath path(QPointF(rect.x(), bottom));
    for (const TransferPoint *point : points) {
        // The gradient ignores stops outside 0..1 anyway; skipping them spares its warning.
        const double at = point->getRelX();
        if (at >= 0.0 && at <= 1.0)
            gradient.setColorAt(at, point->transferColor());
        path.lineTo(point->pos());
    }
    path.lineTo(right, bottom);
    path.lineTo(rect.x(), bottom);

    // Added last, so it stacks above the points.
    gradientItem = scene->addPath(path, QPen(QBrush(Qt::black), 1.0, Qt::SolidLine, Qt::SquareCap,
                                             Qt::BevelJoin),
                                  QBrush(gradient));
    emit transferChanged();
}
