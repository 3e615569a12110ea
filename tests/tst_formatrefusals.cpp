// The medical image files that must be refused, each with its message, leaving the previous
// volume; the memory a load may take; and the raw format after a medical image.
#include "io/formats.h"
#include "io/memorybudget.h"
#include "io/volumeload.h"
#include "tests/support/craftedfiles.h"
#include "tests/support/formatfiles.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The whole content of a file. One that cannot be opened gives an empty array, the same as an
// empty file, so callers use it on files they have just written.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What every refusal starts from, so a refused file can be seen to leave it alone.
Volume previousVolume()
{
    // Every call builds the same values afresh, so refusals() can hand one copy to the load and
    // compare it with another. The range 0 to 4095 and the twelve-bit flag are those of the raw
    // format, and the depth and spacing differ from those of the fixture, so an overwritten field
    // would be noticed.
    Volume v;
    v.width = 1;
    v.height = 1;
    v.depth = 2;
    v.voxels = {0.25f, 0.75f};
    v.spacing[2] = 4.0;
    v.valueAtZero = 0.0;
    v.valueAtOne = 4095.0;
    v.twelveBit = true;
    return v;
}

} // namespace

// The refusal rows pair a damaged or unsuitable file with the message it must cause, and
// refusals() puts each through both ways of loading. The remaining tests cover the memory limit
// and the return to the raw format. The memory ceiling is global state, so a test that sets it has
// to put it back to 0 for those that follow.
class TestFormatRefusals : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void memoryBudget();
    void rawFormatStaysAsItWas();
    void cleanupTestCase();

private:
    QString write(const QString &name, const FixtureVolume &volume, FixtureType type = FixtureType::Int16)
    {
        return writeFixtureFile(dir, name, volume, type);
    }
    QString writeLarger(const QString &name);
    QString writeTruncated(const QString &name, int cut);

    QTemporaryDir dir;
    FixtureVolume fixture = asymmetricVolume();
};

// 16 x 16 x 16 voxels of scattered values, so a compressed file has a header and a long body.
QString TestFormatRefusals::writeLarger(const QString &name)
{
    // Multiplying by 7919 modulo 3001 scatters neighbouring voxels: index 0 gives -1500 and index
    // 1 gives 1917 - 1500 = 417. All results lie within -1500 to 1500 and fit 16 bits, so the
    // voxel data is 16 * 16 * 16 * 2 = 8192 bytes long.
    FixtureVolume larger;
    larger.width = larger.height = larger.depth = 16;
    for (int i = 0; i < 16 * 16 * 16; ++i)
        larger.values.push_back((i * 7919) % 3001 - 1500);
    return write(name, larger);
}

// That volume in a file of this name with its last `cut` bytes gone (or half of it for -1).
QString TestFormatRefusals::writeTruncated(const QString &name, int cut)
{
    // The complete file is written first and then replaced under the same name, so everything
    // before the cut is what a proper writer produced.
    const QString path = writeLarger(name);
    QByteArray bytes = fileBytes(path);
    bytes.chop(cut < 0 ? bytes.size() / 2 : cut);
    return writeBytes(path, bytes);
}

void TestFormatRefusals::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestFormatRefusals::cleanupTestCase()
{
    // A failed check in memoryBudget() returns early and could leave the small ceiling behind, so
    // it is lifted here once more.
    setMemoryCeiling(0);
}

