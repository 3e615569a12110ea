// Volume files that are refused before anything is allocated or any read can block: their
// messages, and the previous volume that they leave in place.
#include "io/memorybudget.h"
#include "io/volumeload.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

enum Kind { RegularFile, Fifo, Directory, Unreadable, Missing, Device };

// A loaded 2 x 1 x 2 volume that every refused load must leave as it is.
Volume previousVolume(const QString &dir)
{
    Volume v;
    ConsoleCapture quiet;
    std::string reason;
    loadVolumeInto(v, QFile::encodeName(writeBytes(dir + "/vorher.dat", volumeBytes(2, 1, 2, {0, 4095, 2048, 1}))).toStdString(),
                   {}, reason);
    return v;
}

QString reasonText(int error)
{
    return QRegularExpression::escape(QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestVolumeLimits : public QObject
{
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void truncatedStillLoadsUnderCeiling();
    void makeVolumesRefusesWhatItCannotHold();
};

void TestVolumeLimits::refused_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");        // for RegularFile and Unreadable
    QTest::addColumn<int>("maxSide");              // 0: no limit
    QTest::addColumn<qint64>("ceiling");           // 0: none
    QTest::addColumn<QString>("err");              // a pattern standard error must match; PATH is the file

    // 128^3 voxels need 12 MiB of floats and texture; the ceiling allows 1 MiB.
    QTest::newRow("header claims more than the memory ceiling")
        << RegularFile << "groß 128.dat" << volumeBytes(128, 128, 128, std::vector<uint16_t>(30000, 3)) << 0
        << qint64(1 << 20)
        << "^\\+ Error loading file: loading and showing the volume \\(128 x 128 x 128\\) needs \\d+ bytes of "
           "memory, but only 1048576 are available\\.\n\n$";
    // The 23-byte file of the report: 2048 x 2048 x 511 claims 12 GiB; a fuzzer's 2 GiB must refuse it
    // without allocating. Holding far less than 1 % of that, it is refused as no volume at all.
    QTest::newRow("fuzzer's memory limit against a tiny file with a huge header")
        << RegularFile << "fuzz-23.dat" << volumeBytes(2048, 2048, 511, {7, 7, 7, 7, 7, 7, 7, 7}).left(23) << 0
        << (qint64(2) << 30)
        << "^\\+ Error loading file: '.*fuzz-23\\.dat' does not look like a volume of this format: its header "
           "announces 2048 x 2048 x 511 voxels \\(4286578688 bytes\\), but only 16 bytes follow it\\.\n\n$";
    QTest::newRow("side longer than the largest texture")
        << RegularFile << "breit.dat" << volumeBytes(65, 2, 2, std::vector<uint16_t>(260, 5)) << 64 << qint64(0)
        << "^\\+ Error loading file: the volume \\(65 x 2 x 2\\) exceeds the largest 3D texture of this GL \\(64 "
           "per side\\)\\.\n\n$";
    QTest::newRow("pipe without a writer")
        << Fifo << "Röhre ohne Schreiber" << QByteArray() << 0 << qint64(0)
        << "^\\+ 'PATH' is a pipe \\(FIFO\\), not a regular file\\.\n\\+ Error loading file\\.\n\n$";
    QTest::newRow("directory") << Directory << "Ordner.dat" << QByteArray() << 0 << qint64(0)
                               << "^\\+ 'PATH' is a directory, not a regular file\\.\n\\+ Error loading file\\.\n\n$";
    QTest::newRow("character device") << Device << "/dev/null" << QByteArray() << 0 << qint64(0)
                                      << "^\\+ 'PATH' is a device, not a regular file\\.\n";
    QTest::newRow("no permission to read")
        << Unreadable << "gesperrt.dat" << volumeBytes(1, 1, 1, {1}) << 0 << qint64(0)
        << "^\\+ 'PATH' cannot be opened: " + reasonText(EACCES) + "\\.\n\\+ Error loading file\\.\n\n$";
    QTest::newRow("missing file names the reason")
        << Missing << "fehlt.dat" << QByteArray() << 0 << qint64(0)
        << "^\\+ 'PATH' cannot be opened: " + reasonText(ENOENT) + "\\.\n\\+ Error loading file\\.\n\n$";
}

void TestVolumeLimits::refused()
{
    QFETCH(Kind, kind);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(int, maxSide);
    QFETCH(qint64, ceiling);
    QFETCH(QString, err);

    if (kind == Unreadable && geteuid() == 0)
        QSKIP("root reads files without read permission");
    QTemporaryDir dir;
    const QString path = kind == Device ? fileName : dir.filePath(fileName);
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case RegularFile:
    case Unreadable:
        writeBytes(path, bytes);
        if (kind == Unreadable)
            QCOMPARE(::chmod(native.constData(), 0), 0);
        break;
    case Fifo:
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        break;
    case Directory:
        QVERIFY(QDir().mkpath(path));
        break;
    case Missing:
    case Device:
        break;
    }

    LoadOptions options;
    options.maxSide = maxSide;
    setMemoryCeiling(uint64_t(ceiling));
    ConsoleCapture console;
    // A load that blocked here (open() on the pipe) would end this test through the watchdog.
    const LoadResult result = loadVolumeFile(native.toStdString(), options);
    setMemoryCeiling(0);

    const QString errText = QString::fromStdString(console.err());
    const QString out = QString::fromStdString(console.out());
    const QRegularExpression pattern(QString(err).replace("PATH", QRegularExpression::escape(path)));
    QVERIFY2(pattern.match(errText).hasMatch(), qPrintable(errText));
    QVERIFY(!result.ok());
    QVERIFY2(errText.contains(QString::fromStdString(result.reason)) && !result.reason.empty(), result.reason.c_str());
    // Refused before the voxel array was made.
    QVERIFY2(!out.contains("- File loaded."), qPrintable(out));

    // A load into a volume leaves nothing of the previous one touched.
    Volume v = previousVolume(dir.path());
    const Volume before = v;
    setMemoryCeiling(uint64_t(ceiling));
    ConsoleCapture again;
    std::string reason;
    const bool loaded = loadVolumeInto(v, native.toStdString(), options, reason);
    setMemoryCeiling(0);
    QVERIFY(!loaded);
    QCOMPARE(reason, result.reason);
    QCOMPARE(v.width, before.width);
    QCOMPARE(v.height, before.height);
    QCOMPARE(v.depth, before.depth);
    QCOMPARE(v.voxels, before.voxels);
}

