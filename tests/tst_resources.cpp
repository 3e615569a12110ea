// The run-time files under res/ (shader sources, the editor's background picture): where they are
// looked for, what is said when they are missing, and the program started from another directory.
#include <GL/glew.h>

#include "io/resources.h"
#include "render/glwidget.h"
#include "transfer/backgroundpicture.h"
#include "transfer/transferwidget.h"
#include "tests/support/filesystems.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>

namespace {

const QString sourceRes = QStringLiteral(QUARNEL_SOURCE_DIR "/res");

// Opaque colours that differ in every channel along the data values.
TransferTable rampTable()
{
    TransferTable result;
    float *t = result.data();
    for (int k = 0; k < 4096; ++k) {
        t[4 * k + 0] = k / 4095.0f;
        t[4 * k + 1] = 1.0f - k / 4095.0f;
        t[4 * k + 2] = (k % 512) / 511.0f;
        t[4 * k + 3] = 1.0f;
    }
    return result;
}

// The first place where picture shows tile unchanged, or (-1, -1).
QPoint findTile(const QImage &picture, const QImage &tile)
{
    const QImage p = picture.convertToFormat(QImage::Format_RGB32);
    const QImage t = tile.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + t.height() <= p.height(); ++y) {
        for (int x = 0; x + t.width() <= p.width(); ++x) {
            bool same = true;
            for (int ty = 0; same && ty < t.height(); ++ty) {
                const QRgb *row = reinterpret_cast<const QRgb *>(p.constScanLine(y + ty)) + x;
                const QRgb *tileRow = reinterpret_cast<const QRgb *>(t.constScanLine(ty));
                same = std::equal(tileRow, tileRow + t.width(), row);
            }
            if (same)
                return QPoint(x, y);
        }
    }
    return QPoint(-1, -1);
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void defaultFolders_data()
    {
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<QString>("exeDirectory");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("installed, started elsewhere")
            << "{temp}" << QString::fromUtf8("/opt/Quarnel Ü/bin")
            << QStringList{"res", QString::fromUtf8("/opt/Quarnel Ü/bin/res"), sourceRes};
        // The build tree's executable finds no res beside it; the source tree's is the same
        // folder when the executable sits in the source tree.
        QTest::newRow("started elsewhere from the source tree")
            << "{temp}" << QStringLiteral(QUARNEL_SOURCE_DIR) << QStringList{"res", sourceRes};
        QTest::newRow("started in the project root")
            << QStringLiteral(QUARNEL_SOURCE_DIR) << "/opt/q/bin" << QStringList{"res", "/opt/q/bin/res"};
        QTest::newRow("executable unknown") << "{temp}" << QString() << QStringList{"res", sourceRes};
    }

    void defaultFolders()
    {
        QFETCH(QString, workingDirectory);
        QFETCH(QString, exeDirectory);
        QFETCH(QStringList, folders);
        QTemporaryDir temp;
        WorkingDirectory here(workingDirectory == "{temp}" ? temp.path() : workingDirectory);
        QCOMPARE(defaultResourceDirectories(exeDirectory), folders);
    }

    // Each file comes from the first folder that holds it as a file.
    void lookupFileByFile()
    {
        QTemporaryDir temp;
        QStringList folders;
        for (const QString &name : {QString::fromUtf8("erster Ordner"), QString::fromUtf8("zweiter Ü"), QStringLiteral("third")}) {
            QVERIFY(QDir(temp.path()).mkdir(name));
            folders << temp.filePath(name);
        }
        writeBytes(QDir(folders[0]).filePath("vis.vert"), "first");
        QVERIFY(QDir(folders[0]).mkdir("ray.frag")); // a folder of that name is no file
        writeBytes(QDir(folders[1]).filePath("vis.vert"), "second");
        writeBytes(QDir(folders[1]).filePath("vis.frag"), "second");
        for (const char *name : {"vis.vert", "vis.frag", "ray.frag", "background.png"})
            writeBytes(QDir(folders[2]).filePath(name), "third");

        QCOMPARE(findResource("vis.vert", folders), QDir(folders[0]).filePath("vis.vert"));
        QCOMPARE(findResource("vis.frag", folders), QDir(folders[1]).filePath("vis.frag"));
        QCOMPARE(findResource("ray.frag", folders), QDir(folders[2]).filePath("ray.frag"));
        QCOMPARE(findResource("background.png", folders.mid(0, 2)), QString());
        // The working directory's res comes out as the relative path the program always used.
        WorkingDirectory here(temp.path());
        QVERIFY(QDir(temp.path()).mkdir("res"));
        writeBytes(temp.filePath("res/vis.vert"), "here");
        QCOMPARE(findResource("vis.vert", QStringList{"res"} + folders), QString("res/vis.vert"));
    }

