// The hand-over of transfer tables from the editor to the rendering view in the real main window:
// the default table is there from the first show, and every change gives the view a new one.
#include <GL/glew.h>

#include "app/quarnel.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "transfer/transfertable.h"
#include "transfer/transferwidget.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"
#include "tests/support/viewreference.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <vector>

namespace {

using Table = std::vector<float>;

Table copyOf(const float *table)
{
    return table ? Table(table, table + kTransferTableFloats) : Table();
}

Table defaultTable()
{
    Table t(kTransferTableFloats);
    for (int k = 0; k < kTransferTableEntries; ++k)
        for (int c = 0; c < 4; ++c)
            t[4 * k + c] = k / 4096.0f;
    return t;
}

// What the GL transfer texture holds.
Table textureOf(GLWidget *view)
{
    view->makeCurrent();
    Table t(kTransferTableFloats, -1.0f);
    glBindTexture(GL_TEXTURE_1D, snapshot(view).textures.transfer);
    glGetTexImage(GL_TEXTURE_1D, 0, GL_RGBA, GL_FLOAT, t.data());
    return t;
}

// The slice's centre pixel as the view draws it.
QColor sliceCentre(GLWidget *view)
{
    const QImage frame = view->grabFrame();
    const int side = qMin(frame.width(), frame.height());
    return frame.pixelColor(side / 2, frame.height() - side / 2);
}

// What the slice of a uniform volume of value v shows with the given table: the entry of v under
// nearest filtering, blended by its own opacity over the black background.
QColor expectedSlice(const Table &table, double v)
{
    const int k = tableEntry(v);
    const double a = table[4 * k + 3];
    return QColor(qRound(table[4 * k] * a * 255), qRound(table[4 * k + 1] * a * 255),
                  qRound(table[4 * k + 2] * a * 255));
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2
           && qAbs(a.blue() - b.blue()) <= 2;
}

void moveWithLeftHeld(QWidget *viewport, QPoint pos)
{
    QMouseEvent event(QEvent::MouseMove, pos, viewport->mapToGlobal(pos), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

class TestTransferHandover : public QObject
{
    Q_OBJECT
private slots:
    void handover()
    {
        QTemporaryDir dir;
        const QString volume = writeBytes(dir.filePath("uniform.dat"),
                                          volumeBytes(2, 2, 1, {3000, 3000, 3000, 3000}));
        const double value = double(float(3000 / 4095.0));

        ConsoleCapture console;
        Quarnel window;
        GLWidget *view = window.findChild<GLWidget *>("glWidget");
        TransferWidget *editor = window.findChild<TransferWidget *>("transferWidget");
        QVERIFY(view && editor);
        QVERIFY(!snapshot(view).transferTable);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Right after the first show the view holds the default table and has uploaded it.
        QVERIFY(snapshot(view).transferTable);
        QVERIFY(copyOf(snapshot(view).transferTable) == defaultTable());
        QVERIFY(textureOf(view) == defaultTable());
        loadInto(view, volume.toStdString());
        QColor shown = sliceCentre(view);
        QVERIFY2(near(shown, expectedSlice(defaultTable(), value)),
                 qPrintable(QString("slice shows %1").arg(shown.name())));
        QCOMPARE(shown.red(), 137);

        // Drag the top-right default point down in three moves: three changes, three tables.
        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        QWidget *viewport = editor->viewport();
        const int w = editor->width() - 2, h = editor->height() - 2;
        QCOMPARE(viewport->size(), QSize(w, h));
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(w - 1, 1));
        QCOMPARE(changed.count(), 1);

        std::vector<Table> tables;
        for (int step = 1; step <= 3; ++step) {
            const Table before = copyOf(snapshot(view).transferTable);
            moveWithLeftHeld(viewport, QPoint(w - 1, step * h / 4));
            QCOMPARE(changed.count(), 1 + step);
            // Each move hands over a new table.
            QVERIFY(copyOf(snapshot(view).transferTable) != before);
            const Table expected = copyOf(editor->computeTransferTable().data());
            QVERIFY(copyOf(snapshot(view).transferTable) == expected);
            QVERIFY(textureOf(view) == expected);
            tables.push_back(expected);

            const QColor now = sliceCentre(view);
            QVERIFY2(near(now, expectedSlice(expected, value)),
                     qPrintable(QString("step %1: slice shows %2").arg(step).arg(now.name())));
            QVERIFY(now.red() < shown.red());
            shown = now;
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(w - 1, 3 * h / 4));
        QCOMPARE(changed.count(), 4);
        QVERIFY(tables[0] != tables[1] && tables[1] != tables[2]);
        // The view keeps the last.
        QVERIFY(copyOf(snapshot(view).transferTable) == tables[2]);
        QVERIFY(textureOf(view) == tables[2]);
    }
};

QTEST_MAIN(TestTransferHandover)
#include "tst_transferhandover.moc"
