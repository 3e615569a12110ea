/*
 * Turns a coarse copy of a volume, a transfer table and a set of rays into a sorted list of the
 * fine bricks worth loading. The work is staged by how often its input changes: prepare reduces
 * the level to a value range per brick, classify turns those ranges into one flag per brick for
 * the current table, and needed marches the rays against both. They must run in that order, since
 * prepare clears the flags and needed returns nothing before a first classify. The level's voxels
 * are not copied, so the caller's array has to outlive every later call of needed.
 */
#include "render/brickdemand.h"

#include "io/parallelfor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr int kEntries = 4096;
// Beyond this opacity the ray is taken as opaque.
constexpr double kOpaque = 0.9995;

// Entry e covers e / 4096 up to (e + 1) / 4096. A value of exactly 1 would give 4096, one past the
// table, so the clamp puts it in entry 4095.
int entryOf(float value)
{
    return std::clamp(int(std::floor(double(value) * kEntries)), 0, kEntries - 1);
}

} // namespace

void BrickDemand::prepare(const PagedGrid &grid, const float *levelVoxels, const int levelSide[3])
{
    bricks = grid;
    level = levelVoxels;
    std::copy(levelSide, levelSide + 3, side);
    const uint64_t n = grid.brickCount();
    least.assign(n, 0.0f);
    largest.assign(n, 0.0f);
    shown.assign(n, 0);
    // The level voxels around brick i along an axis: those interpolation reads at its points, and
    // one more on each side.
    auto span = [&](int a, int i, int &lo, int &hi) {
        // Level voxels per data voxel. With 128 data voxels, 32 level voxels and bricks of 32 it
        // is 0.25, and brick 1 gets lo = floor(7.5) - 1 = 6 and hi = ceil(15.5) + 1 = 17. The 0.5
        // is there because voxel centres lie half a voxel in from the voxel's edge.
        const double scale = double(side[a]) / double(grid.side[a]);
        lo = std::max(0, int(std::floor(double(i) * grid.brick * scale - 0.5)) - 1);
        hi = std::min(side[a] - 1, int(std::ceil(double(i + 1) * grid.brick * scale - 0.5)) + 1);
    };
    const uint64_t sx = uint64_t(side[0]), sy = uint64_t(side[1]);
    // The layers of bricks are shared out, and a brick's two results are written only by the task
    // that owns its layer, so no lock is needed.
    parallelFor(uint64_t(grid.count[2]), [&](uint64_t first, uint64_t last) {
        for (uint64_t k = first; k < last; ++k)
            for (int j = 0; j < grid.count[1]; ++j)
                for (int i = 0; i < grid.count[0]; ++i) {
                    int lo[3], hi[3];
                    span(0, i, lo[0], hi[0]);
                    span(1, j, lo[1], hi[1]);
                    span(2, int(k), lo[2], hi[2]);
                    // Starting with the least above the largest marks an empty range: if the loops
                    // below visit no voxel, classify sees least > largest and leaves the brick
                    // hidden.
                    float mn = 1.0f, mx = 0.0f;
                    for (int z = lo[2]; z <= hi[2]; ++z)
                        for (int y = lo[1]; y <= hi[1]; ++y) {
                            const float *row = level + (uint64_t(z) * sy + uint64_t(y)) * sx;
                            for (int x = lo[0]; x <= hi[0]; ++x) {
                                mn = std::min(mn, row[x]);
                                mx = std::max(mx, row[x]);
                            }
                        }
                    const uint32_t b = grid.index(i, j, int(k));
                    least[b] = mn;
                    largest[b] = mx;
                }
    });
}

