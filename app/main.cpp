#include "app/quarnel.h"
#include "app/translation.h"
#include "app/usersettings.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <csignal>

int main(int argc, char *argv[])
{
    // Beyond the file-size limit (ulimit -f) a write then fails with EFBIG, which every save
    // reports, instead of the signal ending the program and the user's unsaved work.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    // The toolkit's dialogs in the program's language; without the translation they stay English.
    QString untranslated;
    if (!installToolkitTranslation(app, &untranslated))
        qDebug("%s", qPrintable(untranslated));
    QStringList arguments = app.arguments().mid(1);
    // A clean start: nothing remembered is read, nothing is written.
    if (arguments.removeAll(QStringLiteral("--no-settings")) > 0)
        setSettingsEnabled(false);
    Quarnel window;
    window.show();
    // Files named on the command line (the toolkit has taken its own options out) open once the
    // window is up, in the order given, as if dropped onto it.
    // Made absolute, so a project saved later names the file wherever it is opened from.
    QStringList files;
    for (const QString &argument : arguments)
        files << QFileInfo(argument).absoluteFilePath();
    if (!files.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, files] {
            for (const QString &file : files)
                window.openFile(file);
        });
    }
    return app.exec();
}
