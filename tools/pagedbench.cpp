/*
 * Measures a volume opened with levels: for each of four render settings it times a frame at the
 * level, then the rounds that fetch bricks with the refined picture, then one more frame through
 * the filled cache. If asked, a second view holds the volume loaded without levels being
 * requested, and its picture is the reference for both the level's and the refined one. Within a
 * case the order matters: the cache is emptied first, and everything about the level is measured
 * before the first pageStill call, which would change what is drawn.
 */
#include "tools/pagedbench.h"

#include "io/volume.h"
#include "io/volumeload.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "transfer/transfertable.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

struct Difference {
    double mean = 0; // per channel, in 8-bit levels
    int worst = 0;
    double over2 = 0; // share of pixels differing by more than 2 levels
};

// Expects four bytes a pixel and leaves the fourth out. Two pixels differing by (0, 3, 0) and (1,
// 1, 1) sum to 6, which gives a mean of 1.0, a worst of 3 and an over2 of 0.5.
Difference compare(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    Difference d;
    // Pictures that cannot be compared get values no real pair reaches, so they never pass for a
    // match; this also keeps the divisions below away from zero.
    if (a.size() != b.size() || a.empty())
        return {1e9, 255, 1};
    double sum = 0;
    size_t over = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        // The pixel's worst channel decides, so a pixel counts once however many of its channels
        // are off.
        int pixelWorst = 0;
        for (int c = 0; c < 3; ++c) {
            const int diff = std::abs(int(a[i + c]) - int(b[i + c]));
            sum += diff;
            pixelWorst = std::max(pixelWorst, diff);
        }
        d.worst = std::max(d.worst, pixelWorst);
        over += pixelWorst > 2;
    }
    d.mean = sum / (3.0 * (a.size() / 4));
    d.over2 = double(over) / (a.size() / 4);
    return d;
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long statusKiB(const char *field)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    // Stays -1 if the field is not found.
    long kib = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0)
            kib = std::atol(line + n);
    std::fclose(f);
    return kib;
}

// Returns once the window has both its context and the wanted size, which arrive through events
// after show().
bool showView(GLWidget &view, int size)
{
    view.setMinimumSize(size, size);
    view.resize(size, size);
    view.show();
    while (!view.isValid() || view.width() != size)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    return true;
}

} // namespace

