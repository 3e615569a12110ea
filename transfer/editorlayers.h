#ifndef QUARNEL_TRANSFER_EDITORLAYERS_H
#define QUARNEL_TRANSFER_EDITORLAYERS_H

#include <QBrush>
#include <QGraphicsPathItem>
#include <QImage>
#include <QTransform>
#include <QList>

class TransferPoint;

// The area under the transfer curve with its outline, drawn so that a paint costs about the same
// for any number of points and any order of them:
// - few points: the toolkit draws the path itself;
// - more points than pixels: the area is filled in strips a few pixels wide, each from only the
//   edges that reach into it (see paint), and only the strips of the exposed part are drawn;
// - an outline that runs back and forth across the editor (a file listing its points out of
//   order): the area and the outline are rasterised here at device pixels, in column bands on
//   every core, since any polygon of the toolkit would hold millions of edges.
class CurveItem : public QGraphicsPathItem
{
public:
    explicit CurveItem(const QPainterPath &path);

    void setCurve(const QPainterPath &curve);

    // The outline is one unit wide, so the path's own rectangle grown by one holds all of it; the
    // toolkit would stroke the whole path to find that out.
    QRectF boundingRect() const override;
    // Hit tests need only the area (the item takes no presses anyway), not its stroked outline.
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    void paintTangled(QPainter *painter, const QTransform &device, const QRectF &shown);
    QImage rasteriseCurve(const QTransform &device, const QRect &target) const;

    QRectF bounds;
    // The last picture of a tangled curve and what it was drawn for.
    QImage tangledPicture;
    QRect tangledTarget;
    QTransform tangledDevice;
    QBrush tangledBrush;
};

// All points of a long list drawn at once, as plain squares in device pixels, for the points that
// lie in the exposed part: painted one by one, each point costs the toolkit some microseconds, a
// second per paint at 10^5 points. The points themselves then draw nothing (they still take the
// presses and drags). Stacked above the points and below the curve.
class PointLayer : public QGraphicsItem
{
public:
    explicit PointLayer(const QList<TransferPoint *> *points);

    // From this many points on the layer draws them; below, every point draws itself.
    static constexpr int kBulkPoints = 4096;
    static bool drawsInBulk(int pointCount) { return pointCount >= kBulkPoints; }

    // Where the points are drawn: the scene's rectangle and the squares' reach beyond it.
    void setArea(const QRectF &area);
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    const QList<TransferPoint *> *points;
    QRectF area;
};

#endif
