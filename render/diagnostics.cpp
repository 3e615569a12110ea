#include "render/diagnostics.h"

Q_LOGGING_CATEGORY(lcShader, "quarnel.shader")

void shaderNote(const QString &text)
{
    qCDebug(lcShader).noquote() << text;
}

void shaderError(const QString &log)
{
    qCWarning(lcShader).noquote() << QStringLiteral("Error: ") + log;
}
