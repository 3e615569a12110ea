/*
 * Divides a volume into cubic bricks, works out how many brick slots fit a memory budget, and
 * tracks which brick occupies which slot. PagedGrid converts between positions, brick coordinates
 * and brick numbers, and atlasSlots chooses the slot layout. BrickCache keeps slots in order of
 * use, newest first: touch moves a brick's slot to the front, and place takes a free slot or else
 * the one at the back. Its tables describe the same assignment from different sides and must
 * change together.
 */
#include "render/brickcache.h"

#include <algorithm>
#include <cmath>

PagedGrid::PagedGrid(const uint64_t dataSide[3], int brickSide) : brick(std::max(1, brickSide))
{
    for (int a = 0; a < 3; ++a) {
        side[a] = dataSide[a];
        // Rounds up, so a side of 100 with bricks of 32 gives 4, the last one only partly filled.
        count[a] = int((dataSide[a] + uint64_t(brick) - 1) / uint64_t(brick));
    }
}

// x runs fastest: with counts 4, 3, 2, index 17 gives (1, 1, 1). No count may be 0, as they are
// divisors.
void PagedGrid::coordinates(uint32_t index, int out[3]) const
{
    out[0] = int(index % uint32_t(count[0]));
    out[1] = int(index / uint32_t(count[0]) % uint32_t(count[1]));
    out[2] = int(index / (uint32_t(count[0]) * uint32_t(count[1])));
}

uint32_t PagedGrid::brickAt(const double p[3]) const
{
    int b[3];
    // p is a fraction of each side. At p = 1 a side of 96 with bricks of 32 would give brick 3,
    // which the clamp brings back to 2, the last.
    for (int a = 0; a < 3; ++a)
        b[a] = std::clamp(int(std::floor(p[a] * double(side[a]) / brick)), 0, std::max(0, count[a] - 1));
    return index(b[0], b[1], b[2]);
}

void atlasSlots(uint64_t budgetBytes, int maxSide, int slotSide, int bytesPerVoxel, uint64_t wanted, int out[3])
{
    out[0] = out[1] = out[2] = 0;
    const uint64_t slotBytes = uint64_t(slotSide) * slotSide * slotSide * uint64_t(bytesPerVoxel);
    const int perSide = slotSide > 0 ? maxSide / slotSide : 0;
    if (slotBytes == 0 || perSide <= 0)
        return;
    uint64_t slots = std::min<uint64_t>(budgetBytes / slotBytes, uint64_t(perSide) * perSide * perSide);
    // No more than the data has bricks.
    slots = std::min(slots, std::max<uint64_t>(wanted, 1));
    if (slots == 0)
        return;
    // The layout that holds the most of them, of those the most even one: no side needs to be
    // longer than the others, which a GL may limit more.
    uint64_t best = 0, bestLongest = 0;
    for (int z = 1; z <= perSide; ++z)
        for (int y = 1; y <= perSide; ++y) {
            // For each y and z, x is as long as the slots and the side allow. With 10 slots and at
            // most 4 per side the result is 3, 3, 1: nine slots, as no layout holds ten.
            const uint64_t x = std::min<uint64_t>(uint64_t(perSide), slots / (uint64_t(y) * z));
            if (x == 0)
                break;
            const uint64_t held = x * uint64_t(y) * uint64_t(z);
            const uint64_t longest = std::max<uint64_t>({x, uint64_t(y), uint64_t(z)});
            if (held > best || (held == best && longest < bestLongest)) {
                best = held;
                bestLongest = longest;
                out[0] = int(x);
                out[1] = y;
                out[2] = z;
            }
        }
}

void BrickCache::reset(int slotCount)
{
    slotBricks.assign(size_t(std::max(0, slotCount)), -1);
    freeSlots.clear();
    // Filled downwards so that place, taking from the back, hands out slot 0 first.
    for (int s = slotCount - 1; s >= 0; --s)
        freeSlots.push_back(s);
    order.clear();
    where.assign(slotBricks.size(), order.end());
    lastRound.assign(slotBricks.size(), 0);
    slotOf.clear();
    round = 0;
}

int BrickCache::touch(uint32_t brick)
{
    const auto found = slotOf.find(brick);
    if (found == slotOf.end())
        return -1;
    const int slot = found->second;
    // Splicing relinks the node without copying it, so the iterator kept in where stays valid.
    order.splice(order.begin(), order, where[size_t(slot)]);
    lastRound[size_t(slot)] = round;
    return slot;
}

int BrickCache::place(uint32_t brick, int64_t &evicted)
{
    evicted = -1;
    if (const int slot = touch(brick); slot >= 0)
        return slot;
    int slot = -1;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        // The back is the slot unused for longest; if even that was used in this round, so were
        // all others, and nothing may be evicted. An empty order means there are no slots at all.
        if (order.empty() || lastRound[size_t(order.back())] == round)
            return -1;
        slot = order.back();
        order.pop_back();
        evicted = slotBricks[size_t(slot)];
        // Without this, touch would still find the evicted brick and return a slot that now holds
        // another.
        slotOf.erase(uint32_t(evicted));
    }
    slotBricks[size_t(slot)] = brick;
    slotOf[brick] = slot;
    order.push_front(slot);
    where[size_t(slot)] = order.begin();
    lastRound[size_t(slot)] = round;
    return slot;
}
