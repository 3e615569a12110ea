#include "transfer/transferfunction.h"

QColor ControlPoint::transferColor() const
{
    QColor c = color;
    // Bounded here rather than by QColor, which would warn on every refresh for a point loaded
    // from a file outside the editor's height; a height that is not a number reads as transparent.
    c.setAlphaF(qBound(0.0, 1.0 - relY, 1.0));
    return c;
}

TransferSample transferSample(const ControlPoint &point)
{
    const QColor c = point.transferColor();
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF(), point.relX};
}

TransferFunction TransferFunction::defaultFunction()
{
    ControlPoint first;
    first.color = Qt::black;
    first.relX = 0.0;
    first.relY = 1.0;
    first.pinned = true;
    ControlPoint last;
    last.color = Qt::white;
    last.relX = 1.0;
    last.relY = 0.0;
    last.pinned = true;
    return TransferFunction({first, last});
}

TransferTable TransferFunction::table() const
{
    std::vector<TransferSample> samples;
    samples.reserve(list.size());
    for (const ControlPoint &point : list)
        samples.push_back(transferSample(point));
    return sampleTransferTable(samples);
}
