#ifndef QUARNEL_RENDER_BRICKCACHE_H
#define QUARNEL_RENDER_BRICKCACHE_H

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

// The grid of full-resolution bricks over a volume's data, for the cache the ray-cast view of a
// volume kept at a coarser level refines from. Brick (i, j, k) stands for the voxels i*B ..
// i*B + B - 1 along x (likewise y and z; the last brick of an axis may be cut short). Its slot in
// the atlas holds B + 2 voxels per axis: its own and one more on each side (the data's edge
// repeated there), which is every voxel linear interpolation reads at a point inside the brick.
struct PagedGrid {
    static constexpr int kDefaultBrick = 32;
    int brick = kDefaultBrick;
    uint64_t side[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};

    PagedGrid() = default;
    PagedGrid(const uint64_t dataSide[3], int brickSide);
    int slotSide() const { return brick + 2; }
    uint64_t brickCount() const { return uint64_t(count[0]) * count[1] * count[2]; }
    uint32_t index(int i, int j, int k) const { return uint32_t((uint64_t(k) * count[1] + j) * count[0] + i); }
    void coordinates(uint32_t index, int out[3]) const;
    // The brick of the point at texture coordinate p (clamped to the grid).
    uint32_t brickAt(const double p[3]) const;
};

// How many slots the atlas holds per axis: as many as `budgetBytes` allows at bytesPerVoxel, with
// no side above maxSide texels; fewest along z, so the atlas stays as flat as it can. All 0 when
// not one slot fits.
void atlasSlots(uint64_t budgetBytes, int maxSide, int slotSide, int bytesPerVoxel, uint64_t wanted, int out[3]);

// Which bricks lie in which slots of the atlas, evicted least recently used. A round is one
// refinement frame of a still view: the bricks it needs are touched, and only bricks not needed
// in the current round make room for others.
class BrickCache
{
public:
    void reset(int slotCount);
    int slotCount() const { return int(slotBricks.size()); }
    int residentCount() const { return int(slotOf.size()); }

    void beginRound() { ++round; }
    // The slot of a resident brick (touched for this round), or -1.
    int touch(uint32_t brick);
    bool resident(uint32_t brick) const { return slotOf.count(brick) != 0; }
    // A slot for a brick not resident yet: a free one, else that of the brick used least recently
    // before this round, which is dropped (its index in evicted, else -1). -1 when every slot
    // holds a brick this round needs.
    int place(uint32_t brick, int64_t &evicted);

private:
    std::vector<int64_t> slotBricks; // per slot its brick, or -1
    std::vector<int> freeSlots;
    // Most recently used first; each brick's node is found through its slot.
    std::list<int> order;
    std::vector<std::list<int>::iterator> where;
    std::vector<uint64_t> lastRound;
    std::unordered_map<uint32_t, int> slotOf;
    uint64_t round = 0;
};

#endif
