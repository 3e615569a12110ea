// Files reaching the main window without its dialogs (command line, drop), the status bar that
// reports every load, save and screenshot, and the file menu's shortcut keys.
#include "app/quarnel.h"
#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "transfer/projectfile.h"
#include "transfer/transferwidget.h"
#include "tests/support/editorstate.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/filesystems.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"
#include "tests/support/mainwindow.h"

#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// Adds to the shown main window what these tests need on top of it: finding menu entries and
// sending drops. The editor, the view, the path fields, the status bar and dims() used through it
// below are inherited.
struct Window : ShownMainWindow {
    QList<float> points() const
    {
        QList<float> list;
        for (float v : editorPoints(*editor))
            list << v;
        return list;
    }
    // Searches the first menu of the menu bar alone, without going into submenus. The text must
    // match exactly, including the ampersand that marks the mnemonic. A null result means that no
    // entry there carries that text.
    QAction *menuEntry(const QString &text) const
    {
        // This method is const and so sees the window as const; the cast hands child() a mutable
        // reference.
        QMenu *menu = child<QMenuBar>(const_cast<Quarnel &>(window), "menuBar")->actions().first()->menu();
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // Drops local files onto the window as a file manager does.
    void drop(const QStringList &paths)
    {
        // Both events below keep a bare pointer to this object and do not own it. It may live on
        // the stack because sendEvent delivers synchronously, so the handlers are done before it
        // goes out of scope.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        const QPoint at = window.rect().center();
        // A real drag delivers the drop only after the target has accepted the enter event, so the
        // same order is kept here.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        // A window that refuses the drag never sees the drop. The helper reports nothing in that
        // case; the caller notices because the state it checks next has not changed.
        if (!enter.isAccepted())
            return;
        QDropEvent dropEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &dropEvent);
    }
};

// Starts the viewer with one file argument and returns its standard output up to the end of the
// load (or what came within 20 seconds), then ends it.
QByteArray startedWith(const QString &file)
{
    QProcess program;
    // The viewer is looked up beside the test program, so both have to be built into the same
    // directory.
    program.setProgram(QCoreApplication::applicationDirPath() + "/quarnel");
    program.setArguments({file});
    program.start();
    QByteArray out;
    // With no process there is nothing to read, and the empty result makes the caller's contains()
    // check fail.
    if (!program.waitForStarted())
        return out;
    // At most 200 rounds of up to 100 ms each. The marker is searched in everything gathered so
    // far, not in the latest piece, because a read may end in the middle of it. If the viewer
    // exits early, the waits return at once and the loop runs out quickly.
    for (int i = 0; i < 200 && !out.contains("- Data prepared."); ++i) {
        program.waitForReadyRead(100);
        out += program.readAllStandardOutput();
    }
    // The viewer would otherwise go on running its window. Waiting afterwards lets the process end
    // before the QProcess object is destroyed, which would complain about a running program.
    program.kill();
    program.waitForFinished();
    return out;
}

// Three points, while the window's own function has two, so a size of 3 shows that this text was
// read. It has no volume line, so opening it leaves the volume alone.
const QByteArray transferFile = "0.000000/0.000000/0.000000/0.000000/1.000000\n"
                                "1.000000/0.000000/0.000000/0.500000/0.250000\n"
                                "1.000000/1.000000/1.000000/1.000000/0.000000\n";

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row and fetches its columns by
// name.
class TestWindowFiles : public QObject
{
    Q_OBJECT

private slots:
    void projectFilesAreToldByContent_data();
    void projectFilesAreToldByContent();
    void openFileTakesVolumesAndProjects_data();
    void openFileTakesVolumesAndProjects();
    void droppedFilesOpen();
    void medicalFormatsArriveEveryWay_data();
    void medicalFormatsArriveEveryWay();
    void commandLineOpensFile();
    void statusBarReportsEachOutcome();
    void refusedVolumeLeavesTheShownPath_data();
    void refusedVolumeLeavesTheShownPath();
    void menuShowsStandardShortcuts();
    void shortcutOpensVolumeDialog();
};

void TestWindowFiles::projectFilesAreToldByContent_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("project");
    QTest::newRow("project") << QByteArray("volume=/data/head.dat\n0/0/0/0/1\n") << true;
    QTest::newRow("transfer file") << transferFile << true;
    // Split at the slashes the point line gives six parts, one of them empty; the five numbers
    // that remain still count as a point.
    QTest::newRow("CRLF and blank lines first") << QByteArray("\r\n\n0.5//0.25/0.75/0.5/0.5\r\n") << true;
    QTest::newRow("raw volume header") << volumeBytes(2, 2, 1, {1, 2, 3, 4}) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("prose") << QByteArray("hello world\n") << false;
    // One number short of the five that make a point.
    QTest::newRow("four fields") << QByteArray("1/2/3/4\n") << false;
    QTest::newRow("NRRD header") << QByteArray("NRRD0004\ntype: short\ndimension: 3\n") << false;
    // The length is given because the text alone would end at the NUL: ten characters up to the
    // line feed plus the NUL make 11. Without it the row would hold a valid point line and expect
    // the wrong answer.
    QTest::newRow("text with a NUL") << QByteArray("0/0/0/0/1\n\0", 11) << false;
}

