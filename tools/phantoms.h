#ifndef QUARNEL_TOOLS_PHANTOMS_H
#define QUARNEL_TOOLS_PHANTOMS_H

#include <cstdint>
#include <vector>

// Test volumes with known content, as 12-bit samples (0..4095), x fastest, then y, then z.

// The 3D Shepp-Logan head phantom with the higher-contrast ("modified") intensities,
// sampled on [-1, 1]^3 with n points per axis.
std::vector<uint16_t> sheppLogan3D(int n);

// The Marschner-Lobb signal (f_M = 6, alpha = 0.25) sampled on [-1, 1]^3 with n points per axis.
std::vector<uint16_t> marschnerLobb(int n);

#endif
