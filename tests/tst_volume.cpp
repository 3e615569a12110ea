// The volume file reader: fields, voxel values and console lines for good and bad files.
#include "io/volumeload.h"
#include "io/memorybudget.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QtTest>

// Lets a std::vector<float> travel through QVariant, which is how Qt Test stores a column. It has
// to stand at global scope, ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

// Computes the expected voxel value apart from the reader's normaliseSample. Division and clamping
// happen in double and only the result is rounded to float: 2048 gives 0.50012213, and 4096 gives
// 1.
float norm(int raw)
{
    return static_cast<float>(std::min(raw / 4095.0, 1.0));
}

// Gives just the 6 header bytes with no voxel after them, for files that promise data they do not
// hold.
QByteArray header(uint16_t w, uint16_t h, uint16_t d)
{
    return volumeBytes(w, h, d, {});
}

// What every row starts from, so a refused file can be seen to leave the previous volume.
Volume previousVolume()
{
    // Shape and values differ from a default Volume, which is 1 x 1 x 1 with a single 0, so a
    // refused load that reset the volume would be noticed as well as one that overwrote it.
    Volume v;
    v.width = 1;
    v.height = 1;
    v.depth = 2;
    v.voxels = {0.25f, 0.75f};
    return v;
}

} // namespace

// Most tests write a small file into a temporary directory, load it while a ConsoleCapture
// collects the output, and compare the voxels, the reason and the console text with values
// computed here. loadVolumeFile returns a new volume in its result; loadVolumeInto fills an
// existing one and hands back the reason through a parameter. The memory ceiling is the one
// setting that outlives a call, so the test that sets it also has to lift it.
class TestVolume : public QObject
{
    Q_OBJECT
private slots:
    void initialState();
    void load_data();
    void load();
    void smallerAfterLarger();
    void sampleTableMatchesDivision();
    void conversionBitExact_data();
    void conversionBitExact();
    void progressFollowsSlices();
    void memoryCeilingRefusesBeforeAllocating();
};

void TestVolume::initialState()
{
    Volume v;
    QCOMPARE(v.width, 1);
    QCOMPARE(v.height, 1);
    QCOMPARE(v.depth, 1);
    QCOMPARE(v.voxels, std::vector<float>{0.0f});
}

