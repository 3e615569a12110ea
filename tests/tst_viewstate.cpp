// The rendering view's state without drawing: settings slots, mouse rotation, slice ranges.
#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

namespace {

// sendEvent returns only after the widget has handled the event, so a test can read the snapshot
// on its next line. QMouseEvent takes the button that caused the event, then the buttons held; a
// press names its button in both.
void press(GLWidget &view, QPoint pos, Qt::MouseButton button)
{
    QMouseEvent e(QEvent::MouseButtonPress, pos, button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &e);
}

// No button changes state during a move, so the cause is Qt::NoButton and only the held buttons
// tell what kind of drag it is.
void move(GLWidget &view, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(QEvent::MouseMove, pos, Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &e);
}

} // namespace

// Each test that needs a view builds its own, drives it through slots or synthetic mouse events
// and reads the outcome from snapshot(view), so nothing carries over between tests or data rows.
// Qt Test runs a test once for each row of the _data function that shares its name.
class TestViewState : public QObject
{
    Q_OBJECT
private slots:
    void initialValues();
    void wrapAngle_data();
    void wrapAngle();
    void drag_data();
    void drag();
    void twoButtonsKeepLastPosition();
    void settingSlots_data();
    void settingSlots();
    void resetLeavesModeAndSlice();
    void rangeChanged_data();
    void rangeChanged();
    void transferTablesReplaceEachOther();
};

void TestViewState::initialValues()
{
    GLWidget view;
    QCOMPARE(view.minimumSize(), QSize(700, 700));
    QCOMPARE(int(snapshot(view).settings.sliceAxis), 2);
    QCOMPARE(int(snapshot(view).settings.renderMode), 0);
    QCOMPARE(int(snapshot(view).settings.ray.mode), 0);
    float step = snapshot(view).settings.ray.stepSize;
    uint32_t bits;
    // Comparing the bits pins the exact float 0.005f, since QCOMPARE on floats accepts values that
    // are merely close.
    memcpy(&bits, &step, 4);
    QCOMPARE(bits, 0x3BA3D70Au);
    QVERIFY(!snapshot(view).settings.ray.light);
    QVERIFY(snapshot(view).settings.ray.frontToBack());
    QVERIFY(snapshot(view).settings.ray.perspective());
    QCOMPARE(snapshot(view).volume.voxels, std::vector<float>{0.0f});
    QVERIFY(snapshot(view).transferTable == nullptr);
    QVERIFY(view.format().sampleBuffers());
}

// Results lie between 0 and 5760 with both ends allowed: 5760 is not folded to 0, while -11520,
// two full spans below, ends at 0.
void TestViewState::wrapAngle_data()
{
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
    QTest::newRow("5774 wraps to 14") << 5774 << 14;
    QTest::newRow("-8 wraps to 5752") << -8 << 5752;
    QTest::newRow("5760 stays") << 5760 << 5760;
    QTest::newRow("0 stays") << 0 << 0;
    QTest::newRow("8000 wraps to 2240") << 8000 << 2240;
    QTest::newRow("-11520 wraps to 0") << -11520 << 0;
}

void TestViewState::wrapAngle()
{
    QFETCH(int, in);
    QFETCH(int, out);
    QCOMPARE(GLWidget::wrapAngle(in), out);
}

void TestViewState::drag_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<int>("xRot");
    QTest::addColumn<int>("yRot");
    QTest::addColumn<int>("zRot");
    // Each pixel turns by 8 units: 10 px right give yRot 80, and 5 px up give -40, which wraps to
    // 5720.
    QTest::newRow("left: right and up") << int(Qt::LeftButton) << QPoint(100, 100) << QPoint(110, 95) << 5760 - 40 << 80 << 0;
    QTest::newRow("left: 1000 px right") << int(Qt::LeftButton) << QPoint(0, 0) << QPoint(1000, 0) << 0 << 2240 << 0;
    // The vertical distance still turns x (3 px down give 24), but the horizontal one goes to z:
    // 10 px left give -80, wrapped to 5680.
    QTest::newRow("right: sideways turns z") << int(Qt::RightButton) << QPoint(50, 50) << QPoint(40, 53) << 24 << 0 << 5760 - 80;
    QTest::newRow("middle: nothing") << int(Qt::MiddleButton) << QPoint(50, 50) << QPoint(80, 90) << 0 << 0 << 0;
}

