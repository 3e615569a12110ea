#include "tests/support/viewreference.h"

#include <algorithm>
#include <cmath>

QPointF ViewPlacement::toPicture(int px, int py) const
{
    // Pixel centre in the square's normalised device coordinates, then zoom and pan undone.
    const double x = (px + 0.5) / side * 2 - 1, y = (py + 0.5) / side * 2 - 1;
    const double panX = pan.x() * 2 / side, panY = -pan.y() * 2 / side;
    return QPointF((x - panX) / zoom, (y - panY) / zoom);
}

int largestDifference(const QImage &frame, const ViewPlacement &placement, const PictureReference &reference,
                      int *checked)
{
    int largest = 0;
    *checked = 0;
    for (int py = 0; py < frame.height(); ++py) {
        for (int px = 0; px < frame.width(); ++px) {
            std::optional<QColor> want = QColor(Qt::black);
            if (px < placement.side && py < placement.side)
                want = reference(placement.toPicture(px, py));
            if (!want)
                continue;
            const QColor got = frame.pixelColor(px, frame.height() - 1 - py);
            largest = std::max({largest, std::abs(got.red() - want->red()), std::abs(got.green() - want->green()),
                                std::abs(got.blue() - want->blue())});
            ++*checked;
        }
    }
    return largest;
}

PictureReference rectangle(double x0, double y0, double x1, double y1, QColor colour, double margin)
{
    return [=](QPointF p) -> std::optional<QColor> {
        const double x = p.x(), y = p.y();
        if (x > x0 + margin && x < x1 - margin && y > y0 + margin && y < y1 - margin)
            return colour;
        if (x < x0 - margin || x > x1 + margin || y < y0 - margin || y > y1 + margin)
            return QColor(Qt::black);
        return std::nullopt;
    };
}

TransferTable whiteTable()
{
    TransferTable result;
    float *table = result.data();
    std::fill(table, table + 16384, 1.0f);
    return result;
}

Volume constantVolume(int w, int h, int d, double sx, double sy, double sz)
{
    Volume v;
    v.width = w;
    v.height = h;
    v.depth = d;
    v.voxels.assign(size_t(w) * h * d, 0.5f);
    v.spacing[0] = sx;
    v.spacing[1] = sy;
    v.spacing[2] = sz;
    return v;
}

TransferTable greyRampTable()
{
    TransferTable result;
    float *table = result.data();
    for (int k = 0; k < 4096; ++k) {
        table[4 * k + 0] = table[4 * k + 1] = table[4 * k + 2] = k / 4095.0f;
        table[4 * k + 3] = 1.0f;
    }
    return result;
}

PictureReference twoVoxelSlice(double margin)
{
    const PictureReference outline = rectangle(-1, -0.5, 1, 0.5, Qt::white, margin);
    return [=](QPointF p) -> std::optional<QColor> {
        const std::optional<QColor> inside = outline(p);
        if (!inside || *inside == QColor(Qt::black))
            return inside;
        // Texel centres at s = 0.25 and 0.75, clamped to the edge beyond them.
        const double s = (p.x() + 1) / 2;
        const double value = std::clamp(s * 2 - 0.5, 0.0, 1.0);
        const int k = tableEntry(value);
        const int grey = int(std::lround(k / 4095.0 * 255));
        return QColor(grey, grey, grey);
    };
}

TransferTable tableOf(const std::function<Rgba(int)> &entry)
{
    TransferTable table;
    for (int k = 0; k < TransferTable::entries; ++k) {
        const Rgba e = entry(k);
        float *t = table.entry(k);
        t[0] = float(e.r);
        t[1] = float(e.g);
        t[2] = float(e.b);
        t[3] = float(e.a);
    }
    return table;
}

int tableEntry(double value)
{
    return std::clamp(int(std::floor(value * TransferTable::entries)), 0, TransferTable::entries - 1);
}
