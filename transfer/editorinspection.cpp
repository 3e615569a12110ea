/*
 * Reads the editor's histogram and readout together, without changing it.
 */
#include "transfer/editorinspection.h"

EditorInspection inspect(const TransferWidget &editor)
{
    return {editor.histogram, editor.readout};
}
