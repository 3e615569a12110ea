#include "io/screenshotname.h"

#include <QDir>
#include <QFileInfo>

bool screenshotNameTaken(const QString &name, const QString &directory)
{
    const QFileInfo info(directory.isEmpty() ? name : QDir(directory).filePath(name));
    // exists() follows links; a link that points nowhere is still an entry that a write would
    // go through.
    return info.exists() || info.isSymLink();
}

QString nextScreenshotName(const QString &directory)
{
    QString name;
    for (int n = 0; n <= 9998; ++n) {
        name = QString::asprintf("%04d.png", n);
        if (!screenshotNameTaken(name, directory))
            break;
    }
    return name;
}
