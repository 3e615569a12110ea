#ifndef QUARNEL_TRANSFER_TRANSFERPOINT_H
#define QUARNEL_TRANSFER_TRANSFERPOINT_H

#include "transfer/transferfunction.h"

#include <QColor>
#include <QGraphicsItem>

// One control point of the transfer function as a small coloured square in the editor's scene. Its
// place is kept as the point's fractions of the scene size, so it keeps its place on the transfer axis when
// the editor is resized: relX is the data value (0 left, 1 right), 1 - relY the opacity (top
// opaque, bottom transparent). It notifies nobody; the editor re-reads all points after every
// press and move it passes on.
class TransferPoint : public QGraphicsItem
{
public:
    // Pinned when it stands at either end of the axis.
    TransferPoint(double x, double y);
    explicit TransferPoint(const ControlPoint &point);
    ~TransferPoint() override;

    const ControlPoint &controlPoint() const { return point; }

    void setPinned(bool _pinned);
    void setColor(QColor _color);
    double getRelX() const;
    double getRelY() const;
    bool isPinned() const;
    // The colour as set or chosen, with its own alpha (which only the square shows).
    QColor getColor() const;
    // The colour with the opacity of the point's height, as the gradient, the table and the
    // project file read it.
    QColor transferColor() const;

    // Places the point at its fractions of the current scene rectangle.
    void updatePosition();
    // Moves the point (a pinned point only vertically) and takes its fractions from there.
    void moveTo(double x, double y);
    // Asks for a colour in the colour dialog, which starts at the point's colour (white for a point
    // that has none yet). Returns false when the dialog was cancelled; the point then keeps its
    // colour.
    bool pickColor();

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
               QWidget *widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;

private:
    QSizeF sceneSize() const;

    ControlPoint point;
};

#endif