void TestFormatRefusals::refusals_data()
{
    // A maxSide of 0 sets no limit on the side; only the last row uses another value.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("maxSide");
    // The text after "+ Error loading file: ", %1 standing for the path; a reason without %1 may
    // stand anywhere in the line.
    QTest::addColumn<QString>("reason");

    const QString rgb = dir.filePath(QString::fromUtf8("Farbe ö.nii"));
    writeRgbFixture(local(rgb), fixture);
    QTest::newRow("colour image") << rgb << 0
                                  << "'%1' holds 3 values per voxel (rgb); only images with one scalar value per voxel "
                                     "can be shown, not colour or vector images.";
    const QString vector = dir.filePath("vector.mha");
    writeRgbFixture(local(vector), fixture);
    QTest::newRow("vector image") << vector << 0
                                  << "'%1' holds 3 values per voxel (vector); only images with one scalar value per "
                                     "voxel can be shown, not colour or vector images.";

    QTest::newRow("truncated .nii.gz") << writeTruncated(QString::fromUtf8("abgeschnitten ä.nii.gz"), -1) << 0
                                       << "'%1' is cut short or damaged: zlib reports \"unexpected end of file\".";
    const QString damaged = writeLarger("damaged.nii.gz");
    // From the middle on, every seventh byte is changed, and the XOR with a nonzero value
    // guarantees that each one really differs. The last 16 bytes stay, so the gzip trailer is
    // intact and the length is unchanged. The expected text stops at the quotation mark, because
    // zlib's words depend on where unpacking fails.
    QByteArray bytes = fileBytes(damaged);
    for (int i = bytes.size() / 2; i < bytes.size() - 16; i += 7)
        bytes[i] = char(bytes[i] ^ 0x5a);
    writeBytes(damaged, bytes);
    QTest::newRow("damaged .nii.gz") << damaged << 0 << "'%1' is cut short or damaged: zlib reports \"";
    // A single-file NIfTI-1 image has its voxels at byte 352 here, so the complete file is 352 +
    // 8192 = 8544 bytes and the cut one 8444.
    QTest::newRow("truncated .nii") << writeTruncated("cut.nii", 100) << 0
                                    << "'%1' ends inside its voxel data: it has 8444 of the 8544 bytes its header announces.";
    QTest::newRow("truncated .mha") << writeTruncated("cut.mha", 100) << 0 << "'%1' ends inside its voxel data.";
    QTest::newRow("truncated .vtk") << writeTruncated("cut.vtk", 100) << 0 << "'%1' ends inside its voxel data.";
    QTest::newRow("truncated .tif") << writeTruncated("cut.tif", 100) << 0
                                    << "'%1' ends inside its page directories: the pages after page 15 are missing.";
    // The 100 missing bytes are 50 samples of 2 bytes, which leaves 4096 - 50 = 4046 of them.
    QTest::newRow("truncated .nrrd") << writeTruncated("cut.nrrd", 100) << 0
                                     << "'%1' cannot be read as NRRD: fread got only 4046 2-sized things, not 4096 "
                                        "(98.7793% of expected).";

    // The data file is named relative to the header and is never written. The expected message
    // gives its full path, so the name must be resolved against the header's directory and not the
    // working directory.
    const QString header = writeBytes(dir.filePath("no data file.nhdr"),
                                      "NRRD0004\ntype: short\ndimension: 3\nsizes: 5 4 3\nencoding: raw\n"
                                      "endian: little\ndata file: gone.raw\n");
    QTest::newRow("NRRD header naming a missing data file")
        << header << 0
        << "'%1' cannot be read as NRRD: couldn't open \"" + dir.filePath("gone.raw") + "\" (data file 1 of 1) for reading.";
    // Writing a .mhd also writes its .raw, which is then deleted. The removal is checked, since a
    // wrong name would leave a complete image that loads.
    const QString meta = write(QString::fromUtf8("ohne Daten ß.mhd"), fixture);
    QVERIFY(QFile::remove(dir.filePath(QString::fromUtf8("ohne Daten ß.raw"))));
    QTest::newRow("MetaImage header naming a missing data file")
        << meta << 0
        << "'%1' names the data file '" + dir.filePath(QString::fromUtf8("ohne Daten ß.raw"))
               + "', which cannot be opened: No such file or directory.";
    // The message names the .img and not the file that was opened, so this reason has no %1 and is
    // looked for anywhere in the error line.
    const QString pair = write("no image.hdr", fixture);
    QVERIFY(QFile::remove(dir.filePath("no image.img")));
    QTest::newRow("NIfTI header without its image file")
        << pair << 0 << "'" + dir.filePath("no image.img") + "' cannot be opened: No such file or directory.";
    QTest::newRow("empty file with a NIfTI name") << writeBytes(dir.filePath("empty.nii"), QByteArray()) << 0
                                                   << "'%1' is empty.";
    // With 400 bytes the file is longer than the 348-byte NIfTI-1 header, so it is refused for its
    // content and not for its length.
    QTest::newRow("not a NIfTI file") << writeBytes(dir.filePath("text.nii"), QByteArray(400, 'x')) << 0
                                      << "'%1' cannot be read as NIfTI: the file is not recognized as a NIFTI file.";
    const QString noPixels = writeBytes(dir.filePath("report.dcm"), QByteArray::fromStdString(dicomWithoutPixelData()));
    QTest::newRow("DICOM file without pixel data")
        << noPixels << 0 << "'%1' is a DICOM file without pixel data; it holds no image.";
    const QString mixed = dir.filePath("mixed series");
    QDir().mkpath(mixed);
    writeDicomSeries(local(mixed), {"1.dcm", "2.dcm"}, fixture, "1.2.826.0.1.3680043.2.1125.4714");
    // One slice of 4 x 4 = 16 values under the same series UID, so it is gathered with the two
    // wider ones. The row opens 1.dcm, but the message is about another file, which is why only
    // its ending is compared.
    FixtureVolume narrow = fixture;
    narrow.width = 4;
    narrow.depth = 1;
    narrow.values.resize(16);
    writeDicomSeries(local(mixed), {"narrow.dcm"}, narrow, "1.2.826.0.1.3680043.2.1125.4714");
    QTest::newRow("DICOM series with a slice of another size")
        << mixed + "/1.dcm" << 0 << "does not match the first file of its series (size or voxel type).";
    // 64 x 64 samples of 2 bytes make the 8192 bytes announced. The element starts at byte 578
    // with a 12-byte head, so the 8130 bytes present end at 578 + 12 + 8130 = 8720, the file size
    // in the message and 62 bytes short.
    CraftedDicom shortPixels;
    shortPixels.rows = shortPixels.columns = 64;
    shortPixels.pixelLength = 8192;
    shortPixels.pixelBytes = 8130;
    QTest::newRow("DICOM pixel data cut short")
        << writeBytes(dir.filePath("kurz.dcm"), QByteArray::fromStdString(craftedDicom(shortPixels))) << 0
        << "'%1' has a DICOM element (7FE0,0010) of 8192 bytes at byte 578, which runs past the end of the file (8720 bytes).";
    // An Enhanced CT file of several frames cut inside its pixel data, or holding fewer frames
    // than it names.
    CraftedDicom enhanced;
    enhanced.sopClass = "1.2.840.10008.5.1.4.1.1.2.1";
    enhanced.frames = 6;
    enhanced.pixelLength = 240;
    enhanced.pixelBytes = 200;
    QTest::newRow("Enhanced CT cut inside its frames")
        << writeBytes(dir.filePath("enhanced-cut.dcm"), QByteArray::fromStdString(craftedDicom(enhanced))) << 0
        << "'%1' has a DICOM element (7FE0,0010) of 240 bytes at byte 592, which runs past the end of the file (804 bytes).";
    // The refusal now comes from the arithmetic of the image instead of the file's end: 4 x 5 x 6
    // x 2 asks for 240 bytes, and 160 are enough for only four of the six frames.
    enhanced.pixelLength = -1;
    enhanced.pixelBytes = 160;
    QTest::newRow("Enhanced CT with fewer frames than it names")
        << writeBytes(dir.filePath("enhanced-frames.dcm"), QByteArray::fromStdString(craftedDicom(enhanced))) << 0
        << "'%1' holds 160 bytes of pixel data where its rows x columns x frames x samples x bytes (4 x 5 x 6 x 1 x 2) need 240.";

    // The formats of our own reader: MGH/MGZ and NIfTI-2.
    CraftedMgh mgh;
    // Sixty 16-bit voxels make 120 bytes of data, so dropping 20 leaves the 100 named below. The
    // faulty variants that follow are copies with one field changed, so each refusal can be traced
    // to that field.
    mgh.values.assign(60, 7.0);
    const std::string mghBytes = craftedMgh(mgh);
    QTest::newRow("truncated .mgh") << writeBytes(dir.filePath("cut.mgh"), QByteArray::fromStdString(mghBytes).chopped(20)) << 0
                                    << "'%1' ends inside its voxel data: it holds 100 of the 120 bytes its header announces.";
    QTest::newRow("MGH header cut") << writeBytes(dir.filePath("header.mgh"), QByteArray::fromStdString(mghBytes.substr(0, 200)))
                                    << 0 << "'%1' is too short for an MGH header: 200 of 284 bytes.";
    CraftedMgh badType = mgh;
    badType.type = 2;
    QTest::newRow("MGH of an unknown type")
        << writeBytes(dir.filePath("type.mgh"), QByteArray::fromStdString(craftedMgh(badType))) << 0
        << "'%1' holds voxels of the MGH type 2; only 0 (uint8), 1 (int32), 3 (float32) and 4 (int16) can be read.";
    CraftedMgh badSide = mgh;
    // Index 1 of the array is axis 2 in the message, which counts from 1; the voxel size at index
    // 2 below is likewise axis 3.
    badSide.sides[1] = -4;
    QTest::newRow("MGH with a negative size")
        << writeBytes(dir.filePath("side.mgh"), QByteArray::fromStdString(craftedMgh(badSide))) << 0
        << "'%1' gives a size of -4 voxels along its axis 2.";
    CraftedMgh badSpacing = mgh;
    badSpacing.spacing[2] = NAN;
    QTest::newRow("MGH with a voxel size that is none")
        << writeBytes(dir.filePath("spacing.mgh"), QByteArray::fromStdString(craftedMgh(badSpacing))) << 0
        << "'%1' gives a voxel size of nan mm along its axis 3.";
    // The version is read as a big-endian 32-bit number, but four equal bytes give the same result
    // in either order: "xxxx" is 0x78787878, or 2021161080.
    QTest::newRow("not an MGH file") << writeBytes(dir.filePath("text.mgh"), QByteArray(400, 'x')) << 0
                                     << "'%1' is no MGH file: its version is 2021161080, not 1.";
    {
        const QString packed = dir.filePath("cut.mgz");
        gzFile out = gzopen(local(packed).c_str(), "wb");
        gzwrite(out, mghBytes.data(), unsigned(mghBytes.size()));
        // gzclose() writes out the pending data and the gzip trailer. The file may be read back
        // only after it, or it would be cut short already.
        gzclose(out);
        QByteArray bytes = fileBytes(packed);
        QByteArray damagedBytes = bytes;
        // The gzip trailer takes 8 bytes, so removing 12 also takes the end of the compressed
        // stream itself.
        writeBytes(packed, bytes.left(bytes.size() - 12));
        QTest::newRow("truncated .mgz") << packed << 0 << "'%1' cannot be unpacked: unexpected end of file.";
        // The damage starts behind the gzip header and stops before the 8-byte trailer, so the
        // file is still recognised as gzip and fails while being unpacked. Which error zlib
        // reports is left open.
        for (int i = 20; i < damagedBytes.size() - 8; i += 5)
            damagedBytes[i] = char(damagedBytes[i] ^ 0x3c);
        QTest::newRow("damaged .mgz") << writeBytes(dir.filePath("damaged.mgz"), damagedBytes) << 0 << "' cannot be unpacked: ";
    }
    CraftedNifti2 nifti2;
    nifti2.values.assign(60, 3.0);
    const std::string nifti2Bytes = craftedNifti2(nifti2);
    QTest::newRow("truncated NIfTI-2")
        << writeBytes(dir.filePath("cut2.nii"), QByteArray::fromStdString(nifti2Bytes).chopped(30)) << 0
        << "'%1' ends inside its voxel data: it holds 90 of the 120 bytes its header announces.";
    // A pair: the header alone, and its .img cut short (named in the words for the voxels).
    CraftedNifti2 pairOfFiles = nifti2;
    // The length is given because the magic contains a zero byte, at which a string built from the
    // literal alone would end after "ni2". This magic marks a header whose voxels lie in a
    // separate file.
    pairOfFiles.magic = std::string("ni2\0\r\n\032\n", 8);
    pairOfFiles.voxOffset = 0;
    // Header and voxels are built in one piece and split at byte 540, the size of a NIfTI-2
    // header. With the voxel offset at 0 the second part is exactly the content of the .img.
    const QByteArray pairBytes = QByteArray::fromStdString(craftedNifti2(pairOfFiles));
    QTest::newRow("NIfTI-2 pair without its .img")
        << writeBytes(dir.filePath("alone2.hdr"), pairBytes.left(540)) << 0
        << QString("'%1' is the header of a NIfTI-2 pair: ").arg(dir.filePath("alone2.hdr"));
    // The cut removes 30 of the 120 bytes. The row opens the .hdr while the message names the
    // .img, so the path is filled in here; refusals() would put in the path of the .hdr.
    writeBytes(dir.filePath("cutpair2.img"), pairBytes.mid(540).chopped(30));
    QTest::newRow("NIfTI-2 pair with its .img cut")
        << writeBytes(dir.filePath("cutpair2.hdr"), pairBytes.left(540)) << 0
        << QString("'%1' ends inside its voxel data: it holds 90 of the 120 bytes its header announces.").arg(dir.filePath("cutpair2.img"));
    CraftedNifti2 badDims = nifti2;
    badDims.dims[0] = 9;
    QTest::newRow("NIfTI-2 with 9 dimensions")
        << writeBytes(dir.filePath("dims2.nii"), QByteArray::fromStdString(craftedNifti2(badDims))) << 0
        << "'%1' gives 9 dimensions; NIfTI has 1 to 7.";
    CraftedNifti2 badOffset = nifti2;
    // Any offset below 540 would have header bytes read as voxels, so it has to be refused before
    // any data is taken.
    badOffset.voxOffset = 100;
    QTest::newRow("NIfTI-2 data inside its header")
        << writeBytes(dir.filePath("offset2.nii"), QByteArray::fromStdString(craftedNifti2(badOffset))) << 0
        << "'%1' places its voxel data at byte 100, inside its 540-byte header.";
    CraftedNifti2 complex = nifti2;
    complex.datatype = 32;
    QTest::newRow("NIfTI-2 of complex values")
        << writeBytes(dir.filePath("complex2.nii"), QByteArray::fromStdString(craftedNifti2(complex))) << 0
        << "'%1' holds voxels of the NIfTI data type 32; only images with one scalar value per voxel can be shown, not "
           "complex, colour or vector images.";
    CraftedNifti2 pairHeader = nifti2;
    // The same magic as for the pair above, but in a file whose name ends in .nii: the name
    // promises one file and the header promises two.
    pairHeader.magic = std::string("ni2\0\r\n\032\n", 8);
    QTest::newRow("NIfTI-2 pair header")
        << writeBytes(dir.filePath("pair2.nii"), QByteArray::fromStdString(craftedNifti2(pairHeader))) << 0
        << "'%1' is the header of a NIfTI-2 pair (.hdr and .img); only single .nii files of NIfTI-2 can be read.";
    QTest::newRow("NIfTI-2 header cut")
        << writeBytes(dir.filePath("header2.nii"), QByteArray::fromStdString(nifti2Bytes.substr(0, 300))) << 0
        << "'%1' is too short for a NIfTI-2 header: 300 of 540 bytes.";
    // MINC 2, written by ITK: HDF5, whose superblock names the file's length.
    QTest::newRow("truncated .mnc") << writeTruncated("cut.mnc", 100) << 0 << "'%1' is cut short: its HDF5 superblock says it is ";
    QTest::newRow("not a MINC file") << writeBytes(dir.filePath("text.mnc"), QByteArray(400, 'x')) << 0
                                     << "'%1' is no MINC file: it is neither HDF5 (MINC 2) nor netCDF (MINC 1).";
    // ITK's HDF5 images: the same superblock.
    QTest::newRow("truncated .h5") << writeTruncated("cut.h5", 100) << 0 << "'%1' is cut short: its HDF5 superblock says it is ";
    QTest::newRow("not an HDF5 file") << writeBytes(dir.filePath("text.h5"), QByteArray(400, 'x')) << 0
                                      << "'%1' is no HDF5 file: it has no HDF5 signature.";
    QTest::newRow("not a DICOM file") << writeBytes(dir.filePath("text.dcm"), QByteArray(400, 'x')) << 0
                                      << "'%1' cannot be read as DICOM: Cannot read requested file.";
    QTest::newRow("missing file") << dir.filePath("missing.nrrd") << 0
                                  << "'%1' cannot be opened: No such file or directory.";
    // The directory has a known ending, so its name passes for NIfTI and the refusal must come
    // from looking at what the path is.
    const QString folder = dir.filePath("folder.nii");
    QDir().mkpath(folder);
    QTest::newRow("directory") << folder << 0 << "'%1' is a directory, not a regular file.";
    FixtureVolume line;
    // 70000 is above 65535, the largest 16-bit value. The volume is only one voxel high and deep,
    // so the file remains small and memory is no reason to refuse it.
    line.width = 70000;
    line.height = line.depth = 1;
    line.values.assign(70000, 1.0);
    QTest::newRow("side longer than the view's 16 bits")
        << write("line.nrrd", line) << 0
        << "the volume (70000 x 1 x 1) has a side longer than 65535 voxels, which cannot be shown.";
    // The same fixture loads elsewhere; here a limit of 4 is enough to refuse it, because its
    // width is 5. Its height of 4 would still be allowed.
    QTest::newRow("side above the largest texture")
        << write("large.nrrd", fixture) << 4 << "the volume (5 x 4 x 3) exceeds the largest 3D texture of this GL (4 per side).";
}