void BrickDemand::classify(const float *table)
{
    // Running count of the visible entries below each index, so a brick costs one subtraction
    // however wide its range. If only entries 1000 to 1999 are visible, a brick over 500 to 999
    // compares 0 with 0 and is hidden, while one over 500 to 1000 compares 1 with 0 and is shown.
    std::vector<int> visibleBefore(kEntries + 1, 0);
    opacity.assign(kEntries, 0.0f);
    for (int e = 0; e < kEntries; ++e) {
        // Without a table every entry counts as opaque, so each brick with a non-empty range is
        // shown.
        opacity[size_t(e)] = table ? table[4 * e + 3] : 1.0f;
        visibleBefore[size_t(e) + 1] = visibleBefore[size_t(e)] + (opacity[size_t(e)] > 0.0f);
    }
    for (size_t b = 0; b < shown.size(); ++b) {
        const int lo = entryOf(least[b]);
        const int hi = entryOf(largest[b]);
        shown[b] = least[b] <= largest[b] && visibleBefore[size_t(hi) + 1] > visibleBefore[size_t(lo)];
    }
}

float BrickDemand::levelValue(const double p[3]) const
{
    // Linear interpolation with the edges repeated, as the level's texture samples it.
    int i0[3], i1[3];
    double f[3];
    for (int a = 0; a < 3; ++a) {
        // For a side of 4, p = 0.5 gives u = 1.5, halfway between voxels 1 and 2. At p = 0, u is
        // -0.5 and both indices clamp to 0, which repeats the edge voxel.
        const double u = std::clamp(p[a], 0.0, 1.0) * side[a] - 0.5;
        const double fl = std::floor(u);
        f[a] = u - fl;
        i0[a] = std::clamp(int(fl), 0, side[a] - 1);
        i1[a] = std::clamp(int(fl) + 1, 0, side[a] - 1);
    }
    const uint64_t sx = uint64_t(side[0]), sxy = sx * uint64_t(side[1]);
    auto at = [&](int x, int y, int z) { return double(level[uint64_t(z) * sxy + uint64_t(y) * sx + uint64_t(x)]); };
    const double c00 = at(i0[0], i0[1], i0[2]) * (1 - f[0]) + at(i1[0], i0[1], i0[2]) * f[0];
    const double c10 = at(i0[0], i1[1], i0[2]) * (1 - f[0]) + at(i1[0], i1[1], i0[2]) * f[0];
    const double c01 = at(i0[0], i0[1], i1[2]) * (1 - f[0]) + at(i1[0], i0[1], i1[2]) * f[0];
    const double c11 = at(i0[0], i1[1], i1[2]) * (1 - f[0]) + at(i1[0], i1[1], i1[2]) * f[0];
    const double c0 = c00 * (1 - f[1]) + c10 * f[1];
    const double c1 = c01 * (1 - f[1]) + c11 * f[1];
    return float(c0 * (1 - f[2]) + c1 * f[2]);
}

