// What the program remembers between runs: the window's geometry, the last folder of each dialog,
// the recent files in the file menu (and a missing one picked there), the render settings only
// when asked; and a run without settings that reads and leaves nothing.
#include "app/quarnel.h"
#include "app/usersettings.h"
#include "render/viewsnapshot.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/mainwindow.h"
#include "tests/support/testsupport.h"
#include "tests/support/usersettings.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QtTest>

namespace {

struct Window : ShownMainWindow {
    QMenu *recentMenu() { return window.findChild<QMenu *>("recentMenu"); }
    // The files the recent menu offers, in its order.
    QStringList recentEntries()
    {
        QStringList files;
        if (QMenu *menu = recentMenu()) {
            for (QAction *a : menu->actions())
                if (!a->data().toString().isEmpty())
                    files << a->data().toString();
        }
        return files;
    }
    QAction *recentEntry(const QString &file)
    {
        for (QAction *a : recentMenu()->actions())
            if (a->data().toString() == file)
                return a;
        return nullptr;
    }
    QAction *keepRenderSettings() { return window.findChild<QAction *>("keepRenderSettingsAction"); }
    QStringList fileMenuTexts()
    {
        QStringList texts;
        for (QAction *a : child<QMenu>(window, "fileMenu")->actions())
            texts << (a->isSeparator() ? "--" : a->text());
        return texts;
    }
};

// The folder the next file dialog starts in; the dialog is cancelled.
QString folderOfNextDialog(QPushButton *button)
{
    QString folder;
    QTimer::singleShot(0, [&folder] {
        if (QFileDialog *dialog = waitForModal<QFileDialog>()) {
            folder = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    button->click();
    return folder;
}

} // namespace

class TestUserSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Qt's own file dialog, whose folder a test can read.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        volumeA = writeBytes(dir.filePath("a.dat"), volumeBytes(2, 2, 2, std::vector<uint16_t>(8, 1000)));
        volumeB = writeBytes(dir.filePath("b & c.dat"), volumeBytes(3, 1, 1, {0, 2000, 4095}));
    }

    void environmentTurnsThemOff_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("unset or empty") << QByteArray() << true;
        QTest::newRow("0") << QByteArray("0") << true;
        QTest::newRow("1") << QByteArray("1") << false;
        QTest::newRow("yes") << QByteArray("yes") << false;
        QTest::newRow("spaces around 0") << QByteArray(" 0 ") << true;
    }
    void environmentTurnsThemOff()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, enabled);
        QCOMPARE(settingsAllowedBy(value), enabled);
    }

    void recentListOrder_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("first") << QStringList() << "/a" << QStringList{"/a"};
        QTest::newRow("new one on top") << QStringList{"/a", "/b"} << "/c" << QStringList{"/c", "/a", "/b"};
        QTest::newRow("again: moves up, once") << QStringList{"/a", "/b", "/c"} << "/c"
                                               << QStringList{"/c", "/a", "/b"};
        QStringList ten, kept;
        for (int i = 0; i < 10; ++i)
            ten << QString("/f%1").arg(i);
        kept = QStringList{"/new"} + ten.mid(0, 9);
        QTest::newRow("the eleventh pushes out the oldest") << ten << "/new" << kept;
    }
    void recentListOrder()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, opened);
        QFETCH(QStringList, after);
        QCOMPARE(withRecentFile(before, opened, UserSettings::recentFileCount), after);
    }

    // Size and place of the window come back in the next run.
    void windowGeometryComesBack()
    {
        TemporarySettings settings;
        QRect placed;
        {
            Window w;
            w.window.setGeometry(40, 30, 1450, 1120);
            QTest::qWait(20);
            placed = w.window.geometry();
            w.window.close();
        }
        QVERIFY(QFile::exists(settings.file()));
        Window w;
        QCOMPARE(w.window.geometry(), placed);
    }

    // The layout the window was closed in comes back in the next run, and the single view after it.
    void layoutComesBack()
    {
        TemporarySettings settings;
        {
            Window w;
            QVERIFY(!child<QAction>(w.window, "fourViewsAction")->isChecked());
            child<QAction>(w.window, "fourViewsAction")->trigger();
            w.window.close();
        }
        {
            Window w;
            QVERIFY(child<QAction>(w.window, "fourViewsAction")->isChecked());
            QVERIFY(child<QWidget>(w.window, "viewLayout")->isVisibleTo(&w.window));
            child<QAction>(w.window, "oneViewAction")->trigger();
            w.window.close();
        }
        Window w;
        QVERIFY(!child<QAction>(w.window, "fourViewsAction")->isChecked());
    }

    // Volumes and projects opened, latest first, in the file menu of this run and of the next; a
    // file gone since is removed when picked, with a word in the status bar.
    void recentFilesInTheMenu()
    {
        TemporarySettings settings;
        const QString project = writeBytes(dir.filePath("p.txt"), "volume=" + volumeA.toLocal8Bit() + "\n"
                                           "0.000000/0.000000/0.000000/0.000000/1.000000\n"
                                           "1.000000/1.000000/1.000000/1.000000/0.000000\n");
        {
            Window w;
            QVERIFY(w.recentMenu());
            QVERIFY(!w.recentMenu()->isEnabled());
            w.window.openFile(volumeB);
            w.window.openFile(project);
            QCOMPARE(w.recentEntries(), QStringList({project, volumeA, volumeB}));
            // The entry shows the ampersand of the file name, not a mnemonic.
            QVERIFY(w.recentEntry(volumeB)->text().endsWith("b && c.dat"));
        }
        const QString gone = writeBytes(dir.filePath("gone.dat"), volumeBytes(1, 1, 1, {5}));
        {
            Window w;
            QCOMPARE(w.recentEntries(), QStringList({project, volumeA, volumeB}));
            w.window.openFile(gone);
            QVERIFY(QFile::remove(gone));
            w.recentEntry(volumeB)->trigger();
            QCOMPARE(w.dims(), QString("3x1x1"));
            QCOMPARE(w.recentEntries(), QStringList({volumeB, gone, project, volumeA}));
            w.recentEntry(gone)->trigger();
            QCOMPARE(w.status->currentMessage(),
                     "'" + gone + "' gibt es nicht mehr; die Datei wurde aus der Liste entfernt.");
            QCOMPARE(w.recentEntries(), QStringList({volumeB, project, volumeA}));
            // The volume on view stays.
            QCOMPARE(w.dims(), QString("3x1x1"));
        }
        Window w;
        QCOMPARE(w.recentEntries(), QStringList({volumeB, project, volumeA}));
    }

    // Each dialog starts in the folder of the file last chosen in it.
    void dialogsStartInTheirLastFolder()
    {
        TemporarySettings settings;
        QVERIFY(QDir(dir.path()).mkpath("scans/head"));
        QVERIFY(QDir(dir.path()).mkpath("projects"));
        const QString inFolder = writeBytes(dir.filePath("scans/head/h.dat"), volumeBytes(1, 1, 2, {1, 2}));
        const QString project = dir.filePath("projects/head.txt");
        {
            Window w;
            answerFileDialog(inFolder);
            w.openVolume->click();
            QCOMPARE(w.dims(), QString("1x1x2"));
            answerFileDialog(project);
            w.saveProject->click();
            QVERIFY(QFile::exists(project));
        }
        Window w;
        QCOMPARE(folderOfNextDialog(w.openVolume), QFileInfo(inFolder).absolutePath());
        // Opening and saving projects share their folder, apart from the volumes'.
        QCOMPARE(folderOfNextDialog(w.openProject), QFileInfo(project).absolutePath());
        QCOMPARE(folderOfNextDialog(w.openVolume), QFileInfo(inFolder).absolutePath());
    }

    // The render settings come back only when the user has asked for that.
    void renderSettingsOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("asked") << true;
        QTest::newRow("not asked") << false;
    }
    void renderSettingsOnlyWhenAsked()
    {
        QFETCH(bool, keep);
        TemporarySettings settings;
        {
            Window w;
            QVERIFY(w.keepRenderSettings());
            QVERIFY(!w.keepRenderSettings()->isChecked());
            w.keepRenderSettings()->setChecked(keep);
            child<QCheckBox>(w.window, "lightCheckBox")->setChecked(true);
            child<QComboBox>(w.window, "renderModeComboBox")->setCurrentIndex(2);
            child<QDoubleSpinBox>(w.window, "stepSizeSpinBox")->setValue(0.012);
            child<QRadioButton>(w.window, "backToFrontRadioButton")->setChecked(true);
            child<QSlider>(w.window, "yPlaneSlider")->setValue(-30);
            w.window.close();
        }
        Window w;
        QCOMPARE(w.keepRenderSettings()->isChecked(), keep);
        RaySettings expected;
        if (keep) {
            expected.light = true;
            expected.mode = VolumeMode(2);
            expected.stepSize = 0.012f;
            expected.order = Compositing::BackToFront;
            expected.yPlane = -0.3f;
        }
        const RaySettings shown = snapshot(w.view).settings.ray;
        QCOMPARE(shown.light, expected.light);
        QCOMPARE(int(shown.mode), int(expected.mode));
        QCOMPARE(shown.stepSize, expected.stepSize);
        QCOMPARE(shown.frontToBack(), expected.frontToBack());
        QCOMPARE(shown.yPlane, expected.yPlane);
        QCOMPARE(child<QCheckBox>(w.window, "lightCheckBox")->isChecked(), expected.light);
        QCOMPARE(child<QSlider>(w.window, "yPlaneSlider")->value(), keep ? -30 : 0);
    }

    // Without settings the window is the one of a fresh start, and nothing is written.
    void withoutSettingsNothingIsKept()
    {
        TemporarySettings settings;
        setSettingsEnabled(false);
        {
            Window w;
            QCOMPARE(w.fileMenuTexts(), QStringList({"&Volumendaten öffnen", "&Projektdatei/Transferdatei öffnen",
                                                     "Projekt/Transferdatei &speichern", "Screensho&t speichern",
                                                     "--", "&Beenden"}));
            QVERIFY(!w.recentMenu());
            w.window.openFile(volumeA);
            QCOMPARE(w.dims(), QString("2x2x2"));
            w.window.close();
        }
        QVERIFY(!QFile::exists(settings.file()));
        setSettingsEnabled(true);
        Window w;
        QCOMPARE(w.recentEntries(), QStringList());
    }

    // The program itself: its settings live in the user's config folder, and --no-settings reads
    // and writes none of them.
    void commandLineOption_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("written");
        QTest::newRow("settings") << QStringList() << true;
        QTest::newRow("--no-settings") << QStringList{"--no-settings"} << false;
    }
    void commandLineOption()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, written);
        QTemporaryDir config;
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QUARNEL_NO_SETTINGS");
        environment.insert("XDG_CONFIG_HOME", config.path());
        program.setProcessEnvironment(environment);
        program.setProgram(QCoreApplication::applicationDirPath() + "/quarnel");
        // The second volume starts loading only once the first is on view and remembered.
        program.setArguments(options + QStringList{volumeA, volumeB});
        program.start();
        QVERIFY(program.waitForStarted());
        QByteArray out;
        for (int i = 0; i < 300 && out.count("- Loading file") < 2; ++i) {
            program.waitForReadyRead(100);
            out += program.readAllStandardOutput();
        }
        const QString file = QDir(config.path()).filePath("quarnel/quarnel.ini");
        const bool exists = QFile::exists(file);
        program.kill();
        program.waitForFinished();
        QCOMPARE(out.count("- Loading file"), 2);
        QCOMPARE(exists, written);
        if (written) {
            QSettings stored(file, QSettings::IniFormat);
            QCOMPARE(stored.value("files/recent").toStringList(), QStringList{volumeA});
        }
    }

private:
    QTemporaryDir dir;
    QString volumeA, volumeB;
};

QTEST_MAIN(TestUserSettings)
#include "tst_usersettings.moc"
