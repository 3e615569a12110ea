#ifndef QUARNEL_APP_SQUAREROOM_H
#define QUARNEL_APP_SQUAREROOM_H

#include <QSize>
#include <QWidget>

// The room of a view in the window: the view draws its square picture at its lower left, so it is
// kept the largest square in the middle of the room, and the rest stays black like the view's own
// background. A wide or tall room then shows the picture centred, not pushed into a corner.
class SquareRoom : public QWidget
{
public:
    SquareRoom(QWidget *view, QSize sizeHint);
    QSize sizeHint() const override { return hint; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *view;
    QSize hint;
};

#endif