void TestWindowFiles::projectFilesAreToldByContent()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, project);
    QCOMPARE(looksLikeProjectFile(head), project);
}

void TestWindowFiles::openFileTakesVolumesAndProjects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isProject");
    // The name says nothing: a project file may be called .dat, a volume .txt.
    QTest::newRow("volume") << "head.dat" << false;
    QTest::newRow("volume named like text") << "scan 1 ä.txt" << false;
    QTest::newRow("project") << "view.txt" << true;
    QTest::newRow("project named like a volume") << "Ansicht ü.dat" << true;
}

void TestWindowFiles::openFileTakesVolumesAndProjects()
{
    QFETCH(QString, name);
    QFETCH(bool, isProject);
    QTemporaryDir dir;
    Window w;
    const QString path = dir.filePath(name);
    if (isProject)
        writeBytes(path, transferFile);
    else
        writeBytes(path, volumeBytes(3, 2, 4, std::vector<uint16_t>(24, 100)));
    // The capture has to exist before the file is opened, or the dataset line checked below would
    // be missed.
    ConsoleCapture console;
    w.window.openFile(path);
    if (isProject) {
        QCOMPARE(int(w.editor->function().size()), 3);
        QCOMPARE(w.projectPath->text(), path);
        // The transfer file names no volume, so the view still has the size it shows when nothing
        // was loaded, and the volume field stays empty.
        QCOMPARE(w.dims(), QString("1x1x1"));
        QVERIFY(w.volumePath->text().isEmpty());
    } else {
        QCOMPARE(w.dims(), QString("3x2x4"));
        QCOMPARE(w.volumePath->text(), path);
        // Loading a volume must leave the transfer function as it was, at its two initial points.
        QCOMPARE(int(w.editor->function().size()), 2);
        QVERIFY(QString::fromStdString(console.out()).contains("Dataset size: 3 x 2 x 4"));
    }
}

void TestWindowFiles::droppedFilesOpen()
{
    QTemporaryDir dir;
    Window w;
    const QString volume = writeBytes(dir.filePath("dropped volume.dat"), volumeBytes(2, 5, 3, std::vector<uint16_t>(30, 7)));
    const QString transfer = writeBytes(dir.filePath("dropped.tf"), transferFile);
    ConsoleCapture console;
    // Both files arrive in one drop, and both must take effect: 2 x 5 x 3 comes from the volume,
    // the three points from the transfer file.
    w.drop({volume, transfer});
    QCOMPARE(w.dims(), QString("2x5x3"));
    QCOMPARE(int(w.editor->function().size()), 3);

    // Something that is neither gets the volume reader's word, and nothing is lost.
    ConsoleCapture again;
    // The dropped item is the temporary directory itself. The second capture starts empty, so an
    // error found in it belongs to this drop and not to the first.
    w.drop({dir.path()});
    QCOMPARE(w.dims(), QString("2x5x3"));
    QCOMPARE(int(w.editor->function().size()), 3);
    QVERIFY2(QString::fromStdString(again.err()).contains("+ Error loading file"), again.err().c_str());
}

void TestWindowFiles::medicalFormatsArriveEveryWay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("way");
    // Four names in two ways make eight rows. For DICOM the path is the middle one of three slice
    // files, so the whole series has to be found from a single member.
    for (const char *name : {"Kopf ä.nii.gz", "scan 2.nrrd", "stack.tif", "dicom/IM0001"}) {
        QTest::newRow(qPrintable(QString("%1 dropped").arg(name))) << name << "drop";
        QTest::newRow(qPrintable(QString("%1 on the command line").arg(name))) << name << "command line";
    }
}

