#ifndef QUARNEL_TRANSFER_TRANSFERWIDGET_H
#define QUARNEL_TRANSFER_TRANSFERWIDGET_H

#include "transfer/pointhistory.h"
#include "transfer/transferfunction.h"
#include "transfer/transfertable.h"

#include <QGraphicsView>
#include <QList>
#include <QPointF>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <vector>

class QGraphicsItem;
class QGraphicsPathItem;
class QPainterPath;
class QGraphicsScene;
class TransferPoint;

// The transfer-function editor: coloured control points on a tiled background, joined by a
// gradient-filled curve, with the volume's histogram behind it. Every change emits
// transferChanged(). Delete or Backspace removes the point pressed last; Ctrl+Z undoes a change,
// Ctrl+Shift+Z or Ctrl+Y redoes it.
class TransferWidget : public QGraphicsView
{
    Q_OBJECT

public:
    explicit TransferWidget(QWidget *parent = nullptr);
    ~TransferWidget() override;

    // The points as they stand, in the editor's order.
    TransferFunction function() const;
    // Replaces the points, as opening a project does: one undo step, one transferChanged, and the
    // points fitted to the view (with one ordering pass, as any refresh makes).
    void setFunction(const TransferFunction &function);
    // The table of the points as they stand.
    TransferTable computeTransferTable() const;

    // The volume's histogram over the normalised value axis 0..1, in any number of equal bins;
    // empty shows none.
    void setHistogram(std::vector<uint64_t> counts);
    // The data values that the left and the right edge of the axis stand for.
    void setValueRange(double valueAtZero, double valueAtOne);
    double lowerValue() const { return valueAtZero; }
    double upperValue() const { return valueAtOne; }
    // The data value at a place on the axis (0 left edge, 1 right edge), as the editor prints it.
    QString valueText(double relX) const;
    // The labels at the left and the right end of the axis.
    QString lowerLabel() const;
    QString upperLabel() const;
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();

signals:
    void transferChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;

private:
    friend struct EditorSnapshot snapshot(const TransferWidget &editor);
    // Gives the scene the view's size and places the points in it.
    void fitScene();
    void refreshScene();
    bool pointsInOrder() const;
    void rebuildGradient();
    // Asks for a repaint of what the new curve and point colours change against the last ones.
    void repaintChange(const QPainterPath &path, std::vector<QRgb> colours);

    // Records the points as they stand as one undo step (none when nothing changed).
    void recordStep();
    // Replaces the points by `target`, remaking only the run that differs.
    void showFunction(const TransferFunction &target);
    void deletePressedPoint();
    TransferPoint *pointAt(QPoint viewportPos) const;
    void updateReadout(QPoint viewportPos);
    void clearReadout();

    QGraphicsScene *scene = nullptr;
    QGraphicsPathItem *gradientItem = nullptr;
    QGraphicsItem *pointLayer = nullptr;
    // The curve's vertices and the points' colours as last painted.
    std::vector<QPointF> shownVertices;
    std::vector<QRgb> shownColours;
    QList<TransferPoint *> points;

    PointHistory history;
    // The target of Delete; null when that point is gone.
    TransferPoint *pressedPoint = nullptr;

    std::vector<uint64_t> histogram;
    double valueAtZero = 0.0;
    double valueAtOne = 4095.0;

    QString readout;
    // Where the mouse was last, in viewport coordinates.
    QPoint readoutPos;
};

#endif
