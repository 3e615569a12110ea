#include "transfer/editorlayers.h"

#include "transfer/transferpoint.h"

#include "io/parallelfor.h"

#include <QBrush>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// The gradient's colours at the centres of `columns` device columns from `firstColumn` on, as
// the toolkit fills them. The gradient runs along x, so one row of pixels holds it all. Taken once
// per paint: the toolkit keys its gradient tables by a hash over every stop, which costs a
// many-point curve's stops again for every polygon filled with the gradient itself.
QImage columnColours(const QBrush &gradient, const QTransform &device, int firstColumn, int columns)
{
    QImage row(std::max(1, columns), 1, QImage::Format_ARGB32_Premultiplied);
    row.fill(Qt::transparent);
    QPainter rowPainter(&row);
    rowPainter.setTransform(QTransform(device.m11(), 0, 0, 1, device.dx() - firstColumn, 0));
    rowPainter.fillRect(QRectF((firstColumn - device.dx()) / device.m11(), 0, row.width() / device.m11(), 1),
                        gradient);
    return row;
}

// The area (odd-even rule, at pixel centres) and the one-pixel outline of a closed polyline given
// in device pixels relative to the image's corner (the outline only if asked for), without
// antialiasing. Each band of columns is
// done by a thread of its own, which goes through all edges but writes only its own columns.
QImage rasterise(const std::vector<QPointF> &pts, int columns, int rows, const QImage &colours, QRgb ink,
                 bool area, bool outline)
{
    QImage out(columns, rows, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const unsigned cores = usableCores();
    const int bands = std::max(1, std::min({int(cores), 16, (columns + 31) / 32}));
    auto band = [&](int b) {
        const int c0 = int(int64_t(columns) * b / bands);
        const int c1 = int(int64_t(columns) * (b + 1) / bands);
        if (c1 <= c0)
            return;
        // Per pixel: bit 0 flips where an edge crosses the column above the pixel's centre, bit 1
        // marks the outline. Column by column, so one band's cells lie together.
        std::vector<uint8_t> cells(size_t(c1 - c0) * size_t(rows), 0);
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            const QPointF p = pts[i];
            const QPointF q = pts[i + 1];
            const double xl = std::min(p.x(), q.x());
            const double xh = std::max(p.x(), q.x());
            // A corner that is not a number (a break between two runs of the outline) joins nothing.
            if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(q.x()) || !std::isfinite(q.y())
                || xh < c0 || xl >= c1)
                continue;
            if (area && p.x() != q.x()) {
                const double slope = (q.y() - p.y()) / (q.x() - p.x());
                const int from = std::max(c0, int(std::ceil(xl - 0.5)));
                const int to = std::min(c1 - 1, int(std::ceil(xh - 0.5)) - 1);
                for (int c = from; c <= to; ++c) {
                    const double y = p.y() + slope * (c + 0.5 - p.x());
                    const int r = std::max(0, int(std::ceil(y - 0.5)));
                    if (r < rows)
                        cells[size_t(c - c0) * size_t(rows) + size_t(r)] ^= 1;
                }
            }
            const int from = std::max(c0, int(std::floor(xl)));
            const int to = outline ? std::min(c1 - 1, int(std::floor(xh))) : from - 1;
            for (int c = from; c <= to; ++c) {
                double ya = p.y(), yb = q.y();
                if (p.x() != q.x()) {
                    const double slope = (q.y() - p.y()) / (q.x() - p.x());
                    ya = p.y() + slope * (std::max(xl, double(c)) - p.x());
                    yb = p.y() + slope * (std::min(xh, double(c + 1)) - p.x());
                }
                const int r0 = std::max(0, int(std::floor(std::min(ya, yb))));
                const int r1 = std::min(rows - 1, int(std::floor(std::max(ya, yb))));
                uint8_t *column = cells.data() + size_t(c - c0) * size_t(rows);
                for (int r = r0; r <= r1; ++r)
                    column[r] |= 2;
            }
        }
        const QRgb *colour = area ? reinterpret_cast<const QRgb *>(colours.constScanLine(0)) : nullptr;
        for (int c = c0; c < c1; ++c) {
            const uint8_t *column = cells.data() + size_t(c - c0) * size_t(rows);
            uint8_t inside = 0;
            for (int r = 0; r < rows; ++r) {
                inside ^= column[r] & 1;
                QRgb *pixel = reinterpret_cast<QRgb *>(out.scanLine(r)) + c;
                if (column[r] & 2)
                    *pixel = ink;
                else if (inside)
                    *pixel = colour[c];
            }
        }
    };
    std::vector<std::thread> threads;
    for (int b = 1; b < bands; ++b)
        threads.emplace_back(band, b);
    band(0);
    for (std::thread &t : threads)
        t.join();
    return out;
}

} // namespace

