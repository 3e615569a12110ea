/*
 * Turns the looked-up image file into a pixmap; a failed lookup and a failed decode both end in an
 * empty one.
 */
#include "transfer/backgroundpicture.h"

#include "io/resources.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <iostream>

QPixmap loadBackgroundPicture()
{
    // A missing file has been named by the lookup.
    const QString path = resourcePath(QStringLiteral("background.png"));
    if (path.isEmpty())
        return QPixmap();
    // The reader is kept as an object because its errorString explains a null image in the message
    // below.
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) {
        std::cerr << "+ Error: the background picture '" << QFile::encodeName(path).constData()
                  << "' cannot be read: " << reader.errorString().toLocal8Bit().constData() << std::endl;
        return QPixmap();
    }
    return QPixmap::fromImage(image);
}
