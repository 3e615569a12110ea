// The main window: its widget tree, the signals it sends the view, the slice chain, the reset and
// the open dialog driven as a user drives it.
#include "app/quarnel.h"
#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QtTest>

#include <functional>

namespace {


// The text of the form label beside a control ("" for an empty label).
QVariant formLabel(QWidget *field)
{
    // The control must have a parent widget, because it is dereferenced unchecked. A parent with
    // no layout, or with one that is not a form, gives an invalid QVariant.
    QFormLayout *form = qobject_cast<QFormLayout *>(field->parentWidget()->layout());
    if (!form)
        return QVariant();
    // A form row without a label also gives an invalid QVariant, while an empty label gives a
    // valid "". widgetTree depends on that difference: its isValid check fails for the first and
    // lets the second be compared.
    QLabel *label = qobject_cast<QLabel *>(form->labelForField(field));
    return label ? QVariant(label->text()) : QVariant();
}

// A radio button reacts to clicks on its indicator and text, not on the rest of its row.
void clickRadio(QRadioButton *button)
{
    // mouseClick without a position aims at the widget's centre, which in a wide row can lie to
    // the right of the text. Six pixels from the left edge at half height lands on the indicator.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
}

// Writes a volume file in which every voxel is 1000 and returns its path for loading. The tests
// here look only at dimensions, so the contents can be uniform.
QString smallVolume(const QTemporaryDir &dir, const QString &name, uint16_t w, uint16_t h, uint16_t d)
{
    // The size_t cast comes first so that the whole product is computed in size_t. Multiplied as
    // they stand, the uint16_t values would be promoted to int, which three large sides can
    // overflow.
    return writeBytes(dir.filePath(name), volumeBytes(w, h, d, std::vector<uint16_t>(size_t(w) * h * d, 1000)));
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void widgetTree_data();
    void widgetTree();
    void menuEntries();
    void menuGoesWithTheWindow();
    void sizeLimits();
    void constructionSendsOnlyStartValues();
    void directionChain_data();
    void directionChain();
    void recheckingSendsNothing();
    void sameRangeSendsNoValue();
    void reset_data();
    void reset();
    void openDialog_data();
    void openDialog();
    void quitClosesWindow();
    void fileMenuGoesWithTheWindow();

private:
    // Shared by all tests of this object and removed with it. Tests that write here use their own
    // file names; directionChain writes chain.dat anew for each of its rows.
    QTemporaryDir dir;
};

// Each row pins one property of one widget, found by its object name. The other tests look
// controls up by the same names, so renaming a widget affects them too.
void TestMainWindow::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("property"); // "label": the form label beside the control
    QTest::addColumn<QVariant>("value");