// A maxSide of 0 or less leaves the limit to the view. Returns 1 if the volume cannot be loaded,
// otherwise 0.
int benchPaged(const std::string &volumePath, const TransferTable &table, int size, int maxSide, bool compareWhole,
               const double angle[3])
{
    GLWidget leveled;
    showView(leveled, size);
    std::ostringstream loadLog;
    // The buffer belongs to this function, so each way out from here on must first give std::cout
    // its own back.
    std::streambuf *console = std::cout.rdbuf(loadLog.rdbuf());
    LoadOptions options;
    options.levels = true;
    // A request can only lower the view's limit: with a limit of 16384, 512 gives 512 and 0 gives
    // 16384.
    options.maxSide = maxSide > 0 ? std::min(maxSide, leveled.maxTextureSide()) : leveled.maxTextureSide();
    QElapsedTimer opening;
    // The opening time runs from reading the file to setting the table and mode; no frame is drawn
    // within it.
    opening.start();
    LoadResult result = loadVolumeFile(volumePath, options);
    if (!result.ok()) {
        std::cout.rdbuf(console);
        std::cerr << "bench_raycast: " << result.reason << "\n";
        return 1;
    }
    leveled.loadVolume(result.volume);
    leveled.setTransferFunction(table);
    leveled.setRenderMode(1);
    const double openMs = opening.nsecsElapsed() / 1e6;

    // Made in either case so that the loop over both views can take its address, but shown and
    // loaded only for a comparison.
    GLWidget whole;
    if (compareWhole) {
        showView(whole, size);
        LoadOptions full;
        full.maxSide = whole.maxTextureSide();
        std::string reason;
        if (!whole.loadVolume(loadVolumeFile(volumePath, full).volume, &reason)) {
            std::cout.rdbuf(console);
            std::cerr << "bench_raycast: the whole volume does not fit: " << reason << "\n";
            return 1;
        }
        whole.setTransferFunction(table);
        whole.setRenderMode(1);
    }
    std::cout.rdbuf(console);

    const Volume &shown = snapshot(leveled).volume;
    std::printf("volume %d x %d x %d at level %d (%d x %d x %d), opened in %.0f ms, view %d x %d, atlas budget %.0f MiB\n",
                shown.fullSize[0], shown.fullSize[1], shown.fullSize[2], shown.level, shown.width, shown.height,
                shown.depth, openMs, size, size, PagedVolume::budgetBytes() / 1048576.0);
    // The column widths repeat those of the row printed for each case, so the two must change
    // together.
    std::printf("%-22s %9s %7s %8s %8s %11s %9s %9s %9s", "case", "level ms", "rounds", "bricks", "missing", "refined ms",
                "frame ms", "peak MiB", "+MiB");
    if (compareWhole)
        std::printf(" %22s %22s", "level: mean/worst/>2", "refined: mean/worst/>2");
    std::printf("\n");

    struct Case {
        const char *name;
        int mode;
        bool light;
    };
    const Case cases[] = {{"compositing", 0, false}, {"compositing, shaded", 0, true}, {"maximum intensity", 1, false},
                          {"averaging", 2, false}};
    std::vector<unsigned char> pixels, levelPicture, refinedPicture, wholePicture;
    for (const Case &c : cases) {
        for (GLWidget *view : {&leveled, &whole}) {
            // Without a comparison this view was never shown and holds no volume.
            if (view == &whole && !compareWhole)
                continue;
            // Both views start from the same defaults, so no setting of the previous case carries
            // over and the pictures differ only by their data.
            view->resetSettings();
            view->setRenderMode(1);
            view->setVolumeRenderMode(c.mode);
            view->setLight(c.light ? 2 : 0);
            // Angles are passed in sixteenths and rounded: 22.5 becomes 360.
            view->setRotation(int(std::lround(angle[0] * 16)), int(std::lround(angle[1] * 16)),
                              int(std::lround(angle[2] * 16)));
        }
        // A frame at the level, and the level's refined picture, before any brick is stored
        // (the cache is emptied by loading the volume anew).
        leveled.showVolumeAgain();
        // On Linux, writing 5 here resets the peak resident size to the current one, so VmHWM
        // below speaks for this case alone. The temporary stream closes at the end of the
        // statement, which flushes the write before the next frame.
        std::ofstream("/proc/self/clear_refs") << "5";
        leveled.drawAndReadFrame(pixels); // builds the variant's code
        leveled.setTransferFunction(table);
        QElapsedTimer timer;
        timer.start();
        leveled.drawAndReadFrame(pixels);
        const double levelMs = timer.nsecsElapsed() / 1e6;
        // Taken before any paging, so levelPicture shows the level by itself; both views get the
        // same number of refinement frames.
        if (compareWhole) {
            leveled.refineStill(GLWidget::refinementFrameCount);
            leveled.drawAndReadFrame(levelPicture);
            whole.refineStill(GLWidget::refinementFrameCount);
            whole.drawAndReadFrame(wholePicture);
            leveled.setTransferFunction(table);
        }

        // Read after the level's frames, so the added memory covers only the paging and the
        // refined picture.
        const long beforeKiB = statusKiB("VmRSS:");
        timer.restart();
        int rounds = 0;
        // Ends when a call reports nothing more to do, and that call is not counted: answers of 5,
        // 3 and 0 make two rounds. The cap ends the loop if the answers never reach 0.
        while (rounds < 10000 && leveled.pageStill(1) > 0)
            ++rounds;
        leveled.refineStill(GLWidget::refinementFrameCount);
        leveled.drawAndReadFrame(refinedPicture);
        // Covers the rounds, the refinement frames and the final read together.
        const double refinedMs = timer.nsecsElapsed() / 1e6;
        const int bricks = leveled.pagedResident(), missing = leveled.pagedMissing();
        const long addedKiB = statusKiB("VmRSS:") - beforeKiB;

        // A first frame through the cache.
        leveled.setTransferFunction(table);
        // Started after the table is set, so only the drawing and reading count.
        timer.restart();
        leveled.drawAndReadFrame(pixels);
        const double frameMs = timer.nsecsElapsed() / 1e6;

        // The process's peak since the case began: the volume anew, its level frame and its rounds.
        std::printf("%-22s %9.1f %7d %8d %8d %11.0f %9.1f %9.0f %9.0f", c.name, levelMs, rounds, bricks, missing, refinedMs,
                    frameMs, statusKiB("VmHWM:") / 1024.0, addedKiB / 1024.0);
        if (compareWhole) {
            // Both are held against the same reference, so the gap between them is what the bricks
            // gained.
            const Difference before = compare(levelPicture, wholePicture), after = compare(refinedPicture, wholePicture);
            std::printf("   %6.3f / %3d / %5.2f%%   %6.3f / %3d / %5.2f%%", before.mean, before.worst,
                        100 * before.over2, after.mean, after.worst, 100 * after.over2);
        }
        std::printf("\n");
        // Shows each row as its case ends, even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    return 0;
}
