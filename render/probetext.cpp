/*
 * Formats slice counts, data values and probe results as display text, taking positions and values
 * from voxelPosition() and voxelValue().
 */
#include "render/probetext.h"

#include "io/volume.h"

#include <cmath>

QString sliceCountText(int sliceIndex, int sliceCount)
{
    return QStringLiteral("Schicht %1 / %2").arg(sliceIndex + 1).arg(sliceCount);
}

QString dataValueText(double value, bool wholeNumbers)
{
    // Rounding to an integer also removes any negative zero; the other branch needs the check
    // below.
    if (wholeNumbers)
        return QString::number(std::llround(value));
    // -0 reads as 0.
    const QString text = QString::number(value, 'g', 6);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString probeText(const Volume &volume, const std::array<int, 3> &voxel)
{
    // Indices are printed as stored, from 0, whereas sliceCountText() adds 1.
    QString text = QStringLiteral("Voxel (%1, %2, %3)").arg(voxel[0]).arg(voxel[1]).arg(voxel[2]);
    if (volume.patientFrame) {
        const std::array<double, 3> p = voxelPosition(volume, voxel);
        text += QStringLiteral("   Position (%1, %2, %3) mm")
                    .arg(p[0], 0, 'f', 1)
                    .arg(p[1], 0, 'f', 1)
                    .arg(p[2], 0, 'f', 1);
    }
    text += QStringLiteral("   Wert: ") + dataValueText(voxelValue(volume, voxel), volume.twelveBit);
    return text;
}
