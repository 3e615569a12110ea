// GLEW before any GL header.
#include <GL/glew.h>

#include "render/orientationletters.h"

#include <QFont>
#include <QFontMetrics>
#include <QGLWidget>
#include <QPainter>

// Draws in GL's current colour through QGLWidget::renderText, so the view's context must be
// current. The layout is done in logical pixels, and side is the one argument in device pixels,
// which is why it is divided by pixelRatio first.
void drawOrientationLetters(QGLWidget &view, SlicePlane plane, int side, double pixelRatio)
{
    const ScreenAxes axes = screenAxes(plane);
    // The square in the widget's logical pixels, y downwards from the widget's top.
    const double s = side / pixelRatio;
    // The square sits at the widget's bottom while y counts down from its top. With a height of
    // 600, a side of 800 and a pixelRatio of 2, s is 400 and the square starts at y = 200.
    const double top = view.height() - s;
    QFont font = view.font();
    font.setPixelSize(14);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int margin = 6;
    // A quiet grey-blue: readable on dark and bright slices without drawing the eye.
    glColor4f(0.55f, 0.65f, 0.8f, 1.0f);
    // A negative alignment starts the text at the given point, a positive one ends it there, and 0
    // centres it. This keeps each letter inside its edge by the margin, whatever its width.
    auto put = [&](char letter, double cx, double cy, int alignX, int alignY) {
        const QString text(QChar::fromLatin1(letter));
        const int w = metrics.horizontalAdvance(text);
        // renderText places the text's baseline at y.
        const double x = alignX < 0 ? cx : alignX > 0 ? cx - w : cx - w / 2.0;
        const double y = alignY < 0 ? cy + metrics.ascent() : alignY > 0 ? cy - metrics.descent()
                                                                         : cy + (metrics.ascent() - metrics.descent()) / 2.0;
        view.renderText(int(x), int(y), text, font);
    };
    put(axes.left, margin, top + s / 2, -1, 0);
    put(axes.right, s - margin, top + s / 2, 1, 0);
    put(axes.top, s / 2, top + margin, 0, -1);
    put(axes.bottom, s / 2, top + s - margin, 0, 1);
}

void paintOrientationLetters(QPainter &painter, SlicePlane plane, int side, int height, double scale, const QFont &viewFont)
{
    const ScreenAxes axes = screenAxes(plane);
    // In the view's logical pixels, as above; the painter scales them to the picture.
    const double s = side / scale;
    // Both picture sizes are divided by scale, so a height of 1200 and a side of 800 at scale 2
    // give s = 400 and top = 200.
    const double top = height / scale - s;
    QFont font = viewFont;
    font.setPixelSize(14);
    font.setBold(true);
    // Measured on the unscaled 14-pixel font, because the widths are used in logical pixels and
    // the painter enlarges text and positions together afterwards.
    const QFontMetrics metrics(font);
    const int margin = 6;
    // Paired with the restore at the end, which gives the caller back its transform, font and pen.
    painter.save();
    painter.scale(scale, scale);
    painter.setFont(font);
    painter.setPen(QColor::fromRgbF(0.55, 0.65, 0.8));
    auto put = [&](char letter, double cx, double cy, int alignX, int alignY) {
        const QString text(QChar::fromLatin1(letter));
        const int w = metrics.horizontalAdvance(text);
        const double x = alignX < 0 ? cx : alignX > 0 ? cx - w : cx - w / 2.0;
        const double y = alignY < 0 ? cy + metrics.ascent() : alignY > 0 ? cy - metrics.descent()
                                                                         : cy + (metrics.ascent() - metrics.descent()) / 2.0;
        // Cut to whole logical pixels as renderText's arguments are, so both functions place a
        // letter alike; at scale 2 the positions move in steps of two picture pixels.
        painter.drawText(QPointF(int(x), int(y)), text);
    };
    put(axes.left, margin, top + s / 2, -1, 0);
    put(axes.right, s - margin, top + s / 2, 1, 0);
    put(axes.top, s / 2, top + margin, 0, -1);
    put(axes.bottom, s / 2, top + s - margin, 0, 1);
    painter.restore();
}
