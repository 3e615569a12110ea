/*
 * Times frames of a single ray-cast view and of a four-view layout holding the same volume, and
 * reads the process's memory at three stages. Order carries the result: memory is read with no
 * volume, then after the single view has drawn it, then after the layout's views have drawn it
 * too, so each difference belongs to one stage. The timed loops then send synthetic mouse and
 * wheel events to a view and draw with drawAndReadFrame, all filling one pixel buffer. The stream
 * behind std::cout is held back during the setup, and the table goes out through printf
 * afterwards.
 */
#include "tools/fourviewbench.h"

#include "app/layoutviews.h"
#include "app/viewlayout.h"
#include "io/volume.h"
#include "io/volumeload.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "transfer/transfertable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

// The field name must carry its colon, since the number is parsed right behind it: strtol skips
// the blanks and stops at the unit, so "VmRSS:   51200 kB" gives 51200.
long memoryKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = field;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    // Reached when the field is absent or there is no /proc to read.
    return -1;
}

void settle()
{
    // Handling one event can post others, such as a paint after a resize, so a single pass could
    // leave work behind.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

// One finished drag step over the view: press, move, release; the view draws its full picture.
void dragStep(QWidget *view, int from, int to)
{
    // sendEvent delivers at once and does not take ownership, so the events can live on the stack.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(from, 0), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    // No button causes a move, so the button is NoButton while the held buttons still name the
    // left one; a handler testing buttons() sees a drag.
    QMouseEvent move(QEvent::MouseMove, QPoint(to, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    // The held buttons are those left after the release, hence none.
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(to, 0), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
}

} // namespace

// Needs a running QApplication and at least one frame, because frames divides both the drag
// positions and the times.
int benchFourViews(const std::string &volumePath, const TransferTable &table, int frames, int size)
{
    // loadLog must outlive the redirection, so the console's buffer is put back before the
    // function ends.
    std::ostringstream loadLog;
    std::streambuf *console = std::cout.rdbuf(loadLog.rdbuf());

    GLWidget main;
    main.setMinimumSize(size, size);
    main.resize(size, size);
    main.show();
    // show() only asks for the window; the context and the final size arrive through events.
    while (!main.isValid() || main.width() != size)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    settle();

    // Read once the view has its context, so that what the context takes counts towards the
    // baseline and not the volume.
    const long emptyKiB = memoryKiB("VmRSS:");
    LoadOptions options;
    options.maxSide = main.maxTextureSide();
    std::shared_ptr<const Volume> volume = loadVolumeFile(volumePath, options).volume;
    main.loadVolume(volume);
    main.setTransferFunction(table);
    main.setRenderMode(1);
    std::vector<unsigned char> pixels;
    main.drawAndReadFrame(pixels); // the texture is stored once drawn from
    settle();
    const long oneViewKiB = memoryKiB("VmRSS:");

    // The layout at twice the single view's side, so that each of its views has the single view's size.
    ViewLayout layout(&main);
    // A size of 512 gives 1030, six more than two views side by side; the sizes the views really
    // get are printed below.
    layout.resize(2 * size + 6, 2 * size + 6);
    layout.show();
    LayoutSliceView *slices[3] = {layout.sliceView(SliceAxis::X), layout.sliceView(SliceAxis::Y),
                                  layout.sliceView(SliceAxis::Z)};
    LayoutRayView *ray = layout.rayView();
    while (!ray->isValid() || !ray->isVisible())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    settle();
    layout.showVolume(volume);
    layout.setTransferFunction(table);
    // The casts give the list one element type, which the loop needs to deduce it.
    for (GLWidget *v : {static_cast<GLWidget *>(slices[0]), static_cast<GLWidget *>(slices[1]),
                        static_cast<GLWidget *>(slices[2]), static_cast<GLWidget *>(ray)})
        v->drawAndReadFrame(pixels); // warm-up: programs built, textures first used
    settle();
    const long fourViewsKiB = memoryKiB("VmRSS:");
    std::cout.rdbuf(console);

    std::printf("four-view layout: views %dx%d each (the ray-cast one %dx%d), %d frames per case\n",
                slices[2]->width(), slices[2]->height(), ray->width(), ray->height(), frames);
    std::printf("%-38s %10s %8s\n", "case", "ms/frame", "fps");
    auto row = [](const char *name, double ms) { std::printf("%-38s %10.1f %8.2f\n", name, ms, 1000.0 / ms); };

    // The single view: a turn of the volume.
    QElapsedTimer timer;
    // An untimed frame takes up work still pending from the setup.
    main.drawAndReadFrame(pixels);
    timer.start();
    // Each step starts where the last one ended, so rounding never adds up: 100 frames give steps
    // of 7, 7, 7, 7 and 8, and 720 in all.
    for (int f = 0; f < frames; ++f) {
        dragStep(&main, 720 * f / frames, 720 * (f + 1) / frames);
        main.drawAndReadFrame(pixels);
    }
    row("One view, turn", timer.nsecsElapsed() / 1e6 / frames);

    // Every view of the layout drawn (as after a load or a change of the table).
    timer.restart();
    for (int f = 0; f < frames; ++f) {
        dragStep(ray, 720 * f / frames, 720 * (f + 1) / frames);
        for (GLWidget *v : {static_cast<GLWidget *>(slices[0]), static_cast<GLWidget *>(slices[1]),
                            static_cast<GLWidget *>(slices[2]), static_cast<GLWidget *>(ray)})
            v->drawAndReadFrame(pixels);
    }
    row("Four views, all drawn", timer.nsecsElapsed() / 1e6 / frames);

    // A turn of the layout's 3D view: it alone redraws.
    timer.restart();
    for (int f = 0; f < frames; ++f) {
        dragStep(ray, 720 * f / frames, 720 * (f + 1) / frames);
        ray->drawAndReadFrame(pixels);
    }
    row("Four views, 3D view turned", timer.nsecsElapsed() / 1e6 / frames);

    // A slice step: that slice view alone (its neighbours only move a line).
    timer.restart();
    // Wheel steps of 120, one usual notch, alternate in sign, so the slice goes to and fro instead
    // of running to the end of the volume.
    for (int f = 0; f < frames; ++f) {
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, f % 2 ? -120 : 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slices[2], &wheel);
        slices[2]->drawAndReadFrame(pixels);
    }
    row("Four views, slice step", timer.nsecsElapsed() / 1e6 / frames);

    std::printf("memory (VmRSS): %.1f MiB before the volume, %.1f MiB with it on one view, %.1f MiB with it on "
                "the four views of the layout as well (%.1f MiB more)\n",
                emptyKiB / 1024.0, oneViewKiB / 1024.0, fourViewsKiB / 1024.0, (fourViewsKiB - oneViewKiB) / 1024.0);
    const bool shared = snapshot(ray).textures.volume == snapshot(main).textures.volume;
    std::printf("volume texture shared by all views: %s\n", shared ? "yes" : "no");
    return 0;
}
