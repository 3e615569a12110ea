/*
 * Takes a view as its child, gives it at each resize the largest centred square that fits, and
 * fills the rest with black.
 */
#include "app/squareroom.h"

#include <QPalette>
#include <QResizeEvent>

#include <algorithm>

SquareRoom::SquareRoom(QWidget *view, QSize sizeHint)
    : view(view)
    , hint(sizeHint)
{
    view->setParent(this);
    setMinimumSize(view->minimumSize());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
}

void SquareRoom::resizeEvent(QResizeEvent *event)
{
    // In a room of 500 by 360 the side is 360 and the square starts at x 70, y 0.
    const QSize size = event->size();
    const int side = std::min(size.width(), size.height());
    view->setGeometry((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}
