#include "app/quarnel.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Quarnel window;
    window.show();
    return app.exec();
}