void TestVolume::load_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes"); // written to fileName unless it is "(missing)"
    QTest::addColumn<int>("width");        // 0: the previous volume must stay
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("depth");
    QTest::addColumn<std::vector<float>>("voxels");
    QTest::addColumn<QStringList>("outLines"); // each must appear on standard output
    QTest::addColumn<QString>("err");          // standard error must contain this ("" = stay empty)

    std::vector<uint16_t> example(12);
    std::vector<float> exampleValues(12);
    for (int i = 0; i < 12; ++i) {
        // Each voxel gets its own value, so a swapped axis order would show. The voxel at x 1, y
        // 2, z 1 has index 1 + 2 * (2 + 3 * 1) = 11 and raw value 3300, still below the clamp at
        // 4095.
        example[i] = uint16_t(i * 300);
        exampleValues[i] = norm(i * 300);
    }
    QTest::newRow("2x3x2 example, x fastest")
        << "example.dat" << volumeBytes(2, 3, 2, example) << 2 << 3 << 2 << exampleValues
        << QStringList{"- Loading file '", "' ... \n", "Dataset size: 2 x 3 x 2\n", "- File loaded.\n",
                       "\r- Preparing data (0%) ...", "\r- Preparing data (100%) ...", "\n- Data prepared.\n"}
        << "";

    QTest::newRow("raw values above 4095 clamp to 1")
        << "clamp.dat" << volumeBytes(6, 1, 1, {0, 1, 2048, 4095, 4096, 65535}) << 6 << 1 << 1
        << std::vector<float>{0.0f, 0.00024420026f, 0.50012213f, 1.0f, 1.0f, 1.0f} << QStringList{} << "";

    QTest::newRow("depth 4 prints 0, 33, 66, 100")
        << "depth4.dat" << volumeBytes(1, 1, 4, {0, 0, 0, 0}) << 1 << 1 << 4 << std::vector<float>(4, 0.0f)
        << QStringList{"(0%)", "(33%)", "(66%)", "(100%)"} << "";

    // With one slice the formula 100 * z / (depth - 1) would divide by zero, so this case has its
    // own expected value of 100.
    QTest::newRow("depth 1 prints 100 for its one slice")
        << "flat.dat" << volumeBytes(2, 2, 1, {4095, 0, 0, 4095}) << 2 << 2 << 1
        << std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f} << QStringList{"\r- Preparing data (100%) ..."} << "";

    // Five whole voxels and half of the sixth: the rest reads as 0 and the shortfall is reported.
    QByteArray truncated = volumeBytes(2, 2, 2, {100, 200, 300, 400, 500});
    // This single byte is half of the sixth voxel. It counts as missing, which makes 8 - 5 = 3,
    // and it must not show up in the voxel values.
    truncated.append(char(0x7f));
    QTest::newRow("file ends inside the voxel data")
        << "truncated.dat" << truncated << 2 << 2 << 2
        << std::vector<float>{norm(100), norm(200), norm(300), norm(400), norm(500), 0.0f, 0.0f, 0.0f}
        << QStringList{"- Data prepared.\n"} << "3 of 8 voxels are missing";

    // The header asks for one voxel and three are there. The surplus brings no message, so
    // standard error must stay empty.
    QTest::newRow("bytes after the last voxel are ignored")
        << "trailing.dat" << volumeBytes(1, 1, 1, {4095, 17, 17}) << 1 << 1 << 1 << std::vector<float>{1.0f}
        << QStringList{} << "";

    QTest::newRow("odd file name with spaces and umlauts")
        << "Schädel Kopf (1).dat" << volumeBytes(1, 1, 1, {2048}) << 1 << 1 << 1
        << std::vector<float>{0.50012213f} << QStringList{"Schädel Kopf (1).dat"} << "";

    QTest::newRow("missing file") << "nothing-here.dat" << QByteArray("(missing)") << 0 << 0 << 0
                                  << std::vector<float>{} << QStringList{"- Loading file '"}
                                  << "+ Error loading file.\n\n";

    QTest::newRow("empty file") << "empty.dat" << QByteArray() << 0 << 0 << 0 << std::vector<float>{}
                                << QStringList{} << "shorter than the 6-byte header";

    // Four of the six header bytes hold the width and height but not the depth, so no size can be
    // formed.
    QTest::newRow("header cut short") << "short.dat" << header(4, 4, 4).left(4) << 0 << 0 << 0
                                      << std::vector<float>{} << QStringList{} << "shorter than the 6-byte header";

    // The size line is still printed, so the refusal comes after the header has been read and
    // reported.
    QTest::newRow("zero dimension") << "zero.dat" << header(16, 0, 16) << 0 << 0 << 0 << std::vector<float>{}
                                    << QStringList{"Dataset size: 16 x 0 x 16\n"}
                                    << "the header gives an empty volume";

    // 65535^3 voxels would need over a petabyte: refused at once, without allocating.
    QTest::newRow("huge header") << "huge.dat" << header(65535, 65535, 65535) << 0 << 0 << 0
                                 << std::vector<float>{} << QStringList{"Dataset size: 65535 x 65535 x 65535\n"}
                                 << "more than this machine can hold";
    // Given as a volume, a text file's first letters read as sizes far beyond what it holds.
    const QByteArray text = QByteArray("Hallo Welt, dies ist nur ein Brief.\n").repeated(30);
    // The sizes are 16-bit values with the low byte first: "Ha" is 0x48 0x61 and reads as 0x6148 =
    // 24904, "ll" gives 27756, and "o" with the space gives 8303. The byte count in the message is
    // their product times two.
    QTest::newRow("text file") << "brief.txt" << text << 0 << 0 << 0 << std::vector<float>{}
                               << QStringList{"Dataset size: 24904 x 27756 x 8303\n"}
                               << QString("does not look like a volume of this format: its header announces 24904 "
                                          "x 27756 x 8303 voxels (11478655450944 bytes), but only %1 bytes follow it.")
                                      .arg(text.size() - 6);
    // 64^3 announced and 2 % of it there: a volume cut short, not a foreign file.
    QByteArray sliver = header(64, 64, 64);
    // 2 * 262144 / 50 is 10485 in integer arithmetic, so the file holds 5242 whole voxels and one
    // odd byte. That leaves 262144 - 5242 = 256902 missing.
    sliver.append(QByteArray(2 * 64 * 64 * 64 / 50, '\0'));
    QTest::newRow("two percent of a volume load") << "sliver.dat" << sliver << 64 << 64 << 64
                                                  << std::vector<float>(64 * 64 * 64, 0.0f)
                                                  << QStringList{"- Data prepared.\n"}
                                                  << "256902 of 262144 voxels are missing";
    // Under a megabyte announced: too small to tell, read as a cut volume.
    QTest::newRow("small header alone loads with zeros") << "alone.dat" << header(8, 8, 8) << 8 << 8 << 8
                                                          << std::vector<float>(512, 0.0f)
                                                          << QStringList{"- Data prepared.\n"}
                                                          << "512 of 512 voxels are missing";
}

