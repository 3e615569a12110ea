// The view's settings slots: what it shows and how, each taking effect at the next frame.
// GLEW before any GL header.
#include <GL/glew.h>

#include "io/volume.h"
#include "render/glwidget.h"
#include "render/slicegeometry.h"

#include <algorithm>
#include <cmath>

void GLWidget::updateSlice(int _value)
{
    settings.sliceIndex = static_cast<uint16_t>(_value & 0xffff);
    refreshReadout();
    update();
}

void GLWidget::setOrientationLettersShown(bool shown)
{
    lettersShown = shown;
    update();
}

void GLWidget::setSliceDirection(int _dir)
{
    settings.sliceAxis = SliceAxis(_dir);
    // With a patient frame X, Y and Z are the sagittal, coronal and axial planes.
    const uint16_t dims[3] = {sliceDims[0], sliceDims[1], sliceDims[2]};
    if (volume && volume->patientFrame && _dir >= 0 && _dir <= 2) {
        emit rangeChanged(0, int(patientSliceCount(SlicePlane(_dir), dims, patient)) - 1);
        refreshReadout();
        update();
        return;
    }
    switch (_dir) {
    case 0: emit rangeChanged(0, int(dims[0]) - 1); break;
    case 1: emit rangeChanged(0, int(dims[1]) - 1); break;
    case 2: emit rangeChanged(0, int(dims[2]) - 1); break;
    default: break;
    }
    refreshReadout();
    update();
}

void GLWidget::setRenderMode(int _mode)
{
    if (_mode == 0 || _mode == 1)
        settings.renderMode = RenderMode(_mode);
    refreshReadout();
    update();
}

void GLWidget::setVolumeRenderMode(int _mode)
{
    settings.ray.mode = VolumeMode(_mode);
    update();
}

void GLWidget::setLight(int _state)
{
    settings.ray.light = (_state == Qt::Checked);
    // Unshaded frames need no normals: their memory goes back (the next shaded frame remakes them).
    if (!settings.ray.light && glReady && !sharesTextures) {
        makeCurrent();
        textures.dropNormals();
    }
    update();
}

void GLWidget::setExactGradients(bool exact)
{
    exactGradients = exact;
    update();
}

void GLWidget::prepareNormals(const RaySettings &ray)
{
    // Shaded compositing reads the normal volume, made by the first frame that needs it.
    if (ray.light && ray.mode == VolumeMode::Compositing && !exactGradients)
        tex().prepareNormals(*volume, dimX, dimY, dimZ);
}

void GLWidget::setStepSize(double _stepSize)
{
    settings.ray.stepSize = static_cast<float>(_stepSize);
    update();
}

void GLWidget::setCompositingMode(bool _f2b)
{
    settings.ray.order = _f2b ? Compositing::FrontToBack : Compositing::BackToFront;
    update();
}

void GLWidget::setProjection(int _proj)
{
    settings.ray.projection = _proj == Qt::Checked ? Projection::Perspective : Projection::Orthographic;
    update();
}

void GLWidget::setXPlane(int _xPlane)
{
    settings.ray.xPlane = static_cast<float>(_xPlane / 100.0);
    update();
}

void GLWidget::setYPlane(int _yPlane)
{
    settings.ray.yPlane = static_cast<float>(_yPlane / 100.0);
    update();
}

void GLWidget::setZPlane(int _zPlane)
{
    settings.ray.zPlane = static_cast<float>(_zPlane / 100.0);
    update();
}

void GLWidget::setRotation(int _xRot, int _yRot, int _zRot)
{
    settings.ray.xRot = wrapAngle(_xRot);
    settings.ray.yRot = wrapAngle(_yRot);
    settings.ray.zRot = wrapAngle(_zRot);
    update();
}

void GLWidget::resetSettings()
{
    // The slice shown and the kind of view are the user's place in the data, not settings to reset.
    settings.ray = RaySettings();
    settings.framing = Framing();
    update();
}

void GLWidget::resetPlacement()
{
    const RaySettings defaults;
    settings.ray.xRot = defaults.xRot;
    settings.ray.yRot = defaults.yRot;
    settings.ray.zRot = defaults.zRot;
    settings.framing = Framing();
    update();
}

void GLWidget::setZoom(double _zoom)
{
    settings.framing.zoom = qBound(minZoom, _zoom, maxZoom);
    refreshReadout();
    update();
}

void GLWidget::setPan(const QPoint &_pan)
{
    settings.framing.panX = _pan.x();
    settings.framing.panY = _pan.y();
    refreshReadout();
    update();
}

void GLWidget::setEmptySpaceSkipping(bool _skip)
{
    skipEmptySpace = _skip;
    update();
}
