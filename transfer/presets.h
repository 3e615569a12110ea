#ifndef QUARNEL_TRANSFER_PRESETS_H
#define QUARNEL_TRANSFER_PRESETS_H

#include "transfer/transferfunction.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Transfer-function presets: small text files in the point format of the project file, one
// "r/g/b/x/y" line per point, with a head of "#" lines:
//
//     # name: CT Knochen
//     # unit: HU
//     0.000000/0.000000/0.000000/-1024.000000/1.000000
//     ...
//
// With "unit: HU" each point's x is a CT value in Hounsfield units; with "unit: relative" (or no
// unit line) it is a place on the editor's axis, 0..1. y is the height as in the project file
// (0 opaque, 1 transparent). Points are listed left to right. A line "# mode: MIP" (or
// "Compositing", "Averaging") names the ray-casting mode the preset is drawn for; without one,
// choosing the preset leaves the mode as it is.
struct TransferPreset
{
    QString name;
    bool hounsfield = false;
    // The volume render mode the preset is meant for (0 Compositing, 1 maximum intensity
    // projection, 2 Averaging, as the mode control counts them), or -1 for none.
    int renderMode = -1;
    // x in HU or 0..1 as the unit says; colours opaque, their opacity is 1 - relY.
    ControlPoints points;
};

// Parses a preset; false with the reason in `error` for a file without a name line, with an
// unknown unit or mode, with fewer than two point lines, or with points out of order.
bool parsePreset(const QByteArray &contents, TransferPreset &preset, QString *error);

// Every "*.txt" of a folder, in the order of their file names; files that do not parse are left
// out and named in `errors` ("<file>: <reason>").
std::vector<TransferPreset> loadPresets(const QString &folder, QStringList *errors = nullptr);

// The CT values of 12-bit samples stored with the usual offset of 1024: sample 0 is -1024 HU,
// sample 4095 is 3071 HU. Data that is not in HU (the raw format) reads an HU preset this way.
constexpr double twelveBitLowestHU = -1024.0;
constexpr double twelveBitHighestHU = 3071.0;

// Whether data with this value range holds CT values in HU (io/valueunits.h: the same rule as the
// slice window's CT presets).
bool looksLikeHounsfield(double valueAtZero, double valueAtOne);

// The function a preset gives for data whose editor axis spans valueAtZero..valueAtOne: HU points
// go to their place in that range when the data is in HU, and where the 12-bit CT samples would
// hold them otherwise; relative points stay where they are. The preset's curve (linear between
// its points, constant beyond its ends) is cut at the axis' two ends, which become the function's
// pinned end points; points beyond them are left out.
TransferFunction presetFunction(const TransferPreset &preset, double valueAtZero, double valueAtOne);

#endif
