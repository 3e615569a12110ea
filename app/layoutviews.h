#ifndef QUARNEL_APP_LAYOUTVIEWS_H
#define QUARNEL_APP_LAYOUTVIEWS_H

#include "render/crosshair.h"
#include "render/glwidget.h"

// The views of the four-view layout: GLWidgets that draw from the textures of the window's main
// view, so the volume is stored on the GL once whatever the number of views. Each counts its
// paints, so that one can see which views a change redraws.

// A slice view of one axis: a left click or drag picks the voxel under the mouse, the wheel steps
// the slice (Ctrl+wheel zooms, as in the single view), a double click asks to be maximised; the
// crosshair lines through the picked voxel are drawn over the slice. As the single view, it reports
// the voxel under the mouse (readoutChanged), takes the keys and sets the grey window by a right
// drag.
class LayoutSliceView : public GLWidget
{
    Q_OBJECT

public:
    LayoutSliceView(SliceAxis axis, GLWidget *textureSource, QWidget *parent = nullptr);

    SliceAxis axis() const { return sliceAxis; }
    // Where this view shows its slice (what the crosshair mapping needs).
    SliceViewGeometry sliceGeometry() const;
    // The crosshair lines through `voxel`; nothing is redrawn when neither changes.
    void setCrosshair(bool shown, const VoxelIndex &voxel);
    int paintCount() const { return paints; }
    // The frame as the view shows it, crosshair included, top row first (counts as no paint).
    QImage grabWithOverlays();

signals:
    // A left click or drag over the slice picked this voxel.
    void voxelPicked(const VoxelIndex &voxel);
    // The wheel asks for the slice this many steps further (towards higher numbers for a positive
    // count).
    void sliceStepped(int steps);
    void maximiseToggled();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // The arrows and Page Up/Down step the slice through the layout, so the crosshair follows.
    void keyPressEvent(QKeyEvent *event) override;
    void paintGL() override;

private:
    void pick(const QPoint &at);
    void drawWithOverlays();

    SliceAxis sliceAxis;
    bool crosshairShown = true;
    VoxelIndex crosshair{0, 0, 0};
    bool picking = false;
    // Parts of a notch from fine wheels and touch pads, until they make a whole step.
    int wheelRest = 0;
    int paints = 0;
};

// The ray-cast view of the layout, with the outlines of the three slice planes where they cut the
// box.
class LayoutRayView : public GLWidget
{
    Q_OBJECT

public:
    explicit LayoutRayView(GLWidget *textureSource, QWidget *parent = nullptr);

    void setPlaneOutlines(bool shown, const VoxelIndex &voxel);
    bool planeOutlinesShown() const { return outlinesShown; }
    int paintCount() const { return paints; }
    // The frame as the view shows it, outlines included, top row first (counts as no paint).
    QImage grabWithOverlays();

protected:
    void paintGL() override;

private:
    void drawWithOverlays();

    bool outlinesShown = false;
    VoxelIndex planes{0, 0, 0};
    int paints = 0;
};

#endif