// A short file under a ceiling that holds what its header claims still loads, padded with zeros.
void TestVolumeLimits::truncatedStillLoadsUnderCeiling()
{
    QTemporaryDir dir;
    const QString path = writeBytes(dir.filePath("kurz.dat"), volumeBytes(64, 64, 64, {4095, 2048}));
    setMemoryCeiling(64 << 20);
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(QFile::encodeName(path).toStdString());
    setMemoryCeiling(0);
    QVERIFY(result.ok());
    const Volume &v = *result.volume;
    QCOMPARE(v.voxels.size(), size_t(64 * 64 * 64));
    QCOMPARE(v.voxels[0], 1.0f);
    QCOMPARE(v.voxels[1], normaliseSample(2048));
    QCOMPARE(std::count(v.voxels.begin(), v.voxels.end(), 0.0f), std::ptrdiff_t(64 * 64 * 64 - 2));
    QVERIFY(QString::fromStdString(console.err()).contains("262142 of 262144 voxels are missing"));
}

void TestVolumeLimits::makeVolumesRefusesWhatItCannotHold()
{
    // The largest phantom needs 80 GiB while it is built.
    const uint64_t needed = 2048ull * 2048 * 2048 * 10;
    if (availableMemoryBytes() >= needed)
        QSKIP("this machine could make the largest phantom");
    const QString tool = QCoreApplication::applicationDirPath() + "/make_volumes";
    QVERIFY2(QFileInfo::exists(tool), qPrintable(tool));
    QTemporaryDir dir;
    QProcess process;
    process.start(tool, {"phantom", dir.filePath("riesig.dat"), "2048"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(QRegularExpression("^make_volumes: phantom 2048 x 2048 x 2048 needs 85899345920 bytes of memory, "
                                "but only \\d+ are available\\.\n$")
                 .match(err)
                 .hasMatch(),
             qPrintable(err));
    QVERIFY(!QFileInfo::exists(dir.filePath("riesig.dat")));
}

int main(int argc, char **argv)
{
    // A refusal that blocks fails through QtTest's watchdog in seconds, not at the suite's timeout.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "30000");
    QCoreApplication app(argc, argv);
    TestVolumeLimits test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_volumelimits.moc"
