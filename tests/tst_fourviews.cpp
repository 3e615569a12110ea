// The four-view layout in the real window: switching to it and back, the crosshair that links
// the slice views, the wheel and double click over a slice view, the sizes of the views, which
// views a change redraws, and that all views draw from one copy of the volume on the GL.
#include "app/layoutviews.h"
#include "app/quarnel.h"
#include "app/viewlayout.h"
#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QApplication>
#include <QGroupBox>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QWheelEvent>
#include <QMatrix4x4>
#include <QtTest>

#include <cmath>
#include <memory>

Q_DECLARE_METATYPE(VoxelIndex)

namespace {

// A volume without a patient frame, drawn as stored; its values a ramp along x.
std::shared_ptr<const Volume> rampVolume(int w, int h, int d, const QList<double> &spacing)
{
    auto v = std::make_shared<Volume>();
    v->width = w;
    v->height = h;
    v->depth = d;
    v->voxels.resize(size_t(w) * h * d);
    for (size_t i = 0; i < v->voxels.size(); ++i)
        v->voxels[i] = float(i % size_t(w)) / float(w);
    v->twelveBit = false;
    v->valueAtZero = 0;
    v->valueAtOne = 1;
    for (int c = 0; c < 3; ++c)
        v->spacing[c] = spacing[c];
    return v;
}

// The window in the four-view layout, with a volume in it as a load leaves it: first the main
// view, then the layout.
struct FourViewWindow {
    FourViewWindow()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("window not exposed");
        child<QAction>(window, "fourViewsAction")->trigger();
        for (LayoutSliceView *v : slices)
            if (!QTest::qWaitForWindowExposed(v))
                qWarning("slice view not exposed");
        if (!QTest::qWaitForWindowExposed(ray))
            qWarning("ray view not exposed");
    }
    void show(std::shared_ptr<const Volume> volume)
    {
        main->loadVolume(volume);
        layout->showVolume(volume);
    }
    // Lets every requested paint happen.
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // Waits until no view has painted for a while: on a busy machine the X server's late exposes
    // of a freshly shown window arrive after the events of the moment are done.
    void settlePaints() const
    {
        QList<int> last = paints();
        for (int quiet = 0, round = 0; quiet < 10 && round < 200; ++round) {
            QTest::qWait(50);
            const QList<int> now = paints();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
    }
    QList<int> paints() const
    {
        return {slices[0]->paintCount(), slices[1]->paintCount(), slices[2]->paintCount(), ray->paintCount()};
    }

    Quarnel window;
    GLWidget *main = child<GLWidget>(window, "glWidget");
    ViewLayout *layout = child<ViewLayout>(window, "viewLayout");
    LayoutSliceView *slices[3] = {child<LayoutSliceView>(window, "xSliceView"),
                                  child<LayoutSliceView>(window, "ySliceView"),
                                  child<LayoutSliceView>(window, "zSliceView")};
    LayoutRayView *ray = child<LayoutRayView>(window, "layoutRayView");
};

// The voxel under a widget point of a slice view showing a volume as stored, from the drawing
// rules alone (the slice fills the lower-left square with its longer side in millimetres, the first
// in-plane axis to the right, the second upwards), at zoom 1 without pan.
VoxelIndex expectedVoxel(const Volume &v, int axis, int slice, QSize view, QPoint p)
{
    const int dims[3] = {v.width, v.height, v.depth};
    const int across = axis == 0 ? 1 : 0;
    const int up = axis == 2 ? 1 : 2;
    const double a = dims[across] * v.spacing[across];
    const double b = dims[up] * v.spacing[up];
    const double ha = a >= b ? 1.0 : double(float(a / b));
    const double hb = b >= a ? 1.0 : double(float(b / a));
    const double side = std::min(view.width(), view.height());
    const double nx = 2.0 * (p.x() + 0.5) / side - 1.0;
    const double ny = 2.0 * (view.height() - p.y() - 0.5) / side - 1.0;
    VoxelIndex voxel;
    voxel[axis] = slice;
    voxel[across] = int(std::floor((nx + ha) / (2 * ha) * dims[across]));
    voxel[up] = int(std::floor((ny + hb) / (2 * hb) * dims[up]));
    return voxel;
}

void sendWheel(QWidget *view, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    QWheelEvent wheel(at, view->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
}

void sendMouse(QWidget *view, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

} // namespace

class TestFourViews : public QObject
{
    Q_OBJECT
private slots:
    void menuSwitchesTheLayout();
    void clickMovesTheOtherSlices_data();
    void clickMovesTheOtherSlices();
    void dragFollowsTheMouse();
    void wheelStepsTheSlice();
    void controlWheelZooms();
    void doubleClickMaximises();
    void layoutFillsTheWindow_data();
    void layoutFillsTheWindow();
    void onlyTouchedViewsRepaint_data();
    void onlyTouchedViewsRepaint();
    void volumeStoredOnce();
    void loadReachesTheLayout();
    void slicesKeepThePanelsWindow();
    void crosshairDrawnThroughItsVoxel_data();
    void crosshairDrawnThroughItsVoxel();
    void clickInPatientFrame_data();
    void clickInPatientFrame();
    void sliderFollowsTheLayout();
    void screenshotSavesThe3DView();
    void planeOutlinesWhereTheSlicesCut_data();
    void planeOutlinesWhereTheSlicesCut();
};

void TestFourViews::menuSwitchesTheLayout()
{
    Quarnel window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QGroupBox *single = child<QGroupBox>(window, "viewGroupBox");
    ViewLayout *layout = child<ViewLayout>(window, "viewLayout");
    const QRect before = single->geometry();
    QVERIFY(single->isVisible());
    QVERIFY(!layout->isVisible());
    QMenu *menu = child<QMenu>(window, "viewMenu");
    QCOMPARE(menu->title(), QString("&Ansicht"));
    QAction *four = child<QAction>(window, "fourViewsAction");
    QAction *one = child<QAction>(window, "oneViewAction");
    QCOMPARE(four->text(), QString("&Vier Ansichten"));
    QCOMPARE(one->text(), QString("&Eine Ansicht"));
    QCOMPARE(four->shortcut(), QKeySequence("Ctrl+4"));
    QCOMPARE(one->shortcut(), QKeySequence("Ctrl+1"));
    QCOMPARE(child<QAction>(window, "crosshairAction")->shortcut(), QKeySequence("K"));
    QCOMPARE(child<QAction>(window, "planeOutlinesAction")->shortcut(), QKeySequence("E"));
    four->trigger();
    QTRY_VERIFY(layout->isVisible());
    QVERIFY(!single->isVisible());
    QVERIFY(four->isChecked() && !one->isChecked());
    one->trigger();
    QTRY_VERIFY(single->isVisible());
    QVERIFY(!layout->isVisible());
    // The single view comes back where it was.
    QTRY_COMPARE(single->geometry(), before);
}

void TestFourViews::clickMovesTheOtherSlices_data()
{
    QTest::addColumn<QList<double>>("spacing");
    QTest::addColumn<int>("axis");
    QTest::addColumn<QPointF>("where"); // as fractions of the view's square

    const QList<QList<double>> spacings = {{1, 1, 1}, {1, 1, 3}, {0.5, 2, 1}, {0.8, 0.8, 2.5}};
    const char *names[] = {"even", "z three times", "x half, y double", "CT-like"};
    // Inside the slice whatever its proportions (the narrowest here fills 0.33 to 0.67 of its square).
    const QPointF points[] = {{0.45, 0.58}, {0.52, 0.41}, {0.59, 0.47}};
    for (int s = 0; s < spacings.size(); ++s)
        for (int axis = 0; axis < 3; ++axis)
            QTest::newRow(QByteArray(names[s]) + ", click in " + "XYZ"[axis]) << spacings[s] << axis << points[axis];
}

void TestFourViews::clickMovesTheOtherSlices()
{
    QFETCH(QList<double>, spacing);
    QFETCH(int, axis);
    QFETCH(QPointF, where);
    FourViewWindow w;
    const auto volume = rampVolume(40, 30, 24, spacing);
    w.show(volume);
    LayoutSliceView *clicked = w.slices[axis];
    const int side = std::min(clicked->width(), clicked->height());
    const QPoint at(int(where.x() * side), clicked->height() - side + int(where.y() * side));
    const int slice = snapshot(clicked).settings.sliceIndex;
    const VoxelIndex want = expectedVoxel(*volume, axis, slice, clicked->size(), at);
    QTest::mouseClick(clicked, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(w.layout->crosshair(), want);
    for (int a = 0; a < 3; ++a)
        QCOMPARE(int(snapshot(w.slices[a]).settings.sliceIndex), want[a]);
    // A click points; it turns nothing, not even the hidden main view.
    QCOMPARE(snapshot(w.main).settings.ray, RaySettings());
    QCOMPARE(snapshot(w.ray).settings.ray, RaySettings());
}

void TestFourViews::dragFollowsTheMouse()
{
    FourViewWindow w;
    const auto volume = rampVolume(32, 32, 32, {1, 1, 1});
    w.show(volume);
    LayoutSliceView *z = w.slices[2];
    const int side = std::min(z->width(), z->height());
    const int top = z->height() - side;
    sendMouse(z, QEvent::MouseButtonPress, QPoint(side / 10, top + side / 2), Qt::LeftButton, Qt::LeftButton);
    const QPoint end(side * 9 / 10, top + side / 4);
    sendMouse(z, QEvent::MouseMove, QPoint(side / 2, top + side / 2), Qt::NoButton, Qt::LeftButton);
    sendMouse(z, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
    sendMouse(z, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
    const VoxelIndex want = expectedVoxel(*volume, 2, 16, z->size(), end);
    QCOMPARE(w.layout->crosshair(), want);
    QCOMPARE(int(snapshot(w.slices[0]).settings.sliceIndex), want[0]);
    QCOMPARE(int(snapshot(w.slices[1]).settings.sliceIndex), want[1]);
    // Moves without the button point at nothing.
    sendMouse(z, QEvent::MouseMove, QPoint(2, top + 2), Qt::NoButton, Qt::NoButton);
    QCOMPARE(w.layout->crosshair(), want);
}

void TestFourViews::wheelStepsTheSlice()
{
    FourViewWindow w;
    w.show(rampVolume(20, 20, 10, {1, 1, 1}));
    LayoutSliceView *z = w.slices[2];
    QCOMPARE(int(snapshot(z).settings.sliceIndex), 5);
    sendWheel(z, 120);
    QCOMPARE(int(snapshot(z).settings.sliceIndex), 6);
    sendWheel(z, -240);
    QCOMPARE(int(snapshot(z).settings.sliceIndex), 4);
    QCOMPARE(w.layout->crosshair()[2], 4);
    // Parts of a notch add up to a step.
    sendWheel(z, 60);
    QCOMPARE(int(snapshot(z).settings.sliceIndex), 4);
    sendWheel(z, 60);
    QCOMPARE(int(snapshot(z).settings.sliceIndex), 5);
    // The ends hold.
    sendWheel(z, 120 * 30);
    QCOMPARE(int(snapshot(z).settings.sliceIndex), 9);
    sendWheel(z, -120 * 30);
    QCOMPARE(int(snapshot(z).settings.sliceIndex), 0);
    // The wheel zooms nothing here.
    QCOMPARE(snapshot(z).settings.framing, Framing());
}

void TestFourViews::controlWheelZooms()
{
    FourViewWindow w;
    w.show(rampVolume(20, 20, 10, {1, 1, 1}));
    LayoutSliceView *y = w.slices[1];
    const int slice = snapshot(y).settings.sliceIndex;
    sendWheel(y, 4 * 120, Qt::ControlModifier);
    QVERIFY(std::fabs(snapshot(y).settings.framing.zoom - 2.0) < 1e-9);
    QCOMPARE(int(snapshot(y).settings.sliceIndex), slice);
    // Only that view.
    QCOMPARE(snapshot(w.slices[0]).settings.framing, Framing());
    QCOMPARE(snapshot(w.slices[2]).settings.framing, Framing());
}

void TestFourViews::doubleClickMaximises()
{
    FourViewWindow w;
    w.show(rampVolume(20, 20, 10, {1, 1, 1}));
    const QRect whole = w.layout->rect();
    LayoutSliceView *x = w.slices[0];
    QTest::mouseDClick(x, Qt::LeftButton, Qt::NoModifier, QPoint(5, x->height() - 5));
    QCOMPARE(w.layout->maximisedAxis(), 0);
    QTRY_VERIFY(!w.ray->isVisible());
    QVERIFY(!w.slices[1]->isVisible() && !w.slices[2]->isVisible());
    // Alone, the view has the whole layout's room.
    QTRY_COMPARE(w.layout->room(0)->size(), whole.size());
    QTest::mouseDClick(x, Qt::LeftButton, Qt::NoModifier, QPoint(5, x->height() - 5));
    QCOMPARE(w.layout->maximisedAxis(), -1);
    QTRY_VERIFY(w.ray->isVisible());
    QVERIFY(w.slices[1]->isVisible() && w.slices[2]->isVisible());
}

void TestFourViews::layoutFillsTheWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1024 x 700") << QSize(1024, 700);
    QTest::newRow("1600 x 1200") << QSize(1600, 1200);
}

void TestFourViews::layoutFillsTheWindow()
{
    QFETCH(QSize, size);
    FourViewWindow w;
    // The layout itself fits far smaller windows; the height the control column and the editor
    // need beside and below it is the window's own affair.
    QVERIFY(w.layout->minimumSizeHint().width() <= size.width() / 2);
    QVERIFY(w.layout->minimumSizeHint().height() <= size.height() / 2);
    size = size.expandedTo(w.window.minimumSizeHint());
    w.window.resize(size);
    QTRY_COMPARE(w.window.size(), size);
    FourViewWindow::settle();
    const QRect inside = w.window.rect();
    const QRect layout(w.layout->mapTo(&w.window, QPoint(0, 0)), w.layout->size());
    QVERIFY(inside.contains(layout));
    // The layout takes the room of the single view: from the window's left to the side column.
    QVERIFY(layout.left() < 20);
    QVERIFY2(layout.width() > size.width() / 2, qPrintable(QString("%1 x %2 at %3").arg(layout.width()).arg(layout.height()).arg(layout.left())));
    const int handle = 8;
    QRect rooms[4];
    for (int i = 0; i < 4; ++i) {
        QWidget *room = w.layout->room(i);
        rooms[i] = QRect(room->mapTo(w.layout, QPoint(0, 0)), room->size());
        QVERIFY2(w.layout->rect().contains(rooms[i]), qPrintable(QString::number(i)));
        // Each view is the largest square in the middle of its room.
        QWidget *view = i < 3 ? static_cast<QWidget *>(w.slices[i]) : w.ray;
        const QRect g = view->geometry();
        const int side = std::min(rooms[i].width(), rooms[i].height());
        QCOMPARE(g.size(), QSize(side, side));
        QVERIFY(std::abs(g.center().x() - rooms[i].width() / 2) <= 1);
        QVERIFY(std::abs(g.center().y() - rooms[i].height() / 2) <= 1);
        QVERIFY(inside.contains(QRect(view->mapTo(&w.window, QPoint(0, 0)), view->size())));
    }
    // The rooms fill the layout: Z and 3D above, X and Y below, only splitter handles between.
    const QRect &z = rooms[2], &r = rooms[3], &x = rooms[0], &y = rooms[1];
    QCOMPARE(z.left(), 0);
    QCOMPARE(x.left(), 0);
    QCOMPARE(r.right(), w.layout->width() - 1);
    QCOMPARE(y.right(), w.layout->width() - 1);
    QCOMPARE(z.top(), 0);
    QCOMPARE(r.top(), 0);
    QCOMPARE(x.bottom(), w.layout->height() - 1);
    QCOMPARE(y.bottom(), w.layout->height() - 1);
    QVERIFY(r.left() - z.right() <= handle && y.left() - x.right() <= handle);
    QVERIFY(x.top() - z.bottom() <= handle && y.top() - r.bottom() <= handle);
    // Every control of the window stays inside it.
    for (QWidget *control : w.window.findChildren<QWidget *>()) {
        if (!control->isVisible() || control->isWindow())
            continue;
        const QRect g(control->mapTo(&w.window, QPoint(0, 0)), control->size());
        QVERIFY2(inside.contains(g), qPrintable(control->objectName() + " " + control->metaObject()->className()));
    }
}

void TestFourViews::onlyTouchedViewsRepaint_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("crosshair");
    QTest::addColumn<bool>("outlines");
    QTest::addColumn<QList<bool>>("repainted"); // X, Y, Z, 3D

    QTest::newRow("turn the 3D view") << "turn" << true << true << QList<bool>{false, false, false, true};
    QTest::newRow("slice step, bare") << "step" << false << false << QList<bool>{false, false, true, false};
    // The other slice views draw the crosshair line that moved with the slice.
    QTest::newRow("slice step, crosshair") << "step" << true << false << QList<bool>{true, true, true, false};
    QTest::newRow("slice step, outlines") << "step" << false << true << QList<bool>{false, false, true, true};
    QTest::newRow("zoom a slice view") << "zoom" << true << true << QList<bool>{false, false, true, false};
}

void TestFourViews::onlyTouchedViewsRepaint()
{
    QFETCH(QString, change);
    QFETCH(bool, crosshair);
    QFETCH(bool, outlines);
    QFETCH(QList<bool>, repainted);
    FourViewWindow w;
    w.show(rampVolume(24, 24, 24, {1, 1, 1}));
    w.layout->setCrosshairShown(crosshair);
    w.layout->setPlaneOutlinesShown(outlines);
    // A still ray-cast view refines its picture over a few paints of its own first.
    w.ray->refineStill(GLWidget::refinementFrameCount);
    QTRY_VERIFY(w.paints()[0] > 0 && w.paints()[1] > 0 && w.paints()[2] > 0 && w.paints()[3] > 0);
    w.settlePaints();
    const QList<int> before = w.paints();
    if (change == "turn") {
        sendMouse(w.ray, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
        sendMouse(w.ray, QEvent::MouseMove, QPoint(40, 10), Qt::NoButton, Qt::LeftButton);
        sendMouse(w.ray, QEvent::MouseButtonRelease, QPoint(40, 10), Qt::LeftButton, Qt::NoButton);
    } else if (change == "step") {
        sendWheel(w.slices[2], 120);
    } else {
        sendWheel(w.slices[2], 120, Qt::ControlModifier);
    }
    QTRY_VERIFY(w.paints()[2] > before[2] || w.paints()[3] > before[3]);
    FourViewWindow::settle();
    const QList<int> after = w.paints();
    for (int i = 0; i < 4; ++i)
        QVERIFY2((after[i] > before[i]) == repainted[i],
                 qPrintable(QString("view %1: %2 paints before, %3 after").arg(i).arg(before[i]).arg(after[i])));
}

void TestFourViews::volumeStoredOnce()
{
    FourViewWindow w;
    w.show(rampVolume(16, 16, 16, {1, 1, 1}));
    const ViewSnapshot main = snapshot(w.main);
    QVERIFY(main.textures.volume != 0);
    for (GLWidget *view : {static_cast<GLWidget *>(w.slices[0]), static_cast<GLWidget *>(w.slices[1]),
                           static_cast<GLWidget *>(w.slices[2]), static_cast<GLWidget *>(w.ray)}) {
        const ViewSnapshot seen = snapshot(view);
        QCOMPARE(seen.textures.volume, main.textures.volume);
        QCOMPARE(seen.textures.transfer, main.textures.transfer);
        QCOMPARE(seen.textures.brickRange, main.textures.brickRange);
        // One volume in memory too: every view holds the document's.
        QCOMPARE(&seen.volume, &main.volume);
    }
}

void TestFourViews::loadReachesTheLayout()
{
    QTemporaryDir dir;
    const QString path = writeBytes(dir.filePath("small.dat"),
                                    volumeBytes(12, 10, 8, std::vector<uint16_t>(12 * 10 * 8, 2000)));
    FourViewWindow w;
    w.window.openFile(path);
    QTRY_COMPARE(snapshot(w.slices[0]).volume.width, 12);
    QCOMPARE(w.layout->crosshair(), (VoxelIndex{6, 5, 4}));
    for (int a = 0; a < 3; ++a)
        QCOMPARE(int(snapshot(w.slices[a]).settings.sliceIndex), w.layout->crosshair()[a]);
    QCOMPARE(&snapshot(w.ray).volume, &snapshot(w.main).volume);
}

// The layout's slice views show a file of another format in grey through the slice panel's window,
// as the single view does, and follow the panel's changes.
void TestFourViews::slicesKeepThePanelsWindow()
{
    QTemporaryDir dir;
    FixtureVolume f;
    f.width = 12;
    f.height = 10;
    f.depth = 8;
    for (int i = 0; i < f.width * f.height * f.depth; ++i)
        f.values.push_back(-1000 + (i * 37) % 2000);
    const QString path = dir.filePath("grey.nrrd");
    QCOMPARE(QString::fromStdString(writeImageFixture(path.toStdString(), f)), QString());
    FourViewWindow w;
    w.window.openFile(path);
    QTRY_COMPARE(snapshot(w.slices[0]).volume.width, 12);
    QTRY_COMPARE(w.main->sliceColouring(), SliceColouring::Window);
    auto sameAsMain = [&w] {
        for (LayoutSliceView *v : w.slices)
            if (v->sliceColouring() != w.main->sliceColouring() || v->windowLevel().centre != w.main->windowLevel().centre
                || v->windowLevel().width != w.main->windowLevel().width)
                return false;
        return true;
    };
    QVERIFY(sameAsMain());
    child<QDoubleSpinBox>(w.window, "windowWidthSpinBox")->setValue(300);
    QCOMPARE(w.main->windowLevel().width, 300.0);
    QVERIFY(sameAsMain());
    child<QComboBox>(w.window, "sliceColouringComboBox")->setCurrentIndex(0);
    QCOMPARE(w.main->sliceColouring(), SliceColouring::Transfer);
    QVERIFY(sameAsMain());
}

void TestFourViews::crosshairDrawnThroughItsVoxel_data()
{
    QTest::addColumn<QList<double>>("spacing");
    QTest::addColumn<VoxelIndex>("voxel");
    QTest::newRow("even") << QList<double>{1, 1, 1} << VoxelIndex{7, 21, 5};
    QTest::newRow("x half, y double") << QList<double>{0.5, 2, 1} << VoxelIndex{33, 4, 5};
    QTest::newRow("CT-like") << QList<double>{0.8, 0.8, 2.5} << VoxelIndex{0, 29, 23};
}

// The lines drawn over the Z slice: every pixel they change lies on the column and the row of the
// voxel's middle, worked out here from the drawing rules, and they run across the whole slice.
void TestFourViews::crosshairDrawnThroughItsVoxel()
{
    QFETCH(QList<double>, spacing);
    QFETCH(VoxelIndex, voxel);
    FourViewWindow w;
    const auto volume = rampVolume(40, 30, 24, spacing);
    w.show(volume);
    LayoutSliceView *z = w.slices[2];
    w.layout->setCrosshair(voxel);
    w.layout->setCrosshairShown(false);
    const QImage bare = z->grabWithOverlays();
    w.layout->setCrosshairShown(true);
    const QImage lined = z->grabWithOverlays();
    QCOMPARE(lined.size(), bare.size());
    const int h = bare.height();
    const double side = std::min(bare.width(), h);
    const double a = 40 * spacing[0], b = 30 * spacing[1];
    const double ha = a >= b ? 1.0 : a / b, hb = b >= a ? 1.0 : b / a;
    const double column = (1 - ha + (voxel[0] + 0.5) / 40 * 2 * ha) / 2 * side;
    const double rowFromBottom = (1 - hb + (voxel[1] + 0.5) / 30 * 2 * hb) / 2 * side;
    const double row = h - rowFromBottom;
    int onColumn = 0, onRow = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < bare.width(); ++x) {
            if (bare.pixel(x, y) == lined.pixel(x, y))
                continue;
            const bool nearColumn = std::fabs(x + 0.5 - column) <= 1.0;
            const bool nearRow = std::fabs(y + 0.5 - row) <= 1.0;
            QVERIFY2(nearColumn || nearRow, qPrintable(QString("pixel %1, %2 changed; lines at x %3, y %4")
                                                           .arg(x).arg(y).arg(column).arg(row)));
            onColumn += nearColumn;
            onRow += nearRow;
        }
    }
    // Across the whole slice: its height and width in pixels, less a little at the ends.
    QVERIFY2(onColumn >= int(hb * side) - 3, qPrintable(QString::number(onColumn)));
    QVERIFY2(onRow >= int(ha * side) - 3, qPrintable(QString::number(onRow)));
}

void TestFourViews::clickInPatientFrame_data()
{
    QTest::addColumn<QList<double>>("axisSigns"); // the direction matrix's diagonal
    QTest::newRow("LPS") << QList<double>{1, 1, 1};
    QTest::newRow("RAS") << QList<double>{-1, -1, 1};
    QTest::newRow("z towards I") << QList<double>{1, 1, -1};
}

// A volume with a patient frame: the axial view shows the patient's left to the right and anterior
// at the top, and the slice numbers count from the R, A and I ends.
void TestFourViews::clickInPatientFrame()
{
    QFETCH(QList<double>, axisSigns);
    FourViewWindow w;
    auto volume = std::const_pointer_cast<Volume>(rampVolume(40, 30, 24, {1, 1, 1}));
    volume->patientFrame = true;
    for (int c = 0; c < 3; ++c)
        volume->direction[c][c] = axisSigns[c];
    w.show(volume);
    LayoutSliceView *axial = w.slices[2];
    const int side = std::min(axial->width(), axial->height());
    // 40 x 30 mm: the slice fills the width and 3/4 of the height, from 1/8 of it.
    const double fx = 0.3, fy = 0.2; // of the slice, from its left and top edges
    const QPoint at(int(fx * side), axial->height() - side + int((0.125 + 0.75 * fy) * side));
    const int axialNumber = snapshot(axial).settings.sliceIndex;
    QTest::mouseClick(axial, Qt::LeftButton, Qt::NoModifier, at);
    // Towards the left (L) and towards the back (P) from the screen's left and top edges.
    const int towardsL = int(std::floor((at.x() + 0.5) / side * 40));
    const int towardsP = int(std::floor(((at.y() + 0.5) - (axial->height() - side) - 0.125 * side) / (0.75 * side) * 30));
    const int i = axisSigns[0] > 0 ? towardsL : 39 - towardsL;
    const int j = axisSigns[1] > 0 ? towardsP : 29 - towardsP;
    const int k = axisSigns[2] > 0 ? axialNumber : 23 - axialNumber;
    QCOMPARE(w.layout->crosshair(), (VoxelIndex{i, j, k}));
    // Sagittal numbers count from R, coronal ones from A: the distances from those edges.
    QCOMPARE(int(snapshot(w.slices[0]).settings.sliceIndex), towardsL);
    QCOMPARE(int(snapshot(w.slices[1]).settings.sliceIndex), towardsP);
    QCOMPARE(int(snapshot(axial).settings.sliceIndex), axialNumber);
}

// In the layout the slice slider stands for the view of the direction picked beside it.
void TestFourViews::sliderFollowsTheLayout()
{
    FourViewWindow w;
    w.show(rampVolume(40, 30, 24, {1, 1, 1}));
    QSlider *slider = child<QSlider>(w.window, "sliceSlider");
    child<QRadioButton>(w.window, "xDirectionRadioButton")->click();
    QCOMPARE(slider->maximum(), 39);
    QCOMPARE(slider->value(), int(snapshot(w.slices[0]).settings.sliceIndex));
    // Picking the direction moves no view.
    QCOMPARE(w.layout->crosshair(), (VoxelIndex{20, 15, 12}));
    // A click in the Z view moves the X view, and the slider with it.
    LayoutSliceView *z = w.slices[2];
    const int side = std::min(z->width(), z->height());
    QTest::mouseClick(z, Qt::LeftButton, Qt::NoModifier, QPoint(side / 5, z->height() - side / 2));
    const int x = snapshot(w.slices[0]).settings.sliceIndex;
    QCOMPARE(w.layout->crosshair()[0], x);
    QVERIFY(x < 20);
    QCOMPARE(slider->value(), x);
    // The user's step of the slider steps the X view.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(int(snapshot(w.slices[0]).settings.sliceIndex), x + 1);
    QCOMPARE(w.layout->crosshair()[0], x + 1);
}

void TestFourViews::screenshotSavesThe3DView()
{
    FourViewWindow w;
    w.show(rampVolume(16, 16, 16, {1, 1, 1}));
    QTemporaryDir dir;
    const QString home = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QTest::mouseClick(child<QPushButton>(w.window, "screenshotButton"), Qt::LeftButton);
    QDir::setCurrent(home);
    const QImage saved(dir.filePath("0000.png"));
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.size(), QSize(w.ray->pixelWidth(), w.ray->pixelHeight()));
    QCOMPARE(saved, w.ray->grabFrame().convertToFormat(saved.format()));
}

void TestFourViews::planeOutlinesWhereTheSlicesCut_data()
{
    QTest::addColumn<QList<double>>("spacing");
    QTest::addColumn<QList<int>>("degrees"); // the view's rotation about x, y, z
    QTest::addColumn<bool>("perspective");
    QTest::newRow("even, turned") << QList<double>{1, 1, 1} << QList<int>{35, 30, 0} << true;
    QTest::newRow("anisotropic, turned") << QList<double>{0.5, 2, 1} << QList<int>{-20, 50, 10} << true;
    QTest::newRow("orthographic") << QList<double>{1, 1, 3} << QList<int>{10, 200, 0} << false;
}

// The outlines of the three slice planes in the 3D view: every pixel they change lies on one of
// their edges, projected here as the view places its box (the unit cube scaled to the volume's
// proportions, turned, 5.75 in front of the eye, 30 degrees of field or the orthographic box),
// and each edge is drawn along its length.
void TestFourViews::planeOutlinesWhereTheSlicesCut()
{
    QFETCH(QList<double>, spacing);
    QFETCH(QList<int>, degrees);
    QFETCH(bool, perspective);
    FourViewWindow w;
    const auto volume = rampVolume(40, 30, 24, spacing);
    w.show(volume);
    const VoxelIndex voxel{9, 20, 17};
    w.layout->setCrosshair(voxel);
    w.ray->setRotation(degrees[0] * 16, degrees[1] * 16, degrees[2] * 16);
    w.ray->setProjection(perspective ? Qt::Checked : Qt::Unchecked);
    // A complete picture stays as it is from one frame to the next.
    w.ray->refineStill(GLWidget::refinementFrameCount);
    w.layout->setPlaneOutlinesShown(false);
    const QImage bare = w.ray->grabWithOverlays();
    w.layout->setPlaneOutlinesShown(true);
    const QImage lined = w.ray->grabWithOverlays();
    const int h = bare.height();
    const double side = std::min(bare.width(), h);

    const double size[3] = {40 * spacing[0], 30 * spacing[1], 24 * spacing[2]};
    const double longest = std::max({size[0], size[1], size[2]});
    QMatrix4x4 m;
    if (perspective)
        m.perspective(30.0f, 1.0f, 0.01f, 400.0f);
    else
        m.ortho(-1.6f, 1.6f, -1.6f, 1.6f, 0.01f, 400.0f);
    m.translate(0, 0, -5.75f);
    m.rotate(float(degrees[0]), 1, 0, 0);
    m.rotate(float(degrees[1]), 0, 1, 0);
    m.rotate(float(degrees[2]), 0, 0, 1);
    const QVector3D e(float(size[0] / longest), float(size[1] / longest), float(size[2] / longest));
    m.translate(-e);
    m.scale(2 * e);
    // Image pixel (top-down) of a point of the unit cube.
    auto project = [&](QVector3D p) {
        const QVector3D n = m.map(p);
        return QPointF((n.x() + 1) / 2 * side, h - (n.y() + 1) / 2 * side);
    };
    const int dims[3] = {40, 30, 24};
    QVector<QLineF> edges;
    for (int a = 0; a < 3; ++a) {
        const float c = (voxel[a] + 0.5f) / dims[a];
        const int u = (a + 1) % 3, v = (a + 2) % 3;
        const float corners[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
        for (int i = 0; i < 4; ++i) {
            QVector3D p, q;
            p[a] = q[a] = c;
            p[u] = corners[i][0];
            p[v] = corners[i][1];
            q[u] = corners[i + 1][0];
            q[v] = corners[i + 1][1];
            edges << QLineF(project(p), project(q));
        }
    }
    auto distance = [](const QLineF &l, QPointF p) {
        const QPointF d = l.p2() - l.p1();
        const double len2 = d.x() * d.x() + d.y() * d.y();
        double t = len2 > 0 ? QPointF::dotProduct(p - l.p1(), d) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const QPointF q = l.p1() + t * d - p;
        return std::sqrt(q.x() * q.x() + q.y() * q.y());
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < bare.width(); ++x) {
            if (bare.pixel(x, y) == lined.pixel(x, y))
                continue;
            double nearest = 1e9;
            for (const QLineF &edge : edges)
                nearest = std::min(nearest, distance(edge, QPointF(x + 0.5, y + 0.5)));
            QVERIFY2(nearest <= 1.5, qPrintable(QString("pixel %1, %2 changed, %3 from every edge").arg(x).arg(y).arg(nearest)));
        }
    }
    for (const QLineF &edge : edges) {
        int drawn = 0, samples = 0;
        for (double t = 0.05; t < 0.96; t += 0.05) {
            const QPointF p = edge.pointAt(t);
            const int px = int(p.x()), py = int(p.y());
            if (px < 1 || py < 1 || px >= bare.width() - 1 || py >= h - 1)
                continue;
            ++samples;
            bool changed = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    changed = changed || bare.pixel(px + dx, py + dy) != lined.pixel(px + dx, py + dy);
            drawn += changed;
        }
        QVERIFY2(drawn >= samples - 1, qPrintable(QString("%1 of %2 points of an edge drawn").arg(drawn).arg(samples)));
    }
}

QTEST_MAIN(TestFourViews)
#include "tst_fourviews.moc"
