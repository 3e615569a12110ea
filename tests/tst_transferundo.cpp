// The transfer-function editor's interactions as scripts of mouse and keys, its undo history,
// and how the colour dialog and the keyboard focus take part in them.
#include "tests/support/transfereditor.h"
#include "tests/support/colourdialoganswers.h"

#include <QSignalSpy>
#include <QtTest>

class TestTransferUndo : public QObject
{
    Q_OBJECT

    QWidget *host = nullptr;
    TransferWidget *editor = nullptr;

private slots:
    void init() { showEditor(host, editor); }

    void cleanup()
    {
        delete host;
        host = nullptr;
    }

    // The editor's interactions, each row a script run on a fresh editor:
    //   add X,Y COLOUR       right press on empty space, the dialog answered with COLOUR
    //   recolour X,Y COLOUR  right press on a point: COLOUR for it
    //   drag X,Y X2,Y2       left drag;  click X,Y  left press and release
    //   key KEYS             a key press on the editor, e.g. Delete or Ctrl+Shift+Z
    //   load R/G/B/X/Y ...   the points replaced as opening a file does (setFunction)
    // with the points and the table expected at the end, and the changes announced by the keys.
    void interactions_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<Point>>("expected");
        QTest::addColumn<int>("keyChanges");

        const Point black{0, 0, 0, 0, 1}, white{1, 1, 1, 1, 0};
        const QList<Point> fresh{black, white};
        const Point blue = pressed(0, 0, 1, 100, 50);
        const Point dragged = pressed(0, 0, 1, 300, 100);
        const Point red = pressed(1, 0, 0, 100, 50);
        const Point green = pressed(0, 1, 0, 300, 100);
        const QString load = "load 0/0/0/0/0.5 1/0/0/0.5/0.25 0/1/0/1/0.5";
        const QList<Point> loaded{{0, 0, 0, 0, 0.5f}, {1, 0, 0, 0.5f, 0.25f}, {0, 1, 0, 1, 0.5f}};
        const QString five = "load 0/0/0/0/0 1/0/0/0.25/0 0/1/0/0.5/0 0/0/1/0.75/0 1/1/1/1/0";
        const QList<Point> fiveLoaded{{0, 0, 0, 0, 0}, {1, 0, 0, 0.25f, 0}, {0, 1, 0, 0.5f, 0},
                                      {0, 0, 1, 0.75f, 0}, {1, 1, 1, 1, 0}};