    // The C++ type of the value decides how widgetTree compares it: 350 as an int, 0.005 fuzzily
    // as a double, texts and bools through their string form.
    auto row = [](const char *name, const char *property, const QVariant &value) {
        QTest::newRow(qPrintable(QString("%1.%2").arg(name, property))) << QString(name) << QString(property) << value;
    };
    row("viewGroupBox", "title", "OpenGL Rendering Fenster");
    row("dataGroupBox", "title", "Datei");
    row("dataGroupBox", "maximumWidth", 350);
    row("transferGroupBox", "title", "Transferfunktion");
    row("transferGroupBox", "maximumHeight", 200);
    row("renderTabWidget", "maximumWidth", 350);
    row("renderTabWidget", "currentIndex", 0);
    row("renderTabWidget", "count", 2);
    row("volumePathEdit", "text", "");
    row("volumePathEdit", "readOnly", false);
    row("volumePathEdit", "label", "Volumendaten:");
    row("openVolumeButton", "text", "Volumen Datei öffnen...");
    row("openVolumeButton", "label", "");
    row("projectPathEdit", "text", "");
    row("projectPathEdit", "label", "Projektdaten:");
    row("transferOnlyCheckBox", "text", "Nur Transferdaten speichern");
    row("transferOnlyCheckBox", "checked", false);
    row("openProjectButton", "text", "Projekt/Transfer Daten öffnen...");
    row("saveProjectButton", "text", "Projekt/Transfer Daten speichern");
    row("screenshotButton", "text", "Screenshot speichern...");
    row("xDirectionRadioButton", "text", "X-Richtung");
    row("xDirectionRadioButton", "label", "Slices darstellen in:");
    row("xDirectionRadioButton", "checked", false);
    row("yDirectionRadioButton", "text", "Y-Richtung");
    row("yDirectionRadioButton", "label", "");
    row("zDirectionRadioButton", "text", "Z-Richtung");
    row("zDirectionRadioButton", "checked", true);
    row("sliceSlider", "label", "Slice wählen:");
    // The cast stores the enum as a plain int, so the row takes the int comparison in widgetTree.
    row("sliceSlider", "orientation", int(Qt::Horizontal));
    row("sliceSlider", "minimum", 0);
    row("sliceSlider", "maximum", 99);
    row("sliceSlider", "value", 0);
    row("sliceSlider", "tracking", true);
    row("lightCheckBox", "label", "Schattierung:");
    row("lightCheckBox", "text", "");
    row("lightCheckBox", "checked", false);
    row("projectionCheckBox", "label", "Perspektivische Projektion:");
    row("projectionCheckBox", "checked", true);
    row("stepSizeSpinBox", "label", "Step size:");
    row("stepSizeSpinBox", "minimum", 0.001);
    row("stepSizeSpinBox", "maximum", 99.99);
    row("stepSizeSpinBox", "singleStep", 0.001);
    row("stepSizeSpinBox", "decimals", 3);
    row("stepSizeSpinBox", "value", 0.005);
    // This is the text as shown, so it pins the three decimals and the point as separator. The
    // value row above would also pass with a decimal comma.
    row("stepSizeSpinBox", "text", "0.005");
    row("renderModeComboBox", "label", "Render Modus:");
    row("renderModeComboBox", "count", 3);
    row("renderModeComboBox", "currentIndex", 0);
    row("renderModeComboBox", "currentText", "Compositing");
    row("frontToBackRadioButton", "label", "Compositing Modus:");
    row("frontToBackRadioButton", "text", "Front to Back");
    row("frontToBackRadioButton", "checked", true);
    row("backToFrontRadioButton", "text", "Back to Front");
    row("backToFrontRadioButton", "label", "");
    row("backToFrontRadioButton", "checked", false);
    // Builds five rows per axis. For "x" the widget is xPlaneSlider and its label "X-Plane
    // setzen:". The row names are QByteArrays because newRow takes a const char pointer.
    for (const char *axis : {"x", "y", "z"}) {
        const QByteArray name = QByteArray(axis) + "PlaneSlider";
        const QString label = QString(axis).toUpper() + "-Plane setzen:";
        QTest::newRow(name + ".label") << QString(name) << "label" << QVariant(label);
        QTest::newRow(name + ".minimum") << QString(name) << "minimum" << QVariant(-100);
        QTest::newRow(name + ".maximum") << QString(name) << "maximum" << QVariant(100);
        QTest::newRow(name + ".value") << QString(name) << "value" << QVariant(0);
        QTest::newRow(name + ".orientation") << QString(name) << "orientation" << QVariant(int(Qt::Horizontal));
    }
    row("resetButton", "text", "Zurücksetzen");
}

void TestMainWindow::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    Quarnel window;
    // Searching for a plain QWidget finds a control of any class by name; its properties are then
    // read through the meta-object, so no cast is needed.
    QWidget *w = window.findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable("no widget " + name));
    // "label" is not a property of the control but the text beside it in the form, so it is
    // fetched separately. For anything else property() returns an invalid QVariant if the name is
    // unknown.
    QVariant actual = property == "label" ? formLabel(w) : w->property(property.toLatin1().constData());
    QVERIFY2(actual.isValid(), qPrintable("no property " + property));
    // qFuzzyCompare is relative, so it matches 0.0 with nothing but 0.0 itself. The zeros in the
    // table are written as ints and take the next branch.
    if (value.type() == QVariant::Double)
        QVERIFY2(qFuzzyCompare(actual.toDouble(), value.toDouble()), qPrintable(actual.toString()));
    else if (value.type() == QVariant::Int)
        QCOMPARE(actual.toInt(), value.toInt());
    else
        QCOMPARE(actual.toString(), value.toString());
}

