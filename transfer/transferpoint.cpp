#include "transfer/transferpoint.h"

#include <QColorDialog>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

TransferPoint::TransferPoint(double x, double y) : TransferPoint(ControlPoint{QColor(), x, y, x == 0.0 || x == 1.0})
{
}

TransferPoint::TransferPoint(const ControlPoint &_point) : point(_point)
{
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
}

TransferPoint::~TransferPoint() = default;

void TransferPoint::setPinned(bool _pinned)
{
    point.pinned = _pinned;
}

void TransferPoint::setColor(QColor _color)
{
    point.color = _color;
}

double TransferPoint::getRelX() const
{
    return point.relX;
}

double TransferPoint::getRelY() const
{
    return point.relY;
}

bool TransferPoint::isPinned() const
{
    return point.pinned;
}

QColor TransferPoint::getColor() const
{
    return point.color;
}

QColor TransferPoint::transferColor() const
{
    return point.transferColor();
}

QSizeF TransferPoint::sceneSize() const
{
    return scene() ? scene()->sceneRect().size() : QSizeF(0.0, 0.0);
}

void TransferPoint::updatePosition()
{
    const QSizeF size = sceneSize();
    setPos(point.relX * size.width(), point.relY * size.height());
}

void TransferPoint::moveTo(double x, double y)
{
    if (point.pinned)
        x = pos().x();
    setPos(x, y);
    const QSizeF size = sceneSize();
    // A scene without extent has no fractions to give; keep the ones the point has.
    if (size.width() > 0.0)
        point.relX = pos().x() / size.width();
    if (size.height() > 0.0)
        point.relY = pos().y() / size.height();
}

bool TransferPoint::pickColor()
{
    // Starts at the point's own colour, so that OK alone keeps it; a new point has none yet.
    const QColor chosen = QColorDialog::getColor(point.color.isValid() ? point.color : QColor(Qt::white), nullptr);
    // A cancelled dialog gives an invalid colour, which would read as black.
    if (!chosen.isValid())
        return false;
    point.color = chosen;
    return true;
}

QRectF TransferPoint::boundingRect() const
{
    return QRectF(-3.0, -3.0, 7.0, 7.0);
}

void TransferPoint::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->setPen(QPen(QBrush(Qt::black), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The stored colour, not the opacity of the point's height: a transparent point stays visible.
    painter->setBrush(QBrush(point.color));
    painter->drawRoundedRect(QRectF(-3.0, -3.0, 7.0, 7.0), 2.0, 2.0, Qt::RelativeSize);
}

void TransferPoint::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    // A plain left press only starts a drag: the press stays accepted, so the point becomes the
    // mouse grabber and receives the moves.
    if (event->buttons() == Qt::LeftButton)
        return;
    pickColor();
    // The modal dialog swallows the button release, so the grab the press started would never
    // end: the next drag anywhere would move this point. The press is over with the dialog.
    if (scene() && scene()->mouseGrabberItem() == this)
        ungrabMouse();
}

void TransferPoint::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    const QSizeF size = sceneSize();
    double sx = event->scenePos().x();
    double sy = event->scenePos().y();
    // Unpinned points stay one unit inside the side edges, so dragging never pins them; the full
    // height stays reachable, opacity 0 and 1 included.
    if (sx < 1.0)
        sx = 1.0;
    else if (sx > size.width() - 1.0)
        sx = size.width() - 1.0;
    if (sy < 0.0)
        sy = 0.0;
    else if (sy > size.height())
        sy = size.height();
    moveTo(sx, sy);
}
