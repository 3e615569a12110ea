#ifndef QUARNEL_RENDER_DIAGNOSTICS_H
#define QUARNEL_RENDER_DIAGNOSTICS_H

#include <QGLShader>
#include <QLoggingCategory>
#include <QString>

class QGLShaderProgram;

// Shader messages go to Qt's logging under this category (filter with QT_LOGGING_RULES).
Q_DECLARE_LOGGING_CATEGORY(lcShader)

// "Getting GLSL files.." and similar progress notes.
void shaderNote(const QString &text);
// "Error: " followed by a program's log, of any length.
void shaderError(const QString &log);

// Qt's own compile and link warnings repeat the log without naming the file; while an object of
// this class lives they are left out, and the messages below say it all once.
class QtShaderWarningsMuted
{
public:
    QtShaderWarningsMuted();
    ~QtShaderWarningsMuted();
    QtShaderWarningsMuted(const QtShaderWarningsMuted &) = delete;
    QtShaderWarningsMuted &operator=(const QtShaderWarningsMuted &) = delete;

private:
    QtMessageHandler previous;
};

// Reads the shader source in file path; false with the reason where it cannot be read.
bool readShaderSource(const QString &path, QByteArray &source, QString &reason);

// Adds the shader source read from file path to program; one that does not compile is named with
// the compiler's log.
bool addShaderSource(QGLShaderProgram *program, QGLShader::ShaderType type, const QString &path, const QByteArray &source);

// Adds the shader in file path to program. An empty path (a missing file, reported where it was
// looked up) adds nothing. A file that cannot be read or compiled is named with the reason or the
// compiler's log.
bool addShaderFile(QGLShaderProgram *program, QGLShader::ShaderType type, const QString &path);

// Links program; description names its files. A program that does not link is reported with the
// linker's log and then made empty, so that it binds without complaint on every frame and the
// passes draw through the fixed-function pipeline.
void linkShaderProgram(QGLShaderProgram *program, const QString &description);

// Makes program current. A failure is reported the first time only, not on every frame.
bool bindShaderProgram(QGLShaderProgram *program);

#endif