// Pins the order of the menus and entries as well as their texts. openDialog, quitClosesWindow and
// fileMenuGoesWithTheWindow pick by position: the first menu, its first action to open a volume
// and its last to quit.
void TestMainWindow::menuEntries()
{
    Quarnel window;
    QCOMPARE(window.windowTitle(), QString("Visualisierung - 1. Beispiel"));
    QMenuBar *bar = child<QMenuBar>(window, "menuBar");
    // The file menu comes first; the edit menu is the undo's (tst_readoutwindow), the view menu
    // the layout's (tst_fourviews).
    QStringList menus;
    for (QAction *a : bar->actions())
        menus << a->text();
    QCOMPARE(menus, QStringList({"&Datei", "&Bearbeiten", "&Ansicht"}));
    QMenu *menu = bar->actions().first()->menu();
    QCOMPARE(menu->objectName(), QString("fileMenu"));
    // With the menu bar as parent, the menu is deleted along with the window, which the two tests
    // on the menu's lifetime check.
    QCOMPARE(menu->parent(), bar);
    QCOMPARE(menu->title(), QString("&Datei"));
    QStringList texts;
    // A separator is written as "--" so that its place in the list is compared too.
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? "--" : a->text());
    QCOMPARE(texts, QStringList({"&Volumendaten öffnen", "&Projektdatei/Transferdatei öffnen",
                                 "Projekt/Transferdatei &speichern", "Screensho&t speichern", "--", "&Beenden"}));
    QCOMPARE(menu->actions().last()->objectName(), QString("quitAction"));
    // Shortcut keys are checked where they were added, with the window's file handling.
    QTabWidget *tabs = child<QTabWidget>(window, "renderTabWidget");
    // The page order matters beyond the captions: reset switches to the volume page by index 1.
    QCOMPARE(tabs->tabText(0), QString("Slicerendering"));
    QCOMPARE(tabs->tabText(1), QString("Volumerendering"));
    QCOMPARE(tabs->widget(0)->objectName(), QString("slicePage"));
    QCOMPARE(tabs->widget(1)->objectName(), QString("volumePage"));
    QComboBox *modes = child<QComboBox>(window, "renderModeComboBox");
    // Entry 0 is covered in widgetTree, as the current text at index 0. The rows of reset choose
    // entries 1 and 2 by index.
    QCOMPARE(modes->itemText(1), QString("Maximum intensity projection"));
    QCOMPARE(modes->itemText(2), QString("Averaging"));
}

// The menu belongs to the window's object tree, so closing a window leaks nothing.
void TestMainWindow::menuGoesWithTheWindow()
{
    Quarnel *window = new Quarnel;
    // A QPointer turns null when its object is destroyed, so it can be asked after the delete
    // without touching freed memory.
    QPointer<QMenu> menu = window->findChild<QMenu *>("fileMenu");
    QPointer<QAction> quit = window->findChild<QAction *>("quitAction");
    // Both must be found before the delete; otherwise the null checks afterwards would hold
    // without proving anything.
    QVERIFY(menu && quit);
    delete window;
    QVERIFY(menu.isNull());
    QVERIFY(quit.isNull());
}

void TestMainWindow::sizeLimits()
{
    Quarnel window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Qt does not let a window shrink below its minimum size, so asking for 200 x 200 yields the
    // smallest size the layout permits. That size is what gets measured below.
    window.resize(200, 200); // smaller than the layout allows
    QTest::qWait(50);
    // The window fits a small laptop screen: at most 1024 x 700, the view still a usable square.
    QVERIFY2(window.width() <= 1024 && window.height() <= 700,
             qPrintable(QString("%1 x %2").arg(window.width()).arg(window.height())));
    QVERIFY(window.findChild<GLWidget *>()->width() >= 320);
    QVERIFY(window.findChild<GLWidget *>()->height() >= 320);
    // Now the other extreme: with space to spare, the panels must still keep to the caps of 350
    // and 200 that widgetTree checks as properties.
    window.resize(2400, 1400);
    QTest::qWait(50);
    QVERIFY(child<QWidget>(window, "renderTabWidget")->width() <= 350);
    QVERIFY(child<QWidget>(window, "dataGroupBox")->width() <= 350);
    QVERIFY(child<QWidget>(window, "transferGroupBox")->height() <= 200);
}

