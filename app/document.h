#ifndef QUARNEL_APP_DOCUMENT_H
#define QUARNEL_APP_DOCUMENT_H

#include "io/volume.h"
#include "render/viewsettings.h"

#include <QString>

#include <memory>

// What the user has open: the volume (shared by every view that shows it, never copied), the file
// it came from and the settings the views draw it with. The transfer function joins it here.
struct Document {
    // Null until a volume is on view.
    std::shared_ptr<const Volume> volume;
    // The file of the volume on view (empty before the first load); the path field and a saved
    // project name it.
    QString volumePath;
    ViewSettings settings;
};

#endif
