#include "app/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QString toolkitTranslationFolder()
{
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
}

bool installToolkitTranslation(QCoreApplication &app, QString *error)
{
    // qtbase holds the widgets' texts (file, colour and message dialogs); owned by the application.
    QTranslator *translator = new QTranslator(&app);
    const QString folder = toolkitTranslationFolder();
    if (!translator->load(QStringLiteral("qtbase_de"), folder)) {
        delete translator;
        if (error)
            *error = QStringLiteral("no translation 'qtbase_de.qm' in '%1'").arg(folder);
        return false;
    }
    app.installTranslator(translator);
    return true;
}