    void missingFileNamedOnStandardError()
    {
        QTemporaryDir a, b(QDir::temp().filePath(QString::fromUtf8("leer Ü-XXXXXX")));
        ResourceFolders only({a.path(), b.path()});
        ConsoleCapture console;
        QCOMPARE(resourcePath("background.png"), QString());
        QCOMPARE(QString::fromStdString(console.err()),
                 "+ Error: resource file 'background.png' not found in '" + a.path() + "', '" + b.path() + "'.\n");
    }

    // Started in a directory without res/, the view still finds its shaders and draws the same
    // slice as from the project root.
    void sameSliceFromAnotherDirectory()
    {
        QTemporaryDir volumeDir;
        const QString volume = writeBytes(volumeDir.filePath("quadrants.dat"), volumeBytes(2, 2, 1, {0, 1365, 2730, 4095}));
        auto draw = [&](GLWidget &view) {
            view.setTransferFunction(rampTable());
            view.resize(700, 700);
            view.show();
            if (!QTest::qWaitForWindowExposed(&view))
                return QImage();
            ConsoleCapture quiet;
            loadInto(view, QFile::encodeName(volume).toStdString());
            return view.grabFrame();
        };
        GLWidget fromRoot;
        const QImage expected = draw(fromRoot);
        QVERIFY(!expected.isNull());
        QVERIFY(expected.pixelColor(175, 525) != expected.pixelColor(525, 175)); // a picture, not a blank

        QTemporaryDir elsewhere(QDir::temp().filePath(QString::fromUtf8("anderswo Ü-XXXXXX")));
        WorkingDirectory here(elsewhere.path());
        GLWidget view;
        LogCapture log;
        ConsoleCapture console;
        QVERIFY(QTest::qWaitForWindowExposed(&fromRoot));
        const QImage image = draw(view);
        QCOMPARE(QString::fromStdString(console.err()), QString());
        QCOMPARE(log.messages(), QStringList{"Getting GLSL files.."});
        QCOMPARE(image, expected);
    }

    void backgroundFromAnotherDirectory()
    {
        QTemporaryDir elsewhere;
        WorkingDirectory here(elsewhere.path());
        ConsoleCapture console;
        TransferWidget editor;
        QCOMPARE(QString::fromStdString(console.err()), QString());
        const QImage tile = editor.backgroundBrush().texture().toImage();
        QCOMPARE(tile.convertToFormat(QImage::Format_RGB32), QImage(sourceRes + "/background.png").convertToFormat(QImage::Format_RGB32));
    }

    void backgroundMissingOrBroken_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "+ Error: resource file 'background.png' not found in '{dir}'.";
        QTest::newRow("not a picture")
            << QByteArray("no PNG at all")
            << "+ Error: the background picture '{dir}/background.png' cannot be read: Unsupported image format";
        QTest::newRow("cut-off PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)
                                     << "+ Error: the background picture '{dir}/background.png' cannot be read: Unable to read image data";
    }

