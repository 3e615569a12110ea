#include "transfer/transferpoint.h"

#include <QColorDialog>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

TransferPoint::TransferPoint(double x, double y)
    : relX(x), relY(y), pinned(x == 0.0 || x == 1.0), color()
{
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
}

TransferPoint::~TransferPoint() = default;

void TransferPoint::setPinned(bool _pinned)
{
    pinned = _pinned;
}

void TransferPoint::setColor(QColor _color)
{
    color = _color;
}

double TransferPoint::getRelX() const
{
    return relX;
}

double TransferPoint::getRelY() const
{
    return relY;
}

bool TransferPoint::isPinned() const
{
    return pinned;
}

QColor TransferPoint::getColor() const
{
    return color;
}

QColor TransferPoint::transferColor() const
{
    QColor c = color;
    // Bounded here rather than by QColor, which would warn on every refresh for a point loaded
    // from a file outside the editor's height; a height that is not a number reads as transparent.
    c.setAlphaF(qBound(0.0, 1.0 - relY, 1.0));
    return c;
}

QSizeF TransferPoint::sceneSize() const
{
    return scene() ? scene()->sceneRect().size() : QSizeF(0.0, 0.0);
}

void TransferPoint::updatePosition()
{
    const QSizeF size = sceneSize();
    setPos(relX * size.width(), relY * size.height());
}

void TransferPoint::moveTo(double x, double y)
{
    if (pinned)
        x = pos().x();
    setPos(x, y);
    const QSizeF size = sceneSize();
    // A scene without extent has no fractions to give; keep the ones the point has.
    if (size.width() > 0.0)
        relX = pos().x() / size.width();
    if (size.height() > 0.0)
        relY = pos().y() / size.height();
}

bool TransferPoint::pickColor()
{
    // Starts at the point's own colour, so that OK alone keeps it; a new point has none yet.
    const QColor chosen = QColorDialog::getColor(color.isValid() ? color : QColor(Qt::white), nullptr);
    // A cancelled dialog gives an invalid colour, which would read as black.
    if (!chosen.isValid())
        return false;
    color = chosen;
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
    painter->setBrush(QBrush(color));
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
