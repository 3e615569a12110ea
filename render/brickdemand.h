#ifndef QUARNEL_RENDER_BRICKDEMAND_H
#define QUARNEL_RENDER_BRICKDEMAND_H

#include "render/brickcache.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Which full-resolution bricks the rays of a view reach, estimated on the CPU from the level in
// memory: each ray is marched from its entry to its exit point (the clipped box, as the view's
// entry and exit targets hold them) through the level with the transfer table, and gives the
// bricks it crosses that the table can show something of, in its order, until the level says the
// ray is opaque, and one more brick behind that: the level's smoothed values may make a ray
// opaque a little earlier than the data does. A ray of the maximum or the mean never turns
// opaque: it needs every brick it crosses that holds more than zeros.
class BrickDemand
{
public:
    // Once per volume: the grid of the data, and its level (levelSide voxels, normalised values,
    // x fastest). Each brick keeps the least and largest level value that interpolation reads
    // inside it and one level voxel around it.
    void prepare(const PagedGrid &grid, const float *level, const int levelSide[3]);
    // With every table: which bricks it shows something of.
    void classify(const float *table);

    struct View {
        // Per ray six values: entry x, y, z and exit x, y, z in texture coordinates.
        const float *rays = nullptr;
        size_t rayCount = 0;
        // The box's proportions (boxExtent) and the step the table's opacities are meant for.
        double boxExtent[3] = {1.0, 1.0, 1.0};
        double referenceStep = 0.005;
        // 0 compositing, 1 maximum intensity projection, 2 averaging.
        int mode = 0;
    };
    // The bricks the rays reach, those first along the rays first, then those more rays reach.
    std::vector<uint32_t> needed(const View &view) const;

    bool shows(uint32_t brick) const { return brick < shown.size() && shown[brick] != 0; }
    const PagedGrid &grid() const { return bricks; }

private:
    float levelValue(const double p[3]) const;

    PagedGrid bricks;
    const float *level = nullptr;
    int side[3] = {0, 0, 0};
    std::vector<float> least, largest;
    std::vector<uint8_t> shown;
    std::vector<float> opacity; // the table's opacities
};

#endif