void TestVolume::load()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, depth);
    QFETCH(std::vector<float>, voxels);
    QFETCH(QStringList, outLines);
    QFETCH(QString, err);

    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    // The marker "(missing)" leaves the file unwritten, while an empty byte array still creates an
    // empty file. The two rows expect different messages.
    if (bytes != "(missing)")
        writeBytes(path, bytes);

    const std::string name = QFile::encodeName(path).toStdString();
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(name);

    const QString out = QString::fromStdString(console.out());
    QVERIFY2(out.startsWith("- Loading file '" + path + "' ... \n"), qPrintable(out));
    for (const QString &line : outLines)
        QVERIFY2(out.contains(line), qPrintable("missing " + line + " in: " + out));
    const QString errText = QString::fromStdString(console.err());
    if (err.isEmpty())
        QCOMPARE(errText, QString());
    else
        QVERIFY2(errText.contains(err), qPrintable(errText));

    // A width of 0 marks the rows that expect a refusal. There the reason must be filled and also
    // appear on standard error, and the closing "Data prepared" line must not.
    if (width == 0) {
        QVERIFY(!result.ok());
        QVERIFY2(errText.contains(QString::fromStdString(result.reason)) && !result.reason.empty(), result.reason.c_str());
        QVERIFY(!out.contains("- Data prepared."));
        // A load into a volume leaves the volume it has.
        Volume v = previousVolume();
        ConsoleCapture again;
        std::string reason;
        // The same file is loaded a second time through the other entry point, which must give the
        // same reason and leave the volume untouched.
        QVERIFY(!loadVolumeInto(v, name, {}, reason));
        QCOMPARE(reason, result.reason);
        const Volume before = previousVolume();
        QCOMPARE(v.width, before.width);
        QCOMPARE(v.height, before.height);
        QCOMPARE(v.depth, before.depth);
        QCOMPARE(v.voxels, before.voxels);
    } else {
        QVERIFY(result.ok());
        // A file with missing voxels still counts as loaded: the shortfall goes to standard error
        // only, and the reason stays empty.
        QCOMPARE(result.reason, std::string());
        const Volume &v = *result.volume;
        QCOMPARE(v.width, width);
        QCOMPARE(v.height, height);
        QCOMPARE(v.depth, depth);
        QCOMPARE(v.voxels, voxels);
    }
}

