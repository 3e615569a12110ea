// Screenshots: the choice of the next free name, and the PNG the view writes.
#include <GL/glew.h>

#include "io/screenshotname.h"
#include "render/glwidget.h"
#include "tests/support/filesystems.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtTest>

#include <unistd.h>

namespace {

// Entries to create in a directory: "name" for a file, "name/" for a directory, "name@" for a
// link that points nowhere.
void makeEntries(const QString &dir, const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (entry.endsWith('/'))
            QDir(dir).mkdir(entry.chopped(1));
        else if (entry.endsWith('@'))
            QFile::link(QDir(dir).filePath("nowhere-" + entry.chopped(1)), QDir(dir).filePath(entry.chopped(1)));
        else
            writeBytes(QDir(dir).filePath(entry), "taken " + entry.toLatin1());
    }
}

// Every one of 0000.png .. 9997.png as an ordinary file.
void takeAllBut9998(const QString &dir)
{
    for (int n = 0; n < 9998; ++n) {
        QFile f(QDir(dir).filePath(QString::asprintf("%04d.png", n)));
        f.open(QIODevice::WriteOnly);
    }
}

// Four opaque colour bands over the data values, so each voxel value shows as one clear colour.
TransferTable bandTable()
{
    const QColor bands[4] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    TransferTable result;
    float *table = result.data();
    for (int k = 0; k < 4096; ++k) {
        const QColor &c = bands[k / 1024];
        table[4 * k + 0] = float(c.redF());
        table[4 * k + 1] = float(c.greenF());
        table[4 * k + 2] = float(c.blueF());
        table[4 * k + 3] = 1.0f;
    }
    return result;
}

} // namespace

class TestScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The view is made and shown while res/ is in the working directory; each test then moves
        // into a directory of its own.
        QVERIFY(volumeDir.isValid());
        volumePath = writeBytes(volumeDir.filePath("quadrants.dat"), volumeBytes(2, 2, 1, {0, 1365, 2730, 4095}));
        view.resize(900, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setTransferFunction(bandTable());
        loadInto(view, QFile::encodeName(volumePath).toStdString());
        QCOMPARE(view.size(), QSize(900, 700));
    }

    void nextName_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty directory") << QStringList{} << "0000.png";
        QTest::newRow("gap") << QStringList{"0000.png", "0001.png", "0003.png"} << "0002.png";
        QTest::newRow("a directory is taken") << QStringList{"0000.png/"} << "0001.png";
        QTest::newRow("a link to nowhere is taken") << QStringList{"0000.png@"} << "0001.png";
        QTest::newRow("other names do not count")
            << QStringList{"0000.PNG", "0.png", "00000.png", "0000.png.bak"} << "0000.png";
    }

    void nextName()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        makeEntries(dir.path(), present);
        QCOMPARE(nextScreenshotName(dir.path()), expected);
        WorkingDirectory here(dir.path());
        QCOMPARE(nextScreenshotName(), expected);
    }

    void allNamesTaken()
    {
        QTemporaryDir dir;
        takeAllBut9998(dir.path());
        QCOMPARE(nextScreenshotName(dir.path()), QString("9998.png"));
        makeEntries(dir.path(), {"9998.png"});
        QCOMPARE(nextScreenshotName(dir.path()), QString("9998.png"));
    }

    void writesNextFreeNames()
    {
        QTemporaryDir dir;
        makeEntries(dir.path(), {"0000.png", "0001.png", "0003.png/"});
        WorkingDirectory here(dir.path());
        for (const char *name : {"0002.png", "0004.png"}) {
            ConsoleCapture console;
            QVERIFY(view.writeScreenshot());
            QCOMPARE(QString::fromStdString(console.out()),
                     QString("- Saving screenshot to '%1' ...\n- Screenshot saved.\n").arg(name));
            QCOMPARE(QString::fromStdString(console.err()), QString());
            // What a status bar shows: where the picture went.
            QCOMPARE(QString::fromStdString(view.screenshotMessage()), QDir(dir.path()).absoluteFilePath(name));
            QVERIFY(QImage(name).size() == view.size());
        }
        // What was there before is untouched.
        QCOMPARE(QFile(QDir(dir.path()).filePath("0000.png")).size(), qint64(strlen("taken 0000.png")));
        QVERIFY(QFileInfo(QDir(dir.path()).filePath("0003.png")).isDir());
    }

    void allNamesTakenKeeps9998_data()
    {
        QTest::addColumn<QString>("last");
        QTest::newRow("a file") << "9998.png";
        // DevIL would write through such a link.
        QTest::newRow("a link to nowhere") << "9998.png@";
    }

    void allNamesTakenKeeps9998()
    {
        QFETCH(QString, last);
        QTemporaryDir dir;
        takeAllBut9998(dir.path());
        makeEntries(dir.path(), {last});
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        const QByteArray lastBytes = QFileInfo(QDir(dir.path()).filePath("9998.png")).isSymLink()
            ? QByteArray() : QByteArray("taken 9998.png");
        WorkingDirectory here(dir.path());
        ConsoleCapture console;
        QVERIFY(!view.writeScreenshot());
        QCOMPARE(QString::fromStdString(console.out()), QString("- Saving screenshot to '9998.png' ...\n"));
        const QString message = "Unable to save image '" + QDir(dir.path()).absoluteFilePath("9998.png")
                                + "': an entry of that name exists already";
        QCOMPARE(QString::fromStdString(console.err()), message + "\n");
        QCOMPARE(QString::fromStdString(view.screenshotMessage()), message);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
        if (!lastBytes.isEmpty()) {
            QFile f("9998.png");
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), lastBytes);
        }
    }

    // The 2 x 2 volume holds 0, 1/3, 2/3 and 1 at (x, y) = (0, 0), (1, 0), (0, 1), (1, 1); the bands
    // show them red, green, blue and white. The slice fills the lower-left 700 x 700 square of the
    // 900 x 700 view with x to the right and y upwards; the strip beside it stays black.
    void pictureShowsTheSliceTheRightWayUp()
    {
        QTemporaryDir dir;
        WorkingDirectory here(dir.path());
        {
            ConsoleCapture console;
            view.writeScreenshot();
            QCOMPARE(QString::fromStdString(console.err()), QString());
        }
        QImage png("0000.png");
        QCOMPARE(png.size(), QSize(900, 700));
        png = png.convertToFormat(QImage::Format_ARGB32);

        struct Probe {
            QPoint at;
            QRgb colour;
        };
        const Probe probes[] = {
            {{175, 525}, qRgb(255, 0, 0)},     // bottom left: (0, 0)
            {{525, 525}, qRgb(0, 255, 0)},     // bottom right: (1, 0)
            {{175, 175}, qRgb(0, 0, 255)},     // top left: (0, 1)
            {{525, 175}, qRgb(255, 255, 255)}, // top right: (1, 1)
            {{800, 350}, qRgb(0, 0, 0)},       // beside the square viewport
            {{899, 0}, qRgb(0, 0, 0)},
        };
        for (const Probe &p : probes) {
            const QRgb got = png.pixel(p.at);
            if (got != p.colour)
                QFAIL(qPrintable(QString("pixel (%1, %2) is #%3, expected #%4")
                                     .arg(p.at.x()).arg(p.at.y())
                                     .arg(got, 8, 16, QChar('0')).arg(p.colour, 8, 16, QChar('0'))));
        }
        // Every pixel is what the view draws, opaque.
        const QImage frame = view.grabFrame().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(png, frame);
    }

    // A screenshot that cannot be written leaves no file, not even an empty one, and names the file
    // and the reason; the next attempt meets the same name again.
    void failedWriteLeavesNoFile_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("reason");
        QTest::newRow("full disk") << "full disk" << "No space left on device";
        QTest::newRow("file-size limit (ulimit -f)") << "size limit" << "File too large";
    }

    void failedWriteLeavesNoFile()
    {
        QFETCH(QString, situation);
        QFETCH(QString, reason);
        FullDisk disk;
        QTemporaryDir plain;
        if (situation == "full disk" && !disk.available())
            QSKIP(qPrintable(disk.whyNot()));
        const QString folder = situation == "full disk" ? disk.path() : plain.path();
        WorkingDirectory here(folder);
        if (situation == "full disk")
            disk.fill();
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        const QString expected = "Unable to save image '" + QDir(folder).absoluteFilePath("0000.png") + "': " + reason;
        for (int attempt = 0; attempt < 2; ++attempt) {
            ConsoleCapture console;
            bool saved;
            {
                // A PNG of the view takes well over 1000 bytes.
                FileSizeLimit limit(situation == "size limit" ? 1000 : RLIM_INFINITY);
                saved = view.writeScreenshot();
            }
            QVERIFY(!saved);
            QCOMPARE(QString::fromStdString(console.out()), QString("- Saving screenshot to '0000.png' ...\n"));
            QCOMPARE(QString::fromStdString(console.err()), expected + "\n");
            QCOMPARE(QString::fromStdString(view.screenshotMessage()), expected);
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot), before);
        }
    }

    // The working directory is gone (removed while the program ran in it): nothing can be created.
    void workingDirectoryRemoved()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QString::fromUtf8("Bilder Ü"));
        QVERIFY(QDir(dir.path()).mkdir(QString::fromUtf8("Bilder Ü")));
        WorkingDirectory here(folder);
        QVERIFY(QDir(dir.path()).rmdir(QString::fromUtf8("Bilder Ü")));
        ConsoleCapture console;
        QVERIFY(!view.writeScreenshot());
        const QString err = QString::fromStdString(console.err());
        QVERIFY2(err.startsWith("Unable to save image '") && err.endsWith("0000.png': No such file or directory\n")
                     && err.count('\n') == 1,
                 qPrintable(err));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void cleanupTestCase() { view.hide(); }

private:
    GLWidget view;
    QTemporaryDir volumeDir;
    QString volumePath;
};

QTEST_MAIN(TestScreenshot)
#include "tst_screenshot.moc"
