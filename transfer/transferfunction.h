#ifndef QUARNEL_TRANSFER_TRANSFERFUNCTION_H
#define QUARNEL_TRANSFER_TRANSFERFUNCTION_H

#include "transfer/transfertable.h"

#include <QColor>

#include <cstddef>
#include <utility>
#include <vector>

// One control point of the transfer function. relX is its place on the transfer axis (0 = data
// value 0, 1 = data value 1), 1 - relY its opacity (relY 0 opaque, 1 transparent: the editor's
// top and bottom). The colour is the one set or chosen, with its own alpha, which only the
// editor's square shows; the table takes the opacity from the height. A pinned point keeps its
// place on the axis (the end points).
struct ControlPoint
{
    QColor color;
    double relX = 0.0;
    double relY = 0.0;
    bool pinned = false;

    // The colour with the opacity of the point's height, as the gradient, the table and the
    // project file read it.
    QColor transferColor() const;

    bool operator==(const ControlPoint &other) const
    {
        return color == other.color && relX == other.relX && relY == other.relY && pinned == other.pinned;
    }
    bool operator!=(const ControlPoint &other) const { return !(*this == other); }
};

using ControlPoints = std::vector<ControlPoint>;

// The point as the table samples it: its transfer colour and its place.
TransferSample transferSample(const ControlPoint &point);

// The transfer function: its control points in the editor's order, which is their order on the
// axis except while a point is dragged past its neighbours (or a file listed them otherwise).
class TransferFunction
{
public:
    TransferFunction() = default;
    explicit TransferFunction(ControlPoints points) : list(std::move(points)) {}

    // What the editor starts with: a ramp from transparent black to opaque white.
    static TransferFunction defaultFunction();

    const ControlPoints &points() const & { return list; }
    ControlPoints &points() & { return list; }
    // A temporary's points are handed over, so a loop over function().points() has them to itself.
    ControlPoints points() && { return std::move(list); }
    size_t size() const { return list.size(); }
    bool empty() const { return list.empty(); }
    const ControlPoint &operator[](size_t i) const { return list[i]; }

    // The table of the points in their order (see sampleTransferTable).
    TransferTable table() const;

    bool operator==(const TransferFunction &other) const { return list == other.list; }
    bool operator!=(const TransferFunction &other) const { return list != other.list; }

private:
    ControlPoints list;
};

#endif
