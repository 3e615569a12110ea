// Control points of the transfer function: pinning, drags within their limits, placing after a
// resize of the scene, painting, and recolouring through the colour dialog.
#include "transfer/transferpoint.h"
#include "tests/support/colourdialoganswers.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

// Sends a mouse event of the given type to the scene, as a view passes on a user's mouse.
void sendMouse(QGraphicsScene &scene, QEvent::Type type, QPointF pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(pos);
    event.setScreenPos(pos.toPoint());
    event.setButton(button);
    event.setButtons(buttons);
    event.setButtonDownScenePos(Qt::LeftButton, pos);
    event.setButtonDownScenePos(Qt::RightButton, pos);
    event.setAccepted(false);
    QCoreApplication::sendEvent(&scene, &event);
}

void drag(QGraphicsScene &scene, QPointF from, QPointF to)
{
    sendMouse(scene, QEvent::GraphicsSceneMousePress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(scene, QEvent::GraphicsSceneMouseMove, to, Qt::NoButton, Qt::LeftButton);
    sendMouse(scene, QEvent::GraphicsSceneMouseRelease, to, Qt::LeftButton, Qt::NoButton);
}

} // namespace

class TestTransferPoint : public QObject
{
    Q_OBJECT
private slots:
    void pinning_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("pinned");
        QTest::newRow("0.0") << 0.0 << true;
        QTest::newRow("1.0") << 1.0 << true;
        QTest::newRow("0.0000001") << 0.0000001 << false;
        QTest::newRow("0.9999999") << 0.9999999 << false;
        QTest::newRow("-0.0") << -0.0 << true;
    }

    // A pinned point keeps its x when dragged sideways; an unpinned one follows the mouse.
    void pinning()
    {
        QFETCH(double, x);
        QFETCH(bool, pinned);
        QGraphicsScene scene(0, 0, 200, 100);
        TransferPoint *point = new TransferPoint(x, 0.5);
        scene.addItem(point);
        point->updatePosition();
        QCOMPARE(point->pos(), QPointF(x * 200, 50));
        drag(scene, point->pos(), QPointF(120, 30));
        QCOMPARE(point->pos(), QPointF(pinned ? x * 200 : 120.0, 30.0));
        QCOMPARE(point->getRelX(), pinned ? x : 0.6);
        QCOMPARE(point->getRelY(), 0.3);
    }

    void dragLimits_data()
    {
        QTest::addColumn<double>("startX");
        QTest::addColumn<QPointF>("target");
        QTest::addColumn<QPointF>("expected");
        QTest::addColumn<double>("opacity");

        QTest::newRow("far left") << 0.5 << QPointF(-500, 40) << QPointF(1, 40) << 0.6;
        QTest::newRow("just left of the margin") << 0.5 << QPointF(0.5, 40) << QPointF(1, 40) << 0.6;
        QTest::newRow("far right") << 0.5 << QPointF(900, 40) << QPointF(199, 40) << 0.6;
        QTest::newRow("above the top") << 0.5 << QPointF(100, -30) << QPointF(100, 0) << 1.0;
        QTest::newRow("below the bottom") << 0.5 << QPointF(100, 300) << QPointF(100, 100) << 0.0;
        QTest::newRow("corner beyond bottom right") << 0.5 << QPointF(900, 300) << QPointF(199, 100) << 0.0;
        QTest::newRow("pinned left, far right and up") << 0.0 << QPointF(900, -30) << QPointF(0, 0) << 1.0;
        QTest::newRow("pinned right, far left and down") << 1.0 << QPointF(-500, 300) << QPointF(200, 100) << 0.0;
    }

    void dragLimits()
    {
        QFETCH(double, startX);
        QFETCH(QPointF, target);
        QFETCH(QPointF, expected);
        QFETCH(double, opacity);

        QGraphicsScene scene(0, 0, 200, 100);
        TransferPoint *point = new TransferPoint(startX, 0.5);
        point->setColor(Qt::red);
        scene.addItem(point);
        point->updatePosition();
        drag(scene, point->pos(), target);
        QCOMPARE(point->pos(), expected);
        QCOMPARE(point->getRelX(), expected.x() / 200);
        QCOMPARE(point->getRelY(), expected.y() / 100);
        QCOMPARE(point->transferColor().alphaF(), opacity);
        QCOMPARE(point->transferColor().rgb(), QColor(Qt::red).rgb());
    }

    void updatePositionAfterSceneResize()
    {
        QGraphicsScene scene(0, 0, 200, 100);
        TransferPoint *point = new TransferPoint(0.25, 0.6);
        scene.addItem(point);
        // Not placed before the first update.
        QCOMPARE(point->pos(), QPointF(0, 0));
        point->updatePosition();
        QCOMPARE(point->pos(), QPointF(50, 60));
        scene.setSceneRect(0, 0, 400, 50);
        point->updatePosition();
        QCOMPARE(point->pos(), QPointF(100, 30));
        QCOMPARE(point->getRelX(), 0.25);
        QCOMPARE(point->getRelY(), 0.6);
    }

    // A scene without width (an editor squeezed to its frame) cannot give a horizontal fraction;
    // the point keeps the one it has instead of dividing by zero.
    void moveInSceneWithoutWidth()
    {
        QGraphicsScene scene(0, 0, 0, 100);
        TransferPoint *point = new TransferPoint(0.25, 0.6);
        scene.addItem(point);
        point->moveTo(3, 4);
        QCOMPARE(point->pos(), QPointF(3, 4));
        QCOMPARE(point->getRelX(), 0.25);
        QCOMPARE(point->getRelY(), 0.04);
    }

    // The square shows the stored colour at full strength, whatever the point's opacity.
    void paintsStoredColour()
    {
        QGraphicsScene scene(0, 0, 40, 40);
        scene.setBackgroundBrush(Qt::white);
        TransferPoint *point = new TransferPoint(0.5, 1.0);
        point->setColor(QColor(0, 0, 255));
        scene.addItem(point);
        point->updatePosition();
        QImage image(40, 41, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        scene.render(&painter, QRectF(0, 0, 40, 41), QRectF(0, 0, 40, 41));
        painter.end();
        QCOMPARE(image.pixelColor(20, 40), QColor(0, 0, 255));
        QCOMPARE(image.pixelColor(20, 37), QColor(0, 0, 0)); // the black outline
        QCOMPARE(image.pixelColor(20, 30), QColor(Qt::white));
        QCOMPARE(point->transferColor().alphaF(), 0.0);
    }

    void colourDialog_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QColor>("answer");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<QColor>("expected");

        const QColor chosen(10, 200, 30);
        QTest::newRow("right press, chosen")
            << int(Qt::RightButton) << int(Qt::RightButton) << chosen << 1 << chosen;
        // A cancelled dialog leaves the colour as it was.
        QTest::newRow("right press, cancelled")
            << int(Qt::RightButton) << int(Qt::RightButton) << QColor() << 1 << QColor(Qt::red);
        QTest::newRow("left press with right held")
            << int(Qt::LeftButton) << int(Qt::LeftButton | Qt::RightButton) << chosen << 1 << chosen;
        QTest::newRow("right press with left held")
            << int(Qt::RightButton) << int(Qt::LeftButton | Qt::RightButton) << chosen << 1 << chosen;
        QTest::newRow("left press alone")
            << int(Qt::LeftButton) << int(Qt::LeftButton) << chosen << 0 << QColor(Qt::red);
    }

    void colourDialog()
    {
        QFETCH(int, button);
        QFETCH(int, buttons);
        QFETCH(QColor, answer);
        QFETCH(int, dialogs);
        QFETCH(QColor, expected);

        QGraphicsScene scene(0, 0, 200, 100);
        TransferPoint *point = new TransferPoint(0.5, 0.25);
        point->setColor(Qt::red);
        scene.addItem(point);
        point->updatePosition();

        ColourDialogAnswers answers(dialogs ? QList<QColor>{answer} : QList<QColor>{});
        sendMouse(scene, QEvent::GraphicsSceneMousePress, point->pos(), Qt::MouseButton(button),
                  Qt::MouseButtons(buttons));
        QCOMPARE(answers.startColours.size(), dialogs);
        QCOMPARE(answers.unexpected, 0);
        // The dialog starts at the point's own colour, so OK alone keeps it.
        for (const QColor &start : answers.startColours)
            QCOMPARE(start, QColor(Qt::red));
        QCOMPARE(point->transferColor().rgb(), expected.rgb());
        // QColor keeps 16 bits per component.
        QVERIFY(qAbs(point->transferColor().alphaF() - 0.75) <= 1.0 / 65535);
        // A plain left press stays with the point, so the drag that follows moves it. The colour
        // dialog swallows the release, so a press that opened it ends its grab with it: otherwise
        // the next drag anywhere would move this point.
        QCOMPARE(scene.mouseGrabberItem(), dialogs ? nullptr : point);
    }

    void pickColorReportsTheChoice()
    {
        TransferPoint point(0.5, 0.5);
        point.setColor(Qt::red);
        {
            ColourDialogAnswers answers({QColor()});
            QVERIFY(!point.pickColor());
            QCOMPARE(answers.startColours, QList<QColor>{QColor(Qt::red)});
        }
        QCOMPARE(point.transferColor().rgb(), QColor(Qt::red).rgb());
        {
            ColourDialogAnswers answers({QColor(Qt::blue)});
            QVERIFY(point.pickColor());
            QCOMPARE(answers.startColours, QList<QColor>{QColor(Qt::red)});
        }
        QCOMPARE(point.transferColor().rgb(), QColor(Qt::blue).rgb());
        // A point without a colour of its own starts the dialog at white.
        TransferPoint fresh(0.5, 0.5);
        {
            ColourDialogAnswers answers({QColor()});
            QVERIFY(!fresh.pickColor());
            QCOMPARE(answers.startColours, QList<QColor>{QColor(Qt::white)});
        }
    }
};

QTEST_MAIN(TestTransferPoint)
#include "tst_transferpoint.moc"
