// The medical formats' reader in its own process: a reader that crashes, aborts, is killed, hangs,
// runs out of its memory or answers nonsense becomes one refusal with its message and leaves the
// previous volume; a load can be cancelled; the reader reads and writes only where it may; the
// window answers while a slow load runs. The reader misbehaves on request of QUARNEL_READER_TEST.
#include "app/quarnel.h"
#include "app/volumeloading.h"
#include "io/memorybudget.h"
#include "io/volumeload.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/formatfiles.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <linux/landlock.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

// What every refusal must leave as it was.
Volume previousVolume()
{
    Volume v;
    v.width = 1;
    v.height = 1;
    v.depth = 2;
    v.voxels = {0.25f, 0.75f};
    v.valueAtOne = 4095.0;
    return v;
}

// Sets an environment variable for one scope.
struct Environment {
    QByteArray name;
    Environment(const char *n, const QByteArray &value) : name(n)
    {
        if (!value.isEmpty())
            qputenv(n, value);
    }
    ~Environment() { qunsetenv(name.constData()); }
};

} // namespace

class TestReaderLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void readerEnds_data();
    void readerEnds();
    void readerOutOfMemory();
    void loadCancelled();
    void rawLoadCancelled();
    void readsInPrivateFolder();
    void writesStayInFolder();
    void sanitizerReportReachesStandardError();

    void windowAnswersDuringSlowLoad();
    void windowCancelButton();
    void windowShowsCrash();

private:
    QTemporaryDir dir;
    QString image;
    FixtureVolume fixture = asymmetricVolume();
};

void TestReaderLimits::initTestCase()
{
    QVERIFY(dir.isValid());
    image = dir.filePath("kopf.nrrd");
    QCOMPARE(QString::fromStdString(writeImageFixture(local(image), fixture)), QString());
}

void TestReaderLimits::readerEnds_data()
{
    QTest::addColumn<QByteArray>("hook");
    QTest::addColumn<QString>("refusal");
    // The watchdog is made short only where it is what the row is about: elsewhere a reader slow to
    // start (the sanitizer build on two cores) must not be taken for one that hangs.
    QTest::addColumn<QByteArray>("stall");
    QTest::newRow("crashed") << QByteArray("crash")
                             << "the reader for '%1' ended with signal 11 (segmentation fault) while reading it: "
                                "\"quarnel-reader: crashing as the test asks\"." << QByteArray();
    QTest::newRow("aborted by an assertion")
        << QByteArray("abort")
        << "the reader for '%1' ended with signal 6 (abort) while reading it: \"quarnel-reader: readermain.cpp:1: "
           "misbehaveEarly: Assertion `test hook' failed.\"." << QByteArray();
    QTest::newRow("killed") << QByteArray("kill")
                            << "the reader for '%1' ended with signal 9 (killed, perhaps for want of memory) while "
                               "reading it." << QByteArray();
    QTest::newRow("hanging, timed out") << QByteArray("hang")
                                        << "the reader for '%1' made no progress for 0.5 seconds and was ended." << QByteArray("0.5");
    QTest::newRow("sizes that the samples do not fill")
        << QByteArray("size")
        << "the reader for '%1' gave an answer that does not hold together (120 bytes of samples for 72 voxels of 2 "
           "bytes)." << QByteArray();
    QTest::newRow("a type there is not")
        << QByteArray("type") << "the reader for '%1' gave an answer that does not hold together (samples of an "
                                 "unknown type)." << QByteArray();
}

void TestReaderLimits::readerEnds()
{
    QFETCH(QByteArray, hook);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, stall);
    const QString expected = refusal.arg(image);
    Volume v = previousVolume();
    LoadOptions options;
    std::string reason;
    bool loaded;
    QString err;
    {
        Environment misbehave("QUARNEL_READER_TEST", hook);
        Environment watchdog("QUARNEL_READER_STALL_SECONDS", stall);
        ConsoleCapture console;
        loaded = loadVolumeInto(v, local(image), options, reason);
        err = QString::fromStdString(console.err());
    }
    QVERIFY(!loaded);
    QCOMPARE(QString::fromStdString(reason), expected);
    // The refusal is the last thing said; a reader that died said its last words before it.
    QVERIFY2(err.endsWith("+ Error loading file: " + expected + "\n\n"), qPrintable(err));
    QCOMPARE(v.voxels, previousVolume().voxels);
    QCOMPARE(v.depth, 2);
    QCOMPARE(v.valueAtOne, 4095.0);

    // The viewer is still there, and so is the next reader.
    {
        ConsoleCapture console;
        QVERIFY(loadVolumeInto(v, local(image), options, reason));
    }
    QCOMPARE(v.width, 5);
    QCOMPARE(v.depth, 3);
    QCOMPARE(v.valueAtZero, -200.0);
    QCOMPARE(v.valueAtOne, 578.0);
}

