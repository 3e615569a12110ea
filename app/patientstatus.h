#ifndef QUARNEL_APP_PATIENTSTATUS_H
#define QUARNEL_APP_PATIENTSTATUS_H

#include <QString>

class Volume;

// What the status bar adds after "Volumen geladen: …" for a volume with a patient frame that is
// oblique or whose slices lay unevenly: each remark a sentence of its own, joined by a space,
// with a leading "; "-free start. Empty for everything else (the raw format, straight even data).
QString patientRemarks(const Volume &volume);

// The slice panel's name of slice direction 0, 1 or 2: the voxel axes X, Y and Z for a volume
// without a patient frame, the planes those directions show for one with it.
QString sliceDirectionName(int direction, bool patientFrame);

#endif
