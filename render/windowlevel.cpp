#include "render/windowlevel.h"

#include "io/valueunits.h"

#include <algorithm>
#include <cmath>

WindowLevel windowFromRange(double low, double high)
{
    return {(low + high) / 2, high - low};
}

double minimumWindowWidth(double valueAtZero, double valueAtOne)
{
    const double span = std::abs(valueAtOne - valueAtZero);
    return std::max(span / 65535.0, 1e-6);
}

double histogramPercentile(const std::vector<uint64_t> &counts, double fraction)
{
    uint64_t total = 0;
    for (uint64_t c : counts)
        total += c;
    if (total == 0 || counts.empty())
        return 0.0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const double wanted = fraction * double(total);
    const double bins = double(counts.size());
    double below = 0.0;
    for (size_t b = 0; b < counts.size(); ++b) {
        const double here = double(counts[b]);
        if (here > 0 && below + here >= wanted) {
            // The counts of a bin taken as spread evenly over it.
            const double inside = std::clamp((wanted - below) / here, 0.0, 1.0);
            return (double(b) + inside) / bins;
        }
        below += here;
    }
    return 1.0;
}

WindowLevel percentileWindow(const std::vector<uint64_t> &counts, double valueAtZero, double valueAtOne)
{
    const double span = valueAtOne - valueAtZero;
    const double low = valueAtZero + histogramPercentile(counts, 0.01) * span;
    const double high = valueAtZero + histogramPercentile(counts, 0.99) * span;
    WindowLevel window = windowFromRange(low, high);
    // Data of nearly one value (one material and a marker voxel, say): both percentiles fall into
    // that value's bin, and a window narrower than the bin sits just above the value, so the
    // volume shows black. The whole range would not help where the value is the lowest one (it
    // would still be black), so such data gets a window as wide as its range, centred on the
    // value: it shows mid grey and every other value lighter or darker.
    const double bin = counts.empty() ? 0.0 : std::abs(span) / double(counts.size());
    if (bin > 0 && window.width < bin)
        window.width = std::abs(span);
    window.width = std::max(window.width, minimumWindowWidth(valueAtZero, valueAtOne));
    return window;
}

WindowLevel draggedWindow(const WindowLevel &start, int dx, int dy, double valueAtZero, double valueAtOne)
{
    const double span = std::abs(valueAtOne - valueAtZero);
    const double perPixel = std::max(start.width, (span > 0 ? span : 1.0) / 64.0) / 256.0;
    WindowLevel window;
    window.centre = start.centre + dy * perPixel;
    window.width = std::max(start.width + dx * perPixel, minimumWindowWidth(valueAtZero, valueAtOne));
    return window;
}

const std::array<CtPreset, 4> &ctPresets()
{
    static const std::array<CtPreset, 4> presets{{
        {"Knochen", 500.0, 2000.0},
        {"Weichteil", 40.0, 400.0},
        {"Lunge", -600.0, 1500.0},
        {"Gehirn", 40.0, 80.0},
    }};
    return presets;
}

bool looksLikeHounsfield(double valueAtZero, double valueAtOne, bool twelveBit)
{
    if (twelveBit)
        return false;
    return valuesLookLikeHounsfield(valueAtZero, valueAtOne);
}

NormalisedWindow normalisedWindow(const WindowLevel &window, double valueAtZero, double valueAtOne)
{
    const double span = valueAtOne - valueAtZero;
    const double width = std::max(window.width, minimumWindowWidth(valueAtZero, valueAtOne));
    const double low = window.centre - width / 2, high = window.centre + width / 2;
    if (!(span != 0.0)) {
        // Constant data: every voxel holds valueAtZero, which the texture keeps as 0; the window
        // is placed so that 0 comes out as that value's grey.
        const double t = std::clamp((valueAtZero - low) / (high - low), 0.0, 1.0);
        return {float(-t), float(1.0 - t)};
    }
    double a = (low - valueAtZero) / span, b = (high - valueAtZero) / span;
    if (a > b)
        std::swap(a, b);
    return {float(a), float(b)};
}
