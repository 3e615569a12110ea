#include "transfer/transfertable.h"

#include <algorithm>
#include <cmath>

namespace {

// Binade of a non-zero finite value: its magnitude lies in [2^(e - 1), 2^e).
int binadeOf(double value)
{
    int e = 0;
    std::frexp(value, &e);
    return e;
}

// The value that `count` further running-sum steps (value = value + step, each sum rounded to
// float) leave in `value`, without taking `count` steps. A pair whose left point lies far before
// the table needs the sum at the table's first entry; walking there one entry at a time could take
// billions of steps.
//
// Within one binade the floats are evenly spaced, so once the sum has moved twice inside a binade
// by the same amount, every further step that stays inside it moves by that amount again (a
// rounding tie leaves the last bit even after the first step, and from an even last bit the tie
// always goes the same way). Those steps are taken in one multiplication; only the steps that
// enter a binade or leave it are taken singly. When a sum no longer changes the value it never
// will again.
float advanceRunningSum(float value, float step, double count)
{
    if (step == 0.0f)
        return count > 0 ? value + step : value;
    double lastIncrement = 0.0;
    while (count > 0) {
        const float next = value + step;
        if (next == value)
            return next;
        if (!std::isfinite(next))
            return next;
        count -= 1;
        const bool sameBinade = value != 0.0f && next != 0.0f
                                && std::signbit(value) == std::signbit(next)
                                && binadeOf(value) == binadeOf(next);
        // Both lie on the same evenly spaced grid, so the difference is exact.
        const double increment = double(next) - double(value);
        const bool steady = sameBinade && increment == lastIncrement;
        lastIncrement = sameBinade ? increment : 0.0;
        value = next;
        if (!steady || count <= 0)
            continue;

        // Work on the magnitude; rounding to nearest is symmetric.
        const double sign = value < 0.0f ? -1.0 : 1.0;
        const double magnitude = std::fabs(double(value));
        const double s = sign * double(step);
        const double d = sign * increment;
        const int e = binadeOf(magnitude);
        const double low = std::ldexp(1.0, e - 1);
        const double high = std::ldexp(1.0, e);
        // Step j (from magnitude + j d) adds d as long as its exact sum magnitude + j d + s lies
        // within [low, high]; all of these are exact in double.
        auto inside = [&](double steps) {
            const double sum = magnitude + (steps - 1) * d + s;
            return sum >= low && sum <= high;
        };
        double jump = 0;
        if (inside(1)) {
            const double room = s > 0 ? high - magnitude - s : magnitude + s - low;
            jump = std::min(std::floor(room / std::fabs(d)) + 1, count);
            while (jump > 0 && !inside(jump))
                jump -= 1;
        }
        if (jump > 0) {
            value = float(sign * (magnitude + jump * d));
            count -= jump;
        }
    }
    return value;
}

bool finite(const TransferSample &p)
{
    return std::isfinite(p.red) && std::isfinite(p.green) && std::isfinite(p.blue)
           && std::isfinite(p.alpha) && std::isfinite(p.relX);
}

void store(float *table, double index, const float value[4])
{
    float *entry = table + 4 * static_cast<int>(index);
    for (int c = 0; c < 4; ++c)
        entry[c] = value[c];
}

} // namespace

TransferTable sampleTransferTable(const std::vector<TransferSample> &points)
{
    // Entries that no pair writes stay transparent black on every call.
    TransferTable result;
    float *table = result.data();
    const double entries = kTransferTableEntries;

    for (size_t i = 1; i < points.size(); ++i) {
        const TransferSample &left = points[i - 1];
        const TransferSample &right = points[i];
        if (!finite(left) || !finite(right))
            continue;
        // Indices are kept in double: positions from a file may lie far outside the table.
        const double l = std::trunc(left.relX * entries);
        const double r = std::trunc(right.relX * entries);
        if (!std::isfinite(l) || !std::isfinite(r))
            continue;

        const double leftColour[4] = {left.red, left.green, left.blue, left.alpha};
        const double rightColour[4] = {right.red, right.green, right.blue, right.alpha};
        float value[4];
        for (int c = 0; c < 4; ++c)
            value[c] = float(leftColour[c]);
        if (l >= 0 && l < entries)
            store(table, l, value);
        if (!(r > l + 1))
            continue;

        // Only the entries inside the table are written.
        const double first = std::max(l + 1, 0.0);
        const double last = std::min(r - 1, entries - 1);
        if (first > last)
            continue;

        const float span = float(r - l);
        float step[4];
        for (int c = 0; c < 4; ++c) {
            step[c] = float(rightColour[c] - leftColour[c]) / span;
            value[c] = advanceRunningSum(value[c], step[c], first - l);
        }
        store(table, first, value);
        for (int k = int(first) + 1; k <= int(last); ++k) {
            for (int c = 0; c < 4; ++c)
                value[c] += step[c];
            store(table, k, value);
        }
    }
    return result;
}
