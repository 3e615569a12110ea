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

// Floats made ready on another thread while a load reads its file: their pages are taken first,
// then cleared.
class FloatsAhead
{
public:
    virtual ~FloatsAhead() = default;
    // Waits until the pages of n floats are taken (their clearing may go on); false when none are
    // made for n.
    virtual bool pagesTaken(uint64_t n) = 0;
    // Waits for the floats and moves them into out when they are n of them; false leaves out as
    // it was.
    virtual bool take(uint64_t n, std::vector<float> &out) = 0;
};

#endif
