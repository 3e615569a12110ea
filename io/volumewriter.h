#ifndef QUARNEL_IO_VOLUMEWRITER_H
#define QUARNEL_IO_VOLUMEWRITER_H

#include <cstdint>
#include <string>
#include <vector>

// Writes samples (x fastest, then y, then z) as a volume file: three little-endian uint16
// dimensions followed by little-endian uint16 samples, whatever the host's byte order.
// Returns false and fills `error` when the file cannot be written completely.
bool writeVolumeFile(const std::string &path, uint16_t width, uint16_t height, uint16_t depth,
                     const std::vector<uint16_t> &samples, std::string *error = nullptr);

// Writes the same samples as a single-file NIfTI-1 image (.nii) of unsigned 16-bit voxels with a
// spacing of 1 x 1 x 1, for comparing the medical-format reader with the raw one.
bool writeNiftiFile(const std::string &path, uint16_t width, uint16_t height, uint16_t depth,
                    const std::vector<uint16_t> &samples, std::string *error = nullptr);

#endif
