#ifndef QUARNEL_RENDER_DIAGNOSTICS_H
#define QUARNEL_RENDER_DIAGNOSTICS_H

#include <QLoggingCategory>
#include <QString>

// Shader messages go to Qt's logging under this category (filter with QT_LOGGING_RULES).
Q_DECLARE_LOGGING_CATEGORY(lcShader)

// "Getting GLSL files.." and similar progress notes.
void shaderNote(const QString &text);
// "Error: " followed by a program's log, of any length.
void shaderError(const QString &log);

#endif