// The reader's address space is bounded by the budget: a library that asks for more gets nothing
// (and here aborts), the machine's memory is not touched.
void TestReaderLimits::readerOutOfMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs an unbounded address space; the reader sets no limit there");
#endif
    setMemoryCeiling(64 << 20);
    Volume v = previousVolume();
    LoadOptions options;
    std::string reason;
    bool loaded;
    {
        Environment misbehave("QUARNEL_READER_TEST", "hog");
        ConsoleCapture console;
        loaded = loadVolumeInto(v, local(image), options, reason);
    }
    setMemoryCeiling(0);
    QVERIFY(!loaded);
    QCOMPARE(QString::fromStdString(reason),
             "the reader for '" + image + "' ended with signal 6 (abort) while reading it: \"quarnel-reader: out of "
                                          "memory\".");
    QCOMPARE(v.voxels, previousVolume().voxels);
}

void TestReaderLimits::loadCancelled()
{
    Volume v = previousVolume();
    LoadOptions options;
    std::string reason;
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    bool loaded;
    QString err;
    {
        Environment slow("QUARNEL_READER_TEST", "slow:20000");
        ConsoleCapture console;
        loaded = loadVolumeInto(v, local(image), options, reason);
        err = QString::fromStdString(console.err());
    }
    canceller.join();
    QVERIFY(!loaded);
    QCOMPARE(err, "+ Error loading file: loading '" + image + "' was cancelled.\n\n");
    QCOMPARE(v.voxels, previousVolume().voxels);
}

// The raw reader is cancelled between its blocks alike.
void TestReaderLimits::rawLoadCancelled()
{
    const QString raw = writeBytes(dir.filePath("roh.dat"), volumeBytes(2, 2, 2, std::vector<uint16_t>(8, 100)));
    Volume v = previousVolume();
    LoadOptions options;
    std::string reason;
    std::atomic<bool> cancel{true};
    options.cancel = &cancel;
    ConsoleCapture console;
    QVERIFY(!loadVolumeInto(v, local(raw), options, reason));
    QCOMPARE(QString::fromStdString(reason), "loading '" + raw + "' was cancelled.");
    QCOMPARE(v.voxels, previousVolume().voxels);
}

// A relative name is the viewer's working directory's, although the reader works in a folder of
// its own, and the messages name the file as the user did.
void TestReaderLimits::readsInPrivateFolder()
{
    const QString home = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    Volume v = previousVolume();
    LoadOptions options;
    std::string reason;
    bool loaded, refused;
    QString err;
    {
        ConsoleCapture console;
        loaded = loadVolumeInto(v, "kopf.nrrd", options, reason);
        refused = !loadVolumeInto(v, "fehlt.nrrd", options, reason);
        err = QString::fromStdString(console.err());
    }
    QDir::setCurrent(home);
    QVERIFY(loaded);
    QCOMPARE(v.depth, 3);
    QVERIFY(refused);
    QVERIFY2(err.startsWith("+ Error loading file: 'fehlt.nrrd' "), qPrintable(err));
}

// Outside its folder the reader can make no file, where the kernel offers Landlock.
void TestReaderLimits::writesStayInFolder()
{
    if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
        QSKIP("this kernel offers no Landlock");
    const QString target = dir.filePath("hinterlassen.txt");
    Volume v = previousVolume();
    LoadOptions options;
    std::string reason;
    {
        Environment misbehave("QUARNEL_READER_TEST", "write:" + QFile::encodeName(target));
        ConsoleCapture console;
        QVERIFY(!loadVolumeInto(v, local(image), options, reason));
    }
    QVERIFY(!QFile::exists(target));
    QCOMPARE(QString::fromStdString(reason),
             "the reader for '" + image + "' ended with signal 6 (abort) while reading it: \"quarnel-reader: cannot "
                                          "write " + target + ": Permission denied\".");
}

