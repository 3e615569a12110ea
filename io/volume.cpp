#include "io/volume.h"

#include "io/loadmessages.h"

uint64_t Volume::maxVoxelCount()
{
    return voxelCountLimit();
}
