#include "transfer/transferwidget.h"

#include "transfer/backgroundpicture.h"
#include "transfer/editorlayers.h"
#include "transfer/transferpoint.h"
#include "transfer/transfertable.h"

#include <QBrush>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The scene's index picks its depth from the number of items: for a million points it cuts the
// scene into a million cells, files every point in hundreds of them and the curve in all of them,
// and the first paint took almost a minute. A few hundred cells serve any number of points.
void limitIndexDepth(QGraphicsScene *scene)
{
    scene->setBspTreeDepth(8);
}

} // namespace

TransferWidget::TransferWidget(QWidget *parent) : QGraphicsView(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Button-less moves reach the view only with tracking; the readout follows them.
    viewport()->setMouseTracking(true);
    // A click gives the editor the keyboard, for Delete and undo.
    setFocusPolicy(Qt::StrongFocus);
    scene = new QGraphicsScene(this);
    limitIndexDepth(scene);
    setScene(scene);

    const TransferFunction start = TransferFunction::defaultFunction();
    for (const ControlPoint &point : start.points()) {
        TransferPoint *item = new TransferPoint(point);
        scene->addItem(item);
        points.append(item);
    }

    setRenderHint(QPainter::Antialiasing);
    // The editor says itself what to repaint (rebuildGradient): the toolkit would repaint the
    // whole curve, and every point under it, for each move of one point.
    setViewportUpdateMode(QGraphicsView::NoViewportUpdate);
    // A texture brush tiles the picture; a missing file gives an empty picture.
    setBackgroundBrush(QBrush(loadBackgroundPicture()));
    setCacheMode(QGraphicsView::CacheBackground);

    // Nobody listens yet; the first resize places the points and delivers the first table.
    rebuildGradient();
    history.reset(function());
}

TransferWidget::~TransferWidget() = default;

TransferFunction TransferWidget::function() const
{
    ControlPoints list;
    list.reserve(size_t(points.size()));
    for (const TransferPoint *point : points)
        list.push_back(point->controlPoint());
    return TransferFunction(std::move(list));
}

void TransferWidget::setFunction(const TransferFunction &function)
{
    pressedPoint = nullptr;
    points.clear();
    gradientItem = nullptr;
    pointLayer = nullptr;
    // A fresh scene rather than removing the old points one by one, each of which would search the
    // scene's lists; deleting the old scene deletes its items at once.
    QGraphicsScene *old = scene;
    scene = new QGraphicsScene(this);
    limitIndexDepth(scene);
    setScene(scene);
    delete old;
    points.reserve(int(function.size()));
    for (const ControlPoint &point : function.points()) {
        TransferPoint *item = new TransferPoint(point);
        scene->addItem(item);
        points.append(item);
    }
    // Nothing of the old picture stays: the whole view is painted anew.
    shownVertices.clear();
    fitScene();
    recordStep();
}

TransferTable TransferWidget::computeTransferTable() const
{
    std::vector<TransferSample> samples;
    samples.reserve(size_t(points.size()));
    for (const TransferPoint *point : points)
        samples.push_back(transferSample(point->controlPoint()));
    return sampleTransferTable(samples);
}

void TransferWidget::resizeEvent(QResizeEvent *event)
{
    // The view's own handling keeps the cached background in step with the new size.
    QGraphicsView::resizeEvent(event);
    fitScene();
}

void TransferWidget::fitScene()
{
    scene->setSceneRect(0, 0, width() - 2, height() - 2);
    refreshScene();
}

void TransferWidget::mousePressEvent(QMouseEvent *event)
{
    // The point under the mouse is the one Delete removes; a press on empty space has none.
    pressedPoint = pointAt(event->pos());

    // A point under the mouse takes the press first: a left press starts its drag, a right press
    // recolours it.
    QGraphicsView::mousePressEvent(event);

    // A right press on a point has recoloured it: that is all it does, no second dialog asks for a
    // new point on top of it.
    if (event->button() == Qt::RightButton && !pressedPoint) {
        recordStep();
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
            pressedPoint = point;
        } else {
            delete point;
        }
    }
    refreshScene();
    // A drag becomes a step when it ends.
    if (event->button() == Qt::RightButton)
        recordStep();
    updateReadout(event->pos());
}

void TransferWidget::mouseMoveEvent(QMouseEvent *event)
{
    QGraphicsView::mouseMoveEvent(event);
    // The viewport tracks the mouse, so plain hovering arrives here too. While the points are in
    // order a hover changes nothing, and skipping it spares the view a new table and a repaint per
    // move; while they are out of order (a file loaded out of order), hovering goes on ordering
    // them.
    if (event->buttons() != Qt::NoButton || !pointsInOrder())
        refreshScene();
    updateReadout(event->pos());
}

