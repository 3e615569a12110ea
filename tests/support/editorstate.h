#ifndef QUARNEL_TESTS_EDITORSTATE_H
#define QUARNEL_TESTS_EDITORSTATE_H

#include "render/glwidget.h"
#include "render/viewinspection.h"
#include "transfer/transfertable.h"
#include "transfer/transferwidget.h"

#include <memory>
#include <vector>

// The editor's points as pointData hands them out: five floats per point.
inline std::vector<float> editorPoints(const TransferWidget &editor)
{
    std::unique_ptr<float[]> data(editor.pointData());
    return std::vector<float>(data.get(), data.get() + 5 * editor.pointCount());
}

// A fresh table from the editor.
inline std::vector<float> editorTable(const TransferWidget &editor)
{
    const TransferTable t = editor.computeTransferTable();
    return std::vector<float>(t.data(), t.data() + kTransferTableFloats);
}

// The table the view holds now (empty before its first one).
inline std::vector<float> viewTable(const GLWidget &view)
{
    const float *t = inspect(view).transferTable;
    return t ? std::vector<float>(t, t + kTransferTableFloats) : std::vector<float>();
}

#endif
