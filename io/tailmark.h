#ifndef QUARNEL_IO_TAILMARK_H
#define QUARNEL_IO_TAILMARK_H

#include <algorithm>
#include <cstdint>

// Several ITK readers (MetaImage, TIFF, VTK) return without complaint when a file ends inside its
// voxel data and leave the rest of the buffer as it was. A pattern put into the end of the buffer
// that is still there after the read shows such a file. All bytes of one voxel are equal, so a
// reader that swaps the byte order of the whole buffer (VTK's big-endian data) keeps the pattern.
class TailMark
{
public:
    TailMark(char *block, uint64_t bytes, uint64_t componentSize)
        : end(block + bytes), length(std::min<uint64_t>(bytes, 64)), component(std::max<uint64_t>(componentSize, 1))
    {
        for (uint64_t i = 0; i < length; ++i)
            end[-1 - int64_t(i)] = pattern(i);
    }
    bool survived() const
    {
        for (uint64_t i = 0; i < length; ++i) {
            if (end[-1 - int64_t(i)] != pattern(i))
                return false;
        }
        return length > 0;
    }

private:
    char pattern(uint64_t i) const { return static_cast<char>(((i / component) * 167 + 0x5b) ^ 0xa6); }
    char *end;
    uint64_t length;
    uint64_t component;
};


#endif