// In the sanitizer build a report of the reader is never swallowed: it goes whole to the standard
// error descriptor (where the test run shows it), and its summary into the refusal.
void TestReaderLimits::sanitizerReportReachesStandardError()
{
#if !defined(__SANITIZE_ADDRESS__)
    QSKIP("only the sanitizer build reports the overflow");
#endif
    QTemporaryFile log;
    QVERIFY(log.open());
    Volume v = previousVolume();
    LoadOptions options;
    std::string reason;
    fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(log.handle(), 2);
    {
        Environment misbehave("QUARNEL_READER_TEST", "overflow");
        ConsoleCapture console;
        QVERIFY(!loadVolumeInto(v, local(image), options, reason));
    }
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    QFile file(log.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromLocal8Bit(file.readAll());
    QVERIFY2(report.contains("ERROR: AddressSanitizer: heap-buffer-overflow"), qPrintable(report));
    QVERIFY2(QString::fromStdString(reason)
                 .startsWith("the reader for '" + image + "' ended with exit code 1 while reading it: \"SUMMARY: "
                             "AddressSanitizer: heap-buffer-overflow"),
             reason.c_str());
}

void TestReaderLimits::windowAnswersDuringSlowLoad()
{
    Quarnel window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    GLWidget *view = child<GLWidget>(window, "glWidget");
    QStatusBar *status = child<QStatusBar>(window, "statusBar");
    QProgressBar *progress = child<QProgressBar>(window, "loadProgressBar");
    QPushButton *cancel = child<QPushButton>(window, "cancelLoadButton");
    // Escape is the window's shortcut, which only its active window takes.
    QApplication::setActiveWindow(&window);
    const QString before = writeBytes(dir.filePath("vorher.dat"), volumeBytes(2, 1, 2, {0, 4095, 2048, 1}));
    {
        ConsoleCapture quiet;
        window.openFile(before);
    }
    QCOMPARE(snapshot(view).volume.depth, 2);

    Environment slow("QUARNEL_READER_TEST", "slow:20000");
    // While the load runs: the window's timers and events go on, its progress shows, a second
    // load is refused, and Escape ends the first.
    bool answered = false, barShown = false, secondRefused = false;
    QString statusWhileLoading;
    QTimer::singleShot(600, &window, [&] {
        answered = true;
        barShown = progress->isVisible() && cancel->isVisible();
        secondRefused = !window.findChild<VolumeLoading *>()->start(local(before), view->maxTextureSide());
        window.openFile(before);
        statusWhileLoading = status->currentMessage();
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    QElapsedTimer clock;
    clock.start();
    {
        ConsoleCapture quiet;
        window.openFile(image);
    }
    QVERIFY(answered);
    QVERIFY(barShown);
    QVERIFY(secondRefused);
    QCOMPARE(statusWhileLoading, QString::fromUtf8("Es wird noch geladen; '%1' wurde nicht geöffnet.").arg(before));
    QVERIFY2(clock.elapsed() < 15000, "the load was not cancelled");
    QCOMPARE(status->currentMessage(), "Laden abgebrochen: " + image);
    QVERIFY(!progress->isVisible());
    QVERIFY(!cancel->isVisible());
    QCOMPARE(snapshot(view).volume.depth, 2);
    QCOMPARE(snapshot(view).volume.voxels.size(), size_t(4));
}

void TestReaderLimits::windowCancelButton()
{
    Quarnel window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    GLWidget *view = child<GLWidget>(window, "glWidget");
    QPushButton *cancel = child<QPushButton>(window, "cancelLoadButton");
    Environment slow("QUARNEL_READER_TEST", "slow:20000");
    QTimer::singleShot(600, &window, [&] { QTest::mouseClick(cancel, Qt::LeftButton); });
    {
        ConsoleCapture quiet;
        window.openFile(image);
    }
    QCOMPARE(child<QStatusBar>(window, "statusBar")->currentMessage(), "Laden abgebrochen: " + image);
    QCOMPARE(snapshot(view).volume.depth, 1);
    // The next load of the same file is not hindered.
    qunsetenv("QUARNEL_READER_TEST");
    {
        ConsoleCapture quiet;
        window.openFile(image);
    }
    QCOMPARE(snapshot(view).volume.depth, 3);
}

void TestReaderLimits::windowShowsCrash()
{
    Quarnel window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    GLWidget *view = child<GLWidget>(window, "glWidget");
    Environment crash("QUARNEL_READER_TEST", "abort");
    QString err;
    {
        ConsoleCapture console;
        window.openFile(image);
        err = QString::fromStdString(console.err());
    }
    const QString refusal = "the reader for '" + image + "' ended with signal 6 (abort) while reading it: "
                            "\"quarnel-reader: readermain.cpp:1: misbehaveEarly: Assertion `test hook' failed.\".";
    QCOMPARE(child<QStatusBar>(window, "statusBar")->currentMessage(), "Fehler beim Laden: " + refusal);
    QVERIFY2(err.endsWith("+ Error loading file: " + refusal + "\n\n"), qPrintable(err));
    QCOMPARE(snapshot(view).volume.depth, 1);
}

QTEST_MAIN(TestReaderLimits)
#include "tst_readerlimits.moc"
