/*
 * Reads, compiles, links and binds GLSL programs and reports what fails under one logging
 * category. A file's text passes from readShaderSource through addShaderSource into the program.
 * linkShaderProgram then stores the description as a property of the program, where
 * bindShaderProgram finds it for its own message. While a QtShaderWarningsMuted lives, a filtering
 * message handler drops Qt's own shader warnings and forwards the rest.
 */
#include "render/diagnostics.h"

#include "io/fileaccess.h"

#include <QFile>
#include <QGLShaderProgram>

Q_LOGGING_CATEGORY(lcShader, "quarnel.shader")

namespace {

// A message handler is a plain function with no object to ask, so the one to forward to is kept
// here.
QtMessageHandler mutedPrevious = nullptr;

void withoutQtShaderWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QGLShader::compile(")) || message.startsWith(QLatin1String("QGLShader::link:")))
        return;
    mutedPrevious(type, context, message);
}

// Shader sources are a few kilobytes; the bound only keeps a wrong file from being read whole.
constexpr uint64_t maxShaderBytes = 16 << 20;

const char descriptionProperty[] = "quarnelShaderFiles";
// Unset until the first failed bind; an unset property reads as false.
const char bindReportedProperty[] = "quarnelBindFailureReported";

} // namespace

void shaderNote(const QString &text)
{
    qCDebug(lcShader).noquote() << text;
}

void shaderError(const QString &log)
{
    // noquote keeps the line breaks of a log from being printed as escapes.
    qCWarning(lcShader).noquote() << QStringLiteral("Error: ") + log;
}

QtShaderWarningsMuted::QtShaderWarningsMuted()
    : previous(qInstallMessageHandler(withoutQtShaderWarnings))
{
    mutedPrevious = previous;
}

QtShaderWarningsMuted::~QtShaderWarningsMuted()
{
    qInstallMessageHandler(previous);
}

// On failure source is left as it was; on success reason is.
bool readShaderSource(const QString &path, QByteArray &source, QString &reason)
{
    std::string contents;
    std::string why;
    // Never blocks on a pipe that stands in for the file.
    if (!readRegularFile(QFile::encodeName(path).toStdString(), maxShaderBytes, contents, &why)) {
        reason = QString::fromLocal8Bit(why.c_str());
        return false;
    }
    source = QByteArray::fromStdString(contents);
    return true;
}

bool addShaderSource(QGLShaderProgram *program, QGLShader::ShaderType type, const QString &path, const QByteArray &source)
{
    if (!program->addShaderFromSourceCode(type, source)) {
        // Both texts go in with one arg call, so a "%2" inside the path is not taken for a
        // placeholder.
        shaderError(QStringLiteral("'%1' does not compile: %2").arg(path, program->log().trimmed()));
        return false;
    }
    return true;
}

bool addShaderFile(QGLShaderProgram *program, QGLShader::ShaderType type, const QString &path)
{
    if (path.isEmpty())
        return false;
    QByteArray source;
    QString reason;
    if (!readShaderSource(path, source, reason)) {
        shaderError(reason);
        return false;
    }
    return addShaderSource(program, type, path, source);
}

void linkShaderProgram(QGLShaderProgram *program, const QString &description)
{
    program->setProperty(descriptionProperty, description);
    // Makes the GL program exist even when no source could be added, so that it links empty.
    program->programId();
    if (program->link())
        return;
    // Reported before the program is emptied, since the second link can replace the log.
    shaderError(QStringLiteral("%1 do not link: %2").arg(description, program->log().trimmed()));
    program->removeAllShaders();
    program->link();
}

bool bindShaderProgram(QGLShaderProgram *program)
{
    if (program->bind())
        return true;
    if (!program->property(bindReportedProperty).toBool()) {
        program->setProperty(bindReportedProperty, true);
        shaderError(QStringLiteral("the program of %1 cannot be used: %2")
                        .arg(program->property(descriptionProperty).toString(), program->log().trimmed()));
    }
    return false;
}