CurveItem::CurveItem(const QPainterPath &path) : QGraphicsPathItem(path), bounds(path.controlPointRect())
{
    // The view repaints only what changed; the exposed rectangle tells the paint which part that is.
    setFlag(ItemUsesExtendedStyleOption);
}

void CurveItem::setCurve(const QPainterPath &curve)
{
    tangledPicture = QImage();
    prepareGeometryChange();
    bounds = curve.controlPointRect();
    setPath(curve);
}

QRectF CurveItem::boundingRect() const
{
    return bounds.adjusted(-1.0, -1.0, 1.0, 1.0);
}

QPainterPath CurveItem::shape() const
{
    return path();
}

// With more points than pixels the toolkit's rasteriser slows down with every edge that a scan
// line crosses (a second per paint at 10^4 points of varied height). The area is then filled in
// strips a few pixels wide, each from only the edges that reach into it. Within a strip, a stretch
// of the outline that leaves it and comes back on the same side is replaced by the straight piece
// of the strip's edge between the two places: that changes no crossing count inside the strip, so
// each strip covers its pixels exactly as the whole path (under the toolkit's odd-even rule) covers
// them there, also while a drag has the outline turn back on itself.
void CurveItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    const QPainterPath &curve = path();
    const QTransform device = painter->deviceTransform();
    const int vertices = curve.elementCount();
    const QRectF shown = scene() ? bounds & scene()->sceneRect().adjusted(-2.0, -2.0, 2.0, 2.0) : QRectF();
    if (device.type() > QTransform::TxScale || device.m11() <= 0.0 || device.m22() <= 0.0 || shown.isEmpty()
        || vertices <= 2 * device.m11() * shown.width()) {
        QGraphicsPathItem::paint(painter, option, widget);
        return;
    }
    // A paint outside the view (a test, a grab) may give no exposed rectangle: all of it then.
    const QRectF exposed = option && !option->exposedRect.isEmpty()
                               ? shown & option->exposedRect.adjusted(-2.0, -2.0, 2.0, 2.0)
                               : shown;
    if (exposed.isEmpty())
        return;

    // The strips are laid out over the whole curve, so a part drawn alone matches the whole.
    const qreal scale = device.m11();
    const qreal shift = device.dx();
    const int stripWidth = 4;
    const int first = int(std::floor(shown.left() * scale + shift));
    const int strips = std::max(1, int(std::ceil((shown.right() * scale + shift - first) / stripWidth)));
    auto stripOf = [&](qreal x) {
        return qBound(0, int(std::floor((x * scale + shift - first) / stripWidth)), strips - 1);
    };
    auto stripLeft = [&](int k) { return (first + k * stripWidth - shift) / scale; };
    const int kFrom = stripOf(exposed.left());
    const int kTo = stripOf(exposed.right());
    const int drawn = kTo - kFrom + 1;

    // Each edge (vertex i to i + 1; the path ends back at its start) goes into every exposed strip
    // it reaches, in path order.
    const int edges = vertices - 1;
    auto edgeStrips = [&](int i, int *from, int *to) {
        const qreal a = curve.elementAt(i).x;
        const qreal b = curve.elementAt(i + 1).x;
        const qreal low = std::min(a, b);
        const qreal high = std::max(a, b);
        if (!(high >= exposed.left() && low <= exposed.right()))
            return false;
        *from = std::max(kFrom, stripOf(low));
        *to = std::min(kTo, stripOf(high));
        return *from <= *to;
    };
    std::vector<int64_t> start(size_t(drawn) + 1, 0);
    {
        std::vector<int64_t> change(size_t(drawn) + 1, 0);
        for (int i = 0; i < edges; ++i) {
            int from, to;
            if (edgeStrips(i, &from, &to)) {
                ++change[size_t(from - kFrom)];
                --change[size_t(to - kFrom + 1)];
            }
        }
        int64_t running = 0;
        int64_t most = 0;
        for (int k = 0; k < drawn; ++k) {
            running += change[size_t(k)];
            most = std::max(most, running);
            start[size_t(k) + 1] = start[size_t(k)] + running;
        }
        // An outline that runs back and forth puts (nearly) every edge into every strip: far too
        // many for the toolkit's polygons, which it refuses above 65535 corners.
        if (start.back() > 8 * int64_t(edges) + 4 * int64_t(drawn) || most > 16384) {
            paintTangled(painter, painter->combinedTransform(), shown);
            return;
        }
    }
    std::vector<int> bucket(size_t(start.back()));
    std::vector<int64_t> filled(start.begin(), start.end() - 1);
    for (int i = 0; i < edges; ++i) {
        int from, to;
        if (edgeStrips(i, &from, &to))
            for (int k = from; k <= to; ++k)
                bucket[size_t(filled[size_t(k - kFrom)]++)] = i;
    }

    const int firstColumn = int(std::floor(stripLeft(kFrom) * scale + shift));
    const int columns = drawn * stripWidth + 2;
    QBrush area(columnColours(brush(), device, firstColumn, columns));
    // Pattern pixels are device pixels, the first one at firstColumn.
    area.setTransform(QTransform(1 / scale, 0, 0, 1 / device.m22(), (firstColumn - shift) / scale,
                                 -device.dy() / device.m22()));
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(area);
    QPolygonF strip;
    for (int k = kFrom; k <= kTo; ++k) {
        const qreal left = stripLeft(k);
        const qreal right = stripLeft(k + 1);
        strip.clear();
        for (int64_t n = start[size_t(k - kFrom)]; n < start[size_t(k - kFrom) + 1]; ++n) {
            const int i = bucket[size_t(n)];
            const QPointF p = curve.elementAt(i);
            const QPointF q = curve.elementAt(i + 1);
            auto onEdge = [&](qreal x) {
                // An upright edge only grazes the strip (rounding put it in).
                if (q.x() == p.x())
                    return QPointF(x, p.y());
                return QPointF(x, p.y() + (q.y() - p.y()) * (x - p.x()) / (q.x() - p.x()));
            };
            // Entering and leaving the strip; an edge that only touches it gives one place.
            const QPointF in = p.x() < left ? onEdge(left) : p.x() > right ? onEdge(right) : p;
            const QPointF out = q.x() < left ? onEdge(left) : q.x() > right ? onEdge(right) : q;
            // From where the outline last left the strip to where it comes back, along the
            // strip's edge: the polygon's own line between the two does just that.
            if (strip.isEmpty() || strip.last() != in)
                strip << in;
            strip << out;
        }
        if (strip.size() >= 3)
            painter->drawPolygon(strip, Qt::OddEvenFill);
    }
    painter->restore();

    // The outline, one device pixel wide and drawn here: with more points than pixels the toolkit's
    // antialiased stroke of every edge was most of a paint (a second at 10^6 points), for a line
    // that no eye follows point by point. Only the edges that reach the exposed part count.
    if (pen().style() == Qt::NoPen)
        return;
    // Drawn with the painter's own transform reset: the device transform also holds where the
    // editor lies in its window's backing store, which a reset painter adds again.
    const QTransform local = painter->combinedTransform();
    const QRect target = local.mapRect(exposed).toAlignedRect();
    if (target.width() <= 0 || target.height() <= 0)
        return;
    const qreal lo = exposed.left() - 2.0;
    const qreal hi = exposed.right() + 2.0;
    std::vector<QPointF> pts;
    for (int i = 0; i < edges; ++i) {
        const QPointF a = curve.elementAt(i);
        const QPointF b = curve.elementAt(i + 1);
        if (std::max(a.x(), b.x()) >= lo && std::min(a.x(), b.x()) <= hi) {
            // A break between two runs: a point that repeats ends the one, as no edge joins them.
            if (pts.empty() || pts.back() != local.map(a) - QPointF(target.topLeft())) {
                if (!pts.empty())
                    pts.push_back(QPointF(qQNaN(), qQNaN()));
                pts.push_back(local.map(a) - QPointF(target.topLeft()));
            }
            pts.push_back(local.map(b) - QPointF(target.topLeft()));
        }
    }
    const QImage line = rasterise(pts, target.width(), target.height(), QImage(), pen().color().rgba(), false, true);
    painter->save();
    painter->resetTransform();
    painter->drawImage(target.topLeft(), line);
    painter->restore();
}

