#include "app/quarnel.h"

#include <QApplication>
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
    Quarnel window;
    window.show();
    // Files named on the command line (the toolkit has taken its own options out) open once the
    // window is up, in the order given, as if dropped onto it.
    // Made absolute, so a project saved later names the file wherever it is opened from.
    QStringList files;
    for (const QString &argument : app.arguments().mid(1))
        files << QFileInfo(argument).absoluteFilePath();
    if (!files.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, files] {
            for (const QString &file : files)
                window.openFile(file);
        });
    }
    return app.exec();
}
