// The transfer-function editor's readout and axis: the histogram behind the points, the labels of
// the axis ends and the tip with the value under the mouse. The points and their scene are in
// transferwidget.cpp.
#include "transfer/transferwidget.h"

#include "transfer/histogram.h"
#include "transfer/transferpoint.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Decimals that tell neighbouring places on an axis of this extent apart: none for 0..4095.
int decimalsFor(double range)
{
    if (!std::isfinite(range) || range == 0.0)
        return 0;
    return qBound(0, 3 - int(std::floor(std::log10(std::fabs(range)))), 6);
}

} // namespace

void TransferWidget::setHistogram(std::vector<uint64_t> counts)
{
    histogram = std::move(counts);
    // The bars are part of the cached background.
    resetCachedContent();
    viewport()->update();
}

void TransferWidget::setValueRange(double _valueAtZero, double _valueAtOne)
{
    valueAtZero = _valueAtZero;
    valueAtOne = _valueAtOne;
    viewport()->update();
}

QString TransferWidget::valueText(double relX) const
{
    const double range = valueAtOne - valueAtZero;
    const int decimals = decimalsFor(range);
    double value = valueAtZero + relX * range;
    // What rounds to zero reads "0", not "-0".
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals))
        value = 0.0;
    return QString::number(value, 'f', decimals);
}

QString TransferWidget::lowerLabel() const
{
    return valueText(0.0);
}

QString TransferWidget::upperLabel() const
{
    return valueText(1.0);
}

void TransferWidget::updateReadout(QPoint viewportPos)
{
    readoutPos = viewportPos;
    // During a drag the point being dragged, wherever the mouse is; else what lies under it.
    TransferPoint *point = dynamic_cast<TransferPoint *>(scene->mouseGrabberItem());
    const bool inside = viewport()->rect().contains(viewportPos);
    if (!point && inside)
        point = pointAt(viewportPos);
    QString text;
    const double width = scene->sceneRect().width();
    if (point)
        text = tr("Wert: %1  Opazität: %2")
                   .arg(valueText(point->getRelX()), QString::number(point->transferColor().alphaF(), 'f', 2));
    else if (inside && width > 0.0)
        text = tr("Wert: %1").arg(valueText(mapToScene(viewportPos).x() / width));
    // A press or a key hides the tip; the same text shows it again.
    if (text == readout && (readout.isEmpty() || QToolTip::isVisible()))
        return;
    readout = text;
    // A tip of its own beside the mouse: drawn into the view, every move would repaint all of its
    // points.
    if (readout.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(viewport()->mapToGlobal(viewportPos), readout, viewport());
}

void TransferWidget::clearReadout()
{
    if (readout.isEmpty())
        return;
    readout.clear();
    QToolTip::hideText();
}

void TransferWidget::drawBackground(QPainter *painter, const QRectF &rect)
{
    QGraphicsView::drawBackground(painter, rect);
    const QRectF area = scene->sceneRect();
    if (histogram.empty() || area.width() <= 0.0 || area.height() <= 0.0)
        return;

    // One bar per two pixels at most, over the same axis as the table: the bar of value v lies at
    // v * width. Counts on a logarithmic scale, so a few voxels still show beside a million.
    const int bars = qBound(1, int(area.width() / 2.0), int(histogram.size()));
    const std::vector<uint64_t> counts = rebinHistogram(histogram, bars);
    const uint64_t most = *std::max_element(counts.begin(), counts.end());
    if (most == 0)
        return;
    const double scale = area.height() / std::log1p(double(most));

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(60, 80, 120, 120));
    const double barWidth = area.width() / bars;
    const qreal bottom = area.bottom();
    for (int i = 0; i < bars; ++i) {
        const uint64_t count = counts[size_t(i)];
        if (count == 0)
            continue;
        const double height = std::log1p(double(count)) * scale;
        painter->drawRect(QRectF(area.left() + i * barWidth, bottom - height, barWidth, height));
    }
    painter->restore();
}

void TransferWidget::drawForeground(QPainter *painter, const QRectF &)
{
    painter->save();
    // In viewport pixels, whatever the scene's transform.
    painter->resetTransform();
    const QRect area = viewport()->rect();
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    painter->setFont(small);
    const QFontMetrics metrics(small);

    // The data values of the axis ends, in the bottom corners beside the pinned points.
    const int baseline = area.bottom() - 3;
    const QString lower = lowerLabel();
    const QString upper = upperLabel();
    const int upperX = area.right() - 8 - metrics.horizontalAdvance(upper);
    painter->setPen(QColor(255, 255, 255, 200));
    for (const QPoint &offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) {
        painter->drawText(QPoint(8, baseline) + offset, lower);
        painter->drawText(QPoint(upperX, baseline) + offset, upper);
    }
    painter->setPen(QColor(40, 40, 40));
    painter->drawText(QPoint(8, baseline), lower);
    painter->drawText(QPoint(upperX, baseline), upper);

    painter->restore();
}
