// Measures the ray-cast frame: renders frames of the Shepp-Logan phantom (or a given volume file)
// in a 700 x 700 view for every render mode, compositing order and shading choice, and prints the
// mean time per frame, the frame rate and the process's peak memory. Each case turns the volume
// once about y over its frames; the row "Turning" measures the reduced frames drawn while a drag
// is still turning the volume.
//
// usage: bench_raycast [--frames N] [--size S] [--step DZ] [--ortho] [--no-skipping] [--case NAME]
//                      [--angle AX,AY,AZ] [--planes X,Y,Z] [--transfer FILE] [--refine] [--save DIR]
//                      [--four-views] [VOLUME]
// --four-views: the frames of the four-view layout (each view --size) against the single view, and
//   the memory of the volume on one view and on the layout's four as well (tools/fourviewbench.h).
// --no-skipping: rays march through empty space instead of leaping over it (same pictures).
// --case NAME: only the cases whose row starts with NAME (only the one named, for a full name).
// --angle AX,AY,AZ: the view's rotation in degrees, where each case starts (default 0,0,0).
// --planes X,Y,Z: the clip planes as the view gets them from its sliders, divided by 100
//   (0.2 cuts away the lowest fifth of that axis, -0.2 the highest).
// --transfer FILE: the table of a project or transfer file, as the editor builds it (a volume line
//   in it is ignored), instead of the linear ramp.
// --levels: a volume too large for the GL or the memory opens at a coarser level, as in the window.
// --slices N: first times N slice steps of the slice view along each axis.
// --paged: the volume opened at a level (largest side --max-side N, default the GL's), per mode the
//   rounds of its brick cache until the still view is refined, their time and bricks; with
//   --compare-whole the pictures against the same file opened whole (tools/pagedbench.h).
// --refine: each case times the still view at --angle refined until complete (--frames times over,
//   each from its first frame), instead of turning it; ms/frame is per refinement frame. There is
//   no turning row then.
// --exact-gradients: shading takes its differences from the volume, not from the normal volume.
// --save DIR: each case's final picture as DIR/<case name, spaces as dashes>.png, top row first:
//   the refined picture with --refine, else the single first frame of the still view at --angle.
// Run it under an X server, for example: xvfb-run -a -s "-screen 0 1600x1200x24" bench_raycast
#include "io/volume.h"
#include "io/volumeload.h"
#include "io/volumewriter.h"
#include "render/glwidget.h"
#include "render/viewsettings.h"
#include "render/viewsnapshot.h"
#include "tools/fourviewbench.h"
#include "tools/pagedbench.h"
#include "tools/phantoms.h"
#include "transfer/projectfile.h"
#include "transfer/transferwidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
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
    std::cerr << "usage: bench_raycast [--frames N] [--size S] [--step DZ] [--ortho] [--no-skipping] [--case NAME]\n"
                 "                     [--angle AX,AY,AZ] [--planes X,Y,Z] [--transfer FILE] [--refine] [--save DIR]\n"
                 "                     [--four-views] [--levels] [--slices N] [--exact-gradients]\n"
                 "                     [--paged [--max-side N] [--compare-whole]]\n"
                 "                     [VOLUME]\n";
    return 2;
}