std::vector<uint32_t> BrickDemand::needed(const View &view) const
{
    const uint64_t n = bricks.brickCount();
    if (n == 0 || !level || opacity.empty())
        return {};
    // Per brick the lowest rank along any ray (its place among the bricks that ray needs) and
    // how many rays reach it.
    std::vector<uint32_t> rank(n, UINT32_MAX), rays(n, 0);
    std::mutex merging;
    // March at most a level voxel and a quarter brick at a time, so no brick is stepped over.
    double stepVoxels = bricks.brick / 4.0;
    for (int a = 0; a < 3; ++a)
        stepVoxels = std::min(stepVoxels, double(bricks.side[a]) / std::max(1, side[a]));
    // The lower bound of half a data voxel limits the number of steps when the level is as fine as
    // the data or finer.
    stepVoxels = std::max(stepVoxels, 0.5);
    parallelFor(view.rayCount, [&](uint64_t first, uint64_t last) {
        // Tallies private to this task, so rays are marched without locking. UINT32_MAX means not
        // reached yet, which puts a brick in touched only once and lets the merge visit just those
        // bricks.
        std::vector<uint32_t> myRank(n, UINT32_MAX), myRays(n, 0);
        std::vector<uint32_t> touched;
        for (uint64_t r = first; r < last; ++r) {
            const float *ray = view.rays + 6 * r;
            double e[3], d[3], voxels2 = 0, box2 = 0;
            for (int a = 0; a < 3; ++a) {
                e[a] = ray[a];
                d[a] = double(ray[3 + a]) - ray[a];
                // Two squared lengths of the same ray: in data voxels, which sets the number of
                // steps, and in box units, in which the opacity correction measures a step.
                voxels2 += d[a] * d[a] * double(bricks.side[a]) * double(bricks.side[a]);
                box2 += d[a] * d[a] * view.boxExtent[a] * view.boxExtent[a];
            }
            // A ray whose entry equals its exit still takes one step, which avoids dividing by
            // zero and lets it reach the brick at that point.
            const int steps = std::clamp(int(std::ceil(std::sqrt(voxels2) / stepVoxels)), 1, 1 << 16);
            const double cellBox = std::sqrt(box2) / steps;
            double seen = 0.0;
            uint32_t rankHere = 0;
            int64_t current = -1;
            bool opaque = false;
            if (view.mode != 0) {
                // Every brick along the ray that holds more than zeros, nearest first.
                for (int s = 0; s < steps; ++s) {
                    const double t = (s + 0.5) / steps;
                    const double p[3] = {e[0] + t * d[0], e[1] + t * d[1], e[2] + t * d[2]};
                    const uint32_t b = bricks.brickAt(p);
                    if (int64_t(b) == current)
                        continue;
                    current = b;
                    if (largest[b] > 0.0f) {
                        if (myRank[b] == UINT32_MAX)
                            touched.push_back(b);
                        myRank[b] = std::min(myRank[b], rankHere++);
                        ++myRays[b];
                    }
                }
                continue;
            }
            for (int s = 0; s < steps; ++s) {
                const double t = (s + 0.5) / steps;
                const double p[3] = {e[0] + t * d[0], e[1] + t * d[1], e[2] + t * d[2]};
                const uint32_t b = bricks.brickAt(p);
                if (int64_t(b) != current) {
                    current = b;
                    // Hidden bricks take no rank, so a brick behind a long empty stretch can still
                    // be first in its ray's order.
                    if (shown[b]) {
                        if (myRank[b] == UINT32_MAX)
                            touched.push_back(b);
                        myRank[b] = std::min(myRank[b], rankHere++);
                        ++myRays[b];
                        if (opaque)
                            break; // the one brick behind where the level turned opaque
                    }
                }
                // Once opaque, the march goes on only to find the next shown brick. A hidden brick
                // needs no sample, as its whole range looks up entries of opacity 0.
                if (opaque || !shown[b])
                    continue;
                const double alpha = opacity[size_t(entryOf(levelValue(p)))];
                if (alpha > 0.0)
                    seen += (1.0 - seen) * (1.0 - std::pow(1.0 - std::min(alpha, 1.0), cellBox / view.referenceStep));
                // The table's opacity holds for one referenceStep and is rescaled to this step's
                // length: 0.5 over twice that step becomes 1 - 0.5^2 = 0.75. Capping alpha at 1
                // keeps the base of the power from going negative.
                opaque = seen > kOpaque;
            }
        }
        std::lock_guard<std::mutex> lock(merging);
        for (uint32_t b : touched) {
            // Minimum and sum do not depend on the order in which tasks arrive, so the result is
            // the same however the threads are scheduled.
            rank[b] = std::min(rank[b], myRank[b]);
            rays[b] += myRays[b];
        }
    }, ParallelLimits{.inlineBelow = 256, .grain = 512});
    std::vector<uint32_t> out;
    for (uint32_t b = 0; b < n; ++b)
        if (rays[b] > 0)
            out.push_back(b);
    // A brick that is first on a single ray comes before one that is second on a thousand. The
    // index settles remaining ties, so equal input gives an equal list.
    std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
        return rank[a] != rank[b] ? rank[a] < rank[b] : rays[a] != rays[b] ? rays[a] > rays[b] : a < b;
    });
    return out;
}
