#ifndef QUARNEL_RENDER_ORIENTATIONMARKER_H
#define QUARNEL_RENDER_ORIENTATIONMARKER_H

#include "render/patientorientation.h"

#include <QColor>
#include <QPointF>

class QGLWidget;

// The orientation marker of the ray-cast view: three axes through one point in the lower-left
// corner of the view's square viewport, turned with the volume, each end labelled with the letter
// of its patient direction. The halves towards L, P and S are drawn full, the others dimmer.
struct OrientationMarker {
    // Centre and axis length, in logical pixels (times the device-pixel ratio on screen).
    static constexpr double centreOffset = 66.0;
    static constexpr double axisLength = 34.0;
    // The letters stand this far beyond the axis ends (in axis lengths).
    static constexpr double letterDistance = 1.45;
    // An end pointing within this projected length (in axis lengths) of the line of sight has its
    // letter at the centre, and only when it points towards the viewer.
    static constexpr double endOnLength = 0.3;
    // The colour of an axis (L/R, P/A, S/I) and the share of it that its dimmer half has.
    static QColor axisColour(int patientAxis);
    static constexpr double dimShare = 0.4;

    // Where a point of the marker's eye frame (unit = one axis length) lies in the view's device
    // pixels, x to the right and y downwards from the top left, in a view `viewHeight` device
    // pixels high (the square viewport shares the view's lower-left corner).
    static QPointF onScreen(const std::array<double, 3> &p, int viewHeight, double pixelRatio);
    // Where the letter of an end stands, in the same pixels; false when it is left out.
    static bool letterPlace(const MarkerEnd &end, int viewHeight, double pixelRatio, QPointF &place);
};

// Draws the marker over the frame just drawn, for the view's current turn.
void drawOrientationMarker(QGLWidget &view, const RaySettings &ray, double pixelRatio);

#endif
