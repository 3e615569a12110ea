// Placeholder until the editor lands: a view without points whose table is the default ramp.
#include "transfer/transferwidget.h"

#include <QResizeEvent>

TransferWidget::TransferWidget(QWidget *parent) : QGraphicsView(parent) {}
TransferWidget::~TransferWidget() = default;
int TransferWidget::pointCount() const { return 0; }
float *TransferWidget::pointData() const { return new float[0]; }
void TransferWidget::clearPoints() {}
void TransferWidget::addPoint(float, float, float, float, float) {}
float *TransferWidget::computeTransferTable() const
{
    float *t = new float[16384];
    for (int k = 0; k < 4096; ++k)
        for (int c = 0; c < 4; ++c)
            t[4 * k + c] = k / 4096.0f;
    return t;
}
void TransferWidget::resizeEvent(QResizeEvent *) { emit transferChanged(); }
void TransferWidget::mousePressEvent(QMouseEvent *) {}
void TransferWidget::mouseMoveEvent(QMouseEvent *) {}
void TransferWidget::refreshScene() {}
void TransferWidget::rebuildGradient() {}
