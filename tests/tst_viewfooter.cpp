// The rows under the view area: the time slider of a series, the line of the slice and the probe,
// and the buttons of sized screenshots and films. Both layouts show them, inside a window of
// 1024 x 700, and in the four-view layout the pictures they save are those of its 3D view.
#include "app/layoutviews.h"
#include "app/outputdialogs.h"
#include "app/viewlayout.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mainwindow.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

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
};

QTEST_MAIN(TestViewFooter)
#include "tst_viewfooter.moc"
