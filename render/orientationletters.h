#ifndef QUARNEL_RENDER_ORIENTATIONLETTERS_H
#define QUARNEL_RENDER_ORIENTATIONLETTERS_H

#include "io/patientframe.h"

class QGLWidget;

// Writes the letters of the patient directions (screenAxes(plane)) at the middle of the four edges
// of the view's square viewport, side device pixels at its lower left, over the frame just drawn.
void drawOrientationLetters(QGLWidget &view, SlicePlane plane, int side, double pixelRatio);

#endif
