#ifndef QUARNEL_RENDER_PROBETEXT_H
#define QUARNEL_RENDER_PROBETEXT_H

#include "render/probe.h"

#include <QString>

class Volume;

// "Schicht 12 / 256": the slice shown (counted from 1) and how many there are along its axis.
QString sliceCountText(int sliceIndex, int sliceCount);

// What the probe says about a voxel: "Voxel (i, j, k)", then "Position (x, y, z) mm" in the
// patient's LPS millimetres when the volume has a patient frame, then "Wert: v" in data units.
// Numbers with a full stop whatever the locale, like every other number the program shows.
QString probeText(const Volume &volume, const std::array<int, 3> &voxel);

// A value in data units as the probe and the window fields show it: whole numbers for whole-
// numbered data (the raw format), six significant digits otherwise.
QString dataValueText(double value, bool wholeNumbers);

#endif
