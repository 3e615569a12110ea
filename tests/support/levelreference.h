#ifndef QUARNEL_TESTS_LEVELREFERENCE_H
#define QUARNEL_TESTS_LEVELREFERENCE_H

// CPU references of the coarser levels of a volume, and a table to look at them through.

#include "transfer/transfertable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The volume averaged once: each voxel the mean of the 2 x 2 x 2 block below it, of the voxels
// there are at an odd end. In double precision.
inline std::vector<double> halve(const std::vector<double> &v, int &w, int &h, int &d)
{
    const int lw = (w + 1) / 2, lh = (h + 1) / 2, ld = (d + 1) / 2;
    std::vector<double> out(size_t(lw) * lh * ld);
    for (int z = 0; z < ld; ++z)
        for (int y = 0; y < lh; ++y)
            for (int x = 0; x < lw; ++x) {
                double sum = 0;
                int count = 0;
                for (int k = 2 * z; k < std::min(d, 2 * z + 2); ++k)
                    for (int j = 2 * y; j < std::min(h, 2 * y + 2); ++j)
                        for (int i = 2 * x; i < std::min(w, 2 * x + 2); ++i) {
                            sum += v[(size_t(k) * h + j) * w + i];
                            ++count;
                        }
                out[(size_t(z) * lh + y) * lw + x] = sum / count;
            }
    w = lw;
    h = lh;
    d = ld;
    return out;
}

// Level `level` of v, halved that many times; w, h and d become its sides.
inline std::vector<double> levelOf(std::vector<double> v, int level, int &w, int &h, int &d)
{
    for (int l = 0; l < level; ++l)
        v = halve(v, w, h, d);
    return v;
}

// The largest difference between the voxels of a level and its reference (of the same size).
inline double largestDifference(const std::vector<float> &voxels, const std::vector<double> &reference)
{
    double worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(voxels[i] - reference[i]));
    return worst;
}

// Opaque, with red, green and blue each running its own way over the values, so that a slice
// picture tells neighbouring values apart.
inline TransferTable rampTable()
{
    TransferTable table;
    float *t = table.data();
    for (int k = 0; k < 4096; ++k) {
        t[4 * k + 0] = k / 4095.0f;
        t[4 * k + 1] = 1.0f - k / 4095.0f;
        t[4 * k + 2] = float(std::sqrt(k / 4095.0));
        t[4 * k + 3] = 1.0f;
    }
    return table;
}

#endif