void TestViewState::drag()
{
    QFETCH(int, button);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    GLWidget view;
    press(view, from, Qt::MouseButton(button));
    move(view, to, Qt::MouseButtons(button));
    // QTEST compares with the column of that name in the current row.
    QTEST(snapshot(view).settings.ray.xRot, "xRot");
    QTEST(snapshot(view).settings.ray.yRot, "yRot");
    QTEST(snapshot(view).settings.ray.zRot, "zRot");
}

void TestViewState::twoButtonsKeepLastPosition()
{
    GLWidget view;
    press(view, QPoint(10, 10), Qt::LeftButton);
    move(view, QPoint(30, 10), Qt::LeftButton | Qt::RightButton);
    QCOMPARE(snapshot(view).settings.ray.yRot, 0);
    // Measured from the press, not from the two-button move.
    move(view, QPoint(12, 10), Qt::LeftButton);
    // 2 px from the press give 16. Had the two-button move been remembered, the distance would be
    // -18 px and the angle 5760 - 144 = 5616.
    QCOMPARE(snapshot(view).settings.ray.yRot, 16);
}

void TestViewState::settingSlots_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("argument");
    QTest::addColumn<QString>("property");
    QTest::addColumn<double>("expected");
    QTest::newRow("setRenderMode(1)") << "setRenderMode" << 1 << "renderMode" << 1.0;
    // A mode of 2 is dropped and the initial 0 stays, whereas the rows for setVolumeRenderMode and
    // setSliceDirection expect 7 and 3 to be stored as given.
    QTest::newRow("setRenderMode(2) ignored") << "setRenderMode" << 2 << "renderMode" << 0.0;
    QTest::newRow("setLight(2) on") << "setLight" << 2 << "light" << 1.0;
    QTest::newRow("setLight(1) off") << "setLight" << 1 << "light" << 0.0;
    QTest::newRow("setProjection(0) off") << "setProjection" << 0 << "perspective" << 0.0;
    QTest::newRow("setProjection(2) on") << "setProjection" << 2 << "perspective" << 1.0;
    // Plane positions arrive in hundredths. The expected value is a float widened to double,
    // because the double 0.55 differs from 0.55f by more than QCOMPARE tolerates.
    QTest::newRow("setXPlane(-100)") << "setXPlane" << -100 << "xPlane" << double(-1.0f);
    QTest::newRow("setXPlane(55)") << "setXPlane" << 55 << "xPlane" << double(0.55f);
    QTest::newRow("setYPlane(40)") << "setYPlane" << 40 << "yPlane" << double(0.4f);
    QTest::newRow("setZPlane(-30)") << "setZPlane" << -30 << "zPlane" << double(-0.3f);
    QTest::newRow("setVolumeRenderMode(7) unchecked") << "setVolumeRenderMode" << 7 << "mode" << 7.0;
    QTest::newRow("updateSlice keeps the low 16 bits") << "updateSlice" << 65536 + 12 << "slice" << 12.0;
    QTest::newRow("setSliceDirection(3) is stored") << "setSliceDirection" << 3 << "direction" << 3.0;
}

void TestViewState::settingSlots()
{
    QFETCH(QString, slot);
    QFETCH(int, argument);
    QFETCH(QString, property);
    QFETCH(double, expected);
    GLWidget view;
    // The slot is looked up by name at run time, so renaming it or changing its int parameter
    // fails here and not at compile time.
    QVERIFY(QMetaObject::invokeMethod(&view, slot.toLatin1().constData(), Q_ARG(int, argument)));
    // Everything is widened to double so that one column serves all types. A new row needs its
    // property listed here, because value() returns 0.0 for an unknown key.
    const QMap<QString, double> values = {
        {"renderMode", int(snapshot(view).settings.renderMode)},   {"light", snapshot(view).settings.ray.light},
        {"perspective", snapshot(view).settings.ray.perspective()},      {"xPlane", snapshot(view).settings.ray.xPlane},
        {"yPlane", snapshot(view).settings.ray.yPlane},              {"zPlane", snapshot(view).settings.ray.zPlane},
        {"mode", int(snapshot(view).settings.ray.mode)},   {"slice", snapshot(view).settings.sliceIndex},
        {"direction", int(snapshot(view).settings.sliceAxis)},
    };
    QCOMPARE(values.value(property), expected);
}

