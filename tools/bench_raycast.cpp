// Measures the ray-cast frame: renders frames of the Shepp-Logan phantom (or a given volume file)
// in a 700 x 700 view for every render mode, compositing order and shading choice, and prints the
// mean time per frame, the frame rate and the process's peak memory. Each case turns the volume
// once about y over its frames; the row "Turning" measures the reduced frames drawn while a drag
// is still turning the volume.
//
// usage: bench_raycast [--frames N] [--size S] [--step DZ] [--ortho] [--no-skipping] [VOLUME]
// --no-skipping: rays march through empty space instead of leaping over it (same pictures).
// Run it under an X server, for example: xvfb-run -a -s "-screen 0 1600x1200x24" bench_raycast
#include "io/volume.h"
#include "io/volumewriter.h"
#include "render/glwidget.h"
#include "tools/phantoms.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A memory figure of this process in KiB from the kernel's status lines ("VmHWM:" is the peak).
long memoryKiB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

int usage()
{
    std::cerr << "usage: bench_raycast [--frames N] [--size S] [--step DZ] [--ortho] [--no-skipping] [VOLUME]\n";
    return 2;
}

struct Case {
    const char *name;
    int mode;
    bool frontToBack;
    bool light;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    int frames = 10, size = 700;
    double step = 0.005;
    bool ortho = false;
    bool skipping = true;
    std::string volumePath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--frames" || arg == "--size" || arg == "--step") && i + 1 < argc) {
            const char *value = argv[++i];
            if (arg == "--frames")
                frames = std::atoi(value);
            else if (arg == "--size")
                size = std::atoi(value);
            else
                step = std::atof(value);
        } else if (arg == "--ortho") {
            ortho = true;
        } else if (arg == "--no-skipping") {
            skipping = false;
        } else if (!arg.empty() && arg[0] != '-' && volumePath.empty()) {
            volumePath = arg;
        } else {
            return usage();
        }
    }
    if (frames < 1 || size < 1 || step <= 0)
        return usage();

    // The volume's loading progress is not part of the measurement's output.
    std::ostringstream loadLog;
    std::streambuf *console = std::cout.rdbuf(loadLog.rdbuf());

    QTemporaryDir dir;
    if (volumePath.empty()) {
        volumePath = dir.filePath("phantom.dat").toStdString();
        std::string error;
        if (!writeVolumeFile(volumePath, 256, 256, 256, sheppLogan3D(256), &error)) {
            std::cerr << "bench_raycast: " << error << "\n";
            return 1;
        }
    }

    GLWidget view;
    view.setMinimumSize(size, size);
    view.resize(size, size);
    view.show();
    while (!view.isValid() || view.width() != size)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();

    // The volume's own peak, reading and uploading included: from the view without a volume on.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long emptyKiB = memoryKiB("VmRSS:");
    view.loadVolume(volumePath);
    const long loadPeakKiB = memoryKiB("VmHWM:");
    // A linear ramp from transparent black to opaque white, as the editor's start function gives.
    float *table = new float[16384];
    for (int k = 0; k < 4096; ++k) {
        const float v = k / 4095.0f;
        for (int c = 0; c < 4; ++c)
            table[4 * k + c] = v;
    }
    view.setTransferFunction(table);
    view.setRenderMode(1);
    view.setEmptySpaceSkipping(skipping);
    std::cout.rdbuf(console);
    // Only the view's peak counts, not the phantom's making: start the high-water mark afresh.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long loadedKiB = memoryKiB("VmRSS:");

    const Case cases[] = {
        {"Compositing, front to back", 0, true, false},
        {"Compositing, back to front", 0, false, false},
        {"Compositing, front to back, shaded", 0, true, true},
        {"Compositing, back to front, shaded", 0, false, true},
        {"Maximum intensity projection", 1, true, false},
        {"Averaging", 2, true, false},
    };
    const Volume &volume = view.currentVolume();
    std::printf("volume %dx%dx%d, view %dx%d, step %.4f, %s projection, %d frames per case, %d cores%s\n",
                volume.width, volume.height, volume.depth, view.width(), view.height(), step,
                ortho ? "orthographic" : "perspective", frames, QThread::idealThreadCount(),
                !skipping ? ", no empty-space skipping" : view.bricksReady() ? "" : ", bricks not ready");
    std::printf("%-38s %10s %8s\n", "case", "ms/frame", "fps");

    std::vector<unsigned char> pixels;
    // Full frames: each frame is a finished drag step (press, move, release), so the view draws
    // its full picture. Turning frames: the button stays down over all frames, as while the user
    // turns the volume, and the view draws its reduced picture.
    auto measure = [&](const Case &c, bool held) {
        view.resetSettings();
        view.setVolumeRenderMode(c.mode);
        view.setCompositingMode(c.frontToBack);
        view.setLight(c.light ? 2 : 0);
        view.setStepSize(step);
        view.setProjection(ortho ? 0 : 2);
        view.drawAndReadFrame(pixels); // warm-up: the first frame of a case also builds its code
        // The frames turn the volume once about y, as a left drag to the right does.
        QMouseEvent press(QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        QElapsedTimer timer;
        timer.start();
        for (int f = 0; f < frames; ++f) {
            const QPoint to(720 * (f + 1) / frames, 0);
            QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&view, &move);
            if (!held) {
                QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(&view, &release);
            }
            view.drawAndReadFrame(pixels); // the read-back waits for the frame to be finished
            if (!held && f + 1 < frames) {
                QMouseEvent again(QEvent::MouseButtonPress, to, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(&view, &again);
            }
        }
        const double ms = timer.nsecsElapsed() / 1e6 / frames;
        if (held) {
            QMouseEvent release(QEvent::MouseButtonRelease, QPoint(720, 0), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(&view, &release);
        }
        return ms;
    };
    for (const Case &c : cases) {
        const double ms = measure(c, false);
        std::printf("%-38s %10.1f %8.2f\n", c.name, ms, 1000.0 / ms);
    }
    // While turning, every mode draws the reduced picture; the row is measured on the first case.
    {
        const double ms = measure(cases[0], true);
        std::printf("%-38s %10.1f %8.2f\n", "Turning (compositing, front to back)", ms, 1000.0 / ms);
    }
    std::printf("memory with the volume loaded %.1f MiB, peak while rendering (VmHWM) %.1f MiB\n",
                loadedKiB / 1024.0, memoryKiB("VmHWM:") / 1024.0);
    std::printf("peak while loading and uploading (VmHWM) %.1f MiB, %.2f bytes per voxel beyond the view without a volume\n",
                loadPeakKiB / 1024.0,
                (loadPeakKiB - emptyKiB) * 1024.0 / (double(volume.width) * volume.height * volume.depth));
    return 0;
}
