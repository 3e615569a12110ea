// Uncompressed NIfTI, NRRD and MetaImage files whose samples lie as one plain block are read by the
// viewer's own parallel block reader, and a .nii.gz is unpacked by the faster inflater: every one
// must give exactly what ITK's own read gives, in this process and through the reader process, in
// every type, byte order and header layout; the layouts it does not know go on to ITK.
#include "io/formats.h"
#include "io/itkreader.h"
#include "io/volume.h"
#include "io/volumeload.h"
#include "io/voxelblocks.h"
#include "tests/support/formatfiles.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"

#include <QtTest>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

namespace {

// Large enough for several read blocks and a last one cut short, with slices that do not end on
// a block's edge.
constexpr int W = 81, H = 77, D = 95;

// Enough voxels that the viewer makes its floats ready on threads of their own: 4.4 million.
FixtureVolume grownVolume()
{
    FixtureVolume v;
    v.width = 256;
    v.height = 144;
    v.depth = 120;
    v.spacing[1] = 0.75;
    v.values.resize(size_t(v.width) * v.height * v.depth);
    // The remainder is 0..30010, so the values run from -9000 to 21010 and fit int16. It is made
    // signed before the subtraction, because size_t would wrap below zero.
    for (size_t i = 0; i < v.values.size(); ++i)
        v.values[i] = double(int64_t(i * 2246822519u % 30011) - 9000);
    return v;
}

// The size and spacing match what nrrdHeader and metaHeader write as fixed text, so samples of
// this volume can follow those headers. Changing one side alone would make the files describe
// other data than they hold.
FixtureVolume bigVolume(bool withNonFinite)
{
    FixtureVolume v;
    v.width = W;
    v.height = H;
    v.depth = D;
    v.spacing[0] = 0.5;
    v.spacing[2] = 2.0;
    v.values.resize(size_t(W) * H * D);
    // Scatters values over -1500..2500, so that neighbouring voxels differ and a block put in the
    // wrong place shows up in the comparison.
    for (size_t i = 0; i < v.values.size(); ++i)
        v.values[i] = double(int64_t(i * 2654435761u % 4001) - 1500);
    // The three odd values lie near the start, in slice 48 of 95 (300000 / 6237 voxels per slice)
    // and at the very last voxel, so the start, the middle and the end of the read each meet one.
    if (withNonFinite) {
        v.values[7] = std::numeric_limits<double>::quiet_NaN();
        v.values[300000] = INFINITY;
        v.values[v.values.size() - 1] = -INFINITY;
    }
    return v;
}

// Copies the value in the machine's own byte order and reverses it for big-endian output, so the
// little-endian case relies on a little-endian machine. Header fields and samples both go through
// here, which keeps one file in one order.
template <class T> void put(std::string &bytes, T value, bool bigEndian)
{
    char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    if (bigEndian)
        std::reverse(b, b + sizeof(T));
    bytes.append(b, sizeof(T));
}

// Appends the values in their stored order with no padding, so the int16 samples of bigVolume take
// 592515 * 2 = 1185030 bytes.
template <class T> std::string samples(const FixtureVolume &v, bool bigEndian)
{
    std::string bytes;
    for (double value : v.values)
        put<T>(bytes, static_cast<T>(value), bigEndian);
    return bytes;
}

// A single-file NIfTI-1 header of our own: datatype 4 (int16) or 64 (float64), no orientation.
std::string niftiHeader(const FixtureVolume &v, bool bigEndian, bool float64, float slope, float inter)
{
    std::string h;
    put<int32_t>(h, 348, bigEndian);
    // The fields must land on the fixed offsets of the format: 4 + 36 bytes bring dim to byte 40,
    // and the 14 zeros after it bring the datatype to byte 70.
    h.append(36, '\0');
    // The first entry is the number of dimensions, the next three are the sides.
    const int16_t dim[8] = {3, int16_t(v.width), int16_t(v.height), int16_t(v.depth), 1, 1, 1, 1};
    for (int16_t d : dim)
        put<int16_t>(h, d, bigEndian);
    h.append(14, '\0'); // intent_p1..3, intent_code
    put<int16_t>(h, float64 ? 64 : 4, bigEndian);
    // Bits per sample, which has to agree with the datatype just before it.
    put<int16_t>(h, float64 ? 64 : 16, bigEndian);
    put<int16_t>(h, 0, bigEndian);
    const float pixdim[8] = {1, float(v.spacing[0]), float(v.spacing[1]), float(v.spacing[2]), 1, 1, 1, 1};
    for (float p : pixdim)
        put<float>(h, p, bigEndian);
    // Where the samples begin: 348 header bytes and 4 for the extension flag. Whatever is appended
    // to the returned string starts exactly there.
    put<float>(h, 352.0f, bigEndian);
    // A slope of 0 means that the samples are not scaled, and 1 with an intercept of 0 changes
    // nothing. With 2 and -5 a stored 100 stands for 195.
    put<float>(h, slope, bigEndian);
    put<float>(h, inter, bigEndian);
    // Fills the remaining fields with zeros up to the magic at byte 344; the orientation codes are
    // among them.
    h.resize(344, '\0');
    // The explicit length keeps the closing zero byte, which the magic needs and a plain C string
    // append would drop.
    h.append("n+1\0", 4);
    h.append(4, '\0'); // no extension
    return h;
}

// An empty line ends an NRRD header, and the last newline here makes it. An extraField must
// therefore bring its own newline, or the samples would be read as more header text.
std::string nrrdHeader(const char *type, bool bigEndian, const char *extraField)
{
    return std::string("NRRD0004\n# written by hand\ntype: ") + type + "\ndimension: 3\nsizes: " + std::to_string(W) + " "
           + std::to_string(H) + " " + std::to_string(D) + "\nspacings: 0.5 1 2\nendian: " + (bigEndian ? "big" : "little")
           + "\nencoding: raw\n" + extraField + "\n";
}

// ElementDataFile has to stay the last line: with LOCAL the samples begin right behind its
// newline. The headerSize argument takes any complete extra line, or nothing; the intensity slope
// is passed through it too.
std::string metaHeader(const char *type, bool msb, const char *headerSize, const std::string &dataFile)
{
    return std::string("ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = ")
           + (msb ? "True" : "False") + "\nCompressedData = False\n" + headerSize + "DimSize = " + std::to_string(W) + " "
           + std::to_string(H) + " " + std::to_string(D) + "\nElementSpacing = 0.5 1 2\nElementType = " + type
           + "\nElementDataFile = " + dataFile + "\n";
}

// An existing file is replaced, which is what lets changedBetweenReads rewrite or shorten one.
// Binary mode keeps newlines as single bytes, so that offsets hold. A failing QVERIFY leaves only
// this helper; the calling test runs on, already marked as failed.
void writeFile(const QString &path, const std::string &bytes)
{
    std::ofstream out(local(path), std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    QVERIFY(out.good());
}

// As one gzip member, as a .nii.gz is written.
void writeGzipFile(const QString &path, const std::string &bytes)
{
    gzFile out = gzopen(local(path).c_str(), "wb");
    QVERIFY(out);
    // gzwrite returns the number of uncompressed bytes taken, and 0 on an error.
    QCOMPARE(gzwrite(out, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
    // Closing writes what is still buffered and the gzip trailer, so an error can first appear
    // here.
    QCOMPARE(gzclose(out), Z_OK);
}

// Nothing is rounded or tolerated: sizes, voxels, range and geometry must all be equal. The first
// difference found is described in why, which stays untouched when the volumes agree.
bool sameVolume(const Volume &a, const Volume &b, QString &why)
{
    if (a.width != b.width || a.height != b.height || a.depth != b.depth) {
        why = "sizes differ";
        return false;
    }
    // The bytes are compared, so 0 and -0 count as different and equal NaN patterns as the same.
    // The sizes come first, because memcmp reads as many floats from b as a holds.
    if (a.voxels.size() != b.voxels.size()
        || std::memcmp(a.voxels.data(), b.voxels.data(), a.voxels.size() * sizeof(float)) != 0) {
        size_t i = 0;
        // Only finds a place for the message. If one volume merely ends earlier, the loop stops at
        // the shorter length and the absent voxel is printed as -1.
        while (i < std::min(a.voxels.size(), b.voxels.size()) && a.voxels[i] == b.voxels[i])
            ++i;
        why = QString("voxel %1 differs: %2 against %3").arg(i).arg(a.voxels.size() > i ? a.voxels[i] : -1.0f)
                  .arg(b.voxels.size() > i ? b.voxels[i] : -1.0f);
        return false;
    }
    // Equal voxels do not prove equal data, since they are mapped to 0..1: values 0..10 and 0..20
    // can give the same floats. The ends of the range tell them apart.
    if (a.valueAtZero != b.valueAtZero || a.valueAtOne != b.valueAtOne) {
        why = QString("ranges differ: %1..%2 against %3..%4").arg(a.valueAtZero).arg(a.valueAtOne).arg(b.valueAtZero)
                  .arg(b.valueAtOne);
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (a.spacing[i] != b.spacing[i] || a.origin[i] != b.origin[i]) {
            why = "spacing or origin differ";
            return false;
        }
        for (int c = 0; c < 3; ++c) {
            if (a.direction[i][c] != b.direction[i][c]) {
                why = "directions differ";
                return false;
            }
        }
    }
    return true;
}

} // namespace

// sameAsLibrary writes a file for each kind and compares the library's read, the viewer's own read
// and the load through the reader process. The other tests cover reads that fail or meet a changed
// file: cutShortFileRefused compares the refusals of both ways, and changedBetweenReads calls
// loadFileVoxels directly to step in between its two passes.
class TestPlainVoxels : public QObject
{
    Q_OBJECT

private slots:
    void sameAsLibrary_data();
    void sameAsLibrary();
    void cutShortFileRefused();
    void changedBetweenReads_data();
    void changedBetweenReads();

private:
    // Shared by all tests and removed with the object, so file names must differ wherever contents
    // must not be replaced.
    QTemporaryDir dir;
    // Writes the case's file(s); returns the path to open.
    QString writeCase(const QString &kind);
};

// The kind serves as row name, as file name and as the choice of contents, and its extension
// decides the format. A new row in sameAsLibrary_data needs a branch here.
QString TestPlainVoxels::writeCase(const QString &kind)
{
    // Returns before the two smaller volumes are built. The prefix covers every extension of the
    // large case.
    if (kind.startsWith("int16 4.4 million voxels"))
        return writeFixtureFile(dir, kind, grownVolume(), FixtureType::Int16);
    // The volume with NaN and infinities is used only for floating-point samples, as an integer
    // type cannot hold them.
    const FixtureVolume plain = bigVolume(false), odd = bigVolume(true);
    const QString path = dir.filePath(kind);
    if (kind == "int16.nii" || kind == "int16.nii.gz" || kind == "int16.nrrd" || kind == "int16.mha" || kind == "int16.mhd")
        return writeFixtureFile(dir, kind, plain, FixtureType::Int16);
    if (kind == "uint8.nii" || kind == "uint8.mha") {
        FixtureVolume bytes = plain;
        // Folds the values into 0..250, which fits a byte: -1500 becomes 1500 and then 245.
        for (double &v : bytes.values)
            v = std::fmod(std::fabs(v), 251.0);
        return writeFixtureFile(dir, kind, bytes, FixtureType::UInt8);
    }
    if (kind == "float NaN.nii" || kind == "float NaN.nrrd" || kind == "float NaN.mha" || kind == "float NaN.nii.gz")
        return writeFixtureFile(dir, kind, odd, FixtureType::Float32);
    if (kind == "big-endian int16.nii.gz")
        writeGzipFile(path, niftiHeader(plain, true, false, 0.0f, 0.0f) + samples<int16_t>(plain, true));
    else if (kind == "int16 with a long tail.nii.gz")
        writeGzipFile(path, niftiHeader(plain, false, false, 0.0f, 0.0f) + samples<int16_t>(plain, false)
                                + std::string(200000, '\x7f'));
    else if (kind == "big-endian int16.nii")
        writeFile(path, niftiHeader(plain, true, false, 0.0f, 0.0f) + samples<int16_t>(plain, true));
    else if (kind == "big-endian float64 NaN.nii")
        writeFile(path, niftiHeader(odd, true, true, 1.0f, 0.0f) + samples<double>(odd, true));
    else if (kind == "scaled int16.nii")
        writeFile(path, niftiHeader(plain, false, false, 2.0f, -5.0f) + samples<int16_t>(plain, false));
    else if (kind == "big-endian int16.nrrd")
        writeFile(path, nrrdHeader("short", true, "") + samples<int16_t>(plain, true));
    else if (kind == "float64 NaN.nrrd")
        writeFile(path, nrrdHeader("double", false, "") + samples<double>(odd, false));
    else if (kind == "data file behind a key-value line.nrrd")
        writeFile(path, nrrdHeader("short", false, "note:=data file: x.raw\n") + samples<int16_t>(plain, false));
    else if (kind == "text samples.mha") {
        std::string text;
        for (double v : plain.values)
            text += std::to_string(int(v)) + " ";
        // The 17 characters replaced are exactly "BinaryData = True". The byte order line is not
        // hit, as its name goes on after BinaryData.
        std::string header = metaHeader("MET_SHORT", false, "", "LOCAL");
        header.replace(header.find("BinaryData = True"), 17, "BinaryData = False");
        writeFile(path, header + text);
    } else if (kind == "intensity function.mha")
        writeFile(path, metaHeader("MET_SHORT", false, "ElementToIntensityFunctionSlope = 2\n", "LOCAL")
                            + samples<int16_t>(plain, false));
    else if (kind == "byte skip.nrrd")
        writeFile(path, nrrdHeader("short", false, "byte skip: 4\n") + "skip" + samples<int16_t>(plain, false));
    else if (kind == "uint16 big-endian.mha")
        writeFile(path, metaHeader("MET_USHORT", true, "", "LOCAL") + samples<uint16_t>(plain, true));
    else if (kind == "header-size.mhd" || kind == "data-at-end.mhd") {
        // Both variants put filler before the samples. A HeaderSize of 12 names its length, while
        // -1 tells the reader to count back from the end of the file, so the 37 bytes are stated
        // nowhere. The data file is named without a folder and lies next to the header.
        const bool atEnd = kind == "data-at-end.mhd";
        writeFile(path, metaHeader("MET_INT", false, atEnd ? "HeaderSize = -1\n" : "HeaderSize = 12\n", local(kind + ".raw")));
        writeFile(path + ".raw", std::string(atEnd ? 37 : 12, 'x') + samples<int32_t>(plain, false));
    } else {
        // Ends the program, so that a mistyped kind cannot pass as a tested one.
        qFatal("no such case: %s", qPrintable(kind));
    }
    return path;
}

void TestPlainVoxels::sameAsLibrary_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("plain");
    // These must be recognised as plain blocks. In the last one "note:=" starts a key-value pair
    // whose text merely looks like a data file field; taking it for one would send the reader to
    // an x.raw that does not exist, while the samples follow in the same file.
    for (const char *kind : {"int16.nii", "uint8.nii", "float NaN.nii", "big-endian int16.nii",
                             "big-endian float64 NaN.nii", "int16.nrrd", "float NaN.nrrd", "big-endian int16.nrrd",
                             "float64 NaN.nrrd", "int16.mha", "uint8.mha", "float NaN.mha", "uint16 big-endian.mha",
                             "int16.mhd", "header-size.mhd", "data-at-end.mhd", "data file behind a key-value line.nrrd"})
        QTest::newRow(kind) << QString(kind) << true;
    // Unpacked at once by the faster inflater, but read into the reader's memory like the others.
    QTest::newRow("int16.nii.gz") << QString("int16.nii.gz") << false;
    QTest::newRow("float NaN.nii.gz") << QString("float NaN.nii.gz") << false;
    // Unpacked in place and swapped there; and one whose tail does not fit behind the samples.
    QTest::newRow("big-endian int16.nii.gz") << QString("big-endian int16.nii.gz") << false;
    // The tail is 200000 bytes behind 1185030 bytes of samples, and none of it may reach the
    // voxels.
    QTest::newRow("int16 with a long tail.nii.gz") << QString("int16 with a long tail.nii.gz") << false;
    // Large enough that the viewer's floats are made ready on threads of their own.
    for (const char *kind : {"int16 4.4 million voxels.nii", "int16 4.4 million voxels.nrrd", "int16 4.4 million voxels.mha"})
        QTest::newRow(kind) << QString(kind) << true;
    QTest::newRow("int16 4.4 million voxels.nii.gz") << QString("int16 4.4 million voxels.nii.gz") << false;
    // Left to the library: samples that need scaling, and headers that skip bytes.
    QTest::newRow("scaled int16.nii") << QString("scaled int16.nii") << false;
    // Four bytes stand between the header and the samples; ignoring the field would shift every
    // value by two int16 samples.
    QTest::newRow("byte skip.nrrd") << QString("byte skip.nrrd") << false;
    QTest::newRow("text samples.mha") << QString("text samples.mha") << false;
    // The slope of 2 changes the values, so taking the stored samples as they are would give a
    // wrong range.
    QTest::newRow("intensity function.mha") << QString("intensity function.mha") << false;
}

void TestPlainVoxels::sameAsLibrary()
{
    QFETCH(QString, kind);
    QFETCH(bool, plain);
    const QString path = writeCase(kind);
    const std::string file = local(path);
    const ImageFormat format = imageFormatOf(file);
    QVERIFY(format != ImageFormat::None);

    // Whether the samples are read as a plain block: the reader then only says where they lie.
    {
        // This volume only takes the description and is not compared. What counts is which of two
        // ways the reader chose: to fill in where, or to ask for memory through the callback.
        Volume described;
        FileVoxels where;
        std::unique_ptr<char[]> store;
        SampleType type = SampleType::None;
        std::string reason;
        ConsoleCapture console;
        QVERIFY2(readImageVolume(described, file, format, LoadOptions(),
                                 [&store](uint64_t bytes) {
                                     // The test owns the memory, so it outlives the call, and a
                                     // store still null afterwards proves that no memory was asked
                                     // for.
                                     store.reset(new char[bytes]);
                                     return store.get();
                                 },
                                 type, true, reason, &where),
                 reason.c_str());
        QCOMPARE(where.count > 0, plain);
        // The two results exclude each other: a plain file is located and needs no memory, any
        // other is read into the store and leaves the count at 0.
        QCOMPARE(store != nullptr, !plain);
    }

    Volume library, own;
    std::string reason;
    SampleType unused;
    {
        ConsoleCapture console;
        // The reference read. The false at its end keeps the viewer's own readers out, which the
        // otherwise equal call below leaves to their default.
        QVERIFY2(readImageVolume(library, file, format, LoadOptions(), SampleStore(), unused, true, reason, nullptr, false),
                 reason.c_str());
    }
    std::string ownOut;
    {
        ConsoleCapture console;
        QVERIFY2(readImageVolume(own, file, format, LoadOptions(), SampleStore(), unused, true, reason), reason.c_str());
        // Kept for the last check: the load through the reader process must print the same lines
        // after its own loading line.
        ownOut = console.out();
    }
    QString why;
    QVERIFY2(sameVolume(own, library, why), qPrintable(why));
    // Keeps the comparison from passing on two flat or empty results, which would be equal as
    // well.
    QVERIFY(library.valueAtOne > library.valueAtZero);

    // Through the reader process, whose answer leaves the samples for the viewer to read.
    ConsoleCapture console;
    // Here the format is not passed in and the choice of reader is left to the loader, as for a
    // file the user opens.
    const LoadResult loaded = loadVolumeFile(file);
    QVERIFY2(loaded.ok(), loaded.reason.c_str());
    QVERIFY2(sameVolume(*loaded.volume, library, why), qPrintable(why));
    QCOMPARE(QString::fromStdString(console.err()), QString());
    // The console says what the other readers say, line by line.
    QCOMPARE(QString::fromStdString(console.out()),
             "- Loading file '" + path + "' ... \n" + QString::fromStdString(ownOut));
}

// A file that ends inside its samples keeps the refusal the library's read gives it.
void TestPlainVoxels::cutShortFileRefused()
{
    const FixtureVolume plain = bigVolume(false);
    for (const QString name : {"cut.nrrd"}) {
        const QString path = dir.filePath(name);
        const std::string bytes = (name.endsWith(".nrrd") ? nrrdHeader("short", false, "")
                                                          : metaHeader("MET_SHORT", false, "", "LOCAL"))
                                  + samples<int16_t>(plain, false);
        // Three bytes are one and a half int16 samples, so the file ends in the middle of a sample
        // and not on a sample's edge.
        writeFile(path, bytes.substr(0, bytes.size() - 3));
        ConsoleCapture console;
        Volume library;
        SampleType unused;
        std::string libraryReason;
        // The library has to refuse the file too, as its reason is the one the loader's is
        // compared with.
        QVERIFY(!readImageVolume(library, local(path), imageFormatOf(local(path)), LoadOptions(), SampleStore(), unused,
                                 true, libraryReason, nullptr, false));
        const LoadResult loaded = loadVolumeFile(local(path));
        QVERIFY(!loaded.ok());
        QCOMPARE(QString::fromStdString(loaded.reason), QString::fromStdString(libraryReason));
        // Either wording will do, but the reason has to say that the data ran short. Equality with
        // the library's text alone would also accept an unrelated failure shared by both.
        QVERIFY2(loaded.reason.find(" ends inside its voxel data") != std::string::npos
                     || loaded.reason.find("fread got only") != std::string::npos,
                 loaded.reason.c_str());
    }
}

namespace {

// The bytes are in this machine's order, and the test describes them to the loader without naming
// one.
template <class T> std::string sampleBytesOf(const std::vector<T> &values)
{
    return std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(T));
}

// The samples of `type` as a plain file: the pattern 0..999, or one value everywhere.
std::string plainSamples(const QString &type, uint64_t n, double constant, bool pattern)
{
    // The multiplier ends in 761, which shares no factor with 1000, so each run of 1000 samples
    // takes every value from 0 to 999 once: 0, 761, 522 and so on. The expected range of exactly
    // 0..999 rests on this.
    auto value = [&](uint64_t i) { return pattern ? double(i * 2654435761u % 1000) : constant; };
    if (type == "int16") {
        std::vector<int16_t> v(n);
        for (uint64_t i = 0; i < n; ++i)
            v[i] = int16_t(value(i));
        return sampleBytesOf(v);
    }
    if (type == "float32") {
        std::vector<float> v(n);
        for (uint64_t i = 0; i < n; ++i)
            v[i] = float(value(i));
        return sampleBytesOf(v);
    }
    // Every type name other than the two above ends up here as float64.
    std::vector<double> v(n);
    for (uint64_t i = 0; i < n; ++i)
        v[i] = value(i);
    return sampleBytesOf(v);
}

} // namespace

// The samples are read once for their range and once more to be mapped: a file that another
// program rewrites in between gives values on 0..1 still, a file cut meanwhile and a cancel then
// are refused, and nothing of the floats is kept.
void TestPlainVoxels::changedBetweenReads_data()
{
    QTest::addColumn<QString>("type");
    // What happens between the reads: "none", "rewrite" (every sample `written`), "cut", "cancel".
    QTest::addColumn<QString>("change");
    // For "none" this is the value the file holds from the start; for "rewrite" it is the value
    // written in between. The other changes do not use it.
    QTest::addColumn<double>("written");
    // One value for the whole volume, since a rewrite makes all samples equal.
    QTest::addColumn<float>("expected");
    // The end of the expected message; empty means that the load must succeed.
    QTest::addColumn<QString>("refusal");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The range found first is 0..999, so 30000 would map to about 30 if it were not held to 1.
    QTest::newRow("int16 above the range") << "int16" << "rewrite" << 30000.0 << 1.0f << "";
    QTest::newRow("int16 below the range") << "int16" << "rewrite" << -30000.0 << 0.0f << "";
    // Comparisons with NaN are false, so limiting to 0..1 does not by itself remove it; the
    // expected voxel is 0.
    QTest::newRow("float32 NaN") << "float32" << "rewrite" << nan << 0.0f << "";
    // Mapped through 0..999 this is still about 1e297, far beyond what a float holds, so it has to
    // be limited before it becomes one.
    QTest::newRow("float64 above the range") << "float64" << "rewrite" << 1e300 << 1.0f << "";
    QTest::newRow("float64 below the range") << "float64" << "rewrite" << -1e300 << 0.0f << "";
    // Lowest and highest value are both 7, so mapping by the width of the range would divide 0 by
    // 0; the voxels must be 0.
    QTest::newRow("int16 constant") << "int16" << "none" << 7.0 << 0.0f << "";
    QTest::newRow("int16 cut") << "int16" << "cut" << 0.0 << 0.0f << "' ends inside its voxel data.";
    QTest::newRow("float64 cut") << "float64" << "cut" << 0.0 << 0.0f << "' ends inside its voxel data.";
    QTest::newRow("int16 cancelled") << "int16" << "cancel" << 0.0 << 0.0f << "' was cancelled.";
}

void TestPlainVoxels::changedBetweenReads()
{
    QFETCH(QString, type);
    QFETCH(QString, change);
    QFETCH(double, written);
    QFETCH(float, expected);
    QFETCH(QString, refusal);
    const uint64_t slice = uint64_t(W) * H, n = slice * D;
    // Rows of the same type share this file, so each one writes it anew before loading.
    const QString path = dir.filePath("changing-" + type + ".bin");
    const bool constant = change == "none";
    // Five filler bytes stand for a header. Their number has to match the offset below and the
    // rewrites in between, or the samples would be read shifted.
    writeFile(path, std::string(5, 'h') + plainSamples(type, n, written, !constant));
    FileVoxels voxels;
    voxels.file = local(path);
    voxels.offset = 5;
    voxels.count = n;
    voxels.type = type == "int16" ? SampleType::Int16 : type == "float32" ? SampleType::Float32 : SampleType::Float64;
    // The options hold only a pointer to this flag, so it has to live until the load returns, and
    // the callback can still set it while the load runs.
    std::atomic<bool> cancel{false};
    LoadOptions options;
    options.cancel = &cancel;
    // Handed to loadFileVoxels to run between its two passes. A rewrite keeps the length, so only
    // the values change. A cut leaves 296257 of 592515 samples, enough for the second pass to
    // begin but not to finish.
    auto between = [&] {
        if (change == "rewrite")
            writeFile(path, std::string(5, 'h') + plainSamples(type, n, written, false));
        else if (change == "cut")
            writeFile(path, std::string(5, 'h') + plainSamples(type, n / 2, 0.0, true));
        else if (change == "cancel")
            cancel = true;
    };
    std::vector<float> values;
    // No row expects -1, so a range that was never set cannot pass.
    double lo = -1, hi = -1;
    std::string reason;
    bool loaded;
    {
        ConsoleCapture console;
        loaded = loadFileVoxels(voxels, slice, D, options, values, lo, hi, local(path), reason, between);
    }
    if (!refusal.isEmpty()) {
        QVERIFY(!loaded);
        QVERIFY2(QString::fromStdString(reason).endsWith(refusal), reason.c_str());
        // The message about a cancel need not begin with this path, so only its ending is checked.
        QVERIFY(QString::fromStdString(reason).startsWith("'" + path + "'") || change == "cancel");
        // The first pass succeeded and the second may have mapped part of the data; a refused load
        // must not hand that part out.
        QVERIFY(values.empty());
        return;
    }
    QVERIFY2(loaded, reason.c_str());
    // The range is the one first read.
    QCOMPARE(lo, constant ? written : 0.0);
    // A sample of 30000 read later must not widen the range, so the upper end stays 999.
    QCOMPARE(hi, constant ? written : 999.0);
    QCOMPARE(values.size(), size_t(n));
    for (uint64_t i = 0; i < n; ++i) {
        // The comparison is exact, and a NaN voxel fails it too, as NaN equals nothing. QFAIL
        // returns at the first wrong voxel, so there is one message at most.
        if (values[i] != expected)
            QFAIL(qPrintable(QString("voxel %1 is %2, not %3").arg(i).arg(values[i]).arg(expected)));
    }
}

// Provides a core application without a window system, as these tests draw nothing.
QTEST_GUILESS_MAIN(TestPlainVoxels)
#include "tst_plainvoxels.moc"
