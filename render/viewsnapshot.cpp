/*
 * Gathers a view's state into one value, and plants upload errors for the view's own checks to
 * report.
 */
#include "render/viewsnapshot.h"

ViewSnapshot snapshot(const GLWidget &view)
{
    // The volume and the table are borrowed, not copied, so the snapshot must not outlive them.
    ViewSnapshot seen{*view.volume, view.settings, nullptr, {}, 0, false, false, false, 0, 0, {}};
    seen.transferTable = view.transferData ? view.transferData->data() : nullptr;
    const VolumeTextures &t = view.tex();
    seen.textures = {t.volumeTexture, t.transferTexture, view.caster.targets().entryTexture,
                     view.caster.targets().exitTexture, t.brickRangeTexture,
                     t.brickOccupancyTexture};
    seen.brickSize = t.brickSize();
    seen.bricksReady = t.bricksReady();
    seen.normalsReady = t.normalsReady();
    seen.turning = view.turning;
    seen.refinedFrames = view.caster.refinedFrames(view.rayFrame());
    // With no refined frames this is 0, whatever the caster still counts.
    seen.refinementFramesCast = seen.refinedFrames > 0 ? view.caster.refinementFramesCast() : 0;
    seen.loadError = view.lastLoadError;
    return seen;
}

void failNextUpload(GLWidget &view, GLWidget::Upload kind, unsigned int glError)
{
    // A real GL error at that check wins, and the planted one is dropped with it.
    view.uploadChecks.inject(kind, glError);
}
