#ifndef QUARNEL_TOOLS_FOURVIEWBENCH_H
#define QUARNEL_TOOLS_FOURVIEWBENCH_H

#include <string>

class TransferTable;

// bench_raycast --four-views: the frames of the four-view layout against the single view, on the
// same volume file and table: a frame of every view, a turn of the 3D view (it alone redraws), a
// slice step (its slice view alone), with the views `size` x `size` device pixels each; and the
// process's memory with the volume on one view and on all five (the hidden main view included).
int benchFourViews(const std::string &volumePath, const TransferTable &table, int frames, int size);

#endif
