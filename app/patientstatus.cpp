/*
 * Turns a volume's geometry into German text for the user: remarks on a tilted, unevenly spaced or
 * incomplete stack, and the name of a slice direction. Both functions work from their arguments
 * alone and keep no state, and both answer with an empty string when there is nothing to say.
 */
#include "app/patientstatus.h"

#include "io/patientframe.h"
#include "io/volume.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace {

// German decimals, at most two places, without trailing zeros ("2,17", "1", "0,5").
QString germanNumber(double value)
{
    QString text = QLocale(QLocale::German).toString(value, 'f', 2);
    if (text.contains(QLatin1Char(','))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        // With both zeros of "1,00" gone the comma is left at the end and goes too.
        if (text.endsWith(QLatin1Char(',')))
            text.chop(1);
    }
    return text;
}

} // namespace

QString patientRemarks(const Volume &volume)
{
    if (!volume.patientFrame)
        return QString();
    QStringList remarks;
    const PatientAxes axes = patientAxes(volume.direction);
    // Directions read from files carry rounding far below a twentieth of a degree.
    if (axes.obliqueDegrees >= 0.05) {
        // From 0.05 on, one decimal rounds to at least 0,1, so the remark never speaks of 0,0
        // degrees.
        QString degrees = QLocale(QLocale::German).toString(axes.obliqueDegrees, 'f', 1);
        remarks << QStringLiteral("Das Volumen ist um %1 Grad schräg; gezeigt entlang der nächsten Patientenachsen.")
                       .arg(degrees);
    }
    // Element 0 is the smallest distance and element 1 the largest; equal ones give no remark.
    if (volume.sliceDistances[1] > volume.sliceDistances[0]) {
        QString uneven = QStringLiteral("Ungleiche Schichtabstände: %1 bis %2 mm, an ihren wahren Positionen gezeigt.")
                             .arg(germanNumber(volume.sliceDistances[0]), germanNumber(volume.sliceDistances[1]));
        remarks << uneven;
    }
    if (volume.missingSlices > 0)
        remarks << (volume.missingSlices == 1 ? QStringLiteral("Etwa 1 Schicht fehlt.")
                                              : QStringLiteral("Etwa %1 Schichten fehlen.").arg(volume.missingSlices));
    return remarks.join(QLatin1Char(' '));
}

QString sliceDirectionName(int direction, bool patientFrame)
{
    static const char *const axes[3] = {"X-Richtung", "Y-Richtung", "Z-Richtung"};
    static const char *const planes[3] = {"Sagittal", "Koronal", "Axial"};
    // Checked before either table is indexed, as both have just three entries.
    if (direction < 0 || direction > 2)
        return QString();
    return QString::fromUtf8(patientFrame ? planes[direction] : axes[direction]);
}
