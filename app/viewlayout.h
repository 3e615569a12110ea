#ifndef QUARNEL_APP_VIEWLAYOUT_H
#define QUARNEL_APP_VIEWLAYOUT_H

#include "render/crosshair.h"
#include "render/viewsettings.h"

#include <QWidget>

#include <memory>

class GLWidget;
class LayoutRayView;
class LayoutSliceView;
class QSplitter;
class TransferTable;
class Volume;

// The four-view layout: the axial (Z), sagittal (X) and coronal (Y) slice views and the ray-cast
// view, in splitters, all showing the one volume from the textures of the window's main view. The
// slice views are linked by one crosshair voxel: a click in one moves the other two to it, and a
// slice step in one moves the crosshair along its axis.
class ViewLayout : public QWidget
{
    Q_OBJECT

public:
    explicit ViewLayout(GLWidget *textureSource, QWidget *parent = nullptr);

    // After the main view took the volume (null: none): every view shows it, the crosshair in its
    // middle.
    void showVolume(std::shared_ptr<const Volume> volume);
    // After the main view took the table.
    void setTransferFunction(const TransferTable &table);

    LayoutSliceView *sliceView(SliceAxis axis) const { return slices[int(axis)]; }
    LayoutRayView *rayView() const { return ray; }
    VoxelIndex crosshair() const { return voxel; }
    bool crosshairShown() const { return linesShown; }
    bool planeOutlinesShown() const { return outlinesShown; }
    // The slice view that fills the layout alone, or -1 when all four are shown.
    int maximisedAxis() const { return maximised; }
    // The room in the splitters that holds a view: the slice views by axis, 3 for the ray-cast one.
    QWidget *room(int index) const { return rooms[index]; }
    QSize sizeHint() const override { return QSize(720, 720); }

public slots:
    // Every slice view shows the slice through the voxel (clamped into the volume).
    void setCrosshair(const VoxelIndex &voxel);
    void setCrosshairShown(bool shown);
    void setPlaneOutlinesShown(bool shown);
    // Sets the slice of one view by its slice number, which moves the crosshair along it.
    void setSlice(SliceAxis axis, int number);
    // Shows one slice view alone in the layout, or all four again when it is already alone.
    void toggleMaximised(SliceAxis axis);

signals:
    void crosshairChanged(const VoxelIndex &voxel);

private:
    void stepSlice(SliceAxis axis, int steps);
    void applyCrosshair();

    LayoutSliceView *slices[3] = {nullptr, nullptr, nullptr};
    LayoutRayView *ray = nullptr;
    // The room of each view in the splitters: the slice views by axis, then the ray-cast view.
    QWidget *rooms[4] = {nullptr, nullptr, nullptr, nullptr};
    QSplitter *rows = nullptr;
    QSplitter *row[2] = {nullptr, nullptr};
    std::shared_ptr<const Volume> volume;
    VoxelIndex voxel{0, 0, 0};
    bool linesShown = true;
    bool outlinesShown = false;
    int maximised = -1;
};

#endif
