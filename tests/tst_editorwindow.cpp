// The transfer editor inside the main window: the loaded volume's histogram and value range reach
// it, and its undo and Delete reach the view's table at once.
#include "app/quarnel.h"
#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "transfer/histogram.h"
#include "transfer/transferwidget.h"
#include "tests/support/editorstate.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/testsupport.h"
#include "tests/support/mainwindow.h"
#include "transfer/editorsnapshot.h"

#include <QPushButton>
#include <QtTest>

#include <vector>

namespace {

struct Window : ShownMainWindow {
    void open(const char *button, const QString &path)
    {
        answerFileDialog(path);
        child<QPushButton>(window, button)->click();
    }
};

} // namespace

class TestEditorWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
    }

    // Opening a volume gives the editor that volume's histogram and the data values of its axis;
    // a volume that cannot be read leaves both as they were.
    void volumeReachesTheEditor()
    {
        Window w;
        QVERIFY(snapshot(w.editor).histogram.empty());
        const QString volume = writeBytes(dir.filePath("ramp.dat"),
                                          volumeBytes(3, 2, 1, {0, 800, 800, 2400, 4095, 9000}));
        w.open("openVolumeButton", volume);
        QCOMPARE(snapshot(w.view).volume.width, 3);
        std::vector<uint64_t> expected(kHistogramBins, 0);
        expected[0] = 1;
        expected[800] = 2;
        expected[2400] = 1;
        expected[4095] = 2; // 4095 and the sample above it, which counts as 1
        QCOMPARE(snapshot(w.editor).histogram, expected);
        QCOMPARE(w.editor->lowerLabel(), QString("0"));
        QCOMPARE(w.editor->upperLabel(), QString("4095"));

        const QString broken = writeBytes(dir.filePath("broken.dat"), QByteArray("\x01\x00", 2));
        {
            ConsoleCapture console;
            w.open("openVolumeButton", broken);
        }
        QCOMPARE(snapshot(w.editor).histogram, expected);

        // A project naming another volume brings that one's histogram.
        const QString other = writeBytes(dir.filePath("flat.dat"), volumeBytes(2, 1, 1, {100, 100}));
        const QString project = writeBytes(dir.filePath("flat.txt"),
                                           "volume=" + other.toLocal8Bit() + "\n"
                                           "0.000000/0.000000/0.000000/0.000000/1.000000\n"
                                           "1.000000/1.000000/1.000000/1.000000/0.000000\n");
        w.open("openProjectButton", project);
        QCOMPARE(snapshot(w.view).volume.width, 2);
        expected.assign(kHistogramBins, 0);
        expected[100] = 2;
        QCOMPARE(snapshot(w.editor).histogram, expected);
    }

    // Loading a transfer file through the window is one step: undo brings back the points from
    // before and the view gets their table at once; Delete in the editor reaches the view too.
    void undoOfALoadReachesTheView()
    {
        Window w;
        const std::vector<float> fresh = editorPoints(*w.editor);
        const QString transfer = writeBytes(dir.filePath("three.txt"),
                                            "0.000000/0.000000/0.000000/0.000000/1.000000\n"
                                            "1.000000/0.000000/0.000000/0.500000/0.250000\n"
                                            "1.000000/1.000000/1.000000/1.000000/0.000000\n");
        w.open("openProjectButton", transfer);
        QCOMPARE(int(w.editor->function().size()), 3);
        const std::vector<float> loaded = editorPoints(*w.editor);

        QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(editorPoints(*w.editor), fresh);
        QCOMPARE(viewTable(*w.view), editorTable(*w.editor));
        QTest::keyClick(w.editor, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(editorPoints(*w.editor), loaded);
        QCOMPARE(viewTable(*w.view), editorTable(*w.editor));

        // The loaded middle point, pressed and deleted.
        const QPoint middle = w.editor->mapFromScene(w.editor->sceneRect().width() / 2,
                                                     w.editor->sceneRect().height() / 4);
        QTest::mouseClick(w.editor->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
        QTest::keyClick(w.editor, Qt::Key_Delete);
        QCOMPARE(editorPoints(*w.editor), fresh);
        QCOMPARE(viewTable(*w.view), editorTable(*w.editor));
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(TestEditorWindow)
#include "tst_editorwindow.moc"