void TransferWidget::mouseReleaseEvent(QMouseEvent *event)
{
    QGraphicsView::mouseReleaseEvent(event);
    // A drag to the left moves the point back one place per move; if it ends before the point has
    // arrived, it is put in its place now rather than at the next hover.
    if (!pointsInOrder()) {
        std::stable_sort(points.begin(), points.end(), [](const TransferPoint *a, const TransferPoint *b) {
            return a->getRelX() < b->getRelX();
        });
        refreshScene();
    }
    recordStep();
    updateReadout(event->pos());
}

void TransferWidget::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && modifiers == Qt::NoModifier) {
        deletePressedPoint();
    } else if (key == Qt::Key_Z && modifiers == Qt::ControlModifier) {
        undo();
    } else if ((key == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
               || (key == Qt::Key_Y && modifiers == Qt::ControlModifier)) {
        redo();
    } else {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool TransferWidget::viewportEvent(QEvent *event)
{
    const bool handled = QGraphicsView::viewportEvent(event);
    if (event->type() == QEvent::Leave)
        clearReadout();
    return handled;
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
    rebuildGradient();
}

void TransferWidget::rebuildGradient()
{
    const QRectF rect = scene->sceneRect();
    const qreal bottom = rect.y() + rect.height();
    const qreal right = rect.x() + rect.width();

    // Along the bottom edge, so gradient positions are the points' places on the axis. The stops
    // are collected first and handed over at once: adding them one by one scans all earlier stops
    // every time.
    QGradientStops stops;
    stops.reserve(points.size());
    bool stopsSorted = true;
    QPainterPath path(QPointF(rect.x(), bottom));
    path.reserve(points.size() + 3);
    const bool bulk = PointLayer::drawsInBulk(points.size());
    std::vector<QRgb> colours;
    colours.reserve(size_t(points.size()));
    for (TransferPoint *point : qAsConst(points)) {
        point->setFlag(QGraphicsItem::ItemHasNoContents, bulk);
        colours.push_back(point->getColor().rgba());
        // The gradient ignores stops outside 0..1 anyway; skipping them spares its warning.
        const double at = point->getRelX();
        if (at >= 0.0 && at <= 1.0) {
            if (!stops.isEmpty() && !(stops.last().first < at))
                stopsSorted = false;
            stops.append(QGradientStop(at, point->transferColor()));
        }
        path.lineTo(point->pos());
    }
    path.lineTo(right, bottom);
    path.lineTo(rect.x(), bottom);

    if (!stopsSorted) {
        // As if each stop had been added in list order: sorted by place, and of several at one
        // place the last one's colour.
        // Places and list indices are sorted, not the stops themselves: moving a colour with every
        // swap made this the larger part of a refresh at 10^6 points.
        std::vector<std::pair<double, int>> order(size_t(stops.size()));
        for (int i = 0; i < stops.size(); ++i)
            order[size_t(i)] = {stops[i].first, i};
        std::sort(order.begin(), order.end());
        QGradientStops sorted;
        sorted.reserve(stops.size());
        for (const std::pair<double, int> &o : order) {
            if (!sorted.isEmpty() && sorted.last().first == o.first)
                sorted.last().second = stops[o.second].second;
            else
                sorted.append(stops[o.second]);
        }
        stops.swap(sorted);
    }
    QLinearGradient gradient(rect.x(), bottom, right, bottom);
    gradient.setStops(stops);

    // One item, given the new curve each time: every item added makes the scene sort all its
    // items again before the next paint. It stacks above every point, also above those added
    // after it.
    if (gradientItem) {
        static_cast<CurveItem *>(gradientItem)->setCurve(path);
    } else {
        gradientItem = new CurveItem(path);
        gradientItem->setPen(QPen(QBrush(Qt::black), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        gradientItem->setZValue(1.0);
        scene->addItem(gradientItem);
    }
    gradientItem->setBrush(QBrush(gradient));
    if (!pointLayer) {
        pointLayer = new PointLayer(&points);
        pointLayer->setZValue(0.5);
        scene->addItem(pointLayer);
    }
    static_cast<PointLayer *>(pointLayer)->setArea(rect.adjusted(-5.0, -5.0, 5.0, 5.0));
    repaintChange(path, std::move(colours));
    emit transferChanged();
}

void TransferWidget::repaintChange(const QPainterPath &path, std::vector<QRgb> colours)
{
    std::vector<QPointF> vertices(size_t(path.elementCount()));
    for (int i = 0; i < path.elementCount(); ++i)
        vertices[size_t(i)] = path.elementAt(i);
    // Vertex i + 1 is point i. What changed is the run of vertices from the first to the last that
    // moved or changed colour. The area changes along the edges at either end of that run; the
    // gradient changes up to the nearest stops on either side of the changed ones, wherever they
    // stand in the list (a point dragged to the left is out of order for a while).
    const size_t n = vertices.size();
    if (n != shownVertices.size() || colours.size() != shownColours.size()) {
        viewport()->update();
        shownVertices.swap(vertices);
        shownColours.swap(colours);
        return;
    }
    auto differs = [&](size_t v) {
        const bool colour = v >= 1 && v - 1 < colours.size() && colours[v - 1] != shownColours[v - 1];
        return colour || vertices[v] != shownVertices[v];
    };
    size_t a = 0;
    while (a < n && !differs(a))
        ++a;
    if (a == n)
        return;
    size_t b = n - 1;
    while (b > a && !differs(b))
        --b;
    qreal low = vertices[a].x(), high = low;
    for (size_t v = a; v <= b; ++v)
        for (const QPointF &p : {vertices[v], shownVertices[v]}) {
            low = std::min(low, p.x());
            high = std::max(high, p.x());
        }
    qreal left = low, right = high;
    for (size_t v : {a > 0 ? a - 1 : a, std::min(n - 1, b + 1)})
        for (const QPointF &p : {vertices[v], shownVertices[v]}) {
            left = std::min(left, p.x());
            right = std::max(right, p.x());
        }
    const QRectF area = sceneRect();
    qreal below = area.left(), above = area.right();
    for (size_t v = 0; v < n; ++v) {
        if (v >= a && v <= b)
            continue;
        const qreal x = vertices[v].x();
        if (x < low && x > below)
            below = x;
        if (x > high && x < above)
            above = x;
    }
    left = std::min(left, below);
    right = std::max(right, above);
    // The squares of the points and the outline's pen reach a few units beyond.
    const QRectF changed(left - 6.0, area.top() - 6.0, right - left + 12.0, area.height() + 12.0);
    viewport()->update(mapFromScene(changed).boundingRect().adjusted(-2, -2, 2, 2));
    shownVertices.swap(vertices);
    shownColours.swap(colours);
}

void TransferWidget::recordStep()
{
    history.record(function());
}

bool TransferWidget::canUndo() const
{
    return history.canUndo();
}

bool TransferWidget::canRedo() const
{
    return history.canRedo();
}

void TransferWidget::undo()
{
    if (history.canUndo())
        showFunction(history.undo());
}

void TransferWidget::redo()
{
    if (history.canRedo())
        showFunction(history.redo());
}

void TransferWidget::showFunction(const TransferFunction &function)
{
    const TransferFunction shown = this->function();
    const ControlPoints &now = shown.points();
    const ControlPoints &target = function.points();
    size_t prefix = 0;
    size_t suffix = 0;
    differingRun(now, target, &prefix, &suffix);

    auto makePoint = [this](const ControlPoint &state) {
        TransferPoint *point = new TransferPoint(state);
        scene->addItem(point);
        return point;
    };
    // Deleting an item searches the scene's lists for it, so a long run (undoing a load of many
    // points) is cheaper to make anew as a whole. The list is rebuilt in one go either way:
    // inserting into its middle one point at a time would move all the points behind each of them.
    QList<TransferPoint *> rebuilt;
    rebuilt.reserve(int(target.size()));
    if (now.size() - suffix - prefix > 64) {
        pressedPoint = nullptr;
        points.clear();
        scene->clear();
        gradientItem = nullptr;
        pointLayer = nullptr;
        for (const ControlPoint &state : target)
            rebuilt.append(makePoint(state));
    } else {
        for (size_t i = 0; i < prefix; ++i)
            rebuilt.append(points.at(int(i)));
        for (size_t i = prefix; i < now.size() - suffix; ++i) {
            TransferPoint *gone = points.at(int(i));
            if (gone == pressedPoint)
                pressedPoint = nullptr;
            delete gone;
        }
        for (size_t i = prefix; i < target.size() - suffix; ++i)
            rebuilt.append(makePoint(target[i]));
        for (size_t i = now.size() - suffix; i < now.size(); ++i)
            rebuilt.append(points.at(int(i)));
    }
    points.swap(rebuilt);

    // Placed as they were, without an ordering pass: the list comes back exactly.
    for (TransferPoint *point : qAsConst(points))
        point->updatePosition();
    rebuildGradient();
    if (!readout.isEmpty())
        updateReadout(readoutPos);
}

void TransferWidget::deletePressedPoint()
{
    // The pinned end points hold the axis; they stay.
    if (!pressedPoint || pressedPoint->isPinned())
        return;
    const int index = points.indexOf(pressedPoint);
    if (index < 0)
        return;
    points.removeAt(index);
    delete pressedPoint;
    pressedPoint = nullptr;
    refreshScene();
    recordStep();
    if (!readout.isEmpty())
        updateReadout(readoutPos);
}

TransferPoint *TransferWidget::pointAt(QPoint viewportPos) const
{
    // The topmost point whose square holds the place, as the scene picks it for a press.
    const QList<QGraphicsItem *> under = scene->items(mapToScene(viewportPos), Qt::IntersectsItemBoundingRect,
                                                      Qt::DescendingOrder, viewportTransform());
    for (QGraphicsItem *item : under)
        if (TransferPoint *point = dynamic_cast<TransferPoint *>(item))
            return point;
    return nullptr;
}
