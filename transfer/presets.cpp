/*
 * Reads preset files and turns a preset into a transfer function for the editor's 0..1 axis.
 * Parsing splits the head from the point lines, leaves the latter to the project file parser and
 * then checks the result; loading does this for a folder and collects the reasons for failure.
 * Building the function picks the value window the axis stands for, samples the curve at both ends
 * of it and rescales the points in between.
 */
#include "transfer/presets.h"

#include "io/valueunits.h"

#include "transfer/projectfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// The curve of the preset at x: linear between its points, constant beyond its ends.
ControlPoint curveAt(const ControlPoints &points, double x)
{
    // These two returns leave x strictly between the first and last point, so the search below
    // finds a point that has a left neighbour. The list must not be empty.
    if (x <= points.front().relX)
        return points.front();
    if (x >= points.back().relX)
        return points.back();
    // Among points at the same x this finds the one after them, so a is the last of the group and
    // a step in the curve takes its right-hand side.
    const auto right = std::upper_bound(points.begin(), points.end(), x,
                                        [](double value, const ControlPoint &p) { return value < p.relX; });
    const ControlPoint &b = *right;
    const ControlPoint &a = *(right - 1);
    const double t = b.relX > a.relX ? (x - a.relX) / (b.relX - a.relX) : 0.0;
    ControlPoint point;
    point.color.setRgbF(a.color.redF() + t * (b.color.redF() - a.color.redF()),
                        a.color.greenF() + t * (b.color.greenF() - a.color.greenF()),
                        a.color.blueF() + t * (b.color.blueF() - a.color.blueF()), 1.0);
    point.relX = x;
    point.relY = a.relY + t * (b.relY - a.relY);
    return point;
}

} // namespace

bool parsePreset(const QByteArray &contents, TransferPreset &preset, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    TransferPreset result;
    QString unit;
    QString mode;
    QByteArray pointLines;
    for (const QByteArray &rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Head lines are kept from the point parser, where an '=' in a name would turn the line
        // into a volume record.
        if (!line.startsWith('#')) {
            pointLines += line + '\n';
            continue;
        }
        // The head is UTF-8, so a name may hold umlauts.
        const QString text = QString::fromUtf8(line.mid(1)).trimmed();
        const int colon = text.indexOf(QLatin1Char(':'));
        // A '#' line without a colon is a plain remark. Only the first colon splits, so "# name:
        // CT: Knochen" gives the name "CT: Knochen".
        if (colon < 0)
            continue;
        const QString key = text.left(colon).trimmed().toLower();
        const QString value = text.mid(colon + 1).trimmed();
        if (key == QLatin1String("name"))
            result.name = value;
        else if (key == QLatin1String("unit"))
            unit = value;
        else if (key == QLatin1String("mode"))
            mode = value;
    }
    if (result.name.isEmpty())
        return fail(QStringLiteral("it has no name line"));
    if (unit.isEmpty() || unit.compare(QLatin1String("relative"), Qt::CaseInsensitive) == 0)
        result.hounsfield = false;
    else if (unit.compare(QLatin1String("HU"), Qt::CaseInsensitive) == 0)
        result.hounsfield = true;
    else
        return fail(QStringLiteral("its unit '%1' is neither HU nor relative").arg(unit));
    if (!mode.isEmpty()) {
        // The names of the mode control, and the short name of the second one.
        const QString names[] = {QStringLiteral("Compositing"), QStringLiteral("Maximum intensity projection"),
                                 QStringLiteral("Averaging"), QStringLiteral("MIP")};
        // The first match ends the loop, since renderMode is then no longer -1. Index 3, the short
        // name MIP, maps to mode 1 like the long name.
        for (int i = 0; i < 4 && result.renderMode < 0; ++i)
            if (mode.compare(names[i], Qt::CaseInsensitive) == 0)
                result.renderMode = i == 3 ? 1 : i;
        if (result.renderMode < 0)
            return fail(QStringLiteral("its mode '%1' is none of Compositing, MIP and Averaging").arg(mode));
    }

    for (const ProjectRecord &record : parseProjectFile(pointLines)) {
        if (record.isVolume)
            return fail(QStringLiteral("it has a line with '=', which is no point line"));
        ControlPoint point = controlPointFrom(record);
        // controlPointFrom pins an x of exactly 0 or 1, but in an HU preset these are ordinary
        // values. presetFunction sets the pins itself.
        point.pinned = false;
        // Equal x values pass, so a preset can hold a vertical step.
        if (!result.points.empty() && point.relX < result.points.back().relX)
            return fail(QStringLiteral("its points are not in order of their values"));
        result.points.push_back(point);
    }
    if (result.points.size() < 2)
        return fail(QStringLiteral("it has fewer than two points"));
    // Assigned only after the last check, so a failed parse leaves the caller's preset as it was.
    preset = result;
    return true;
}

std::vector<TransferPreset> loadPresets(const QString &folder, QStringList *errors)
{
    std::vector<TransferPreset> presets;
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(QDir(folder).filePath(name));
        TransferPreset preset;
        QString reason;
        if (!file.open(QIODevice::ReadOnly))
            reason = file.errorString();
        else if (parsePreset(file.read(1 << 20), preset, &reason))
            presets.push_back(preset);
        // An empty reason means success, as both ways to fail above are meant to fill it.
        if (!reason.isEmpty() && errors)
            *errors << QStringLiteral("%1: %2").arg(file.fileName(), reason);
    }
    return presets;
}

bool looksLikeHounsfield(double valueAtZero, double valueAtOne)
{
    return valuesLookLikeHounsfield(valueAtZero, valueAtOne);
}

// The preset needs at least one point, because curveAt reads the first and last; parsePreset
// accepts no fewer than two.
TransferFunction presetFunction(const TransferPreset &preset, double valueAtZero, double valueAtOne)
{
    // For a relative preset the window stays 0..1, which makes the rescaling below leave x
    // unchanged.
    double lo = 0.0;
    double hi = 1.0;
    if (preset.hounsfield) {
        const bool inHU = looksLikeHounsfield(valueAtZero, valueAtOne);
        lo = inHU ? valueAtZero : twelveBitLowestHU;
        hi = inHU ? valueAtOne : twelveBitHighestHU;
    }
    const ControlPoints &curve = preset.points;
    ControlPoints points;
    ControlPoint first = curveAt(curve, lo);
    first.relX = 0.0;
    first.pinned = true;
    points.push_back(first);
    for (const ControlPoint &p : curve) {
        // Points exactly at lo or hi are dropped as well, because the sampled end points already
        // stand there.
        if (p.relX <= lo || p.relX >= hi)
            continue;
        ControlPoint inside = p;
        // The test above leaves lo < x < hi, so the divisor is positive. In the 12-bit window,
        // 1023.5 HU becomes (1023.5 + 1024) / 4095 = 0.5.
        inside.relX = (p.relX - lo) / (hi - lo);
        inside.pinned = false;
        points.push_back(inside);
    }
    ControlPoint last = curveAt(curve, hi);
    last.relX = 1.0;
    last.pinned = true;
    points.push_back(last);
    return TransferFunction(std::move(points));
}