void TestVolume::smallerAfterLarger()
{
    QTemporaryDir dir;
    Volume v;
    ConsoleCapture console;
    std::string reason;
    loadVolumeInto(v, writeBytes(dir.filePath("big.dat"), volumeBytes(4, 4, 4, std::vector<uint16_t>(64, 4095))).toStdString(),
                   {}, reason);
    loadVolumeInto(v, writeBytes(dir.filePath("small.dat"), volumeBytes(1, 2, 3, {0, 1, 2, 3, 4, 5})).toStdString(), {},
                   reason);
    // The second load has to shrink the voxels from 64 to 1 * 2 * 3 = 6. Every old value was 1, so
    // the check of the last voxel also shows that it was replaced.
    QCOMPARE(v.voxels.size(), size_t(6));
    QCOMPARE(v.voxels[5], norm(5));
}

void TestVolume::sampleTableMatchesDivision()
{
    // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would never
    // end.
    for (int r = 0; r < 65536; ++r)
        QCOMPARE(normaliseSample(uint16_t(r)), static_cast<float>(r > 4095 ? 1.0 : r / 4095.0));
}

// Volumes of several read blocks (65536 voxels each), so that every reading thread takes part.
void TestVolume::conversionBitExact_data()
{
    QTest::addColumn<int>("present"); // voxels in the file; -1: all of them
    QTest::addColumn<bool>("halfVoxel"); // one more byte after them
    QTest::addColumn<int>("depth");      // slices of 256 x 256
    QTest::newRow("every raw value, six times") << -1 << false << 6;
    // One slice of 256 x 256 is exactly one block of 65536 voxels. Three blocks end at 196608 and
    // the fourth at 262144, so 200001 falls inside the fourth; 131072 in the next row is exactly
    // two blocks.
    QTest::newRow("file ends inside the fourth block, half a voxel at the end") << 200001 << true << 6;
    QTest::newRow("file ends on a block boundary") << 131072 << false << 6;
    QTest::newRow("file ends right after the header") << 0 << false << 6;
    // Large enough that the floats' pages are taken by several threads.
    QTest::newRow("4.6 million voxels, every raw value seventy times") << -1 << false << 70;
    QTest::newRow("4.6 million voxels, file ends inside a block, half a voxel at the end") << 3000001 << true << 70;
}

void TestVolume::conversionBitExact()
{
    QFETCH(int, present);
    QFETCH(bool, halfVoxel);
    QFETCH(int, depth);
    const int w = 256, h = 256, d = depth;
    const int n = w * h * d;
    if (present < 0)
        present = n;
    // Stepping by an odd number through 16 bits meets every raw value once in each 65536.
    std::vector<uint16_t> raw(present);
    // The factor is unsigned because the product outgrows 32 bits in the large rows. Unsigned
    // wrapping keeps the low 16 bits right, whereas signed overflow would be undefined.
    for (int i = 0; i < present; ++i)
        raw[i] = uint16_t(i * 40503u);
    QByteArray bytes = volumeBytes(w, h, d, raw);
    if (halfVoxel)
        bytes.append(char(0xff));
    // Voxels beyond the end of the file keep this 0. The half voxel is expected to read as 0 too,
    // although its byte is 0xff.
    std::vector<float> expected(n, 0.0f);
    for (int i = 0; i < present; ++i)
        expected[i] = normaliseSample(raw[i]);

    QTemporaryDir dir;
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(QFile::encodeName(writeBytes(dir.filePath("alle Werte.dat"), bytes)).toStdString());
    QVERIFY(result.ok());
    const Volume &v = *result.volume;
    QCOMPARE(v.voxels.size(), expected.size());
    // The sizes have to be equal by now, because std::mismatch reads as many expected values as
    // the volume has. It compares with == where QCOMPARE on floats would allow a tolerance, and it
    // gives the index of the first difference.
    const auto mismatch = std::mismatch(v.voxels.begin(), v.voxels.end(), expected.begin());
    QVERIFY2(mismatch.first == v.voxels.end(),
             qPrintable(QString("first difference at voxel %1").arg(mismatch.first - v.voxels.begin())));
    const QString err = QString::fromStdString(console.err());
    if (present == n)
        QCOMPARE(err, QString());
    else
        QVERIFY2(err.contains(QString("%1 of %2 voxels are missing").arg(n - present).arg(n)), qPrintable(err));
}

