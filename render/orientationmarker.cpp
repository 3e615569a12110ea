// GLEW before any GL header.
#include <GL/glew.h>

#include "render/orientationmarker.h"

#include <QFont>
#include <QFontMetrics>
#include <QGLWidget>

#include <algorithm>
#include <cmath>

QColor OrientationMarker::axisColour(int patientAxis)
{
    // Red, green and blue for the three patient axes, as the frames of most viewers colour them.
    switch (patientAxis) {
    case 0: return QColor(235, 70, 70);
    case 1: return QColor(70, 215, 70);
    default: return QColor(80, 140, 255);
    }
}

QPointF OrientationMarker::onScreen(const std::array<double, 3> &p, int viewHeight, double pixelRatio)
{
    const double c = centreOffset * pixelRatio, length = axisLength * pixelRatio;
    return QPointF(c + p[0] * length, viewHeight - c - p[1] * length);
}

bool OrientationMarker::letterPlace(const MarkerEnd &end, int viewHeight, double pixelRatio, QPointF &place)
{
    const auto &d = end.direction;
    if (std::hypot(d[0], d[1]) < endOnLength) {
        if (d[2] <= 0)
            return false;
        place = onScreen({0, 0, 0}, viewHeight, pixelRatio);
        return true;
    }
    place = onScreen({d[0] * letterDistance, d[1] * letterDistance, 0}, viewHeight, pixelRatio);
    return true;
}

void drawOrientationMarker(QGLWidget &view, const RaySettings &ray, double pixelRatio)
{
    const std::array<MarkerEnd, 6> ends = markerEnds(ray);
    const int viewHeight = qRound(view.height() * pixelRatio);
    const int viewWidth = qRound(view.width() * pixelRatio);

    // Plain coloured lines in device pixels: no texture, no program, no depth.
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glDisable(GL_TEXTURE_3D);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, viewWidth, viewHeight);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, viewWidth, viewHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    // Farther ends first, so the nearer ones cross over them.
    int order[6] = {0, 1, 2, 3, 4, 5};
    std::sort(order, order + 6, [&](int a, int b) { return ends[a].direction[2] < ends[b].direction[2]; });
    glLineWidth(float(2.0 * pixelRatio));
    glBegin(GL_LINES);
    const QPointF centre = OrientationMarker::onScreen({0, 0, 0}, viewHeight, pixelRatio);
    for (int k : order) {
        const MarkerEnd &end = ends[k];
        const QColor colour = OrientationMarker::axisColour(k / 2);
        const double share = end.positive ? 1.0 : OrientationMarker::dimShare;
        glColor4d(colour.redF() * share, colour.greenF() * share, colour.blueF() * share, 1.0);
        const QPointF tip = OrientationMarker::onScreen(end.direction, viewHeight, pixelRatio);
        glVertex2d(centre.x(), centre.y());
        glVertex2d(tip.x(), tip.y());
    }
    glEnd();
    glLineWidth(1.0f);

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();

    QFont font = view.font();
    font.setPixelSize(13);
    font.setBold(true);
    const QFontMetrics metrics(font);
    for (int k = 0; k < 6; ++k) {
        QPointF place;
        if (!OrientationMarker::letterPlace(ends[k], viewHeight, pixelRatio, place))
            continue;
        const QColor colour = OrientationMarker::axisColour(k / 2);
        glColor4d(colour.redF(), colour.greenF(), colour.blueF(), 1.0);
        const QString text(QChar::fromLatin1(ends[k].letter));
        // renderText takes logical pixels from the top left and puts the baseline at y: the
        // letter's middle goes to the place.
        const double x = place.x() / pixelRatio - metrics.horizontalAdvance(text) / 2.0;
        const double y = place.y() / pixelRatio + (metrics.ascent() - metrics.descent()) / 2.0;
        view.renderText(int(std::lround(x)), int(std::lround(y)), text, font);
    }

    // The rest of the view expects unit 0's targets enabled.
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glEnable(GL_TEXTURE_3D);
    glEnable(GL_TEXTURE_1D);
}
