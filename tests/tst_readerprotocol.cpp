// The pieces of the protocol between the viewer and the reader of the medical formats, each on
// its own: the words for the signal that ended a reader, the last words it wrote, the checks of
// its answer's sizes and patient frame, and records that arrive in pieces.
#include "io/readerprotocol.h"
#include "io/samples.h"

#include <QStringList>
#include <QtTest>

#include <csignal>
#include <cmath>

class TestReaderProtocol : public QObject
{
    Q_OBJECT

private slots:
    void signalWords_data();
    void signalWords();
    void lastWords_data();
    void lastWords();
    void endedText();
    void resultChecks_data();
    void resultChecks();
    void countChecksAtALevel_data();
    void countChecksAtALevel();
    void frameChecks_data();
    void frameChecks();
    void timeChecks_data();
    void timeChecks();
    void recordsInPieces();
};

void TestReaderProtocol::signalWords_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("text");
    QTest::newRow("abort") << int(SIGABRT) << "signal 6 (abort)";
    QTest::newRow("segmentation fault") << int(SIGSEGV) << "signal 11 (segmentation fault)";
    QTest::newRow("killed") << int(SIGKILL) << "signal 9 (killed, perhaps for want of memory)";
    QTest::newRow("division by zero") << int(SIGFPE) << "signal 8 (arithmetic error)";
    QTest::newRow("processor time") << int(SIGXCPU) << "signal 24 (processor time used up)";
    QTest::newRow("no words") << 40 << "signal 40";
}

void TestReaderProtocol::signalWords()
{
    QFETCH(int, signal);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(reader::signalText(signal)), text);
}

void TestReaderProtocol::lastWords_data()
{
    QTest::addColumn<QString>("chatter");
    QTest::addColumn<QString>("words");
    QTest::newRow("nothing") << "" << "";
    QTest::newRow("blank lines only") << "\n \n\t\n" << "";
    QTest::newRow("assertion after chatter")
        << "WARNING: In itkFoo.cxx, line 3\nquarnel-reader: gdcmReader.cxx:201: bool gdcm::Reader::Read(): "
           "Assertion `0' failed.\n\n"
        << "quarnel-reader: gdcmReader.cxx:201: bool gdcm::Reader::Read(): Assertion `0' failed.";
    QTest::newRow("sanitizer report")
        << "=================================================================\n==42==ERROR: AddressSanitizer: "
           "heap-buffer-overflow on address 0x60\n    #0 0x7f in TIFFReadScanline\n\nSUMMARY: AddressSanitizer: "
           "heap-buffer-overflow tif_read.c:40 in TIFFReadScanline\n==42==ABORTING\n"
        << "SUMMARY: AddressSanitizer: heap-buffer-overflow tif_read.c:40 in TIFFReadScanline";
    QTest::newRow("control characters") << QString("a\tb\x01" "c\r\n") << "a bc";
    QTest::newRow("a long line is cut") << QString(400, 'x') << QString(300, 'x') + "...";
}

void TestReaderProtocol::lastWords()
{
    QFETCH(QString, chatter);
    QFETCH(QString, words);
    QCOMPARE(QString::fromStdString(reader::lastWords(chatter.toStdString())), words);
}

void TestReaderProtocol::endedText()
{
    // The wait statuses as the kernel makes them: signal in the low bits, exit code above.
    QCOMPARE(QString::fromStdString(reader::endedText("a.nii", SIGABRT, "x: y.cxx:1: Assertion `z' failed.\n")),
             QString("the reader for 'a.nii' ended with signal 6 (abort) while reading it: \"x: y.cxx:1: Assertion "
                     "`z' failed.\"."));
    QCOMPARE(QString::fromStdString(reader::endedText("a.nii", 1 << 8, "")),
             QString("the reader for 'a.nii' ended with exit code 1 while reading it."));
    QCOMPARE(QString::fromStdString(reader::endedText("a.nii", 0, "")),
             QString("the reader for 'a.nii' ended without an answer while reading it."));
}