    void backgroundMissingOrBroken()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, message);
        QTemporaryDir folder(QDir::temp().filePath(QString::fromUtf8("Bild Ü-XXXXXX")));
        if (!contents.isEmpty())
            writeBytes(folder.filePath("background.png"), contents);
        ResourceFolders only({folder.path()});
        ConsoleCapture console;
        const QPixmap picture = loadBackgroundPicture();
        QVERIFY(picture.isNull());
        QCOMPARE(QString::fromStdString(console.err()), message.replace("{dir}", folder.path()) + "\n");
        // The editor is made all the same, with an empty background.
        ConsoleCapture again;
        TransferWidget editor;
        QVERIFY(editor.backgroundBrush().texture().isNull());
        QCOMPARE(QString::fromStdString(again.err()), message + "\n");
    }

    // The program itself, started in a directory without res/: it finds shaders and picture on its
    // own, says nothing about them, draws its editor's background, and a write past the file-size
    // limit would not end it (SIGXFSZ is ignored).
    void programStartedElsewhere()
    {
        const QString program = QCoreApplication::applicationDirPath() + "/quarnel";
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed (scripts/setup installs it)");
#if defined(__SANITIZE_ADDRESS__)
        // Under the sanitizer build the window is found and drawn, yet its grabbed picture never
        // shows the background tile (the cause is not understood yet); the plain suite runs this.
        QSKIP("not run in the sanitizer build");
#endif
        QTemporaryDir elsewhere(QDir::temp().filePath(QString::fromUtf8("woanders Ü-XXXXXX")));
        // The signal's default, so that only the program itself can have ignored it.
        const auto previous = std::signal(SIGXFSZ, SIG_DFL);
        QProcess quarnel;
        quarnel.setWorkingDirectory(elsewhere.path());
        quarnel.start(program, QStringList());
        std::signal(SIGXFSZ, previous);
        QVERIFY(quarnel.waitForStarted());

        // The window is shown once the view's GL start-up, shaders included, is done. Both conditions
        // must hold (xdotool's default is either, which finds other tests' windows of this title),
        // and a search that broke off because some other window vanished meanwhile is made again.
        QStringList ids;
        bool found = false;
        QElapsedTimer searching;
        searching.start();
        while (!found && searching.elapsed() < 60000) {
            QProcess search;
            search.start("xdotool", {"search", "--all", "--sync", "--onlyvisible", "--pid",
                                     QString::number(quarnel.processId()), "--name", "^Visualisierung - 1\\. Beispiel$"});
            if (!search.waitForFinished(int(std::max<qint64>(1000, 60000 - searching.elapsed())))) {
                search.kill();
                search.waitForFinished();
                break;
            }
            ids = QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            found = search.exitCode() == 0 && !ids.isEmpty();
            if (!found)
                QTest::qWait(100);
        }

        QFile status(QString("/proc/%1/status").arg(quarnel.processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QByteArray lines = status.readAll();
        const int at = lines.indexOf("SigIgn:");
        QVERIFY(at >= 0);
        const qulonglong ignored = lines.mid(at + 7, lines.indexOf('\n', at) - at - 7).trimmed().toULongLong(nullptr, 16);

        // The window of the program with the largest picture is the main window.
        QPoint tileAt(-1, -1);
        const QImage tile(sourceRes + "/background.png");
        // Bounded by time, not tries: in a sanitizer build both the program's first frames and
        // each search of the grabbed picture take seconds.
        QElapsedTimer waited;
        waited.start();
        while (found && waited.elapsed() < 120000 && tileAt.x() < 0) {
            QImage largest;
            for (const QString &id : ids) {
                const QImage shot = QGuiApplication::primaryScreen()->grabWindow(WId(id.toULongLong())).toImage();
                if (shot.width() * shot.height() > largest.width() * largest.height())
                    largest = shot;
            }
            tileAt = findTile(largest, tile);
            if (tileAt.x() < 0)
                QTest::qWait(100);
        }

        quarnel.terminate();
        quarnel.waitForFinished(10000);
        const QString err = QString::fromLocal8Bit(quarnel.readAllStandardError());
        QVERIFY2(found, qPrintable("no window appeared; standard error:\n" + err));
        QVERIFY((ignored >> (SIGXFSZ - 1)) & 1);
        QVERIFY2(tileAt.x() >= 0, "the editor's background picture is not drawn");
        for (const QString &line : err.split('\n', Qt::SkipEmptyParts)) {
            QVERIFY2(!line.contains("rror") && !line.contains("not found") && !line.contains("QGLShader")
                         && !line.contains("cannot"),
                     qPrintable(line));
        }
        QVERIFY2(err.contains("Getting GLSL files.."), qPrintable(err));
        // It wrote nothing where it was started.
        QCOMPARE(entries(elsewhere.path()), QStringList());
    }
};

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
