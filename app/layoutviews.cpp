// GLEW before any GL header.
#include <GL/glew.h>

#include "app/layoutviews.h"

#include "io/volume.h"
#include "io/patientframe.h"
#include "render/overlaylines.h"
#include "render/slicegeometry.h"
#include "render/viewsnapshot.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstring>
#include <vector>

namespace {

// The views share the room of one; the single view's 700 x 700 would not fit four times.
constexpr int layoutViewMinimum = 120;

// The back buffer just drawn, as the window shows it (the front buffer reads back black on some
// systems).
QImage readBackBuffer(int w, int h)
{
    // This format has its bytes in the order in which GL_RGBA with unsigned bytes delivers them,
    // so whole rows can be copied.
    QImage image(w, h, QImage::Format_RGBA8888);
    std::vector<unsigned char> pixels(size_t(w) * h * 4);
    // Saves the pixel store settings, so that the alignment set here does not reach other code
    // that reads or uploads pixels.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPopClientAttrib();
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(h - 1 - y), pixels.data() + size_t(y) * w * 4, size_t(w) * 4);
    return image;
}

} // namespace

LayoutSliceView::LayoutSliceView(SliceAxis axis, GLWidget *textureSource, QWidget *parent)
    : GLWidget(parent, textureSource)
    , sliceAxis(axis)
{
    setMinimumSize(layoutViewMinimum, layoutViewMinimum);
    setRenderMode(int(RenderMode::Slice));
    setSliceDirection(int(axis));
    setSliceMouseTools(true);
}

// Leaves the patient axes unset: g.patient is a pointer, so callers that need it point it at axes
// of their own that live as long as their use of the geometry.
SliceViewGeometry LayoutSliceView::sliceGeometry() const
{
    const ViewSnapshot seen = snapshot(*this);
    SliceViewGeometry g;
    const Volume &volume = seen.volume;
    g.dims[0] = uint16_t(volume.width & 0xffff);
    g.dims[1] = uint16_t(volume.height & 0xffff);
    g.dims[2] = uint16_t(volume.depth & 0xffff);
    for (int i = 0; i < 3; ++i)
        g.spacing[i] = volume.spacing[i];
    g.axis = seen.settings.sliceAxis;
    g.index = seen.settings.sliceIndex;
    g.framing = seen.settings.framing;
    // The size is in device pixels while mouse positions are in logical ones; the pixel ratio is
    // passed along to relate the two.
    g.width = pixelWidth();
    g.height = pixelHeight();
    g.pixelRatio = devicePixelRatioF();
    return g;
}

void LayoutSliceView::setCrosshair(bool shown, const VoxelIndex &voxel)
{
    // Only a line that moves (or appears, or goes) needs this view drawn again.
    const bool visibleChange = shown != crosshairShown || (shown && voxel != crosshair);
    crosshairShown = shown;
    crosshair = voxel;
    if (visibleChange)
        update();
}

// Used for the press and for each move of a drag. The axes are handed over only for a volume with
// a patient frame.
void LayoutSliceView::pick(const QPoint &at)
{
    SliceViewGeometry g = sliceGeometry();
    const Volume &volume = snapshot(*this).volume;
    const PatientAxes axes = patientAxes(volume.direction);
    if (volume.patientFrame)
        g.patient = &axes;
    // Half a pixel is added to aim at the middle of the pixel. A point that gives no voxel emits
    // nothing, so the last pick stays.
    if (const auto voxel = voxelAtPoint(g, at.x() + 0.5, at.y() + 0.5))
        emit voxelPicked(*voxel);
}

void LayoutSliceView::mousePressEvent(QMouseEvent *event)
{
    // Ctrl with the left button, and the other buttons, keep what GLWidget does with them.
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier)) {
        // A left press here points at a voxel; it never turns anything.
        picking = true;
        pick(event->pos());
        return;
    }
    GLWidget::mousePressEvent(event);
}

void LayoutSliceView::mouseMoveEvent(QMouseEvent *event)
{
    // Moves are kept from GLWidget for as long as a pick lasts, since it never saw the press that
    // began it.
    if (picking) {
        if (event->buttons() & Qt::LeftButton)
            pick(event->pos());
        return;
    }
    GLWidget::mouseMoveEvent(event);
}

void LayoutSliceView::mouseReleaseEvent(QMouseEvent *event)
{
    if (picking && event->button() == Qt::LeftButton) {
        picking = false;
        return;
    }
    GLWidget::mouseReleaseEvent(event);
}

