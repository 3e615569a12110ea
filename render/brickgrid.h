#ifndef QUARNEL_RENDER_BRICKGRID_H
#define QUARNEL_RENDER_BRICKGRID_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The 16-bit value the volume texture stores for a normalised voxel value. Twelve-bit data are
// stored as raw x 16, so that read as texel / 65535 every raw value lies well inside its own
// transfer entry: floor(raw x 16 x 4096 / 65535) = raw for raw 0..4095. Other data use the whole
// 16-bit range, round(value x 65535).
uint16_t volumeTextureValue(float value, bool twelveBit);
// The same for `count` values at once, as fast as the machine allows.
void volumeTextureValues(const float *values, size_t count, bool twelveBit, uint16_t *out);

// The factor the shaders apply to a texel read as texel / 65535 (uniform "valueScale"). For
// twelve-bit data it turns raw x 16 into raw / 4095.004: values between two raw values then look
// up the entry that raw / 4095 (the normalised value) gives, as with float voxels, while every raw
// value itself stays further from its entry's edges than the GPU's rounding reaches. 1 otherwise.
float volumeValueScale(bool twelveBit);

// The lowest and the highest transfer entry that a texel of this value can look up through
// volumeValueScale, allowing for the GPU's rounding (the table has 4096 entries, entry k for the
// values k / 4096 up to (k + 1) / 4096). For twelve-bit data both are the raw value.
int lowestEntry(uint16_t textureValue, bool twelveBit);
int highestEntry(uint16_t textureValue, bool twelveBit);

// A coarse grid of bricks over a volume, for leaping over space that cannot change a ray.
//
// Brick (i, j, k) stands for the voxels i*B .. i*B + B - 1 along x (likewise y and z; the last
// brick of an axis may be cut short), so a sample at texture coordinate p lies in brick
// floor(p * size / B) per axis. Its range is the least and the largest texture value of every
// voxel that linear interpolation at a point of the brick reads: its own voxels and one more on
// each side. A ray may therefore skip a brick exactly when no value of that range matters.
class BrickGrid
{
public:
    static constexpr int kDefaultBrickSize = 8;

    // Made once per volume: `voxels` holds width x height x depth normalised values, x fastest,
    // then y, then z; twelveBit as in volumeTextureValue. Runs on all cores for large volumes.
    void build(const float *voxels, int width, int height, int depth, bool twelveBit,
               int brickSize = kDefaultBrickSize);
    void clear();

    int brickSize() const { return size; }
    int countX() const { return counts[0]; }
    int countY() const { return counts[1]; }
    int countZ() const { return counts[2]; }
    size_t brickCount() const { return size_t(counts[0]) * counts[1] * counts[2]; }
    size_t index(int i, int j, int k) const { return (size_t(k) * counts[1] + j) * counts[0] + i; }

    // Per brick in index order the pair (least, largest) texture value of its range: the data of
    // a two-channel 16-bit texture, in the same units as the volume texture.
    const std::vector<uint16_t> &ranges() const { return minMax; }
    uint16_t minimum(size_t brick) const { return minMax[2 * brick]; }
    uint16_t maximum(size_t brick) const { return minMax[2 * brick + 1]; }

    // For a transfer table of 4096 RGBA entries: per brick in index order 255 where some entry
    // between the entries of its least and largest value has opacity > 0 (the brick can
    // contribute), else 0. Constant time per brick, so it keeps up with a drag in the editor.
    void occupancy(const float *table, std::vector<uint8_t> &out) const;

    // Per brick in index order how flat the table is over the entries that the brick and its 26
    // neighbours can look up (a pair of cells no longer than a brick that starts in the brick lies
    // in them): 255 x (1 - v), rounded down, where v is the largest spread (largest less least) of
    // the opacity and of each colour channel times the opacity over those entries. The ray program
    // lets one sample stand for two cells where v is small for its step. Constant time per brick,
    // like occupancy.
    void flatness(const float *table, std::vector<uint8_t> &out) const;
    // Per brick in index order 255 where its largest value is above 0 (a maximum or a sum along
    // a ray can change there), else 0.
    void nonZero(std::vector<uint8_t> &out) const;

    // The spread at the start step up to which the ray program pairs cells (FLAT_SPREAD in
    // res/raycommon.glsl, which must say the same).
    static constexpr float kFlatSpread = 0.04f;

private:
    int size = kDefaultBrickSize;
    int counts[3] = {0, 0, 0};
    std::vector<uint16_t> minMax;
    // How the texture values were made (volumeTextureValue), for the entries they look up.
    bool twelve = true;
};

// How far a ray may leap from each brick of a grid of nx x ny x nz bricks (index order as
// BrickGrid::index), given which bricks can change it (`solid` non-zero): 0 for those, else the
// least distance d in bricks along the farthest axis (max of |di|, |dj|, |dk|) to one of them,
// at most 255 (also where none is solid). Every brick within d - 1 of such a brick along each
// axis cannot change the ray either, so a ray leaps out of that whole cube at once instead of
// brick by brick and still stops at the first brick that matters. Linear in the bricks.
void leapDistances(const std::vector<uint8_t> &solid, int nx, int ny, int nz, std::vector<uint8_t> &out);

#endif
