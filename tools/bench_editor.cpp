// Measures the transfer-function editor with many points: loading them as the project reader does
// (the function built, handed to the editor, first paint), a refresh of the fitted scene (a resize
// event of the same size), and a left drag of one point with
// a repaint and a new table after every move, as the main window answers each change. With
// --histogram it also times the histogram of 256^3 and 512^3 volumes. The points have random
// heights (the worst case for filling the area under the curve), with --smooth they follow a
// gentle wave; with --shuffled they come in random order along the axis, as a file written by
// another program may list them, so that the outline runs back and forth across the editor.
//
// usage: bench_editor [--points N[,N...]] [--moves M] [--smooth] [--shuffled] [--histogram] [--no-editor]
// Run it under an X server, for example: xvfb-run -a -s "-screen 0 1600x1200x24" bench_editor
#include "transfer/histogram.h"
#include "transfer/transferfunction.h"
#include "transfer/transferwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const int sceneWidth = 800;
const int sceneHeight = 150;

void sendMouse(QWidget *viewport, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// The process's peak resident memory in MiB ("VmHWM:" in the kernel's status lines).
double peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10) / 1024.0;
    return -1;
}

void benchEditor(int count, int moves, bool smooth, bool shuffled)
{
    QWidget host;
    host.resize(sceneWidth + 40, sceneHeight + 40);
    TransferWidget *editor = new TransferWidget(&host);
    editor->setGeometry(10, 10, sceneWidth + 2, sceneHeight + 2);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host)) {
        std::fprintf(stderr, "window not exposed\n");
        return;
    }
    // What the main window does with every change: a new table (the upload is the view's).
    QObject::connect(editor, &TransferWidget::transferChanged, [editor] { (void)editor->computeTransferTable(); });

    std::mt19937 random(count);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    QElapsedTimer timer;
    timer.start();
    TransferFunction function;
    function.points().reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        float x = i == 0 ? 0.0f : i == count - 1 ? 1.0f : (i + 0.5f) / count;
        if (shuffled && i > 0 && i < count - 1)
            x = unit(random);
        const float y = smooth ? float(0.5 + 0.4 * std::sin(x * 20.0)) : unit(random);
        ControlPoint point;
        const float red = unit(random), green = unit(random), blue = unit(random);
        point.color.setRgbF(red, green, blue);
        point.relX = double(x);
        point.relY = double(y);
        point.pinned = x == 0.0f || x == 1.0f;
        function.points().push_back(point);
    }
    const double added = msSince(timer);
    editor->setFunction(function);
    const double fitted = msSince(timer);
    editor->viewport()->repaint();
    const double painted = msSince(timer);

    timer.restart();
    const int refreshes = 5;
    // The view hears of its size through its viewport's resize events.
    for (int i = 0; i < refreshes; ++i) {
        QResizeEvent same(editor->viewport()->size(), editor->viewport()->size());
        QApplication::sendEvent(editor->viewport(), &same);
    }
    const double refresh = msSince(timer) / refreshes;

    // A real resize moves every point.
    timer.restart();
    editor->setGeometry(10, 10, sceneWidth + 1, sceneHeight + 2);
    editor->viewport()->repaint();
    editor->setGeometry(10, 10, sceneWidth + 2, sceneHeight + 2);
    editor->viewport()->repaint();
    const double resize = msSince(timer) / 2;

    // Drag the point in the middle to the left and back, painting after every move.
    QWidget *viewport = editor->viewport();
    const int middle = count / 2;
    const QPoint from(qRound((middle + 0.5) / count * sceneWidth), sceneHeight / 2);
    const int place = qRound((middle + 0.5) / count * sceneWidth);
    const QPoint grip(place, qRound(float(function[size_t(middle)].relY) * sceneHeight));
    sendMouse(viewport, QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
    QApplication::processEvents();
    timer.restart();
    for (int i = 1; i <= moves; ++i) {
        const QPoint to = from + QPoint(-(i % 40), (i % 20) - 10);
        sendMouse(viewport, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        // The repaint the editor asks for, as the window's event loop delivers it.
        QApplication::processEvents();
    }
    const double perMove = msSince(timer) / moves;
    timer.restart();
    sendMouse(viewport, QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
    const double release = msSince(timer);

    timer.restart();
    editor->undo();
    viewport->repaint();
    const double undo = msSince(timer);

    std::printf("%8d points: load %8.1f ms (add %.1f, fit %.1f, first paint %.1f), refresh %7.2f ms, "
                "resize and paint %.1f ms, drag %7.2f ms/move, release %.2f ms, undo %.1f ms, peak %.0f MiB\n",
                count, painted, added, fitted - added, painted - fitted, refresh, resize, perMove, release, undo,
                peakMiB());
    std::fflush(stdout);
}

void benchHistogram(int side)
{
    std::vector<float> voxels(size_t(side) * side * side);
    std::mt19937 random(side);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = 0; i < voxels.size(); i += 97)
        voxels[i] = unit(random);
    for (size_t i = 1; i < voxels.size(); ++i)
        if (i % 97)
            voxels[i] = voxels[i - 1] * 0.999f;
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<uint64_t> counts = computeHistogram(voxels.data(), voxels.size());
        best = std::min(best, msSince(timer));
        if (counts.empty())
            std::fprintf(stderr, "no histogram\n");
    }
    std::printf("histogram %d^3 (%zu voxels, %d bins): best %.1f ms\n", side, voxels.size(),
                kHistogramBins, best);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> counts{10000, 100000, 1000000};
    int moves = 100;
    bool histogram = false;
    bool editor = true;
    bool smooth = false;
    bool shuffled = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--points") && i + 1 < argc) {
            counts.clear();
            std::string list = argv[++i];
            size_t at = 0;
            while (at <= list.size()) {
                const size_t comma = std::min(list.find(',', at), list.size());
                counts.push_back(std::max(2, std::atoi(list.substr(at, comma - at).c_str())));
                at = comma + 1;
            }
        } else if (!std::strcmp(argv[i], "--moves") && i + 1 < argc) {
            moves = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--smooth")) {
            smooth = true;
        } else if (!std::strcmp(argv[i], "--shuffled")) {
            shuffled = true;
        } else if (!std::strcmp(argv[i], "--histogram")) {
            histogram = true;
        } else if (!std::strcmp(argv[i], "--no-editor")) {
            editor = false;
        } else {
            std::fprintf(stderr, "usage: bench_editor [--points N[,N...]] [--moves M] [--smooth] [--shuffled] [--histogram] [--no-editor]\n");
            return 2;
        }
    }

    QApplication app(argc, argv);
    if (editor)
        for (int count : counts)
            benchEditor(count, count >= 1000000 ? std::max(1, moves / 10) : moves, smooth, shuffled);
    if (histogram)
        for (int side : {256, 512})
            benchHistogram(side);
    return 0;
}
