#ifndef QUARNEL_TRANSFER_TRANSFERWIDGET_H
#define QUARNEL_TRANSFER_TRANSFERWIDGET_H

#include <QGraphicsView>
#include <QList>

class QGraphicsPathItem;
class QGraphicsScene;
class TransferPoint;

// The transfer-function editor: coloured control points on a tiled background, joined by a
// gradient-filled curve. Every change emits transferChanged().
class TransferWidget : public QGraphicsView
{
    Q_OBJECT

public:
    explicit TransferWidget(QWidget *parent = nullptr);
    ~TransferWidget() override;

    int pointCount() const;
    // Five floats per point, in list order: red, green, blue, relX, relY. Owned by the caller
    // (delete[]).
    float *pointData() const;
    void clearPoints();
    void addPoint(float red, float green, float blue, float x, float y);
    // A new table of 4096 RGBA entries (16384 floats), owned by the caller (delete[]).
    float *computeTransferTable() const;

    // Also called with no event to fit a freshly loaded set of points to the view.
    void resizeEvent(QResizeEvent *event) override;

signals:
    void transferChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void refreshScene();
    bool pointsInOrder() const;
    void rebuildGradient();

    QGraphicsScene *scene = nullptr;
    QGraphicsPathItem *gradientItem = nullptr;
    QList<TransferPoint *> points;
};

#endif
