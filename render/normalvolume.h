#ifndef QUARNEL_RENDER_NORMALVOLUME_H
#define QUARNEL_RENDER_NORMALVOLUME_H

#include <cstddef>
#include <cstdint>

// The shading normals of a volume, two bytes a voxel, so that a shaded sample costs one texture
// look-up instead of the six of its central differences.
//
// Each voxel's gradient is the central difference of the volume texture's values one voxel apart
// along each axis (clamped at the faces, as the texture is), divided by the voxel's size: the
// same differences the ray program took at a voxel centre. Because linear interpolation is linear,
// those differences at any point are the interpolation of the voxels' own ones, so a linearly
// filtered texture of the voxels' directions gives the direction there as well, up to the weight
// of each voxel's length.
//
// The direction is stored octahedrally: the unit vector divided by |x| + |y| + |z| lies on an
// octahedron, whose upper half is the square's middle diamond and whose lower half is folded out
// into its four corners; (u, v) in -1..1 map to the bytes round((u + 1) * 127.5). The shading is
// two-sided, so a normal and its opposite shade alike: normals of the octant x, y, z < 0 are
// stored as their opposites, which leaves the corner u + v < -1 at (0, 0) free. That corner says
// "no gradient": a voxel whose difference is no longer than minGradient. The ray program treats a
// filtered code beyond noGradientBelow there as unshaded, as it did for a short difference.
struct NormalCode {
    uint8_t u = 0, v = 0;
    bool operator==(const NormalCode &) const = default;
};

namespace NormalVolume {

// Below this length of the difference vector (in normalised values) there is no surface to shade.
constexpr float minGradient = 1.0e-3f;
// A filtered code whose u + v lies below this is drawn unshaded.
constexpr float noGradientBelow = -1.5f;
constexpr NormalCode noGradient{0, 0};

// The code of the direction of (x, y, z), or noGradient for the zero vector. Of the four codes
// around the exact position, the one whose direction lies closest.
NormalCode encode(double x, double y, double z);
// The unit direction a code stands for, as the ray program decodes it (u, v from the bytes);
// false for a code in the no-gradient corner, where out is left alone.
bool decode(NormalCode code, float out[3]);
// The same for a filtered code (u, v in -1..1).
bool decode(float u, float v, float out[3]);

// The codes of one volume: `voxels` holds width x height x depth normalised values, x fastest;
// twelveBit says how they are stored in the volume texture (volumeTextureValue), spacing the
// voxel's size per axis.
class Builder
{
public:
    Builder(const float *voxels, int width, int height, int depth, bool twelveBit, const double spacing[3]);
    // The codes of slices z0 .. z0 + count - 1 into out (width x height x count, x fastest), on
    // all cores for large slabs. Holds nothing beyond the slab's own texture values meanwhile.
    void buildSlices(int z0, int count, NormalCode *out) const;
    // Slices of at most about `bytes` of codes, at least one.
    int slicesPerSlab(size_t bytes) const;

private:
    const float *voxels;
    int width, height, depth;
    bool twelveBit;
    double inverseSpacing[3];
};

} // namespace NormalVolume

#endif
