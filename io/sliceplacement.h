#ifndef QUARNEL_IO_SLICEPLACEMENT_H
#define QUARNEL_IO_SLICEPLACEMENT_H

#include <cstdint>
#include <string>
#include <vector>

// Where the slices of a series lie along their normal, and how they are put onto the even grid
// a volume needs. Slices whose distances differ are resampled onto a grid at the smallest
// distance, each grid slice linear between the two file slices around it. Plain logic, no files.

struct SliceSample {
    // The grid slice is (1 - weight) x slice `below` + weight x slice below + 1 of the sorted files.
    uint32_t below = 0;
    double weight = 0.0;
};

struct SlicePlacement {
    // The distance between grid slices (0 for a single slice) and the grid's slices.
    double spacing = 0.0;
    std::vector<SliceSample> grid;
    // True when the files' distances differ and the grid is resampled.
    bool uneven = false;
    double smallest = 0.0, largest = 0.0, usual = 0.0;
    // The gaps of more than 1.5 times the usual distance: the positions on either side.
    std::vector<std::pair<double, double>> gaps;
    // About how many slices the gaps leave out.
    uint32_t missing = 0;
    // The console lines ("- ..."), empty when the slices are even.
    std::string unevenLine, missingLine;
};

// The placement of slices at `positions` (sorted, ascending, in millimetres). False with the
// reason for positions that cannot make a grid: two slices at one place, or a grid of more than
// maxSlices slices.
bool placeSlices(const std::vector<double> &positions, uint32_t maxSlices, SlicePlacement &placement,
                 std::string &reason);

// A length in millimetres as the console lines give it: at most three decimals, no trailing
// zeros, a full stop whatever the locale.
std::string millimetres(double value);

#endif