void TestReaderProtocol::resultChecks_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("depth");
    QTest::addColumn<uint>("type");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<int>("maxSide");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<double>("lowest");
    const uint int16 = uint(SampleType::Int16);
    QTest::newRow("fine") << 5 << 3 << int16 << 1.0 << qulonglong(120) << 0 << "" << -200.0;
    QTest::newRow("4D file: more samples than the first volume needs") << 5 << 3 << int16 << 1.0 << qulonglong(240) << 0
                                                                        << "" << -200.0;
    QTest::newRow("fewer samples than the sizes need")
        << 5 << 3 << int16 << 1.0 << qulonglong(119) << 0 << "119 bytes of samples for 60 voxels of 2 bytes" << -200.0;
    QTest::newRow("side of 0") << 0 << 3 << int16 << 1.0 << qulonglong(120) << 0 << "a side of 0 voxels" << -200.0;
    QTest::newRow("negative side") << -5 << 3 << int16 << 1.0 << qulonglong(120) << 0 << "a side of -5 voxels" << -200.0;
    QTest::newRow("side beyond 16 bits") << 65536 << 1 << int16 << 1.0 << qulonglong(1) << 0
                                         << "a side of 65536 voxels" << -200.0;
    QTest::newRow("side beyond the texture") << 5 << 3 << int16 << 1.0 << qulonglong(120) << 4
                                             << "a side of 5 voxels beyond the largest 3D texture" << -200.0;
    QTest::newRow("unknown type") << 5 << 3 << 77u << 1.0 << qulonglong(120) << 0 << "samples of an unknown type" << -200.0;
    QTest::newRow("NaN spacing") << 5 << 3 << int16 << double(NAN) << qulonglong(120) << 0
                                 << "a voxel size that is not a positive number" << -200.0;
    QTest::newRow("range upside down") << 5 << 3 << int16 << 1.0 << qulonglong(120) << 0
                                       << "a value range that is none" << 600.0;
    QTest::newRow("range not finite") << 5 << 3 << int16 << 1.0 << qulonglong(120) << 0
                                      << "a value range that is none" << double(-INFINITY);
    QTest::newRow("zero spacing") << 5 << 3 << int16 << 0.0 << qulonglong(120) << 0
                                  << "a voxel size that is not a positive number" << -200.0;
}

void TestReaderProtocol::resultChecks()
{
    QFETCH(int, width);
    QFETCH(int, depth);
    QFETCH(uint, type);
    QFETCH(double, spacing);
    QFETCH(qulonglong, bytes);
    QFETCH(int, maxSide);
    QFETCH(QString, problem);
    QFETCH(double, lowest);
    reader::Result r;
    r.width = width;
    r.height = 4;
    r.depth = depth;
    r.sampleType = type;
    r.spacing[1] = spacing;
    r.lowest = lowest;
    r.highest = 578.0;
    QCOMPARE(QString::fromStdString(reader::resultProblem(r, bytes, maxSide)), problem);
    r.magic = 0;
    QVERIFY(!reader::resultProblem(r, bytes, maxSide).empty());
}

// The patient frame of an answer is checked as its sizes are: a reader's garbage must not reach
// the view's placement of the volume.
// A volume of more voxels than can be held whole passes where its samples are read into a level,
// whose own size the viewer checks; its sides and samples are checked as ever.
void TestReaderProtocol::countChecksAtALevel_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<bool>("atLevel");
    QTest::addColumn<QString>("problem");
    const qulonglong whole = 2ull * 2048 * 2048 * 1024;
    QTest::newRow("2^32 voxels whole") << 1024 << whole << false << "4294967296 voxels";
    QTest::newRow("2^32 voxels at a level") << 1024 << whole << true << "";
    QTest::newRow("at a level, fewer samples than the sizes need")
        << 1024 << whole - 1 << true << "8589934591 bytes of samples for 4294967296 voxels of 2 bytes";
    QTest::newRow("at a level, side beyond 16 bits") << 65536 << whole * 64 << true << "a side of 65536 voxels";
}

