#ifndef QUARNEL_RENDER_ORIENTATIONLETTERS_H
#define QUARNEL_RENDER_ORIENTATIONLETTERS_H

#include "io/patientframe.h"

class QFont;
class QGLWidget;
class QPainter;

// Writes the letters of the patient directions (screenAxes(plane)) at the middle of the four edges
// of the view's square viewport, side device pixels at its lower left, over the frame just drawn.
void drawOrientationLetters(QGLWidget &view, SlicePlane plane, int side, double pixelRatio);
// The same letters painted over a top-down picture of `height` pixels, whose square viewport has
// `side` pixels, in the places and the size the view at that size shows them, `scale` picture
// pixels to one of the view's logical pixels; `font` is the view's.
void paintOrientationLetters(QPainter &painter, SlicePlane plane, int side, int height, double scale, const QFont &font);

#endif
