#include "app/quarnel.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Quarnel window;
    window.show();
    // Files named on the command line (the toolkit has taken its own options out) open once the
    // window is up, in the order given, as if dropped onto it.
    const QStringList files = app.arguments().mid(1);
    if (!files.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, files] {
            for (const QString &file : files)
                window.openFile(file);
        });
    }
    return app.exec();
}