void TestFormatRefusals::refusals()
{
    QFETCH(QString, path);
    QFETCH(int, maxSide);
    QFETCH(QString, reason);
    // arg() replaces every %1 and leaves a percent sign without a digit behind it alone, so the
    // "98.7793% of" in the NRRD reason passes through unharmed.
    const QString expected = reason.contains("%1") ? reason.arg(path) : reason;

    LoadOptions options;
    options.maxSide = maxSide;
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(path), options);
    QVERIFY(!result.ok());

    const QString err = QString::fromStdString(console.err());
    // A reason with a path is compared from the start of the line, where it may be only the
    // beginning of the message. Without a path it may match further in.
    QVERIFY2(err.startsWith("+ Error loading file: " + expected) || (!reason.contains("%1") && err.contains(expected)),
             qPrintable(err));
    // Exactly two newlines, both at the end, mean one line of error followed by a blank one: no
    // library may add output of its own, and the load may not report twice.
    QVERIFY2(err.endsWith(".\n\n") && err.count('\n') == 2, qPrintable(err));
    // The caller's reason and the printed line must be the same text, apart from the prefix and
    // the closing newlines.
    QCOMPARE("+ Error loading file: " + QString::fromStdString(result.reason) + "\n\n", err);
    const QString out = QString::fromStdString(console.out());
    QVERIFY2(out.startsWith("- Loading file '" + path + "' ... \n"), qPrintable(out));
    QVERIFY(!out.contains("- Data prepared."));

    // A load into a volume leaves the volume it has.
    Volume v = previousVolume();
    // A second capture keeps the output of this load apart from the text already checked.
    ConsoleCapture again;
    std::string intoReason;
    QVERIFY(!loadVolumeInto(v, local(path), options, intoReason));
    QCOMPARE(intoReason, result.reason);
    // Compared with a freshly built copy, since v itself was handed to the load and could have
    // been changed.
    const Volume before = previousVolume();
    QCOMPARE(v.width, before.width);
    QCOMPARE(v.height, before.height);
    QCOMPARE(v.depth, before.depth);
    QCOMPARE(v.voxels, before.voxels);
    QCOMPARE(v.spacing[2], before.spacing[2]);
    QCOMPARE(v.valueAtOne, before.valueAtOne);
    QVERIFY(v.twelveBit);
}