// The slices are read in parallel, yet their progress lines and the callback come in order.
void TestVolume::progressFollowsSlices()
{
    const int w = 64, h = 64, d = 150;
    QTemporaryDir dir;
    const QString path = writeBytes(dir.filePath("progress.dat"),
                                    volumeBytes(w, h, d, std::vector<uint16_t>(size_t(w) * h * d, 100)));
    LoadOptions options;
    QVector<int> calls;
    // The list is filled without a lock, so the test relies on the callback not running on two
    // threads at once.
    options.progress = [&calls](int percent) { calls << percent; };
    ConsoleCapture console;
    QVERIFY(loadVolumeFile(path.toStdString(), options).ok());

    QString lines;
    QVector<int> percents;
    for (int z = 0; z < d; ++z) {
        // With 150 slices some percentages repeat: slices 0 and 1 both give 0, and slice 2 gives
        // 200 / 149 = 1. The console gets a line for each slice, 150 in all, but the callback is
        // expected only when the number changes, which makes 101 calls from 0 to 100.
        const int percent = 100 * z / (d - 1);
        lines += QString("\r- Preparing data (%1%) ...").arg(percent);
        if (percents.isEmpty() || percents.last() != percent)
            percents << percent;
    }
    const QString out = QString::fromStdString(console.out());
    QVERIFY2(out.contains("- File loaded.\n" + lines + "\n- Data prepared.\n"), qPrintable(out));
    QCOMPARE(calls, percents);
}

void TestVolume::memoryCeilingRefusesBeforeAllocating()
{
    // 1000 x 1000 x 1 voxels need 6,000,000 bytes while loading; the file itself is only the header.
    QTemporaryDir dir;
    const std::string path = writeBytes(dir.filePath("claims.dat"), header(1000, 1000, 1)).toStdString();
    ConsoleCapture console;
    // The ceiling lies below the 6 bytes per voxel that loading needs, so the refusal must come
    // from the sizes in the header and not from the tiny file.
    setMemoryCeiling(5000000);
    const LoadResult refused = loadVolumeFile(path);
    // Lifted before the first check, because a failing QVERIFY returns from the function at once
    // and the ceiling would then stay in force for later loads.
    setMemoryCeiling(0);
    QVERIFY(!refused.ok());
    QVERIFY2(refused.reason.find("memory") != std::string::npos, refused.reason.c_str());
    QVERIFY2(console.err().find(refused.reason) != std::string::npos, console.err().c_str());

    // A budget of the caller's refuses it the same way, with the budget as the memory available.
    LoadOptions options;
    options.memoryBudget = 5000000;
    const LoadResult overBudget = loadVolumeFile(path, options);
    QVERIFY(!overBudget.ok());
    // The whole sentence is compared, so a change to the wording of the message has to be made
    // here as well.
    QCOMPARE(overBudget.reason, std::string("loading and showing the volume (1000 x 1000 x 1) needs 6000000 bytes of "
                                            "memory, but only 5000000 are available."));

    // Without the ceiling the same header loads, its missing voxels as zeros.
    const LoadResult loaded = loadVolumeFile(path);
    QVERIFY(loaded.ok());
    QCOMPARE(loaded.volume->voxels.size(), size_t(1000000));
}

// No application object is created, so tests added here cannot use anything that needs one, such
// as widgets.
QTEST_APPLESS_MAIN(TestVolume)
#include "tst_volume.moc"