void TestWindowFiles::medicalFormatsArriveEveryWay()
{
    QFETCH(QString, name);
    QFETCH(QString, way);
    QTemporaryDir dir;
    const FixtureVolume fixture = asymmetricVolume();
    const QString path = dir.filePath(name);
    if (name.startsWith("dicom/")) {
        QVERIFY(QDir(dir.path()).mkpath("dicom"));
        // The fixture writers return an error text, empty on success. Comparing it, rather than
        // testing a flag, prints the reason when writing fails.
        QCOMPARE(QString::fromStdString(writeDicomSeries(QFile::encodeName(dir.filePath("dicom")).toStdString(),
                                                         {"IM0000", "IM0001", "IM0002"}, fixture, "1.2.3.4")),
                 QString());
    } else {
        QCOMPARE(QString::fromStdString(writeImageFixture(QFile::encodeName(path).toStdString(), fixture)), QString());
    }

    if (way == "drop") {
        Window w;
        ConsoleCapture console;
        w.drop({path});
        // The three sizes differ, so swapped axes would show up here.
        QCOMPARE(w.dims(), QString("5x4x3"));
        const Volume &v = snapshot(w.view).volume;
        QVERIFY(qAbs(v.spacing[0] - 2.0) < 1e-6); // TIFF keeps its resolution in single precision
        // QCOMPARE accepts doubles that differ by about one part in 10^12, which is enough here
        // but too strict for the spacing above.
        QCOMPARE(v.valueAtZero, -200.0);
        QCOMPARE(v.valueAtOne, 578.0);
        QCOMPARE(w.status->currentMessage(), QString("Volumen geladen: %1 (5 x 4 x 3)").arg(path));
    } else {
        // The viewer runs as a separate process, so there is no window object to inspect and its
        // output has to serve as evidence.
        const QByteArray out = startedWith(path);
        QVERIFY2(out.contains("Dataset size: 5 x 4 x 3"), out.constData());
    }
}

void TestWindowFiles::commandLineOpensFile()
{
    QTemporaryDir dir;
    const QString volume = writeBytes(dir.filePath("from the command line ö.dat"), volumeBytes(4, 3, 2, std::vector<uint16_t>(24, 4095)));
    const QByteArray out = startedWith(volume);
    QVERIFY2(out.contains("Dataset size: 4 x 3 x 2"), out.constData());
    // This line marks the end of the load, so the file was not merely recognised but processed to
    // the end.
    QVERIFY(out.contains("- Data prepared."));
}

void TestWindowFiles::statusBarReportsEachOutcome()
{
    QTemporaryDir dir;
    Window w;
    const QString volume = writeBytes(dir.filePath("kopf.dat"), volumeBytes(5, 4, 3, std::vector<uint16_t>(60, 1)));
    ConsoleCapture console;

    // The answer must be prepared before the click, because click() returns only after its
    // handler, dialog included, has run.
    answerFileDialog(volume);
    child<QPushButton>(w.window, "openVolumeButton")->click();
    QCOMPARE(w.status->currentMessage(), QString("Volumen geladen: %1 (5 x 4 x 3)").arg(volume));

    // A refusal shows the reason in the same words as the console.
    const QString shortFile = writeBytes(dir.filePath("kurz.dat"), QByteArray("\x01\x00", 2));
    answerFileDialog(shortFile);
    child<QPushButton>(w.window, "openVolumeButton")->click();
    const QString message = w.status->currentMessage();
    QVERIFY2(message.startsWith("Fehler beim Laden: "), qPrintable(message));
    // Cutting off the German prefix leaves the bare reason, which must then appear behind the
    // console's English prefix.
    const QString reason = message.mid(QString("Fehler beim Laden: ").size());
    QVERIFY2(QString::fromStdString(console.err()).contains("+ Error loading file: " + reason), console.err().c_str());
    QCOMPARE(w.dims(), QString("5x4x3"));

    // The field and the project name the volume that loaded, so opening it again succeeds.
    QCOMPARE(w.volumePath->text(), volume);
    const QString project = dir.filePath("projekt.txt");
    answerFileDialog(project);
    child<QPushButton>(w.window, "saveProjectButton")->click();
    QCOMPARE(w.status->currentMessage(), QString("Gespeichert: %1").arg(project));

    // The folder "fehlt" is never created, so the file cannot be opened for writing.
    const QString unwritable = dir.filePath("fehlt/projekt.txt");
    answerFileDialog(unwritable);
    child<QPushButton>(w.window, "saveProjectButton")->click();
    QVERIFY2(w.status->currentMessage().startsWith(QString("Fehler beim Speichern von '%1': ").arg(unwritable)),
             qPrintable(w.status->currentMessage()));

    answerFileDialog(project);
    child<QPushButton>(w.window, "openProjectButton")->click();
    QCOMPARE(w.status->currentMessage(), QString("Projekt geladen: %1").arg(project));

    // Screenshots go to the working directory; the status bar names the file in full.
    QTemporaryDir shots;
    {
        WorkingDirectory here(shots.path());
        child<QPushButton>(w.window, "screenshotButton")->click();
    }
    // The directory was empty, so numbering starts at 0000.
    QCOMPARE(w.status->currentMessage(), QString("Screenshot gespeichert: %1").arg(QDir(shots.path()).filePath("0000.png")));
    {
        // With no bytes allowed, writing the image must fail although the directory is writable.
        // The block confines the limit and the changed working directory to this one click.
        FileSizeLimit limit(0);
        WorkingDirectory here(shots.path());
        child<QPushButton>(w.window, "screenshotButton")->click();
    }
    QVERIFY2(w.status->currentMessage().startsWith("Screenshot fehlgeschlagen: "), qPrintable(w.status->currentMessage()));
    // 0000.png exists by now, so the failed attempt concerns the next number. It must not leave a
    // partial file under that name either.
    QVERIFY2(w.status->currentMessage().contains("0001.png"), qPrintable(w.status->currentMessage()));
    QVERIFY(!QFileInfo::exists(QDir(shots.path()).filePath("0001.png")));
}