void TestReaderProtocol::countChecksAtALevel()
{
    QFETCH(int, depth);
    QFETCH(qulonglong, bytes);
    QFETCH(bool, atLevel);
    QFETCH(QString, problem);
    reader::Result r;
    r.width = 2048;
    r.height = 2048;
    r.depth = depth;
    r.sampleType = uint(SampleType::UInt16);
    QCOMPARE(QString::fromStdString(reader::resultProblem(r, bytes, 0, atLevel)), problem);
}

void TestReaderProtocol::frameChecks_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("problem");
    QTest::newRow("oblique direction") << 0 << 0.70710678 << "";
    QTest::newRow("NaN direction") << 0 << double(NAN) << "a direction that is not one";
    QTest::newRow("direction longer than 1") << 0 << 2.0 << "a direction that is not one";
    QTest::newRow("infinite origin") << 1 << double(INFINITY) << "an origin that is not a number";
    QTest::newRow("frame flag neither 0 nor 1") << 2 << 7.0 << "a patient frame that is neither there nor not";
    QTest::newRow("negative count of missing slices") << 3 << -1.0 << "slice distances that are none";
    QTest::newRow("NaN slice distance") << 4 << double(NAN) << "slice distances that are none";
}

void TestReaderProtocol::frameChecks()
{
    QFETCH(int, field);
    QFETCH(double, value);
    QFETCH(QString, problem);
    reader::Result r;
    r.width = 5;
    r.height = 4;
    r.depth = 3;
    r.sampleType = uint(SampleType::Int16);
    r.lowest = -200.0;
    r.highest = 578.0;
    r.patientFrame = 1;
    switch (field) {
    case 0: r.direction[1][2] = value; break;
    case 1: r.origin[2] = value; break;
    case 2: r.patientFrame = uint32_t(value); break;
    case 3: r.missingSlices = int32_t(value); break;
    default: r.sliceDistances[1] = value; break;
    }
    QCOMPARE(QString::fromStdString(reader::resultProblem(r, 120, 0)), problem);
}

// Which volume of a time series an answer holds is checked too: the window's time slider is set
// from it.
void TestReaderProtocol::timeChecks_data()
{
    QTest::addColumn<int>("timePoints");
    QTest::addColumn<int>("timePoint");
    QTest::addColumn<QString>("problem");
    QTest::newRow("one volume") << 1 << 0 << "";
    QTest::newRow("last of three") << 3 << 2 << "";
    QTest::newRow("no volumes") << 0 << 0 << "volume 0 of 0";
    QTest::newRow("beyond the last") << 3 << 3 << "volume 3 of 3";
    QTest::newRow("before the first") << 3 << -1 << "volume -1 of 3";
}

void TestReaderProtocol::timeChecks()
{
    QFETCH(int, timePoints);
    QFETCH(int, timePoint);
    QFETCH(QString, problem);
    reader::Result r;
    r.width = 5;
    r.height = 4;
    r.depth = 3;
    r.sampleType = uint(SampleType::Int16);
    r.lowest = -200.0;
    r.highest = 578.0;
    r.timePoints = timePoints;
    r.timePoint = timePoint;
    QCOMPARE(QString::fromStdString(reader::resultProblem(r, 120, 0)), problem);
}

void TestReaderProtocol::recordsInPieces()
{
    const int32_t percent = 42;
    const std::string text = reader::encode(reader::Kind::Progress, &percent, sizeof percent)
                             + reader::encode(reader::Kind::Refused, "nein", 4);
    reader::RecordReader r;
    reader::Kind kind;
    std::string payload;
    // Byte by byte, as a pipe may hand them out.
    QStringList seen;
    for (char c : text) {
        r.feed(&c, 1);
        while (r.next(kind, payload))
            seen << QString::number(int(kind)) + ":" + QString::number(payload.size());
    }
    QCOMPARE(seen, QStringList({"1:4", "2:4"}));
    QVERIFY(!r.pending());
    r.feed(text.data(), 5);
    QVERIFY(!r.next(kind, payload));
    QVERIFY(r.pending());
}

QTEST_MAIN(TestReaderProtocol)
#include "tst_readerprotocol.moc"