void TestMainWindow::constructionSendsOnlyStartValues()
{
    // The recorder has to exist before the window, or the calls made during construction would be
    // missed.
    SlotRecorder recorder("GLWidget");
    Quarnel window;
    // The 2 is Qt::Checked, since the projection box starts checked; 0.005 is the start value of
    // the step size box. Further calls or another order fail the test.
    QCOMPARE(recorder.calls(), QStringList({"setProjection(int) 2", "setStepSize(double) 0.005"}));
}

// With n voxels along the chosen axis the slider ends at n - 1 and starts at (n - 1) / 2, rounded
// down. For 256 voxels that is 255 and 127, where n / 2 would give 128. The other two sides differ
// from n, so taking the wrong axis shows up in the maximum. Z has no row because it is already
// checked at the start.
void TestMainWindow::directionChain_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QList<int>>("dims");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("middle");
    QTest::newRow("X with 256 voxels") << "xDirectionRadioButton" << 0 << QList<int>{256, 3, 2} << 255 << 127;
    QTest::newRow("Y with 255 voxels") << "yDirectionRadioButton" << 1 << QList<int>{2, 255, 3} << 254 << 127;
    // A single slice leaves the slider one position: minimum, maximum and middle are all 0.
    QTest::newRow("X with one voxel") << "xDirectionRadioButton" << 0 << QList<int>{1, 5, 7} << 0 << 0;
}

void TestMainWindow::directionChain()
{
    QFETCH(QString, button);
    QFETCH(int, direction);
    QFETCH(QList<int>, dims);
    QFETCH(int, max);
    QFETCH(int, middle);
    Quarnel window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    GLWidget *view = window.findChild<GLWidget *>();
    {
        // Loading prints to the console, as openDialog relies on. The block ends the capture
        // before the click is tested.
        ConsoleCapture quiet;
        loadInto(view, smallVolume(dir, "chain.dat", uint16_t(dims[0]), uint16_t(dims[1]), uint16_t(dims[2])).toStdString());
    }
    // Created after the load, so only what the click causes is counted.
    QSignalSpy spy(&window, SIGNAL(directionChangedTo(int)));
    clickRadio(child<QRadioButton>(window, qPrintable(button)));
    // Checking one radio button unchecks Z, so two buttons change state, yet the window must
    // report the direction exactly once.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), direction);
    QSlider *slider = child<QSlider>(window, "sliceSlider");
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), max);
    QCOMPARE(slider->value(), middle);
    // The end of the chain: the view's own settings must hold the new axis and the slider's middle
    // value, not just the controls.
    QCOMPARE(int(snapshot(view).settings.sliceAxis), direction);
    QCOMPARE(int(snapshot(view).settings.sliceIndex), middle);
}

void TestMainWindow::recheckingSendsNothing()
{
    Quarnel window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy spy(&window, SIGNAL(directionChangedTo(int)));
    // Set up after the window is built, because construction itself calls the view twice and would
    // fill the list.
    SlotRecorder recorder("GLWidget");
    // Z is checked from the start, so this click changes no button's state. Neither the window's
    // signal nor a call to the view may follow.
    clickRadio(child<QRadioButton>(window, "zDirectionRadioButton"));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(recorder.calls(), QStringList());
}