void TestWindowFiles::refusedVolumeLeavesTheShownPath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("pipe") << "fifo";
    QTest::newRow("text file") << "text";
    QTest::newRow("directory") << "directory";
}

// After a refusal the path field goes back to the volume the view shows, and a project saved then
// names that volume, so that it opens again.
void TestWindowFiles::refusedVolumeLeavesTheShownPath()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    Window w;
    ConsoleCapture console;
    const QString volume = writeBytes(dir.filePath("gut.dat"), volumeBytes(5, 4, 3, std::vector<uint16_t>(60, 7)));
    answerFileDialog(volume);
    child<QPushButton>(w.window, "openVolumeButton")->click();
    QCOMPARE(w.dims(), QString("5x4x3"));

    QString refused = dir.filePath("abgelehnt");
    // A missing file needs no branch, since nothing is created for it. The pipe has no writer, so
    // a plain blocking open for reading would hang the test instead of failing it. The text
    // contains no point lines, so it is not taken for a project and reaches the volume reader.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(refused).constData(), 0600), 0);
    else if (kind == "text")
        writeBytes(refused, QByteArray("Dies ist keine Volumendatei, sondern ein Brief.\n").repeated(20));
    else if (kind == "directory")
        QVERIFY(QDir(dir.path()).mkdir("abgelehnt"));
    // Dropped: the open dialog would not take a missing file or a folder.
    w.drop({refused});
    QVERIFY2(w.status->currentMessage().startsWith("Fehler beim Laden: "), qPrintable(w.status->currentMessage()));
    QCOMPARE(w.dims(), QString("5x4x3"));
    QCOMPARE(w.volumePath->text(), volume);

    const QString project = dir.filePath("projekt.txt");
    answerFileDialog(project);
    child<QPushButton>(w.window, "saveProjectButton")->click();
    QFile saved(project);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The volume line has to come first, with the path in the file system's encoding.
    QVERIFY2(saved.readLine() == "volume=" + QFile::encodeName(volume) + "\n", qPrintable(project));

    // A fresh window has no volume of its own, so 5x4x3 below can only come from the path stored
    // in the project.
    Window again;
    answerFileDialog(project);
    child<QPushButton>(again.window, "openProjectButton")->click();
    QCOMPARE(again.status->currentMessage(), QString("Projekt geladen: %1").arg(project));
    QCOMPARE(again.dims(), QString("5x4x3"));
}

void TestWindowFiles::menuShowsStandardShortcuts()
{
    Window w;
    // The expected keys are taken from Qt's standard keys rather than spelled out, so the
    // comparison follows the platform's own bindings.
    QCOMPARE(w.menuEntry("&Volumendaten öffnen")->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(w.menuEntry("Projekt/Transferdatei &speichern")->shortcut(), QKeySequence(QKeySequence::Save));
    QCOMPARE(w.menuEntry("&Beenden")->shortcut(), QKeySequence(QKeySequence::Quit));
    // No standard key exists for these two; their mnemonics stay the way in.
    QVERIFY(w.menuEntry("&Projektdatei/Transferdatei öffnen")->shortcut().isEmpty());
    QVERIFY(w.menuEntry("Screensho&t speichern")->shortcut().isEmpty());
}

void TestWindowFiles::shortcutOpensVolumeDialog()
{
    QTemporaryDir dir;
    Window w;
    const QString volume = writeBytes(dir.filePath("taste.dat"), volumeBytes(1, 2, 3, std::vector<uint16_t>(6, 9)));
    ConsoleCapture console;
    w.window.activateWindow();
    // Shortcuts are matched only in the active window, and activation is asynchronous, so the key
    // must wait for it.
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    answerFileDialog(volume);
    const QKeySequence open(QKeySequence::Open);
    // The sequence stores key and modifiers in one integer, while keyClick wants them apart. For
    // Ctrl+O, 0x0400004F splits into the key 0x4F and the modifier 0x04000000.
    QTest::keyClick(&w.window, Qt::Key(open[0] & ~Qt::KeyboardModifierMask),
                    Qt::KeyboardModifiers(open[0] & Qt::KeyboardModifierMask));
    QCOMPARE(w.dims(), QString("1x2x3"));
    QCOMPARE(w.volumePath->text(), volume);
}

// Supplies a main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestWindowFiles)
#include "tst_windowfiles.moc"
