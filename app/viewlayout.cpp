/*
 * Arranges three slice views and a ray-cast view in nested splitters and keeps them in step
 * through one shared voxel. Picks, slice steps and slice numbers set from outside all lead to
 * setCrosshair, which clamps the voxel and passes it to applyCrosshair; that derives each view's
 * slice number from it, updates lines and outlines and emits crosshairChanged. Showing a volume
 * sets the voxel directly and then applies it. While there is no volume, picks and steps change
 * nothing.
 */
#include "app/viewlayout.h"

#include "app/layoutviews.h"
#include "app/squareroom.h"
#include "io/volume.h"

#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

ViewLayout::ViewLayout(GLWidget *textureSource, QWidget *parent)
    : QWidget(parent)
{
    for (int a = 0; a < 3; ++a) {
        const SliceAxis axis = SliceAxis(a);
        LayoutSliceView *view = new LayoutSliceView(axis, textureSource);
        slices[a] = view;
        connect(view, &LayoutSliceView::voxelPicked, this, &ViewLayout::setCrosshair);
        connect(view, &LayoutSliceView::sliceStepped, this, [this, axis](int steps) { stepSlice(axis, steps); });
        connect(view, &LayoutSliceView::maximiseToggled, this, [this, axis] { toggleMaximised(axis); });
    }
    ray = new LayoutRayView(textureSource);
    // As the field's viewers place them: axial and 3D above, sagittal and coronal below.
    rows = new QSplitter(Qt::Vertical);
    for (QSplitter *&r : row) {
        r = new QSplitter(Qt::Horizontal);
        r->setChildrenCollapsible(false);
        rows->addWidget(r);
    }
    // The rooms are indexed by axis, not by place; the order of these calls decides what stands
    // left and right. Each room becomes its view's parent and the splitter the room's, so Qt
    // deletes them all along with the layout.
    row[0]->addWidget(rooms[int(SliceAxis::Z)] = new SquareRoom(slices[int(SliceAxis::Z)], QSize(360, 360)));
    row[0]->addWidget(rooms[3] = new SquareRoom(ray, QSize(360, 360)));
    row[1]->addWidget(rooms[int(SliceAxis::X)] = new SquareRoom(slices[int(SliceAxis::X)], QSize(360, 360)));
    row[1]->addWidget(rooms[int(SliceAxis::Y)] = new SquareRoom(slices[int(SliceAxis::Y)], QSize(360, 360)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    rows->setChildrenCollapsible(false);
    QVBoxLayout *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows);
    setLayout(layout);

    const std::pair<QWidget *, const char *> names[] = {{slices[0], "xSliceView"}, {slices[1], "ySliceView"},
                                                        {slices[2], "zSliceView"}, {ray, "layoutRayView"}};
    for (const auto &entry : names)
        entry.first->setObjectName(QLatin1String(entry.second));
}

void ViewLayout::showVolume(std::shared_ptr<const Volume> shown)
{
    volume = std::move(shown);
    for (LayoutSliceView *view : slices)
        view->loadVolume(volume);
    ray->loadVolume(volume);
    // A new volume is first seen through its middle.
    if (volume)
        voxel = {volume->width / 2, volume->height / 2, volume->depth / 2};
    else
        voxel = {0, 0, 0};
    // Not through setCrosshair: that returns early without a volume, or when the new middle equals
    // the old voxel, and the views would miss the update.
    applyCrosshair();
}

void ViewLayout::setTransferFunction(const TransferTable &table)
{
    for (LayoutSliceView *view : slices)
        view->setTransferFunction(table);
    ray->setTransferFunction(table);
}

void ViewLayout::setCrosshair(const VoxelIndex &picked)
{
    if (!volume)
        return;
    const int dims[3] = {volume->width, volume->height, volume->depth};
    VoxelIndex clamped;
    // With a width of 64, a picked 70 becomes 63 and -2 becomes 0. The inner max keeps the upper
    // bound from falling below 0, which std::clamp does not allow.
    for (int c = 0; c < 3; ++c)
        clamped[c] = std::clamp(picked[c], 0, std::max(dims[c] - 1, 0));
    // A pick of the voxel already shown costs no repaint and sends no signal.
    if (clamped == voxel)
        return;
    voxel = clamped;
    applyCrosshair();
}

void ViewLayout::applyCrosshair()
{
    uint16_t dims[3] = {0, 0, 0};
    PatientAxes axes;
    // Stays null for a volume without a patient frame; otherwise it points at the local above,
    // which must live as long as the loop uses it.
    const PatientAxes *patient = nullptr;
    if (volume) {
        dims[0] = uint16_t(volume->width & 0xffff);
        dims[1] = uint16_t(volume->height & 0xffff);
        dims[2] = uint16_t(volume->depth & 0xffff);
        if (volume->patientFrame) {
            axes = patientAxes(volume->direction);
            patient = &axes;
        }
    }
    for (LayoutSliceView *view : slices) {
        // updateSlice always repaints: only a view whose slice changes is given one.
        const int number = sliceNumberOf(view->axis(), voxel, dims, patient);
        if (view->sliceGeometry().index != number)
            view->updateSlice(number);
        view->setCrosshair(linesShown, voxel);
    }
    ray->setPlaneOutlines(outlinesShown, voxel);
    emit crosshairChanged(voxel);
}

void ViewLayout::setCrosshairShown(bool shown)
{
    linesShown = shown;
    for (LayoutSliceView *view : slices)
        view->setCrosshair(linesShown, voxel);
}

void ViewLayout::setPlaneOutlinesShown(bool shown)
{
    outlinesShown = shown;
    ray->setPlaneOutlines(outlinesShown, voxel);
}

void ViewLayout::setSlice(SliceAxis axis, int number)
{
    if (!volume || int(axis) < 0 || int(axis) > 2)
        return;
    const uint16_t dims[3] = {uint16_t(volume->width & 0xffff), uint16_t(volume->height & 0xffff),
                              uint16_t(volume->depth & 0xffff)};
    PatientAxes axes;
    const PatientAxes *patient = nullptr;
    if (volume->patientFrame) {
        axes = patientAxes(volume->direction);
        patient = &axes;
    }
    const int count = sliceCountOf(axis, dims, patient);
    if (count <= 0)
        return;
    // A step past either end therefore stops at the first or last slice.
    number = std::clamp(number, 0, count - 1);
    // The voxel axis the view cuts across, and which way its numbers run along it.
    int through = int(axis);
    bool backwards = false;
    // In a patient frame the slices are stacked along a patient axis, which may run along a
    // different voxel axis than the view's own number, and in the opposite direction.
    if (patient) {
        const PatientAxis normal = planeNormal(SlicePlane(int(axis)));
        through = patient->voxelAxis[normal];
        backwards = patient->flipped[normal];
    }
    VoxelIndex moved = voxel;
    // With 100 voxels along a flipped axis, slice 10 lies at voxel 100 - 1 - 10 = 89. The other
    // two coordinates stay as they are.
    moved[through] = backwards ? dims[through] - 1 - number : number;
    setCrosshair(moved);
}

void ViewLayout::stepSlice(SliceAxis axis, int steps)
{
    setSlice(axis, sliceView(axis)->sliceGeometry().index + steps);
}

void ViewLayout::toggleMaximised(SliceAxis axis)
{
    const int a = int(axis);
    // Asking again for the view that is alone brings all four back; asking for another one
    // switches straight to it.
    const bool restore = maximised == a;
    maximised = restore ? -1 : a;
    for (int i = 0; i < 3; ++i)
        rooms[i]->setVisible(restore || i == a);
    rooms[3]->setVisible(restore);
    // A row whose rooms are all hidden is hidden too, so that it takes no space: with X alone, the
    // upper row goes and the lower stays. isHidden tells a room's own state, even while the row or
    // the whole layout is not on screen, where isVisible would be false for every room.
    for (QSplitter *r : row) {
        bool any = false;
        for (int i = 0; i < r->count(); ++i)
            any = any || !r->widget(i)->isHidden();
        r->setVisible(any);
    }
}
