#ifndef QUARNEL_RENDER_OVERLAYLINES_H
#define QUARNEL_RENDER_OVERLAYLINES_H

#include "io/patientframe.h"
#include "render/crosshair.h"
#include "render/viewsettings.h"

// Lines drawn over a finished frame, in one quiet colour that neither hides the data nor draws the
// eye away from it.
struct OverlayColour {
    static constexpr float red = 0.85f, green = 0.75f, blue = 0.35f, alpha = 0.7f;
};

// The crosshair of a slice view over its square viewport of `side` device pixels.
void drawCrosshairLines(const CrosshairLines &lines, int side);

// The three slice planes through `voxel`, each where it cuts the ray-cast view's box: the box of
// `dims` x `spacing` turned, zoomed and panned as the view's settings say, in a view of `width` x
// `height` device pixels; a volume with a patient frame (`patient` not null) placed as the
// ray-cast view places it.
void drawSlicePlaneOutlines(const RaySettings &ray, const Framing &framing, const uint16_t dims[3],
                            const double spacing[3], const VoxelIndex &voxel, int width, int height,
                            double pixelRatio, const PatientAxes *patient = nullptr);

#endif
