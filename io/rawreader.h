#ifndef QUARNEL_IO_RAWREADER_H
#define QUARNEL_IO_RAWREADER_H

#include <string>

class Volume;
struct LoadOptions;

// Reads a file of the raw format (three little-endian uint16 dimensions, then uint16 samples
// of 12 bits) into volume, on up to one thread per core, with its console lines after the
// loading line. True when the volume was filled; otherwise the error lines are written and reason
// says why. A file that ends inside its voxel data loads, its missing voxels read as 0, with a
// warning.
bool loadRawVolume(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason);

#endif