void TestMainWindow::sameRangeSendsNoValue()
{
    Quarnel window;
    GLWidget *view = window.findChild<GLWidget *>();
    ConsoleCapture quiet;
    // The direction is still Z, so the depth of 9 gives a range of 0 to 8 with 4 in the middle.
    const std::string path = smallVolume(dir, "same.dat", 4, 4, 9).toStdString();
    loadInto(view, path);
    QSlider *slider = child<QSlider>(window, "sliceSlider");
    QCOMPARE(slider->value(), 4);
    slider->setValue(4); // unchanged
    // Watches the slider itself. QSlider emits valueChanged only when the value differs, so the
    // second load can pass without a signal.
    QSignalSpy spy(slider, SIGNAL(valueChanged(int)));
    loadInto(view, path); // the same file again: same range, same middle
    QCOMPARE(spy.count(), 0);
    // The view must stand on slice 4 after the second load even though no slider signal told it
    // so.
    QCOMPARE(int(snapshot(view).settings.sliceIndex), 4);
}

// "changes" are applied in order before the reset; "calls" are the slot calls the view must then
// receive, in exactly that order. A control still at its start value sends nothing, which is why
// the first row expects an empty list.
void TestMainWindow::reset_data()
{
    QTest::addColumn<QStringList>("changes"); // control=value
    QTest::addColumn<QStringList>("calls");
    // The controls' signals come first; the view's own reset follows as a direct call, seen in its effect.
    QTest::newRow("everything at start") << QStringList{} << QStringList{};
    QTest::newRow("averaging and X plane 40")
        << QStringList{"renderModeComboBox=2", "xPlaneSlider=40"}
        << QStringList{"setVolumeRenderMode(int) 0", "setXPlane(int) 0"};
    // Both compositing buttons change state on reset, yet setCompositingMode is expected once. The
    // 2 for the projection is Qt::Checked again.
    QTest::newRow("every control changed")
        << QStringList{"lightCheckBox=1", "projectionCheckBox=0", "renderModeComboBox=1", "stepSizeSpinBox=0.02",
                       "backToFrontRadioButton=1", "xPlaneSlider=-10", "yPlaneSlider=20", "zPlaneSlider=30"}
        << QStringList{"setLight(int) 0", "setProjection(int) 2", "setVolumeRenderMode(int) 0",
                       "setStepSize(double) 0.005", "setCompositingMode(bool) true", "setXPlane(int) 0",
                       "setYPlane(int) 0", "setZPlane(int) 0"};
}

void TestMainWindow::reset()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, calls);
    Quarnel window;
    GLWidget *view = window.findChild<GLWidget *>();
    for (const QString &change : changes) {
        // Splits at the first equals sign: "stepSizeSpinBox=0.02" gives the name stepSizeSpinBox
        // and the value "0.02".
        const QString name = change.section('=', 0, 0), value = change.section('=', 1);
        QWidget *w = window.findChild<QWidget *>(name);
        // The widget's class decides how the text is read. A radio button ignores its value and is
        // always checked, as it is unchecked by choosing its neighbour. A name that finds no
        // widget matches no branch and changes nothing.
        if (auto *box = qobject_cast<QCheckBox *>(w))
            box->setChecked(value == "1");
        else if (auto *radio = qobject_cast<QRadioButton *>(w))
            radio->setChecked(true);
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            combo->setCurrentIndex(value.toInt());
        else if (auto *spin = qobject_cast<QDoubleSpinBox *>(w))
            spin->setValue(value.toDouble());
        else if (auto *slider = qobject_cast<QSlider *>(w))
            slider->setValue(value.toInt());
    }
    // A turned volume comes back to its start orientation (turned in the volume view: a left drag
    // in the slice view leaves it alone).
    child<QTabWidget>(window, "renderTabWidget")->setCurrentIndex(1);
    // A drag of 30 pixels right and 20 down. The move event names no button as its cause but lists
    // the left one as held, which is how Qt describes a move during a drag.
    QMouseEvent pressEvent(QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &pressEvent);
    QMouseEvent moveEvent(QEvent::MouseMove, QPoint(40, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &moveEvent);
    // Makes sure the drag did turn the volume; otherwise the zero rotation after the reset would
    // prove nothing.
    QVERIFY(snapshot(view).settings.ray.yRot != 0);

    // Starts only now, so that the calls caused by the changes above stay out of the list.
    SlotRecorder recorder("GLWidget");
    QTest::mouseClick(child<QPushButton>(window, "resetButton"), Qt::LeftButton);
    QCOMPARE(recorder.calls(), calls);
    // The rotation has no control in the table, so its return to zero is read from the view's
    // state rather than from the recorded calls.
    QCOMPARE(snapshot(view).settings.ray.xRot, 0);
    QCOMPARE(snapshot(view).settings.ray.yRot, 0);
    QCOMPARE(int(snapshot(view).settings.ray.mode), 0);
    QCOMPARE(snapshot(view).settings.ray.xPlane, 0.0f);
    QVERIFY(snapshot(view).settings.ray.frontToBack());
}

