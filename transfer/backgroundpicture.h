#ifndef QUARNEL_TRANSFER_BACKGROUNDPICTURE_H
#define QUARNEL_TRANSFER_BACKGROUNDPICTURE_H

#include <QPixmap>

// The picture tiled behind the transfer editor, res/background.png as the resource lookup finds
// it. When it is missing or cannot be read, standard error says so and the picture is empty.
QPixmap loadBackgroundPicture();

#endif
