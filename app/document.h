#ifndef QUARNEL_APP_DOCUMENT_H
#define QUARNEL_APP_DOCUMENT_H

#include "io/volume.h"
#include "transfer/transferfunction.h"

#include <QString>

#include <memory>

// What the user has open: the volume (shared by every view that shows it, never copied), the file
// it came from and the transfer function. The settings of the views (slice axis and number,
// turning, zoom) stay with each view, as two views of one volume may show it differently.
struct Document {
    // Null until a volume is on view.
    std::shared_ptr<const Volume> volume;
    // The file of the volume on view (empty before the first load); the path field and a saved
    // project name it.
    QString volumePath;
    // The function as the editor last reported it; the views get its table, a saved project its
    // points.
    TransferFunction function;
};

#endif
