#ifndef QUARNEL_RENDER_NORMALVOLUME_H
#define QUARNEL_RENDER_NORMALVOLUME_H

#include <cstddef>
#include <cstdint>

// The shading gradients of a volume, four bytes a voxel, so that a shaded sample costs one
// texture look-up instead of the six of its central differences.
//
// Each voxel holds its central difference: the volume texture's values one voxel apart along each
// axis (clamped at the faces, as the texture is), in normalised values, so each component lies in
// -1..1. Linear interpolation is linear, so the differences the ray program took at any point
// are the interpolation of the voxels' own ones: a linearly filtered texture of the voxels'
// differences gives them there too, and the ray program divides them by the voxel's size and
// compares their length with the threshold as before. It is the vector itself that is filtered,
// not a code of its direction, so two opposite neighbours (the two sides of a thin layer, which
// two-sided shading lights alike) cancel as they do in the differences, and no code wraps round.
//
// Stored as GL_RGB10_A2: component c as the integer 511 + round(511 c), so that no difference is
// exactly zero; the ray program reads texel * 1023 / 511 - 1. A component is then within 1/1022
// of the difference, about a tenth of a degree of direction for the edge of a surface.
namespace NormalVolume {

// The code of a difference; its components are clamped to -1..1.
uint32_t encode(double x, double y, double z);
constexpr uint32_t noGradient = (511u << 20) | (511u << 10) | 511u;
// The difference a code stands for, as the ray program reads it.
void decode(uint32_t code, float out[3]);

// The codes of one volume: `voxels` holds width x height x depth normalised values, x fastest;
// twelveBit says how they are stored in the volume texture (volumeTextureValue).
class Builder
{
public:
    Builder(const float *voxels, int width, int height, int depth, bool twelveBit);
    // The codes of slices z0 .. z0 + count - 1 into out (width x height x count, x fastest), on
    // all cores for large slabs. Holds nothing beyond the slab's own texture values meanwhile.
    void buildSlices(int z0, int count, uint32_t *out) const;
    // Slices of at most about `bytes` of codes, at least one.
    int slicesPerSlab(size_t bytes) const;

private:
    const float *voxels;
    int width, height, depth;
    bool twelveBit;
};

} // namespace NormalVolume

#endif
