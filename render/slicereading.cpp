// The slice view as a reading tool: the grey window set by dragging, the probe under the mouse,
// the keys that step slices and bring back the whole picture, and the line that says it all.
#include "render/glwidget.h"

#include "io/volume.h"
#include "render/probe.h"
#include "render/probetext.h"
#include "render/slicegeometry.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>

void GLWidget::setSliceMouseTools(bool on)
{
    sliceTools = on;
    // The probe follows the mouse without a button held; a click gives the view the keys.
    setMouseTracking(on);
    setFocusPolicy(on ? Qt::ClickFocus : Qt::NoFocus);
    refreshReadout();
}

void GLWidget::setSliceColouring(int _colouring)
{
    colouring = _colouring == int(SliceColouring::Window) ? SliceColouring::Window : SliceColouring::Transfer;
    update();
}

void GLWidget::setWindowLevel(double _centre, double _width)
{
    window.centre = _centre;
    window.width = std::max(_width, minimumWindowWidth(volume->valueAtZero, volume->valueAtOne));
    update();
}

int GLWidget::sliceCount() const
{
    const int axis = int(settings.sliceAxis);
    if (axis < 0 || axis > 2)
        return 0;
    // The data's slices, which a volume kept at a coarser level shows too (the slider's count).
    const uint16_t dims[3] = {sliceDims[0], sliceDims[1], sliceDims[2]};
    if (volume->patientFrame)
        return patientSliceCount(SlicePlane(axis), dims, patient);
    return dims[axis];
}

void GLWidget::stepSlice(int by)
{
    const int count = sliceCount();
    if (count <= 0)
        return;
    const int slice = std::clamp(int(settings.sliceIndex) + by, 0, count - 1);
    if (slice == int(settings.sliceIndex))
        return;
    updateSlice(slice);
    emit sliceStepped(slice);
}

bool GLWidget::slicePress(QMouseEvent *event)
{
    if (!readingSlice())
        return false;
    const bool windowButton = event->buttons() == Qt::RightButton
                              || (event->buttons() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier));
    windowing = windowButton;
    windowAtPress = window;
    windowFrom = event->pos();
    return windowing;
}

bool GLWidget::sliceMove(QMouseEvent *event)
{
    if (sliceTools) {
        mouseOver = rect().contains(event->pos());
        mousePos = event->localPos();
        refreshReadout();
        // Following the mouse draws nothing new.
        if (event->buttons() == Qt::NoButton)
            return true;
    }
    if (!readingSlice())
        return false;
    if (windowing) {
        const int dx = event->x() - windowFrom.x();
        const int dy = event->y() - windowFrom.y();
        window = draggedWindow(windowAtPress, dx, dy, volume->valueAtZero, volume->valueAtOne);
        // A window set by hand is meant to be seen.
        if (colouring != SliceColouring::Window) {
            colouring = SliceColouring::Window;
            emit sliceColouringChanged(int(colouring));
        }
        emit windowLevelDragged(window.centre, window.width);
        update();
        return true;
    }
    // A left drag in the slice view leaves the volume view as it was; the middle button still pans.
    return event->buttons() != Qt::MiddleButton;
}

void GLWidget::enterEvent(QEvent *event)
{
    // The keys step the slice under the mouse: the view takes the keyboard as the mouse comes in,
    // but not from a field the user is typing into.
    QWidget *focused = QApplication::focusWidget();
    const bool typing = qobject_cast<QLineEdit *>(focused) || qobject_cast<QAbstractSpinBox *>(focused);
    if (sliceTools && !typing && focused != this && isActiveWindow())
        setFocus(Qt::MouseFocusReason);
    QGLWidget::enterEvent(event);
}

void GLWidget::leaveEvent(QEvent *event)
{
    mouseOver = false;
    refreshReadout();
    QGLWidget::leaveEvent(event);
}

void GLWidget::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (modifiers == Qt::NoModifier) {
        const bool slice = settings.renderMode == RenderMode::Slice;
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Right:
            if (slice) {
                stepSlice(1);
                return;
            }
            break;
        case Qt::Key_Down:
        case Qt::Key_Left:
            if (slice) {
                stepSlice(-1);
                return;
            }
            break;
        // Ten slices, as the slider's page step.
        case Qt::Key_PageUp:
            if (slice) {
                stepSlice(10);
                return;
            }
            break;
        case Qt::Key_PageDown:
            if (slice) {
                stepSlice(-10);
                return;
            }
            break;
        case Qt::Key_Home:
            settings.framing = Framing();
            refreshReadout();
            update();
            return;
        default:
            break;
        }
    }
    QGLWidget::keyPressEvent(event);
}

void GLWidget::refreshReadout()
{
    QString text;
    const int axis = int(settings.sliceAxis);
    const int count = sliceCount();
    if (settings.renderMode == RenderMode::Slice && count > 0) {
        text = sliceCountText(settings.sliceIndex, count);
        // The probe reads the volume in memory, so a volume kept at a coarser level has none: the
        // slice is the data's, the voxels held are the level's.
        if (sliceTools && mouseOver && !slicesOfTheData) {
            const uint16_t dims[3] = {dimX, dimY, dimZ};
            const SliceQuad quad = volume->patientFrame
                                       ? computePatientSliceQuad(SlicePlane(axis), settings.sliceIndex, dims, volume->spacing, patient)
                                       : computeSliceQuad(axis, settings.sliceIndex, dimX, dimY, dimZ, volume->spacing);
            const ProbeHit hit = probeVoxel(quad, settings.framing, pixelWidth(), pixelHeight(), devicePixelRatioF(),
                                            mousePos.x(), mousePos.y(), dims);
            if (hit.inside)
                text += QStringLiteral("   ") + probeText(*volume, hit.voxel);
        }
    }
    if (text != readoutText) {
        readoutText = text;
        emit readoutChanged(readoutText);
    }
}
