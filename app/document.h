#ifndef QUARNEL_APP_DOCUMENT_H
#define QUARNEL_APP_DOCUMENT_H

#include "io/volume.h"

#include <QString>

#include <memory>

// What the user has open: the volume (shared by every view that shows it, never copied) and the
// file it came from. The transfer function and the views' settings join it here.
struct Document {
    // Null until a volume is on view.
    std::shared_ptr<const Volume> volume;
    // The file of the volume on view (empty before the first load); the path field and a saved
    // project name it.
    QString volumePath;
};

#endif
