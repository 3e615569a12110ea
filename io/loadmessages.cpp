/*
 * Turns sizes, limits and paths into ready-made sentences and writes the shared console lines. The
 * problem texts are empty when nothing is wrong, so a caller can test them before passing one to
 * refuseLoad, whose false it can return directly.
 */
#include "io/loadmessages.h"

#include <iostream>
#include <limits>

bool refuseLoad(std::string &reason, const std::string &text)
{
    std::cerr << "+ Error loading file: " << text << std::endl << std::endl;
    reason = text;
    return false;
}

std::string sizeText(uint64_t width, uint64_t height, uint64_t depth)
{
    return std::to_string(width) + " x " + std::to_string(height) + " x " + std::to_string(depth);
}

std::string textureLimitProblem(uint64_t width, uint64_t height, uint64_t depth, uint64_t maxSide)
{
    if (maxSide == 0 || (width <= maxSide && height <= maxSide && depth <= maxSide))
        return std::string();
    return "the volume (" + sizeText(width, height, depth) + ") exceeds the largest 3D texture of this GL ("
           + std::to_string(maxSide) + " per side).";
}

uint64_t voxelCountLimit()
{
    // 2^31 - 1 = 2147483647: a cube of side 1290 (2146689000 voxels) passes, one of side 1291
    // (2151685171) does not.
    return static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
}

std::string voxelCountProblem(uint64_t voxels, const char *holder)
{
    if (voxels <= voxelCountLimit())
        return std::string();
    return std::to_string(voxels) + " voxels are more than this " + holder + " can hold (at most "
           + std::to_string(voxelCountLimit()) + ").";
}

void printPreparingLine(int percent)
{
    std::cout << "\r- Preparing data (" << percent << "%) ...";
}

std::function<void(uint64_t done, uint64_t total)> levelProgress(const std::function<void(int percent)> &percent)
{
    // lastPercent lives in the returned closure, so each build needs a fresh one. Starting at -1
    // lets the first call through even at 0 percent.
    return [percent, lastPercent = -1](uint64_t done, uint64_t total) mutable {
        // done must be at least 1, since done - 1 is unsigned. With total 5, done 1, 3 and 5 give
        // 0, 50 and 100; a single slice gives 100 without dividing by zero.
        const int now = total > 1 ? static_cast<int>(100 * (done - 1) / (total - 1)) : 100;
        if (now == lastPercent)
            return;
        printPreparingLine(now);
        if (percent)
            percent(now);
        lastPercent = now;
    };
}

void printDataPrepared()
{
    std::cout << std::endl << "- Data prepared." << std::endl;
}

std::string endsInsideVoxelData(const std::string &path)
{
    return "'" + path + "' ends inside its voxel data.";
}
