#ifndef QUARNEL_TESTS_EDITORSTATE_H
#define QUARNEL_TESTS_EDITORSTATE_H

#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "transfer/projectfile.h"
#include "transfer/transferfunction.h"
#include "transfer/transfertable.h"
#include "transfer/transferwidget.h"

#include <array>
#include <vector>

// The points of a function as a project file writes them: red, green, blue, relX, relY per point.
inline std::vector<float> pointFloats(const TransferFunction &function)
{
    std::vector<float> values;
    values.reserve(5 * function.size());
    for (const ControlPoint &p : function.points()) {
        const QColor c = p.transferColor();
        for (double v : {c.redF(), c.greenF(), c.blueF(), p.relX, p.relY})
            values.push_back(float(v));
    }
    return values;
}

// The editor's points, five floats per point.
inline std::vector<float> editorPoints(const TransferWidget &editor)
{
    return pointFloats(editor.function());
}

// The function of point lines with these numbers (red, green, blue, relX, relY), as a file gives it.
inline TransferFunction functionOf(const std::vector<std::array<float, 5>> &points)
{
    TransferFunction function;
    for (const std::array<float, 5> &p : points) {
        ProjectRecord record;
        std::copy(p.begin(), p.end(), record.values);
        function.points().push_back(controlPointFrom(record));
    }
    return function;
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
    const float *t = snapshot(view).transferTable;
    return t ? std::vector<float>(t, t + kTransferTableFloats) : std::vector<float>();
}

#endif
