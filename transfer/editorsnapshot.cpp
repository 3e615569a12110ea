/*
 * Copies the editor's histogram and readout into one independent value.
 */
#include "transfer/editorsnapshot.h"

EditorSnapshot snapshot(const TransferWidget &editor)
{
    return {editor.histogram, editor.readout};
}