void CurveItem::paintTangled(QPainter *painter, const QTransform &device, const QRectF &shown)
{
    // Drawn whole and kept until the curve, its brush or the view's scale changes: a menu or a tip
    // closing over the editor then costs a copy, not another pass over every edge.
    const QRect target = device.mapRect(shown).toAlignedRect();
    if (target.width() <= 0 || target.height() <= 0)
        return;
    if (tangledPicture.isNull() || tangledTarget != target || tangledDevice != device || tangledBrush != brush()) {
        tangledTarget = target;
        tangledDevice = device;
        tangledBrush = brush();
        tangledPicture = rasteriseCurve(device, target);
    }
    painter->save();
    painter->resetTransform();
    painter->drawImage(target.topLeft(), tangledPicture);
    painter->restore();
}

QImage CurveItem::rasteriseCurve(const QTransform &device, const QRect &target) const
{
    const QPainterPath &curve = path();
    std::vector<QPointF> pts(size_t(curve.elementCount()));
    for (int i = 0; i < curve.elementCount(); ++i) {
        const QPointF p = device.map(QPointF(curve.elementAt(i)));
        pts[size_t(i)] = p - QPointF(target.topLeft());
    }
    const QImage colours = columnColours(brush(), device, target.left(), target.width());
    return rasterise(pts, target.width(), target.height(), colours, pen().color().rgba(), true,
                     pen().style() != Qt::NoPen);
}