void TestViewState::resetLeavesModeAndSlice()
{
    GLWidget view;
    view.setRenderMode(1);
    view.setSliceDirection(0);
    view.updateSlice(5);
    view.setVolumeRenderMode(2);
    view.setLight(2);
    view.setStepSize(0.02);
    view.setCompositingMode(false);
    view.setProjection(0);
    view.setXPlane(40);
    press(view, QPoint(0, 0), Qt::LeftButton);
    // This drag brings xRot and yRot to 80 each, so the zeros checked below come from the reset.
    move(view, QPoint(10, 10), Qt::LeftButton);
    view.resetSettings();
    QCOMPARE(int(snapshot(view).settings.renderMode), 1);
    QCOMPARE(int(snapshot(view).settings.sliceAxis), 0);
    QCOMPARE(int(snapshot(view).settings.sliceIndex), 5);
    QCOMPARE(int(snapshot(view).settings.ray.mode), 0);
    QVERIFY(!snapshot(view).settings.ray.light);
    QCOMPARE(snapshot(view).settings.ray.stepSize, 0.005f);
    QVERIFY(snapshot(view).settings.ray.frontToBack());
    QVERIFY(snapshot(view).settings.ray.perspective());
    QCOMPARE(snapshot(view).settings.ray.xPlane, 0.0f);
    QCOMPARE(snapshot(view).settings.ray.xRot, 0);
    QCOMPARE(snapshot(view).settings.ray.yRot, 0);
}

void TestViewState::rangeChanged_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("loaded"); // false: the initial one-voxel volume
    QTest::addColumn<QList<int>>("range"); // empty: nothing emitted
    // The upper end is the dimension less one, so 64 voxels along X give 0 to 63 and a single
    // voxel gives 0 to 0.
    QTest::newRow("X of 64x128x32") << 0 << true << QList<int>{0, 63};
    QTest::newRow("Y of 64x128x32") << 1 << true << QList<int>{0, 127};
    QTest::newRow("Z of 64x128x32") << 2 << true << QList<int>{0, 31};
    QTest::newRow("direction 3 emits nothing") << 3 << true << QList<int>{};
    QTest::newRow("X before any volume") << 0 << false << QList<int>{0, 0};
}

void TestViewState::rangeChanged()
{
    QFETCH(int, direction);
    QFETCH(bool, loaded);
    QFETCH(QList<int>, range);
    QTemporaryDir dir;
    GLWidget view;
    if (loaded) {
        ConsoleCapture quiet;
        loadInto(view, writeBytes(dir.filePath("v.dat"), volumeBytes(64, 128, 32, std::vector<uint16_t>(64 * 128 * 32)))
                            .toStdString());
    }
    // The spy starts after the load, so a signal sent while loading is not counted.
    QSignalSpy spy(&view, &GLWidget::rangeChanged);
    view.setSliceDirection(direction);
    if (range.isEmpty()) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), range[0]);
        QCOMPARE(spy.at(0).at(1).toInt(), range[1]);
    }
}

void TestViewState::transferTablesReplaceEachOther()
{
    GLWidget view;
    TransferTable first, second;
    // The tables differ in entries 7 and 9, so a value left over from the first would break the
    // comparison with the second.
    first.entry(7)[3] = 0.5f;
    second.entry(9)[0] = 1.0f;
    view.setTransferFunction(first);
    QVERIFY(std::equal(first.data(), first.data() + TransferTable::floats, snapshot(view).transferTable));
    // The second replaces the first (nothing of it stays; leaks are checked under ASan).
    view.setTransferFunction(second);
    QVERIFY(std::equal(second.data(), second.data() + TransferTable::floats, snapshot(view).transferTable));
}

// QTEST_MAIN creates the application object that widgets need. The .moc include is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestViewState)
#include "tst_viewstate.moc"
