// The rows under the view area: the time slider of a series, the line of the slice and the probe,
// and the buttons of sized screenshots and films. Both layouts show them, inside a window of
// 1024 x 700; in the four-view layout the pictures they save are those of its 3D view, and its
// slice views give the line their probe, take the keys and set the grey window by a right drag.
#include "app/layoutviews.h"
#include "app/outputdialogs.h"
#include "app/viewlayout.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/formatfiles.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mainwindow.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// A series of three volumes in one NIfTI file, so that the time slider shows.
QString writeSeries(const QTemporaryDir &dir)
{
    FixtureVolume f;
    f.width = 12;
    f.height = 10;
    f.depth = 6;
    f.values.resize(size_t(f.width) * f.height * f.depth);
    for (size_t i = 0; i < f.values.size(); ++i)
        f.values[i] = double(i % 97);
    const QString path = dir.filePath("series.nii");
    const std::string problem = write4DFixture(path.toStdString(), f, 3);
    if (!problem.empty())
        qWarning("%s", problem.c_str());
    return path;
}

QRect placeIn(const QWidget *window, const QWidget *w)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// Fills the next screenshot dialog and presses its save button.
void answerScreenshotDialog(QSize size, const QString &folder)
{
    QTimer::singleShot(0, [size, folder] {
        auto *dialog = waitForModal<ScreenshotDialog>();
        if (!dialog) {
            qWarning("no dialog appeared");
            return;
        }
        dialog->findChild<QSpinBox *>("widthSpinBox")->setValue(size.width());
        dialog->findChild<QSpinBox *>("heightSpinBox")->setValue(size.height());
        dialog->findChild<QLineEdit *>("folderEdit")->setText(folder);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
}

// A raw volume whose sample at (x, y, z) is x + 10 y + 100 z.
QString writeCounting(const QTemporaryDir &dir, int w, int h, int d)
{
    std::vector<uint16_t> samples(size_t(w) * h * d);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                samples[(size_t(z) * h + y) * w + x] = uint16_t(x + 10 * y + 100 * z);
    return writeBytes(dir.filePath("counting.dat"), volumeBytes(uint16_t(w), uint16_t(h), uint16_t(d), samples));
}

void sendMouse(QWidget *view, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

// The window in the four-view layout with the counting volume of 9 x 8 x 7 voxels.
struct CountingLayout {
    CountingLayout()
    {
        {
            ConsoleCapture quiet;
            w.window.openFile(writeCounting(dir, 9, 8, 7));
        }
        child<QAction>(w.window, "fourViewsAction")->trigger();
        for (LayoutSliceView *v : slices)
            if (!QTest::qWaitForWindowExposed(v))
                qWarning("slice view not exposed");
    }
    QTemporaryDir dir;
    ShownMainWindow w;
    ViewLayout *layout = child<ViewLayout>(w.window, "viewLayout");
    LayoutSliceView *slices[3] = {child<LayoutSliceView>(w.window, "xSliceView"),
                                  child<LayoutSliceView>(w.window, "ySliceView"),
                                  child<LayoutSliceView>(w.window, "zSliceView")};
    QLabel *line = child<QLabel>(w.window, "viewReadoutLabel");
};

} // namespace

class TestViewFooter : public QObject
{
    Q_OBJECT

private slots:
    void rowsUnderEitherLayout_data()
    {
        QTest::addColumn<bool>("four");
        QTest::addColumn<QSize>("size");
        QTest::newRow("one view, 1024 x 700") << false << QSize(1024, 700);
        QTest::newRow("four views, 1024 x 700") << true << QSize(1024, 700);
        QTest::newRow("one view, 1600 x 1200") << false << QSize(1600, 1200);
        QTest::newRow("four views, 1600 x 1200") << true << QSize(1600, 1200);
    }

    // Every row is shown, inside the window, below the views it belongs to; the window still
    // shrinks to 1024 x 700 in either layout.
    void rowsUnderEitherLayout()
    {
        QFETCH(bool, four);
        QFETCH(QSize, size);
        QTemporaryDir dir;
        ShownMainWindow w;
        {
            ConsoleCapture quiet;
            w.window.openFile(writeSeries(dir));
        }
        QCOMPARE(w.dims(), QString("12x10x6"));
        if (four)
            child<QAction>(w.window, "fourViewsAction")->trigger();
        w.window.resize(size);
        QTRY_COMPARE(w.window.size(), size);
        QApplication::processEvents();
        const QSize least = w.window.minimumSizeHint();
        QVERIFY2(least.width() <= 1024 && least.height() <= 700,
                 qPrintable(QString("%1 x %2").arg(least.width()).arg(least.height())));

        QWidget *views = four ? child<QWidget>(w.window, "viewLayout") : child<QWidget>(w.window, "viewGroupBox");
        QVERIFY(views->isVisible());
        const int viewsBottom = placeIn(&w.window, views).bottom();
        const QRect inside = w.window.rect();
        for (const char *name : {"timeSlider", "timeValueLabel", "viewReadoutLabel", "sizedScreenshotButton", "filmButton"}) {
            QWidget *row = child<QWidget>(w.window, name);
            QVERIFY2(row->isVisible(), name);
            const QRect r = placeIn(&w.window, row);
            QVERIFY2(inside.contains(r), name);
            QVERIFY2(r.top() > viewsBottom, qPrintable(QString("%1 at %2, views end at %3").arg(name).arg(r.top()).arg(viewsBottom)));
        }
        QCOMPARE(child<QLabel>(w.window, "timeValueLabel")->text(), QString("1 von 3"));
        QVERIFY(child<QLabel>(w.window, "viewReadoutLabel")->text().startsWith("Schicht"));
        // The rows take the width the views have.
        const QRect buttons = placeIn(&w.window, child<QWidget>(w.window, "filmButton"));
        QVERIFY(buttons.right() <= placeIn(&w.window, views).right() + 12);
    }

    void wholeReadoutReadable_data()
    {
        QTest::addColumn<bool>("four");
        QTest::newRow("one view") << false;
        QTest::newRow("four views") << true;
    }

    // At 1024 x 700 the line under the views is as wide as a probe of a scan in a patient's frame
    // needs (positions of five digits and a sign, a value of six): none of it is cut off.
    void wholeReadoutReadable()
    {
        QFETCH(bool, four);
        FixtureVolume f;
        f.width = 12;
        f.height = 10;
        f.depth = 6;
        for (double &o : f.origin)
            o = -1234.5;
        f.values.assign(size_t(f.width) * f.height * f.depth, -1234.56);
        QTemporaryDir dir;
        const QString path = writeFixtureFile(dir, "far.nii", f, FixtureType::Float32);
        ShownMainWindow w;
        {
            ConsoleCapture quiet;
            w.window.openFile(path);
        }
        QCOMPARE(w.dims(), QString("12x10x6"));
        if (four)
            child<QAction>(w.window, "fourViewsAction")->trigger();
        const QSize size(1024, 700);
        w.window.resize(size);
        QTRY_COMPARE(w.window.size(), size);
        QApplication::processEvents();
        QWidget *view = four ? static_cast<QWidget *>(child<LayoutSliceView>(w.window, "zSliceView")) : w.view;
        QVERIFY(QTest::qWaitForWindowExposed(view));
        sendMouse(view, QEvent::MouseMove, QPoint(view->width() / 2, view->height() / 2), Qt::NoButton, Qt::NoButton);
        QLabel *line = child<QLabel>(w.window, "viewReadoutLabel");
        const QString text = line->text();
        QVERIFY2(text.contains("Position (-12") && text.endsWith("Wert: -1234.56"), qPrintable(text));
        const int needed = line->fontMetrics().horizontalAdvance(text);
        QVERIFY2(needed <= line->contentsRect().width(),
                 qPrintable(QString("\"%1\" needs %2 pixels, the line has %3")
                                .arg(text).arg(needed).arg(line->contentsRect().width())));
    }

    // In the four-view layout the sized screenshot is the 3D view's picture, which the user may
    // have turned away from the hidden single view.
    void sizedScreenshotOfTheLayout()
    {
        QTemporaryDir dir;
        // A block brighter towards one corner, so that a turn changes the picture.
        std::vector<uint16_t> samples(16 * 16 * 16);
        for (int i = 0; i < int(samples.size()); ++i)
            samples[size_t(i)] = uint16_t(((i % 16) * 3 + (i / 16 % 16) * 2 + i / 256) * 60);
        const QString path = writeBytes(dir.filePath("corner.dat"), volumeBytes(16, 16, 16, samples));
        ShownMainWindow w;
        {
            ConsoleCapture quiet;
            w.window.openFile(path);
        }
        QCOMPARE(w.dims(), QString("16x16x16"));
        child<QAction>(w.window, "fourViewsAction")->trigger();
        LayoutRayView *ray = child<ViewLayout>(w.window, "viewLayout")->rayView();
        QVERIFY(QTest::qWaitForWindowExposed(ray));
        ray->setRotation(16 * 35, 16 * 30, 0);
        // Once it has drawn a frame of its own, as before any click a user could make.
        QTRY_VERIFY(ray->paintCount() > 0);
        const QSize size(200, 120);
        std::string reason;
        const QImage turned = ray->grabOffscreen(size.width(), size.height(), &reason);
        QVERIFY2(!turned.isNull(), reason.c_str());
        const QImage single = w.view->grabOffscreen(size.width(), size.height(), &reason);
        QVERIFY(turned.convertToFormat(QImage::Format_RGB32) != single.convertToFormat(QImage::Format_RGB32));

        QTemporaryDir folder;
        answerScreenshotDialog(size, folder.path());
        ConsoleCapture quiet;
        child<QPushButton>(w.window, "sizedScreenshotButton")->click();
        const QString name = QDir(folder.path()).absoluteFilePath("0000.png");
        QCOMPARE(w.status->currentMessage(), QString("Screenshot gespeichert: %1").arg(name));
        const QImage saved = QImage(name).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(saved.size(), size);
        QCOMPARE(saved, turned.convertToFormat(QImage::Format_RGB32));
    }

    // The line under the layout names the slice of the view the mouse is over and the voxel under
    // it, with its value; the voxel is the one a click there picks.
    void probeInTheLayout_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<QPointF>("at");
        QTest::newRow("axial, lower left") << 2 << QPointF(0.2, 0.7);
        QTest::newRow("axial, upper right") << 2 << QPointF(0.8, 0.3);
        QTest::newRow("sagittal") << 0 << QPointF(0.6, 0.4);
        QTest::newRow("coronal") << 1 << QPointF(0.35, 0.55);
    }
    void probeInTheLayout()
    {
        QFETCH(int, axis);
        QFETCH(QPointF, at);
        CountingLayout l;
        const char *counts[3] = {"9", "8", "7"};
        LayoutSliceView *view = l.slices[axis];
        const QPoint point(int(at.x() * view->width()), int(at.y() * view->height()));
        sendMouse(view, QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
        const VoxelIndex v = l.layout->crosshair();
        // The mouse over the view that was clicked, with no button held.
        sendMouse(view, QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton);
        const QString want = QString("Schicht %1 / %2   Voxel (%3, %4, %5)   Wert: %6")
                                 .arg(v[axis] + 1).arg(counts[axis]).arg(v[0]).arg(v[1]).arg(v[2])
                                 .arg(v[0] + 10 * v[1] + 100 * v[2]);
        QCOMPARE(l.line->text(), want);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view, &leave);
        QCOMPARE(l.line->text(), want.section("   ", 0, 0));
        // Back in the single view, its own line.
        child<QAction>(l.w.window, "oneViewAction")->trigger();
        QCOMPARE(l.line->text(), l.w.view->readout());
        QVERIFY(l.line->text().startsWith("Schicht"));
    }

    // The keys over a slice view of the layout step its slice through the layout: the crosshair
    // and the other views follow.
    void keysInTheLayout_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("steps");
        QTest::newRow("axial, up") << 2 << int(Qt::Key_Up) << 1;
        QTest::newRow("axial, page down stops at the first") << 2 << int(Qt::Key_PageDown) << -10;
        QTest::newRow("sagittal, right") << 0 << int(Qt::Key_Right) << 1;
        QTest::newRow("coronal, left") << 1 << int(Qt::Key_Left) << -1;
    }
    void keysInTheLayout()
    {
        QFETCH(int, axis);
        QFETCH(int, key);
        QFETCH(int, steps);
        CountingLayout l;
        const VoxelIndex before = l.layout->crosshair();
        const int count[3] = {9, 8, 7};
        QTest::keyClick(l.slices[axis], Qt::Key(key));
        VoxelIndex after = before;
        after[axis] = std::clamp(before[axis] + steps, 0, count[axis] - 1);
        QCOMPARE(l.layout->crosshair(), after);
        QCOMPARE(int(l.slices[axis]->sliceGeometry().index), after[axis]);
    }

    // A right drag in a slice view of the layout sets the grey window of every view and the
    // panel's fields, as a drag in the single view does.
    void windowDragInTheLayout()
    {
        CountingLayout l;
        LayoutSliceView *x = l.slices[0];
        const QPoint from(x->width() / 2, x->height() / 2);
        sendMouse(x, QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
        sendMouse(x, QEvent::MouseMove, from + QPoint(40, -20), Qt::NoButton, Qt::RightButton);
        sendMouse(x, QEvent::MouseButtonRelease, from + QPoint(40, -20), Qt::RightButton, Qt::NoButton);
        const WindowLevel dragged = x->windowLevel();
        QVERIFY(dragged != (WindowLevel{2047.5, 4095.0}));
        QCOMPARE(x->sliceColouring(), SliceColouring::Window);
        for (GLWidget *other : {static_cast<GLWidget *>(l.slices[1]), static_cast<GLWidget *>(l.slices[2]), l.w.view}) {
            QCOMPARE(other->windowLevel(), dragged);
            QCOMPARE(other->sliceColouring(), SliceColouring::Window);
        }
        QCOMPARE(child<QDoubleSpinBox>(l.w.window, "windowCentreSpinBox")->value(), std::round(dragged.centre));
        QCOMPARE(child<QComboBox>(l.w.window, "sliceColouringComboBox")->currentIndex(), 1);
    }
};

QTEST_MAIN(TestViewFooter)
#include "tst_viewfooter.moc"