// The peak of a NIfTI load: the library's copy and ours of the 16-bit data (2 x 120 bytes), the
// floats (240) and the texture (120).
void TestFormatRefusals::memoryBudget()
{
    const std::string path = local(write("budget.nii", fixture));
    // One byte less than the peak of 120 + 120 + 240 + 120 = 600.
    setMemoryCeiling(599);
    LoadResult loaded;
    QString err;
    {
        ConsoleCapture console;
        loaded = loadVolumeFile(path);
        err = QString::fromStdString(console.err());
    }
    QVERIFY(!loaded.ok());
    QCOMPARE(err, QString("+ Error loading file: the volume (5 x 4 x 3) needs 600 bytes of memory, but only 599 "
                          "are available.\n\n"));
    // The limit is inclusive: exactly 600 bytes are enough.
    setMemoryCeiling(600);
    {
        ConsoleCapture console;
        loaded = loadVolumeFile(path);
    }
    // The ceiling is lifted before the result is checked, so a failure here does not limit the
    // tests that follow. It also leaves the caller's budget as the only limit in the next part.
    setMemoryCeiling(0);
    QVERIFY(loaded.ok());

    // A budget of the caller's goes to the reader the same way.
    LoadOptions options;
    options.memoryBudget = 599;
    {
        ConsoleCapture console;
        loaded = loadVolumeFile(path, options);
        err = QString::fromStdString(console.err());
    }
    QVERIFY(!loaded.ok());
    QCOMPARE(err, QString("+ Error loading file: the volume (5 x 4 x 3) needs 600 bytes of memory, but only 599 "
                          "are available.\n\n"));
}

