#ifndef QUARNEL_TRANSFER_EDITORSNAPSHOT_H
#define QUARNEL_TRANSFER_EDITORSNAPSHOT_H

#include "transfer/transferwidget.h"

#include <QString>

#include <cstdint>
#include <vector>

// What tests see of the editor beyond its public face, in one value.
struct EditorSnapshot {
    // The histogram behind the curve, as the editor was given it (empty: none).
    std::vector<uint64_t> histogram;
    // While the mouse is over the editor: the data value under it, or over a point that point's
    // value and opacity. Empty otherwise.
    QString readout;
};

EditorSnapshot snapshot(const TransferWidget &editor);
inline EditorSnapshot snapshot(const TransferWidget *editor)
{
    return snapshot(*editor);
}

#endif
