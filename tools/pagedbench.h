#ifndef QUARNEL_TOOLS_PAGEDBENCH_H
#define QUARNEL_TOOLS_PAGEDBENCH_H

#include <string>

class TransferTable;

// bench_raycast --paged: the ray-cast view of a volume opened at a coarser level (largest side
// maxSide, 0: the GL's), per mode: a frame at the level, the rounds of the brick cache until the
// still view needs nothing more, the time until its picture is refined, the bricks stored and
// those left out, and a frame through the cache. With compareWhole the same file is opened whole
// in a second view (it must fit) and both pictures, the level's and the refined one, are compared
// with its refined picture. Views `size` x `size`; angle in degrees. Each row gives the process's
// peak memory (VmHWM) since its case began, and how much the rounds added to its resident memory.
int benchPaged(const std::string &volumePath, const TransferTable &table, int size, int maxSide, bool compareWhole,
               const double angle[3]);

#endif