PointLayer::PointLayer(const QList<TransferPoint *> *_points) : points(_points)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setFlag(ItemUsesExtendedStyleOption);
}

void PointLayer::setArea(const QRectF &_area)
{
    if (_area == area)
        return;
    prepareGeometryChange();
    area = _area;
}

QRectF PointLayer::boundingRect() const
{
    return area;
}

void PointLayer::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    if (!drawsInBulk(points->size()))
        return;
    // The painter's transform, not the device's: see the curve's outline.
    const QTransform device = painter->combinedTransform();
    const QRectF exposed = option && !option->exposedRect.isEmpty() ? option->exposedRect : boundingRect();
    const QRect drawn = device.mapRect(exposed).toAlignedRect().adjusted(-5, -5, 5, 5);
    const int side = std::max(3, int(std::lround(7 * device.m11())));
    painter->save();
    painter->resetTransform();
    painter->setRenderHint(QPainter::Antialiasing, false);
    // In list order, as the points stack: a later point lies on an earlier one.
    for (const TransferPoint *point : *points) {
        const QPointF at = device.map(point->pos());
        if (!(at.x() >= drawn.left() && at.x() <= drawn.right() && at.y() >= drawn.top() && at.y() <= drawn.bottom()))
            continue;
        const QRect square(int(std::lround(at.x())) - side / 2, int(std::lround(at.y())) - side / 2, side, side);
        painter->fillRect(square, Qt::black);
        painter->fillRect(square.adjusted(1, 1, -1, -1), point->getColor());
    }
    painter->restore();
}