void TestFormatRefusals::rawFormatStaysAsItWas()
{
    // After a medical image, the raw format brings back its own meaning of the values.
    Volume v;
    ConsoleCapture console;
    std::string reason;
    // This load fills v with the range -200 to 578 and the spacing 2, 1, 3. The next goes into the
    // same v, so anything it fails to reset would be left over from here.
    QVERIFY(loadVolumeInto(v, local(write("first.mha", fixture)), {}, reason));
    QVERIFY(loadVolumeInto(v, local(writeBytes(dir.filePath("then raw.dat"), volumeBytes(2, 1, 1, {0, 4095}))), {}, reason));
    // Raw samples are mapped by their fixed twelve-bit range: 0 gives 0 and 4095 gives 1, whatever
    // range the data has.
    QCOMPARE(v.voxels, (std::vector<float>{0.0f, 1.0f}));
    QVERIFY(v.twelveBit);
    QCOMPARE(v.valueAtZero, 0.0);
    QCOMPARE(v.valueAtOne, 4095.0);
    QCOMPARE(v.spacing[0], 1.0);
    QCOMPARE(v.spacing[2], 1.0);
    // And a missing raw file keeps its error line, after the line that gives the reason.
    ConsoleCapture missing;
    // For the raw format the reason comes on a line of its own and the general error line follows
    // without it, unlike the single line that refusals() demands.
    QVERIFY(!loadVolumeInto(v, local(dir.filePath("missing.dat")), {}, reason));
    QVERIFY2(QString::fromStdString(missing.err()).endsWith("No such file or directory.\n+ Error loading file.\n\n"),
             missing.err().c_str());
}

QTEST_MAIN(TestFormatRefusals)
#include "tst_formatrefusals.moc"