void LayoutSliceView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends this in place of the second press, so the first click of the two has already picked
    // its voxel.
    if (event->button() == Qt::LeftButton) {
        emit maximiseToggled();
        return;
    }
    GLWidget::mouseDoubleClickEvent(event);
}

void LayoutSliceView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        GLWidget::wheelEvent(event);
        return;
    }
    const int delta = event->angleDelta().y();
    // A purely sideways scroll; ignoring it lets the parent widget have it.
    if (delta == 0) {
        event->ignore();
        return;
    }
    // One notch (120 eighths of a degree) is one slice.
    wheelRest += delta;
    // Three events of 50 add up to 150, which is one step with 30 kept. Division rounds towards
    // zero, so -150 gives one step back and keeps -30.
    const int steps = wheelRest / 120;
    wheelRest -= steps * 120;
    if (steps != 0)
        emit sliceStepped(steps);
    event->accept();
}

void LayoutSliceView::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) {
        GLWidget::keyPressEvent(event);
        return;
    }
    // Ten slices for a page, as the slider's page step.
    int steps = 0;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        steps = 1;
        break;
    case Qt::Key_Down:
    case Qt::Key_Left:
        steps = -1;
        break;
    case Qt::Key_PageUp:
        steps = 10;
        break;
    case Qt::Key_PageDown:
        steps = -10;
        break;
    default:
        GLWidget::keyPressEvent(event);
        return;
    }
    // The view does not change its own slice here; it only asks, as the wheel does.
    emit sliceStepped(steps);
    event->accept();
}

void LayoutSliceView::paintGL()
{
    ++paints;
    drawWithOverlays();
}

// Called outside a paint event, so the GL context must be made current first. It draws anew and
// reads the result before any buffer swap.
QImage LayoutSliceView::grabWithOverlays()
{
    makeCurrent();
    drawWithOverlays();
    return readBackBuffer(pixelWidth(), pixelHeight());
}

void LayoutSliceView::drawWithOverlays()
{
    // The slice is drawn first, as the lines go on top of it.
    GLWidget::paintGL();
    if (!crosshairShown)
        return;
    SliceViewGeometry g = sliceGeometry();
    const Volume &volume = snapshot(*this).volume;
    const PatientAxes axes = patientAxes(volume.direction);
    // The same condition as in pick(), so that the lines are drawn with the mapping that found the
    // voxel.
    if (volume.patientFrame)
        g.patient = &axes;
    drawCrosshairLines(crosshairLines(g, crosshair), squareSide(g.width, g.height));
}

LayoutRayView::LayoutRayView(GLWidget *textureSource, QWidget *parent)
    : GLWidget(parent, textureSource)
{
    setMinimumSize(layoutViewMinimum, layoutViewMinimum);
    setRenderMode(int(RenderMode::Volume));
}

void LayoutRayView::setPlaneOutlines(bool shown, const VoxelIndex &voxel)
{
    // As with the crosshair, hidden outlines take a new voxel without a redraw.
    const bool visibleChange = shown != outlinesShown || (shown && voxel != planes);
    outlinesShown = shown;
    planes = voxel;
    if (visibleChange)
        update();
}

void LayoutRayView::paintGL()
{
    ++paints;
    drawWithOverlays();
}

QImage LayoutRayView::grabWithOverlays()
{
    makeCurrent();
    drawWithOverlays();
    return readBackBuffer(pixelWidth(), pixelHeight());
}

void LayoutRayView::drawWithOverlays()
{
    GLWidget::paintGL();
    if (!outlinesShown)
        return;
    // One snapshot supplies both the volume and the settings, so the outlines use the turning and
    // framing that belong to it.
    const ViewSnapshot seen = snapshot(*this);
    const Volume &volume = seen.volume;
    const uint16_t dims[3] = {uint16_t(volume.width & 0xffff), uint16_t(volume.height & 0xffff),
                              uint16_t(volume.depth & 0xffff)};
    // Worked out in any case, but passed on below only for a volume with a patient frame;
    // otherwise the drawing gets null.
    const PatientAxes axes = patientAxes(volume.direction);
    drawSlicePlaneOutlines(seen.settings.ray, seen.settings.framing, dims, volume.spacing, planes, pixelWidth(),
                           pixelHeight(), devicePixelRatioF(), volume.patientFrame ? &axes : nullptr);
}
