#ifndef QUARNEL_IO_VOXELARRAY_H
#define QUARNEL_IO_VOXELARRAY_H

// The float array a load fills. The kernel clears each new page on its first touch, which on one
// thread costs more than reading the file: the pages are taken by several threads at once, and
// std::vector's own clearing then runs as one pass over pages that are already there (measured
// quicker than clearing in steps ahead of the threads that fill it).

#include <cstdint>
#include <vector>

// Replaces values by n floats of 0, their memory preferring huge pages (std::bad_alloc as
// reserve throws it).
void prepareVoxels(std::vector<float> &values, uint64_t n);
// Its first half: values empty, with the pages of n floats taken; resize(n) clears them then.
void takeVoxelPages(std::vector<float> &values, uint64_t n);

#endif