        QTest::newRow("add") << "add 100,50 #0000ff" << QList<Point>{black, blue, white} << 0;
        QTest::newRow("drag") << "add 100,50 #0000ff; drag 100,50 300,100"
                              << QList<Point>{black, dragged, white} << 0;
        QTest::newRow("recolour") << "add 100,50 #0000ff; recolour 100,50 #ff0000"
                                  << QList<Point>{black, red, white} << 0;
        QTest::newRow("delete the added point") << "add 100,50 #0000ff; key Delete" << fresh << 1;
        QTest::newRow("backspace after a click")
            << "add 100,50 #0000ff; add 300,100 #00ff00; click 100,50; key Backspace"
            << QList<Point>{black, green, white} << 1;
        QTest::newRow("delete after a click on empty space")
            << "add 100,50 #0000ff; click 200,20; key Delete" << QList<Point>{black, blue, white} << 0;
        QTest::newRow("delete of the right end refused") << "click 399,1; key Delete" << fresh << 0;
        QTest::newRow("delete of the left end refused") << "click 1,148; key Backspace" << fresh << 0;
        QTest::newRow("undo add") << "add 100,50 #0000ff; key Ctrl+Z" << fresh << 1;
        QTest::newRow("undo drag") << "add 100,50 #0000ff; drag 100,50 300,100; key Ctrl+Z"
                                   << QList<Point>{black, blue, white} << 1;
        QTest::newRow("undo recolour") << "add 100,50 #0000ff; recolour 100,50 #ff0000; key Ctrl+Z"
                                       << QList<Point>{black, blue, white} << 1;
        QTest::newRow("undo delete") << "add 100,50 #0000ff; key Delete; key Ctrl+Z"
                                     << QList<Point>{black, blue, white} << 2;
        QTest::newRow("undo twice") << "add 100,50 #0000ff; drag 100,50 300,100; key Ctrl+Z; key Ctrl+Z"
                                    << fresh << 2;
        QTest::newRow("redo with Ctrl+Shift+Z")
            << "add 100,50 #0000ff; drag 100,50 300,100; key Ctrl+Z; key Ctrl+Shift+Z"
            << QList<Point>{black, dragged, white} << 2;
        QTest::newRow("redo with Ctrl+Y") << "add 100,50 #0000ff; key Ctrl+Z; key Ctrl+Y"
                                          << QList<Point>{black, blue, white} << 2;
        QTest::newRow("a new change drops the redo")
            << "add 100,50 #0000ff; key Ctrl+Z; add 300,100 #00ff00; key Ctrl+Y"
            << QList<Point>{black, green, white} << 1;
        QTest::newRow("nothing to undo or redo") << "key Ctrl+Z; key Ctrl+Y" << fresh << 0;
        QTest::newRow("load then undo") << load + "; key Ctrl+Z" << fresh << 1;
        QTest::newRow("load, undo, redo") << load + "; key Ctrl+Z; key Ctrl+Shift+Z" << loaded << 2;
        QTest::newRow("edit after load, undo both")
            << load + "; add 100,50 #0000ff; key Ctrl+Z; key Ctrl+Z" << fresh << 2;
        QTest::newRow("drag left past two neighbours")
            << five + "; drag 300,0 50,0"
            << QList<Point>{fiveLoaded[0], {0, 0, 1, 0.125f, 0}, fiveLoaded[1], fiveLoaded[2], fiveLoaded[4]}
            << 0;
        QTest::newRow("drag left past two neighbours, undo") << five + "; drag 300,0 50,0; key Ctrl+Z"
                                                              << fiveLoaded << 1;
    }

    void interactions()
    {
        QFETCH(QString, script);
        QFETCH(QList<Point>, expected);
        QFETCH(int, keyChanges);

        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        int changesByKeys = 0;
        for (const QString &action : script.split(';', Qt::SkipEmptyParts)) {
            const QStringList words = action.simplified().split(' ');
            const QString verb = words.value(0);
            if (verb == "add" || verb == "recolour") {
                const QPoint pos = pointFrom(words.value(1));
                ColourDialogAnswers answers({QColor(words.value(2))});
                press(*editor, Qt::RightButton, pos);
                release(*editor, Qt::RightButton, pos);
                QCOMPARE(answers.unanswered(), 0);
                QCOMPARE(answers.unexpected, 0);
            } else if (verb == "drag") {
                const QPoint from = pointFrom(words.value(1));
                const QPoint to = pointFrom(words.value(2));
                press(*editor, Qt::LeftButton, from);
                move(*editor, to, Qt::LeftButton);
                release(*editor, Qt::LeftButton, to);
            } else if (verb == "click") {
                press(*editor, Qt::LeftButton, pointFrom(words.value(1)));
                release(*editor, Qt::LeftButton, pointFrom(words.value(1)));
            } else if (verb == "key") {
                const int combined = QKeySequence(words.value(1))[0];
                const int before = changed.count();
                QTest::keyClick(editor, Qt::Key(combined & ~Qt::KeyboardModifierMask),
                                Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
                changesByKeys += changed.count() - before;
            } else if (verb == "load") {
                QList<Point> points;
                for (int i = 1; i < words.size(); ++i) {
                    const QStringList v = words[i].split('/');
                    points << Point{v[0].toFloat(), v[1].toFloat(), v[2].toFloat(), v[3].toFloat(), v[4].toFloat()};
                }
                setPoints(*editor, points);
            } else {
                QFAIL(qPrintable("unknown action " + action));
            }
        }

        const QList<Point> actual = pointsOf(*editor);
        QVERIFY2(describe(actual) == describe(expected),
                 qPrintable(describe(actual) + "\n   expected " + describe(expected)));
        for (int i = 0; i < actual.size(); ++i) {
            QCOMPARE(actual[i].x, expected[i].x);
            QCOMPARE(actual[i].y, expected[i].y);
        }
        QVERIFY(tableOf(*editor) == tableWithOpacity(expected));
        QCOMPARE(changesByKeys, keyChanges);
        // Undo brings back whether a point is pinned, not just its place.
        for (const Point &p : expected) {
            TransferPoint *item = itemAt(*editor, p.x, p.y);
            if (item && (p.x == 0.0f || p.x == 1.0f))
                QVERIFY(item->isPinned());
        }
    }

    // One step per change and at least a hundred of them: a load and then a hundred drags of one
    // point; a hundred undos take back the drags, the load is the step too many.
    void hundredUndoSteps()
    {
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 0}});
        int y = H / 2;
        for (int i = 1; i <= 100; ++i) {
            const int next = 20 + i;
            press(*editor, Qt::LeftButton, QPoint(W / 2, y));
            move(*editor, QPoint(W / 2, next), Qt::LeftButton);
            release(*editor, Qt::LeftButton, QPoint(W / 2, next));
            y = next;
        }
        QCOMPARE(pointsOf(*editor)[1].y, float(120.0 / H));

        QSignalSpy changed(editor, SIGNAL(transferChanged()));
        for (int i = 0; i < 100; ++i) {
            QVERIFY(editor->canUndo());
            editor->undo();
        }
        QCOMPARE(changed.count(), 100);
        QCOMPARE(pointsOf(*editor)[1].y, 0.5f);
        QCOMPARE(int(editor->function().size()), 3);
        QVERIFY(!editor->canUndo());
        for (int i = 0; i < 100; ++i)
            editor->redo();
        QCOMPARE(pointsOf(*editor)[1].y, float(120.0 / H));
        QVERIFY(!editor->canRedo());
    }

    // The colour dialog swallows the release of a right press on a point. The point used to stay
    // the scene's mouse grabber: the next left drag anywhere moved it, and the next right press
    // anywhere recoloured it again.
    void colourDialogEndsTheGrab()
    {
        setPoints(*editor, {{0, 0, 0, 0, 1}, {1, 0, 0, 0.5f, 0.5f}, {1, 1, 1, 1, 0}});
        {
            ColourDialogAnswers answers({QColor(Qt::blue)});
            sendMouse(*editor, QEvent::MouseButtonPress, QPoint(W / 2, H / 2), Qt::RightButton, Qt::RightButton);
            QCOMPARE(answers.startColours.size(), 1);
            QCOMPARE(answers.unexpected, 0);
        }
        QCOMPARE(sceneOf(*editor)->mouseGrabberItem(), static_cast<QGraphicsItem *>(nullptr));

        // The right button went up inside the dialog; a left drag on empty space moves nothing.
        sendMouse(*editor, QEvent::MouseButtonPress, QPoint(100, 20), Qt::LeftButton, Qt::LeftButton);
        sendMouse(*editor, QEvent::MouseMove, QPoint(130, 40), Qt::NoButton, Qt::LeftButton);
        sendMouse(*editor, QEvent::MouseButtonRelease, QPoint(130, 40), Qt::LeftButton, Qt::NoButton);
        QList<Point> points = pointsOf(*editor);
        QCOMPARE(points.size(), 3);
        QCOMPARE(points[1].x, 0.5f);
        QCOMPARE(points[1].y, 0.5f);
        QCOMPARE(QColor::fromRgbF(points[1].r, points[1].g, points[1].b), QColor(Qt::blue));

        // A right press elsewhere asks only for the new point.
        {
            ColourDialogAnswers answers({QColor(Qt::green)});
            sendMouse(*editor, QEvent::MouseButtonPress, QPoint(300, 40), Qt::RightButton, Qt::RightButton);
            QCOMPARE(answers.startColours.size(), 1);
            QCOMPARE(answers.unexpected, 0);
        }
        points = pointsOf(*editor);
        QCOMPARE(points.size(), 4);
        QCOMPARE(QColor::fromRgbF(points[1].r, points[1].g, points[1].b), QColor(Qt::blue));
        QCOMPARE(QColor::fromRgbF(points[2].r, points[2].g, points[2].b), QColor(Qt::green));
        QCOMPARE(points[2].x, 0.75f);
    }

    // A click gives the editor the keyboard, so Delete and undo reach it.
    void clickGivesFocus()
    {
        host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host));
        QWidget *other = new QWidget(host);
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(W + 20, 10, 20, 20);
        other->show();
        other->setFocus();
        QVERIFY(other->hasFocus());
        {
            ColourDialogAnswers answers({QColor(Qt::blue)});
            press(*editor, Qt::RightButton, QPoint(100, 50));
            release(*editor, Qt::RightButton, QPoint(100, 50));
        }
        QTRY_VERIFY(editor->hasFocus());
        QCOMPARE(int(editor->function().size()), 3);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QCOMPARE(int(editor->function().size()), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(int(editor->function().size()), 3);
    }
};

QTEST_MAIN(TestTransferUndo)
#include "tst_transferundo.moc"
