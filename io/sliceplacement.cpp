/*
 * Turns the positions of a series' slices into a list of grid slices, each a blend of two
 * neighbouring file slices. The distances between neighbours are worked out first and decide the
 * way: refusal, a one-to-one grid, or a resampled grid with a search for gaps. Refusals give their
 * reason as text, and the resampled way also leaves lines for the console. Both write their
 * lengths through the one formatting function, which works on whole thousandths.
 */
#include "io/sliceplacement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string millimetres(double value)
{
    if (!std::isfinite(value))
        return "?";
    // Integer arithmetic keeps the locale's decimal comma out.
    const long long thousandths = std::llround(std::fabs(value) * 1000.0);
    // The sign goes with a value that rounds to nothing: -0.0004 gives "0", not "-0".
    std::string text = (value < 0 && thousandths != 0 ? "-" : "") + std::to_string(thousandths / 1000);
    long long fraction = thousandths % 1000;
    if (fraction != 0) {
        char digits[4];
        // The padding keeps zeros after the point: 1.05 leaves a fraction of 50, printed as "050"
        // and cut to "05".
        std::snprintf(digits, sizeof digits, "%03lld", fraction);
        std::string f = digits;
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        text += "." + f;
    }
    return text;
}

bool placeSlices(const std::vector<double> &positions, uint32_t maxSlices, SlicePlacement &placement,
                 std::string &reason)
{
    // Clears what an earlier call left, since gaps and missing are only added to below.
    placement = SlicePlacement();
    const size_t n = positions.size();
    if (n < 2) {
        placement.grid.assign(n, SliceSample());
        return true;
    }
    std::vector<double> distances(n - 1);
    for (size_t i = 0; i + 1 < n; ++i)
        distances[i] = positions[i + 1] - positions[i];
    std::vector<double> sorted = distances;
    std::sort(sorted.begin(), sorted.end());
    placement.smallest = sorted.front();
    placement.largest = sorted.back();
    // The lower median, so a few wide gaps do not shift it: distances 1, 1 and 3 give 1.
    placement.usual = sorted[(sorted.size() - 1) / 2];
    // Also refuses a negative distance, which positions out of order would give.
    if (!(placement.smallest > 1e-3)) {
        size_t at = std::min_element(distances.begin(), distances.end()) - distances.begin();
        reason = "two of its slices lie at the same position (" + millimetres(positions[at]) + " mm)";
        return false;
    }
    // Positions are stored as decimal text: a few micrometres of rounding are no unevenness.
    placement.uneven = placement.largest - placement.smallest > 1e-3 + 0.01 * placement.smallest;
    if (!placement.uneven) {
        placement.spacing = (positions.back() - positions.front()) / double(n - 1);
        placement.grid.resize(n);
        // The last entry names slice n - 1 with weight 0, so it has no slice below + 1.
        for (size_t i = 0; i < n; ++i)
            placement.grid[i].below = uint32_t(i);
        return true;
    }
    const double span = positions.back() - positions.front();
    const double steps = std::round(span / placement.smallest);
    // Compared as double, before the count is narrowed to 32 bits.
    if (!(steps + 1 <= double(maxSlices))) {
        reason = "its slices lie unevenly from " + millimetres(positions.front()) + " to " + millimetres(positions.back())
                 + " mm, and a grid at the smallest distance (" + millimetres(placement.smallest) + " mm) would need "
                 + std::to_string(static_cast<unsigned long long>(steps + 1)) + " slices";
        return false;
    }
    // Stretched or shrunk a little so that the last grid slice meets the last position: 0, 1, 2,
    // 4.5 gives 5 steps of 0.9.
    placement.spacing = span / steps;
    const uint32_t count = uint32_t(steps) + 1;
    placement.grid.resize(count);
    uint32_t below = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const double p = positions.front() + k * placement.spacing;
        // Stops at n - 2 so that below + 1 exists; the last grid slice then gets weight 1. For
        // positions 0, 1, 2, 5 the grid slice at 3 has below 2 and weight 1/3.
        while (below + 2 < n && positions[below + 1] <= p)
            ++below;
        const double weight = (p - positions[below]) / (positions[below + 1] - positions[below]);
        placement.grid[k].below = below;
        placement.grid[k].weight = std::clamp(weight, 0.0, 1.0);
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        if (distances[i] > 1.5 * placement.usual) {
            placement.gaps.emplace_back(positions[i], positions[i + 1]);
            // A gap of 3 at a usual distance of 1 holds three steps, so two slices are missing.
            const double left = std::round(distances[i] / placement.usual) - 1.0;
            placement.missing += uint32_t(std::max(1.0, left));
        }
    }
    placement.unevenLine = "- The slice distances are uneven: " + millimetres(placement.smallest) + " to "
                           + millimetres(placement.largest) + " mm (usually " + millimetres(placement.usual)
                           + " mm); the " + std::to_string(n) + " slices are placed at their true positions, resampled to "
                           + std::to_string(count) + " slices " + millimetres(placement.spacing) + " mm apart.";
    if (!placement.gaps.empty()) {
        std::string places;
        for (size_t g = 0; g < placement.gaps.size(); ++g) {
            places += g == 0 ? "" : (g + 1 == placement.gaps.size() ? " and " : ", ");
            places += millimetres(placement.gaps[g].first) + " to " + millimetres(placement.gaps[g].second) + " mm";
        }
        placement.missingLine = "- About " + std::to_string(placement.missing) + (placement.missing == 1 ? " slice seems" : " slices seem")
                                + " to be missing: the " + (placement.gaps.size() == 1 ? "gap" : "gaps") + " from " + places
                                + " " + (placement.gaps.size() == 1 ? "is" : "are") + " more than 1.5 times the usual distance.";
    }
    return true;
}
