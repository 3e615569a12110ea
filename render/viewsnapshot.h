#ifndef QUARNEL_RENDER_VIEWSNAPSHOT_H
#define QUARNEL_RENDER_VIEWSNAPSHOT_H

#include "render/glwidget.h"
#include "render/viewsettings.h"

#include <QPoint>

#include <string>

class Volume;

// What tests and benchmarks see of a view, in one value: its volume, settings and GL resources.
struct ViewSnapshot {
    const Volume &volume;
    ViewSettings settings;
    // The table the view keeps (null until the first one arrives).
    const float *transferTable = nullptr;
    struct Textures {
        unsigned int volume = 0, transfer = 0, entry = 0, exit = 0, brickRange = 0, brickOccupancy = 0;
    } textures;
    int brickSize = 0;
    // False when the brick textures do not describe the current volume and table (an upload
    // failed); a ray must not leap over anything then.
    bool bricksReady = false;
    // The shading normals are stored for the current volume.
    bool normalsReady = false;
    // A left or right drag is turning the volume.
    bool turning = false;
    // Frames in the still picture the view shows now (0 when the next frame must start afresh).
    int refinedFrames = 0;
    // Refinement frames actually cast for that picture: fewer than refinedFrames once a frame
    // found it settled and completed it early.
    int refinementFramesCast = 0;
    // Why the volume on view could not be uploaded (also one given before the GL existed), or empty.
    std::string loadError;

    QPoint pan() const { return QPoint(settings.framing.panX, settings.framing.panY); }
};

ViewSnapshot snapshot(const GLWidget &view);
inline ViewSnapshot snapshot(const GLWidget *view)
{
    return snapshot(*view);
}

// The next upload of this kind reports `glError` as if the GL had raised it, so the handling of a
// failed upload can be shown without exhausting the GL's memory.
void failNextUpload(GLWidget &view, GLWidget::Upload kind, unsigned int glError);
inline void failNextUpload(GLWidget *view, GLWidget::Upload kind, unsigned int glError)
{
    failNextUpload(*view, kind, glError);
}

#endif