// Three numbers separated by commas, full stops as decimal separators whatever the locale.
bool parseTriple(const char *text, double out[3])
{
    const QStringList parts = QString::fromLocal8Bit(text).split(',');
    if (parts.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        out[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return false;
    }
    return true;
}

// The table the editor builds from the points of a project or transfer file; false when the file
// cannot be read.
bool tableFromFile(const QString &path, TransferTable &table)
{
    Project project;
    QString reason;
    if (!readProject(path, project, &reason)) {
        std::cerr << "bench_raycast: " << path.toLocal8Bit().constData() << ": " << reason.toLocal8Bit().constData()
                  << "\n";
        return false;
    }
    TransferWidget editor;
    editor.setFunction(project.function);
    table = editor.computeTransferTable();
    return true;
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
    double step = RaySettings::defaultStepSize;
    bool ortho = false;
    bool skipping = true;
    bool refine = false;
    bool fourViews = false;
    bool levels = false;
    bool exactGradients = false;
    int sliceSteps = 0;
    bool paged = false, compareWhole = false;
    int pagedMaxSide = 0;
    std::string volumePath, onlyCase, transferPath, saveDir;
    double angle[3] = {0, 0, 0}, planes[3] = {0, 0, 0};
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
        } else if (arg == "--exact-gradients") {
            exactGradients = true;
        } else if (arg == "--ortho") {
            ortho = true;
        } else if (arg == "--no-skipping") {
            skipping = false;
        } else if (arg == "--levels") {
            levels = true;
        } else if (arg == "--paged" || arg == "--compare-whole") {
            (arg == "--paged" ? paged : compareWhole) = true;
        } else if (arg == "--max-side" && i + 1 < argc) {
            pagedMaxSide = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--slices" && i + 1 < argc) {
            sliceSteps = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--refine") {
            refine = true;
        } else if (arg == "--four-views") {
            fourViews = true;
        } else if ((arg == "--case" || arg == "--transfer" || arg == "--save") && i + 1 < argc) {
            (arg == "--case" ? onlyCase : arg == "--transfer" ? transferPath : saveDir) = argv[++i];
        } else if ((arg == "--angle" || arg == "--planes") && i + 1 < argc) {
            if (!parseTriple(argv[++i], arg == "--angle" ? angle : planes))
                return usage();
        } else if (!arg.empty() && arg[0] != '-' && volumePath.empty()) {
            volumePath = arg;
        } else {
            return usage();
        }
    }
    if (frames < 1 || size < 1 || step <= 0)
        return usage();
    if (!saveDir.empty() && !QDir().mkpath(QString::fromStdString(saveDir))) {
        std::cerr << "bench_raycast: cannot make " << saveDir << "\n";
        return 1;
    }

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

    if (paged) {
        TransferTable ramp;
        for (int k = 0; k < TransferTable::entries; ++k)
            for (int c = 0; c < 4; ++c)
                ramp.entry(k)[c] = k / float(TransferTable::entries - 1);
        if (!transferPath.empty() && !tableFromFile(QString::fromStdString(transferPath), ramp))
            return 1;
        std::cout.rdbuf(console);
        return benchPaged(volumePath, ramp, size, pagedMaxSide, compareWhole, angle);
    }
    if (fourViews) {
        TransferTable ramp;
        for (int k = 0; k < TransferTable::entries; ++k)
            for (int c = 0; c < 4; ++c)
                ramp.entry(k)[c] = k / float(TransferTable::entries - 1);
        std::cout.rdbuf(console); // the layout's bench keeps its own loading quiet
        if (!transferPath.empty() && !tableFromFile(QString::fromStdString(transferPath), ramp))
            return 1;
        return benchFourViews(volumePath, ramp, frames, size);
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
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    {
        LoadOptions options;
        options.maxSide = view.maxTextureSide();
        options.levels = levels;
        view.loadVolume(loadVolumeFile(volumePath, options).volume);
    }
    const long loadPeakKiB = memoryKiB("VmHWM:");
    // A linear ramp from transparent black to opaque white, as the editor's start function gives.
    TransferTable table;
    if (!transferPath.empty()) {
        if (!tableFromFile(QString::fromStdString(transferPath), table)) {
            std::cout.rdbuf(console); // the captured stream ends with main
            return 1;
        }
    } else {
        for (int k = 0; k < TransferTable::entries; ++k) {
            const float v = k / float(TransferTable::entries - 1);
            for (int c = 0; c < 4; ++c)
                table.entry(k)[c] = v;
        }
    }
    auto giveTable = [&] { view.setTransferFunction(table); };
    giveTable();
    if (sliceSteps > 0) {
        // Slice steps in the slice view, a slice apart from the middle along each axis: for a volume
        // at a level each reads its full-resolution slice from the file and uploads it.
        view.setRenderMode(0);
        std::vector<unsigned char> picture;
        for (int axis = 0; axis < 3; ++axis) {
            view.setSliceDirection(axis);
            const Volume &shown = snapshot(view).volume;
            const int sides[3] = {shown.level > 0 ? shown.fullSize[0] : shown.width,
                                  shown.level > 0 ? shown.fullSize[1] : shown.height,
                                  shown.level > 0 ? shown.fullSize[2] : shown.depth};
            double sum = 0, worst = 0;
            for (int k = 0; k < sliceSteps; ++k) {
                view.updateSlice(std::min(sides[axis] - 1, sides[axis] / 2 + k));
                QElapsedTimer timer;
                timer.start();
                view.drawAndReadFrame(picture);
                const double ms = timer.nsecsElapsed() / 1e6;
                sum += ms;
                worst = std::max(worst, ms);
            }
            std::fprintf(stdout, "slice step across %c: mean %.1f ms, slowest %.1f ms (drawn and read back)\n", "xyz"[axis],
                         sum / sliceSteps, worst);
        }
    }
    view.setRenderMode(1);
    view.setEmptySpaceSkipping(skipping);
    std::cout.rdbuf(console);
    {
        // The time from opening the file to the first picture of the volume on view.
        std::vector<unsigned char> first;
        const double loadMs = sinceOpen.nsecsElapsed() / 1e6;
        view.drawAndReadFrame(first);
        std::printf("first picture %.0f ms after opening (read and upload %.0f ms)\n", sinceOpen.nsecsElapsed() / 1e6,
                    loadMs);
    }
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
    const Volume &volume = snapshot(view).volume;
    std::printf("volume %dx%dx%d, view %dx%d, step %.4f, %s projection, %d %s per case, %d cores%s\n",
                volume.width, volume.height, volume.depth, view.width(), view.height(), step,
                ortho ? "orthographic" : "perspective", frames,
                refine ? "refined pictures" : "frames", QThread::idealThreadCount(),
                !skipping ? ", no empty-space skipping" : snapshot(view).bricksReady ? "" : ", bricks not ready");
    if (angle[0] != 0 || angle[1] != 0 || angle[2] != 0 || planes[0] != 0 || planes[1] != 0 || planes[2] != 0
        || !transferPath.empty())
        std::printf("angle %g,%g,%g degrees, clip planes %g,%g,%g, table %s\n", angle[0], angle[1], angle[2],
                    planes[0], planes[1], planes[2], transferPath.empty() ? "linear ramp" : transferPath.c_str());
    std::printf("%-38s %10s %8s\n", "case", "ms/frame", "fps");

    std::vector<unsigned char> pixels;
    // Full frames: each frame is a finished drag step (press, move, release), so the view draws
    // its full picture. Turning frames: the button stays down over all frames, as while the user
    // turns the volume, and the view draws its reduced picture.
    auto still = [&](const Case &c) {
        view.resetSettings();
        view.setVolumeRenderMode(c.mode);
        view.setCompositingMode(c.frontToBack);
        view.setLight(c.light ? 2 : 0);
        view.setExactGradients(exactGradients);
        view.setStepSize(step);
        view.setProjection(ortho ? 0 : 2);
        view.setRotation(int(std::lround(angle[0] * 16)), int(std::lround(angle[1] * 16)),
                         int(std::lround(angle[2] * 16)));
        view.setXPlane(int(std::lround(planes[0] * 100)));
        view.setYPlane(int(std::lround(planes[1] * 100)));
        view.setZPlane(int(std::lround(planes[2] * 100)));
    };
    auto save = [&](const char *name) {
        if (saveDir.empty())
            return;
        const QString file = QDir(QString::fromStdString(saveDir)).filePath(QString(name).replace(' ', '-') + ".png");
        if (!view.grabFrame().save(file))
            std::cerr << "bench_raycast: cannot save " << file.toLocal8Bit().constData() << "\n";
    };
    const char *turningName = "Turning (compositing, front to back)";
    // The still view refined until complete, `frames` times from its first frame (a new copy of
    // the same table restarts it); returns the time per refinement frame cast. castMean gets the
    // frames cast per picture (fewer than the most when a frame finds the picture settled),
    // fullMs the time of the still view's single first frame, timed in the same rounds.
    double castMean = 0, fullMs = 0;
    auto measureRefined = [&](const Case &c) {
        still(c);
        view.drawAndReadFrame(pixels); // warm-up, as below
        double ns = 0, fullNs = 0;
        int refined = 0;
        // The single first frame is timed before the refinement of each round, so that the view
        // ends with the refined picture, which --save keeps.
        for (int r = 0; r < frames; ++r) {
            giveTable();
            QElapsedTimer timer;
            timer.start();
            view.drawAndReadFrame(pixels);
            fullNs += timer.nsecsElapsed();
            giveTable();
            timer.start();
            view.refineStill(GLWidget::refinementFrameCount);
            refined += snapshot(view).refinementFramesCast;
            view.drawAndReadFrame(pixels); // shows the picture, and waits for it to be finished
            ns += timer.nsecsElapsed();
        }
        castMean = double(refined) / frames;
        fullMs = fullNs / 1e6 / frames;
        return ns / 1e6 / refined;
    };
    auto measure = [&](const Case &c, bool held) {
        still(c);
        view.drawAndReadFrame(pixels); // warm-up: the first frame of a case also builds its code
        // The frames turn the volume once about y, as a left drag to the right does.
        QMouseEvent press(QEvent::MouseButtonPress, QPoint(0, 0), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        if (held) {
            // Likewise the first turning frame: it makes the turning target and the code for drawing
            // into it, once per view, which a drag shows only the very first time.
            QMouseEvent start(QEvent::MouseMove, QPoint(0, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&view, &start);
            view.drawAndReadFrame(pixels);
        }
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
            // The picture a turning frame shows, while the button is still down.
            save(turningName);
            QMouseEvent release(QEvent::MouseButtonRelease, QPoint(720, 0), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(&view, &release);
        }
        return ms;
    };
    // A full name picks its own row alone, although another row starts with it too.
    bool exact = false;
    for (const Case &c : cases)
        exact = exact || onlyCase == c.name;
    auto selected = [&](const char *name) {
        return exact ? onlyCase == name : std::string(name).rfind(onlyCase, 0) == 0;
    };
    std::string completion;
    for (const Case &c : cases) {
        if (!selected(c.name))
            continue;
        const double ms = refine ? measureRefined(c) : measure(c, false);
        std::printf("%-38s %10.1f %8.2f\n", c.name, ms, 1000.0 / ms);
        std::fflush(stdout);
        if (!refine)
            still(c); // the single first frame of the still view
        save(c.name);
        char line[160];
        std::snprintf(line, sizeof line, "  %-36s %.1f x %.1f ms = %.0f ms, %.1f full frames of %.1f ms\n", c.name,
                      castMean, ms, castMean * ms, castMean * ms / fullMs, fullMs);
        completion += line;
    }
    // While turning, every mode draws the reduced picture; the row is measured on the first case.
    if (!refine && selected(turningName)) {
        const double ms = measure(cases[0], true);
        std::printf("%-38s %10.1f %8.2f\n", turningName, ms, 1000.0 / ms);
    }
    if (refine)
        std::printf("time until the refined picture is complete:\n%s", completion.c_str());
    std::printf("memory with the volume loaded %.1f MiB, peak while rendering (VmHWM) %.1f MiB\n",
                loadedKiB / 1024.0, memoryKiB("VmHWM:") / 1024.0);
    std::printf("peak while loading and uploading (VmHWM) %.1f MiB, %.2f bytes per voxel beyond the view without a volume\n",
                loadPeakKiB / 1024.0,
                (loadPeakKiB - emptyKiB) * 1024.0 / (double(volume.width) * volume.height * volume.depth));
    // Shading's normals are made by the first shaded frame: the cases' peak counts them.
    std::printf("peak while rendering %.2f bytes per voxel beyond the view without a volume\n",
                (memoryKiB("VmHWM:") - emptyKiB) * 1024.0 / (double(volume.width) * volume.height * volume.depth));
    return 0;
}
