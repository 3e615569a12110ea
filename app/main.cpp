#include "app/quarnel.h"

#include <QApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    // Beyond the file-size limit (ulimit -f) a write then fails with EFBIG, which every save
    // reports, instead of the signal ending the program and the user's unsaved work.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    Quarnel window;
    window.show();
    return app.exec();
}