void TestMainWindow::openDialog_data()
{
    QTest::addColumn<QString>("trigger"); // "button" or "menu"
    QTest::addColumn<QString>("fileName"); // "" cancels the dialog
    QTest::newRow("button, plain name") << "button" << "head.dat";
    QTest::newRow("menu, name with spaces and umlauts") << "menu" << "Schädel Kopf.dat";
    QTest::newRow("button, cancelled") << "button" << "";
    QTest::newRow("menu, cancelled") << "menu" << "";
}

void TestMainWindow::openDialog()
{
    QFETCH(QString, trigger);
    QFETCH(QString, fileName);
    Quarnel window;
    GLWidget *view = window.findChild<GLWidget *>();
    QLineEdit *pathEdit = child<QLineEdit>(window, "volumePathEdit");
    // Text already in the field shows that the dialog's result replaces it, also when that result
    // is empty.
    pathEdit->setText("typed by hand");
    // Three different sides, so that width and depth cannot be mistaken for each other in the
    // checks below.
    const QString path = fileName.isEmpty() ? QString() : smallVolume(dir, fileName, 3, 5, 7);

    ConsoleCapture console;
    // The answer is arranged before the trigger, because the checks come straight after it and
    // expect the dialog to be over.
    answerFileDialog(path);
    if (trigger == "button")
        QTest::mouseClick(child<QPushButton>(window, "openVolumeButton"), Qt::LeftButton);
    else
        child<QMenuBar>(window, "menuBar")->actions().first()->menu()->actions().first()->trigger();

    // After a cancel the path is a null QString, which compares equal to empty text: the field is
    // cleared and does not keep what was typed.
    QCOMPARE(pathEdit->text(), path);
    if (path.isEmpty()) {
        // A width of 1 is the view's state without a loaded file, so cancelling must neither load
        // nor print anything.
        QCOMPARE(snapshot(view).volume.width, 1);
        QCOMPARE(console.out(), std::string());
    } else {
        QCOMPARE(snapshot(view).volume.width, 3);
        QCOMPARE(snapshot(view).volume.depth, 7);
        // A depth of 7 in the Z direction gives slices 0 to 6.
        QCOMPARE(child<QSlider>(window, "sliceSlider")->maximum(), 6);
        QVERIFY(QString::fromStdString(console.out()).contains("- Data prepared."));
    }
}

void TestMainWindow::quitClosesWindow()
{
    Quarnel window;
    window.show();
    // The window must really be on screen first, so that its being hidden afterwards is the work
    // of the quit entry.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy quit(qApp, &QCoreApplication::aboutToQuit);
    child<QMenuBar>(window, "menuBar")->actions().first()->menu()->actions().last()->trigger();
    QVERIFY(!window.isVisible());
}

void TestMainWindow::fileMenuGoesWithTheWindow()
{
    // Declared outside the block so that they outlive the window. Here the window is destroyed by
    // leaving its scope and the menu is reached by position, while menuGoesWithTheWindow deletes
    // it and searches by name.
    QPointer<QMenu> menu;
    QPointer<QAction> quitAction;
    {
        Quarnel window;
        menu = child<QMenuBar>(window, "menuBar")->actions().first()->menu();
        QVERIFY(menu);
        quitAction = menu->actions().last();
    }
    // Each window used to leave its menu and the menu's entries behind.
    QVERIFY(menu.isNull());
    QVERIFY(quitAction.isNull());
}

// Supplies a main function with a QApplication, which widgets need. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
