// Crafted DICOM files and series whose elements disagree with the file: each refused by our checks,
// before the library reads it, with its message; and crafted neighbours left out of a series scan.
// Every load runs in a child process whose address space may grow by no more than 1 GiB, so a
// header that makes a reader allocate what it claims ends the child, not the test.
#include "tests/support/childload.h"
#include "tests/support/craftedfiles.h"
#include "tests/support/formatfiles.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestDicomChecks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void craftedFilesRefused_data();
    void craftedFilesRefused();
    void seriesScanSkipsCraftedNeighbours();

private:
    QString file(const QString &name, const std::string &bytes) { return writeString(dir.filePath(name), bytes); }
    QTemporaryDir dir;
};

void TestDicomChecks::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestDicomChecks::craftedFilesRefused_data()
{
    QTest::addColumn<QString>("path");
    // The start of the text after "+ Error loading file: ", %1 standing for the path.
    QTest::addColumn<QString>("reason");

    CraftedDicom d;
    d.extra = dicomElement(0x0028, 0x3003, "LO", "Kopf", 0x7000);
    QTest::newRow("DICOM element longer than the file")
        << file("long element.dcm", craftedDicom(d)) << "'%1' has a DICOM element (0028,3003) of 28672 bytes at byte ";
    d = CraftedDicom();
    d.frames = 3;
    d.pixelBytes = 40;
    QTest::newRow("DICOM pixel data shorter than rows x columns x frames x bytes")
        << file("few pixels.dcm", craftedDicom(d))
        << "'%1' holds 40 bytes of pixel data where its rows x columns x frames x samples x bytes (4 x 5 x 3 x 1 x 2) "
           "need 120.";
    d = CraftedDicom();
    d.pixelBytes = 10;
    d.extra = dicomElement(0x0040, 0xa160, "UT", std::string(8, 'x'), 3500000000u);
    QTest::newRow("DICOM 3.5 GB claim in a small file")
        << file("claim.dcm", craftedDicom(d)) << "'%1' has a DICOM element (0040,A160) of 3500000000 bytes at byte ";
    const std::string small = std::string(128, '\0') + "DICM" + dicomElement(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1")
                              + dicomElement(0x0008, 0x0060, "CS", "OT");
    const std::string claim574 = small + dicomElement(0x0040, 0xa160, "UT", std::string(574 - 12 - small.size(), 'x'), 3500000000u);
    QCOMPARE(int(claim574.size()), 574);
    QTest::newRow("DICOM 3.5 GB claim in a 574-byte file")
        << file("claim 574.dcm", claim574)
        << "'%1' has a DICOM element (0040,A160) of 3500000000 bytes at byte 170, which runs past the end of the file "
           "(574 bytes).";
    d = CraftedDicom();
    d.rows = d.columns = 16384;
    d.pixelBytes = 100;
    d.pixelLength = 536870912;
    QTest::newRow("DICOM pixel element claiming more than the file holds")
        << file("zeros.dcm", craftedDicom(d)) << "'%1' has a DICOM element (7FE0,0010) of 536870912 bytes at byte ";
    d = CraftedDicom();
    d.extra = dicomElement(0x0040, 0x0275, "SQ", dicomItem(dicomElement(0x0008, 0x1150, "UI", "1.2.3"), 5000),
                           0xffffffff);
    QTest::newRow("DICOM sequence item running past the end")
        << file("item.dcm", craftedDicom(d)) << "'%1' has a DICOM element (FFFE,E000) of 5000 bytes at byte ";
    d = CraftedDicom();
    d.bitsAllocated = 12;
    QTest::newRow("DICOM 12 bits allocated")
        << file("twelve.dcm", craftedDicom(d)) << "'%1' gives BitsAllocated = 12, which no pixel format has.";
    d = CraftedDicom();
    d.samples = 7;
    QTest::newRow("DICOM seven samples per pixel")
        << file("seven.dcm", craftedDicom(d)) << "'%1' gives SamplesPerPixel = 7, which no pixel format has.";
    d = CraftedDicom();
    d.samples = 3;
    d.photometric = "MONOCHROME2";
    QTest::newRow("DICOM three samples of a monochrome image")
        << file("three mono.dcm", craftedDicom(d))
        << "'%1' gives 3 samples per pixel to the photometric interpretation MONOCHROME2, which has 1.";

    d = CraftedDicom();
    d.extra = dicomElement(0x0008, 0x0070, "LO", "Hersteller");
    QTest::newRow("DICOM elements out of order")
        << file("order.dcm", craftedDicom(d)) << "'%1' has DICOM elements out of order: (0008,0070) follows (0028,0103) at byte ";
    d = CraftedDicom();
    d.extra = dicomItem(std::string(8, 'x'));
    QTest::newRow("DICOM item outside a sequence")
        << file("stray item.dcm", craftedDicom(d)) << "'%1' has a DICOM item tag (FFFE,E000) outside any sequence at byte ";
    d = CraftedDicom();
    d.wideColumns = true;
    QTest::newRow("DICOM columns in four bytes")
        << file("wide number.dcm", craftedDicom(d))
        << "'%1' gives the DICOM element (0028,0011) a length other than the 2 bytes of its 16-bit number.";
    d = CraftedDicom();
    d.extra = dicomElement(0x0028, 0x1053, "US", std::string("\1\0", 2));
    QTest::newRow("DICOM rescale slope as a 16-bit number")
        << file("slope.dcm", craftedDicom(d))
        << "'%1' gives the DICOM element (0028,1053) the value representation US instead of DS.";
    d = CraftedDicom();
    d.extra = dicomElement(0x0028, 0x1201, "OW", std::string(3, '\1'), 3);
    QTest::newRow("DICOM 16-bit words in an odd length")
        << file("odd words.dcm", craftedDicom(d))
        << "'%1' gives the DICOM element (0028,1201) of value representation OW 3 bytes, not a multiple of 2.";
    d = CraftedDicom();
    d.photometric = "PALETTE COLOR";
    QTest::newRow("DICOM palette colour without its palette")
        << file("palette.dcm", craftedDicom(d)) << "'%1' is a palette colour image without its three palette descriptors.";
    d = CraftedDicom();
    d.photometric = "MONOCHROME0";
    QTest::newRow("DICOM unknown photometric interpretation")
        << file("mono0.dcm", craftedDicom(d))
        << "'%1' gives the photometric interpretation 'MONOCHROME0', which the standard does not know.";
    d = CraftedDicom();
    d.highBit = 7;
    QTest::newRow("DICOM high bit not one below the bits stored")
        << file("high bit.dcm", craftedDicom(d)) << "'%1' gives HighBit = 7 for BitsStored = 16; it must be one less.";
    d = CraftedDicom();
    d.extra = dicomElement(0x0028, 0x0106, "US", std::string(2, '\0'));
    d.pixelRepresentationValue = 0xf800;
    QTest::newRow("DICOM pixel representation neither 0 nor 1")
        << file("representation.dcm", craftedDicom(d)) << "'%1' gives PixelRepresentation = 63488; it is 0 (unsigned) or 1 (signed).";
    d = CraftedDicom();
    d.pixelRepresentation = false;
    QTest::newRow("DICOM pixel data without its pixel representation")
        << file("no representation.dcm", craftedDicom(d))
        << "'%1' holds pixel data without the BitsStored, HighBit, PixelRepresentation and PhotometricInterpretation "
           "that describe it.";
    std::string metaOnly = craftedDicom(CraftedDicom());
    metaOnly.resize(metaOnly.find(std::string("\x08\x00\x16\x00", 4), 132));
    QTest::newRow("DICOM file meta information alone")
        << file("meta only.dcm", metaOnly) << "'%1' holds only its file meta information, no data set.";
    d = CraftedDicom();
    d.extra = dicomElement(0xff02, 0xffff, "OB", std::string(8, 'd'));
    QTest::newRow("DICOM element in a group above the pixel data")
        << file("high group.dcm", craftedDicom(d)) << "'%1' has a DICOM element (FF02,FFFF) in a group the standard does not have, at byte ";
    std::string headless(200, '\0');
    headless.replace(0, 8, std::string("\x00\x53\x51\x00\x3f\x3f\xff\xff", 8));
    QTest::newRow("DICOM-named file whose first element claims 4 GB")
        << file("headless.dcm", headless)
        << "'%1' is not a DICOM file: its first element (5300,0051) claims 4294917951 bytes of a file of 200.";
    QTest::newRow("DICOM file shorter than a preamble")
        << file("tiny.dcm", std::string("\x28\x00\x08\x00\x3f\x3f\x00\x00\x00\x00", 10))
        << "'%1' is too short for a DICOM file (10 bytes).";
    QTest::newRow("DICOM preamble without file meta information")
        << file("no meta.dcm", std::string(128, '\0') + "DICM" + dicomElement(0x0102, 0x0000, "OB", std::string(8, '\2')))
        << "'%1' has the DICOM preamble but no file meta information after it.";
    QTest::newRow("DICOM pixel data without rows and columns")
        << file("bare pixels.dcm", std::string(128, '\0') + "DICM" + dicomElement(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1")
                                       + dicomElement(0x7fe0, 0x0010, "OW", std::string(40, '\1')))
        << "'%1' holds pixel data without the Rows, Columns and BitsAllocated that describe it.";

    // A file of a series other than the one picked is checked before any of them is read.
    const QString series = dir.filePath("Serie");
    QDir().mkpath(series);
    CraftedDicom first, second;
    first.seriesUid = second.seriesUid = "1.2.826.0.1.3680043.2.1125.78";
    second.instance = 2;
    second.position = 3;
    second.pixelBytes = 10;
    second.pixelLength = 40;
    writeString(series + "/1.dcm", craftedDicom(first));
    writeString(series + "/2.dcm", craftedDicom(second));
    QTest::newRow("DICOM series with a cut second file")
        << series + "/1.dcm" << "'" + series + "/2.dcm' has a DICOM element (7FE0,0010) of 40 bytes at byte ";
}

void TestDicomChecks::craftedFilesRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    const QString expected = "+ Error loading file: " + reason.arg(path);
    const ChildLoad child = loadInChild(local(path));
    QVERIFY2(child.ended, qPrintable(QString("the reader ended with signal %1").arg(child.signal)));
    QVERIFY(!child.loaded);
    QVERIFY2(child.err.startsWith(expected), qPrintable(child.err + "\nexpected: " + expected));
    QCOMPARE(child.err, "+ Error loading file: " + child.lastError + "\n\n");
    QVERIFY2(child.err.endsWith(".\n\n") && child.err.count('\n') == 2, qPrintable(child.err));
}

// The series scan parses every file of the folder with GDCM; crafted files of other series (or of
// none) beside the picked one are left out of it, and the series loads.
void TestDicomChecks::seriesScanSkipsCraftedNeighbours()
{
    const QString series = dir.filePath("Nachbarn");
    QDir().mkpath(series);
    CraftedDicom first, second, claim, bare;
    first.seriesUid = second.seriesUid = "1.2.826.0.1.3680043.2.1125.80";
    second.instance = 2;
    second.position = 3;
    writeString(series + "/1.dcm", craftedDicom(first));
    writeString(series + "/2.dcm", craftedDicom(second));
    claim.seriesUid = "1.2.826.0.1.3680043.2.1125.81";
    claim.pixelBytes = 10;
    claim.extra = dicomElement(0x0040, 0xa160, "UT", std::string(8, 'x'), 3500000000u);
    writeString(series + "/claim.dcm", craftedDicom(claim));
    writeString(series + "/tiny", std::string("\x28\x00\x08\x00\x3f\x3f\x00\x00", 8));
    writeString(series + "/bare.dcm", std::string(128, '\0') + "DICM" + dicomElement(0x7fe0, 0x0010, "OW", std::string(4, '\1')));

    const ChildLoad child = loadInChild(local(series + "/2.dcm"));
    QVERIFY2(child.ended, qPrintable(QString("the reader ended with signal %1").arg(child.signal)));
    QVERIFY2(child.loaded, qPrintable(child.err));
    QCOMPARE(child.err, QString());
    QCOMPARE(child.lastError, QString());
}

QTEST_GUILESS_MAIN(TestDicomChecks)
#include "tst_dicomchecks.moc"
