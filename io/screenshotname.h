#ifndef QUARNEL_IO_SCREENSHOTNAME_H
#define QUARNEL_IO_SCREENSHOTNAME_H

#include <QString>

// True when directory (empty: the working directory) holds an entry of that name of any kind:
// a file, a directory, a device, or a symbolic link, even one that points nowhere.
bool screenshotNameTaken(const QString &name, const QString &directory = QString());

// The first name from "0000.png" to "9998.png" that is not taken in directory (empty: the
// working directory). When all 9999 are taken the result is "9998.png", which is then taken too.
QString nextScreenshotName(const QString &directory = QString());

#endif
