// OME-Zarr directories written by the test byte by byte: two scales with each compressor, the
// scale that fits chosen, a missing chunk (fill value), a corrupt chunk (a warning, the rest
// read), and metadata that no reader should trust.
#include "io/brickreader.h"
#include "io/chunksource.h"
#include "io/fileaccess.h"
#include "io/memorybudget.h"
#include "io/slicesource.h"
#include "io/volume.h"
#include "io/volumeload.h"
#include "io/zarr.h"
#include "tests/support/testsupport.h"

#include <QtTest>

#include <blosc.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>

namespace {

// The test's data: x, y, z sides and a value per voxel (uint16), x fastest.
struct Data {
    // Sides in voxels. The value of (x, y, z) sits at (z * h + y) * w + x, so in a 21 x 13 x 9 set
    // the voxel (20, 12, 8) is the last one, at 2456.
    int w, h, d;
    std::vector<uint16_t> v;
};

// Values rise along each axis, so the least is 100 + seed at the origin and the greatest sits at
// the far corner. With 21 x 13 x 9 and seed 0 that gives 100..1660; with 11 x 7 x 5 and seed 3 it
// gives 103..883. Other tests rely on these ranges, and on no value being as low as the fill value
// 7.
Data makeData(int w, int h, int d, int seed)
{
    // The cast on the first factor makes the whole product size_t rather than int.
    Data data{w, h, d, std::vector<uint16_t>(size_t(w) * h * d)};
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data.v[(size_t(z) * h + y) * w + x] = uint16_t(100 + seed + x * 7 + y * 31 + z * 131);
    return data;
}

// Packs one chunk's bytes the way the named compressor stores them. The name must be one that
// compressorJson() also describes, since the reader picks its decompressor from that JSON.
QByteArray compress(const QByteArray &raw, const QString &compressor)
{
    if (compressor == "zlib") {
        // In and out: compress2() takes the buffer's capacity here and leaves the number of bytes
        // it wrote, to which the buffer is then cut.
        uLongf size = compressBound(uLong(raw.size()));
        QByteArray out(int(size), '\0');
        compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
                  uLong(raw.size()), 6);
        out.resize(int(size));
        return out;
    }
    if (compressor == "zstd") {
        QByteArray out(int(ZSTD_compressBound(size_t(raw.size()))), '\0');
        // ZSTD_compress() returns the length of the frame. Without the cut, the stored chunk would
        // carry the zero bytes left over from the bound.
        out.resize(int(ZSTD_compress(out.data(), size_t(out.size()), raw.data(), size_t(raw.size()), 3)));
        return out;
    }
    if (compressor == "blosc") {
        // Blosc may need its header on top of data that does not shrink; the extra room lets it
        // store such data as it is.
        QByteArray out(raw.size() + BLOSC_MAX_OVERHEAD, '\0');
        // The 2 is the element size in bytes, matching uint16: the shuffle groups low bytes and
        // high bytes by it.
        out.resize(blosc_compress(5, BLOSC_SHUFFLE, 2, size_t(raw.size()), raw.data(), out.data(), size_t(out.size())));
        return out;
    }
    // "raw" ends here, and so does a name that none of the branches knows.
    return raw;
}

// The "compressor" entry of the .zarray as JSON text, pasted in unquoted: null stands for
// uncompressed chunks, an object for the others.
QString compressorJson(const QString &compressor)
{
    if (compressor == "raw")
        return "null";
    if (compressor == "blosc")
        return R"({"id": "blosc", "cname": "lz4", "clevel": 5, "shuffle": 1, "blocksize": 0})";
    // The test's names for zlib and zstd are also the ids in the metadata, so the name goes in
    // directly.
    return QString(R"({"id": "%1", "level": 3})").arg(compressor);
}

// One scale as a Zarr v2 array of <u2 in chunks of cw x ch x cd (x, y, z), axes z, y, x; the
// chunks listed in `skip` are left out.
void writeArray(const QString &dir, const Data &data, int cw, int ch, int cd, const QString &compressor,
                const QStringList &skip = {}, const QString &separator = ".")
{
    QDir().mkpath(dir);
    // Shape and chunks are written slowest axis first, hence d, h, w and cd, ch, cw. The last
    // arg() fills %7 and %8 in one pass, so the inserted JSON is not itself searched for place
    // markers.
    writeBytes(dir + "/.zarray",
               QString(R"({"zarr_format": 2, "shape": [%1, %2, %3], "chunks": [%4, %5, %6], "dtype": "<u2",
                          "compressor": %7, "fill_value": 7, "order": "C", "filters": null,
                          "dimension_separator": "%8"})")
                   .arg(data.d).arg(data.h).arg(data.w).arg(cd).arg(ch).arg(cw).arg(compressorJson(compressor), separator)
                   .toUtf8());
    // The loops run while a chunk's start lies inside the data, which rounds the number of chunks
    // up: a side of 21 in chunks of 8 gives starts 0, 8 and 16, so three chunks.
    for (int gz = 0; gz * cd < data.d; ++gz)
        for (int gy = 0; gy * ch < data.h; ++gy)
            for (int gx = 0; gx * cw < data.w; ++gx) {
                // Keys count chunks in the order z, y, x: "1.0.1" is the second chunk along z and
                // along x, and the first along y.
                const QString key = QString::number(gz) + separator + QString::number(gy) + separator + QString::number(gx);
                // The entries of `skip` must use the same separator as the array, or they match
                // nothing.
                if (skip.contains(key))
                    continue;
                // Whole chunks, also at the far ends, as Zarr stores them.
                QByteArray raw(cw * ch * cd * 2, '\0');
                for (int z = 0; z < cd; ++z)
                    for (int y = 0; y < ch; ++y)
                        for (int x = 0; x < cw; ++x) {
                            // Capitals are positions in the whole array, small letters positions
                            // in the chunk.
                            const int X = gx * cw + x, Y = gy * ch + y, Z = gz * cd + z;
                            // The padding beyond the array is 0, below the data and different from
                            // the fill value 7, so padding that leaked into the result would show
                            // up in the comparison.
                            const uint16_t v = X < data.w && Y < data.h && Z < data.d
                                                   ? data.v[(size_t(Z) * data.h + Y) * data.w + X] : 0;
                            const int at = 2 * ((z * ch + y) * cw + x);
                            // Low byte first, written by hand, so the file agrees with "<u2"
                            // whatever the byte order of the machine.
                            raw[at] = char(v & 0xff);
                            raw[at + 1] = char(v >> 8);
                        }
                // With "/" a key such as 1/0/2 is a path, and the directories 1/0 must exist
                // before the chunk can be written into them.
                if (separator == "/")
                    QDir().mkpath(QFileInfo(dir + "/" + key).path());
                writeBytes(dir + "/" + key, compress(raw, compressor));
            }
}

// `datasets` is pasted between the brackets of a JSON array: one object, or several separated by
// commas, listed from the finest scale to the coarsest.
void writeAttrs(const QString &dir, const QString &datasets)
{
    QDir().mkpath(dir);
    writeBytes(dir + "/.zattrs", QString(R"({"multiscales": [{"version": "0.4", "name": "test",
        "axes": [{"name": "z", "type": "space"}, {"name": "y", "type": "space"}, {"name": "x", "type": "space"}],
        "datasets": [%1]}]})").arg(datasets).toUtf8());
}

const char *twoScales = R"({"path": "0", "coordinateTransformations": [{"type": "scale", "scale": [3.0, 0.5, 0.25]}]},
    {"path": "1", "coordinateTransformations": [{"type": "scale", "scale": [6.0, 1.0, 0.5]}]})";

// The values as the viewer maps them: the data's range onto 0..1.
std::vector<float> expected(const std::vector<uint16_t> &v)
{
    // The data must hold at least two different values: an empty vector has no minimum to read,
    // and a constant one would divide by zero.
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::vector<float> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = float((double(v[i]) - *lo) / (double(*hi) - *lo));
    // The mapping is done in double and narrowed to float once, because the tests compare whole
    // vectors for exact equality.
    return out;
}

} // namespace

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once per row.
// The tests share only the temporary directory, in which each builds its own Zarr root, so they do
// not depend on each other's order.
class TestZarr : public QObject
{
    Q_OBJECT

private slots:
    void twoScalesEachCompressor_data();
    void twoScalesEachCompressor();
    void coarsestScaleThatFillsTheView();
    void missingChunkHoldsFillValue();
    void corruptChunkIsNamedAndTheRestRead_data();
    void corruptChunkIsNamedAndTheRestRead();
    void hostileMetadataIsRefused_data();
    void hostileMetadataIsRefused();
    void bricksAreTheFinestScale_data();
    void bricksAreTheFinestScale();
    void brickOverCorruptChunkSaysWhy();

private:
    // The two scales of makeData, the finest with the chunks in `skip` left out, opened at the
    // coarser one.
    std::shared_ptr<const Volume> openCoarse(const QString &name, const QStringList &skip = {},
                                             const QByteArray &corrupt = {});
    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir dir;
};

void TestZarr::twoScalesEachCompressor_data()
{
    QTest::addColumn<QString>("compressor");
    QTest::addColumn<QString>("separator");
    for (const char *c : {"raw", "zlib", "zstd", "blosc"})
        QTest::newRow(c) << c << ".";
    // The separator changes where chunk files lie and not their bytes, so one compressor is enough
    // for the nested layout.
    QTest::newRow("zstd, nested chunk keys") << "zstd" << "/";
}

void TestZarr::twoScalesEachCompressor()
{
    QFETCH(QString, compressor);
    QFETCH(QString, separator);
    // The layout is part of the name because zstd runs twice, flat and nested; in a shared
    // directory the second run would find the first one's chunks.
    const QString root = dir.filePath(QString("two-%1-%2.zarr").arg(compressor).arg(separator == "/" ? "nested" : "flat"));
    // The coarse scale is not a reduction of the fine one but data of its own, with another seed,
    // so voxels taken from the wrong scale cannot pass for the right ones.
    const Data fine = makeData(21, 13, 9, 0), coarse = makeData(11, 7, 5, 3);
    writeAttrs(root, twoScales);
    // Chunks that do not divide the sides, so the far chunks reach beyond the array.
    writeArray(root + "/0", fine, 8, 5, 4, compressor, {}, separator);
    // 11 x 7 x 5 in chunks of 4 x 4 x 2 also leaves partly filled chunks at the far end of every
    // axis.
    writeArray(root + "/1", coarse, 4, 4, 2, compressor, {}, separator);
    const std::string path = QFile::encodeName(root).toStdString();

    // Where the finest fits, it is opened, with the voxel size of its transformation (x, y, z).
    {
        ConsoleCapture console;
        LoadOptions options;
        // Lets the loader choose among the scales; the last block leaves it off to check the other
        // path.
        options.levels = true;
        const LoadResult result = loadVolumeFile(path, options);
        QVERIFY2(result.ok(), result.reason.c_str());
        const Volume &v = *result.volume;
        QCOMPARE(v.width, 21);
        QCOMPARE(v.height, 13);
        QCOMPARE(v.depth, 9);
        QCOMPARE(v.level, 0);
        QCOMPARE(v.spacing[0], 0.25);
        QCOMPARE(v.spacing[1], 0.5);
        QCOMPARE(v.spacing[2], 3.0);
        QCOMPARE(v.voxels, expected(fine.v));
        // The stored value that maps to 0: the fine data's least, 100, at the origin.
        QCOMPARE(v.valueAtZero, 100.0);
        QVERIFY2(console.err().empty(), console.err().c_str());
        QVERIFY(QString::fromStdString(console.out()).contains("Dataset size: 21 x 13 x 9\n"));
    }
    // Under a side limit the coarser scale is opened and the console says which.
    {
        ConsoleCapture console;
        LoadOptions options;
        options.levels = true;
        // 21 and 13 exceed 12, while 11, 7 and 5 fit, so only the second scale is possible.
        options.maxSide = 12;
        const LoadResult result = loadVolumeFile(path, options);
        QVERIFY2(result.ok(), result.reason.c_str());
        const Volume &v = *result.volume;
        QCOMPARE(v.width, 11);
        QCOMPARE(v.depth, 5);
        QCOMPARE(v.level, 1);
        QCOMPARE(v.spacing[0], 0.5);
        QCOMPARE(v.spacing[2], 6.0);
        QCOMPARE(v.voxels, expected(coarse.v));
        // Its slices come from the finest scale's chunks, mapped as the coarse scale's values are.
        QVERIFY(v.fullSlices);
        // The coarse scale's range, 103..883, is the one that counts for slices too. The fine data
        // reaches from 100 to 1660, so its values outside that range are clamped to 0 or 1.
        const auto [lo, hi] = std::minmax_element(coarse.v.begin(), coarse.v.end());
        // Axis 2 is z, and the index counts the finest scale's slices: 6 is valid among its 9,
        // though the coarse scale has only 5.
        const int axis = 2, index = 6;
        std::vector<float> slice;
        std::string why;
        QVERIFY2(v.fullSlices->readSlice(axis, index, slice, why), why.c_str());
        QCOMPARE(slice.size(), size_t(21 * 13));
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 21; ++x) {
                const double raw = fine.v[(size_t(index) * 13 + y) * 21 + x];
                const float want = float((std::clamp(raw, double(*lo), double(*hi)) - *lo) / (double(*hi) - *lo));
                QCOMPARE(slice[size_t(y) * 21 + x], want);
            }
        // Across x: one column of every row, from the chunks of that column only.
        QVERIFY2(v.fullSlices->readSlice(0, 20, slice, why), why.c_str());
        // A slice across x has y as its fast axis and z as its slow one, hence 13 x 9 values.
        QCOMPARE(slice.size(), size_t(13 * 9));
        // The slice's last value is y = 12, z = 8 in column x = 20: 100 + 140 + 372 + 1048 = 1660,
        // which clamps to 883 and so maps to 1.
        const double last = fine.v[(size_t(8) * 13 + 12) * 21 + 20];
        QCOMPARE(slice.back(), float((std::clamp(last, double(*lo), double(*hi)) - *lo) / (double(*hi) - *lo)));
        const QString out = QString::fromStdString(console.out());
        QVERIFY2(out.contains("1/2 der Auflösung: 11 x 7 x 5 statt 21 x 13 x 9\n- Scale 1 of 2 ('1'), the finest that fits.\n"),
                 qPrintable(out));
    }
    // Without levels the data itself must fit, as for every format.
    {
        ConsoleCapture console;
        LoadOptions options;
        options.maxSide = 12;
        const LoadResult result = loadVolumeFile(path, options);
        QVERIFY(!result.ok());
        // The refusal gives the finest scale's sides, not those of the scale that would have
        // fitted.
        QCOMPARE(result.reason, std::string("the volume (21 x 13 x 9) exceeds the largest 3D texture of this GL (12 per side)."));
    }
}

// A coarser scale that still has a voxel for every pixel of the view (700) along its longest side
// is opened in place of the finest, with the finest scale's slices and bricks behind it; one with
// fewer is not, and without levels the data itself is.
void TestZarr::coarsestScaleThatFillsTheView()
{
    const QString root = dir.filePath("wide.zarr");
    // Longest sides of 1402, 701 and 351 put the middle scale just above the 700 needed and the
    // coarsest well below it. The other sides are tiny, which keeps the files small.
    const Data fine = makeData(1402, 3, 2, 0), middle = makeData(701, 2, 1, 1), coarse = makeData(351, 1, 1, 2);
    writeAttrs(root, R"({"path": "0", "coordinateTransformations": [{"type": "scale", "scale": [1.0, 1.0, 1.0]}]},
        {"path": "1", "coordinateTransformations": [{"type": "scale", "scale": [2.0, 2.0, 2.0]}]},
        {"path": "2", "coordinateTransformations": [{"type": "scale", "scale": [4.0, 4.0, 4.0]}]})");
    writeArray(root + "/0", fine, 256, 3, 2, "zstd");
    writeArray(root + "/1", middle, 256, 2, 1, "zstd");
    writeArray(root + "/2", coarse, 256, 1, 1, "zstd");
    const std::string path = QFile::encodeName(root).toStdString();
    {
        ConsoleCapture console;
        LoadOptions options;
        options.levels = true;
        const LoadResult result = loadVolumeFile(path, options);
        QVERIFY2(result.ok(), result.reason.c_str());
        const Volume &v = *result.volume;
        QCOMPARE(v.width, 701);
        QCOMPARE(v.level, 1);
        QCOMPARE(v.voxels, expected(middle.v));
        // No size limit is set here, yet the finer data must still be reachable through both
        // sources.
        QVERIFY(v.fullSlices && v.fullBricks);
        const QString out = QString::fromStdString(console.out());
        QVERIFY2(out.contains("- Scale 1 of 3 ('1'), the coarsest that fills the view.\n"), qPrintable(out));
    }
    {
        ConsoleCapture console;
        const LoadResult result = loadVolumeFile(path, LoadOptions{});
        QVERIFY2(result.ok(), result.reason.c_str());
        QCOMPARE(result.volume->width, 1402);
        QCOMPARE(result.volume->level, 0);
    }
}

void TestZarr::missingChunkHoldsFillValue()
{
    const QString root = dir.filePath("missing.zarr");
    const Data data = makeData(10, 6, 4, 0);
    writeAttrs(root, R"({"path": "0"})");
    // Chunks of 5 x 6 x 2 split the data into two along x and two along z. The one left out covers
    // x 5..9, every y and z 2..3.
    writeArray(root + "/0", data, 5, 6, 2, "zstd", {"1.0.1"});
    ConsoleCapture console;
    ZarrArray array;
    std::string reason, text;
    QVERIFY(readRegularFile(QFile::encodeName(root + "/0/.zarray").toStdString(), 1 << 20, text, &reason));
    QVERIFY2(parseZarrArray(text, array, reason), reason.c_str());
    std::vector<float> values;
    // Called below loadVolumeFile(), so the values are the stored numbers and the fill value
    // appears as 7 rather than mapped onto 0..1.
    QVERIFY(readZarrArray(*directoryChunkSource(QFile::encodeName(root).toStdString()), "0", array, values, reason));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) {
                const size_t i = (size_t(z) * 6 + y) * 10 + x;
                const float want = z >= 2 && x >= 5 ? 7.0f : float(data.v[i]);
                QCOMPARE(values[i], want);
            }
    // A chunk never written is no fault: nothing is said.
    QVERIFY2(console.err().empty(), console.err().c_str());
}

// Each row gives the bytes that replace a good chunk and the exact reason expected in the warning.
void TestZarr::corruptChunkIsNamedAndTheRestRead_data()
{
    QTest::addColumn<QString>("compressor");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("why");
    QTest::newRow("zlib, garbage") << "zlib" << QByteArray("not zlib at all") << "zlib: incorrect header check";
    QTest::newRow("zstd, garbage") << "zstd" << QByteArray("not zstd at all") << "zstd: no zstd frame";
    QTest::newRow("blosc, too short") << "blosc" << QByteArray("blosc") << "blosc: shorter than its header";
    // A whole chunk is 5 x 6 x 2 voxels of 2 bytes, so 120 bytes.
    QTest::newRow("raw, cut short") << "raw" << QByteArray(10, 'x') << "it holds 10 bytes instead of 120";
    // A blosc header that claims more than the chunk: refused before anything is decompressed.
    QByteArray lying(16, '\0');
    lying[0] = 2; lying[1] = 1; lying[2] = 1; lying[3] = 2;
    // Bytes 4 to 7 hold the unpacked size, low byte first: 0x40000000 is 1073741824.
    lying[4] = char(0x00); lying[5] = char(0x00); lying[6] = char(0x00); lying[7] = char(0x40); // 1 GiB
    // The packed size, which agrees with the 16 bytes stored. Only the unpacked size is at odds
    // with the chunk, so that is what must be caught.
    lying[12] = 16;
    QTest::newRow("blosc, a header that lies") << "blosc" << lying
                                                << "blosc: its header gives 1073741824 bytes in 16, not 120 in 16";
}

void TestZarr::corruptChunkIsNamedAndTheRestRead()
{
    QFETCH(QString, compressor);
    QFETCH(QByteArray, stored);
    QFETCH(QString, why);
    // The row's name becomes part of the directory name: "zlib, garbage" gives
    // corrupt-zlib-garbage.
    const QString root = dir.filePath("corrupt-" + QString(QTest::currentDataTag()).replace(' ', '-').replace(',', ""));
    const Data data = makeData(10, 6, 4, 0);
    writeAttrs(root, R"({"path": "0"})");
    writeArray(root + "/0", data, 5, 6, 2, compressor);
    // Must come after writeArray(), which would otherwise write the good chunk over it.
    writeBytes(root + "/0/0.0.1", stored);
    ConsoleCapture console;
    LoadOptions options;
    options.levels = true;
    const LoadResult result = loadVolumeFile(QFile::encodeName(root).toStdString(), options);
    QVERIFY2(result.ok(), result.reason.c_str());
    // The whole error output is compared, so a second warning, or one repeated, fails the test as
    // well.
    QCOMPARE(QString::fromStdString(console.err()),
             QString("+ Warning: chunk '0/0.0.1' of '%1' cannot be read (%2); its voxels hold the fill value.\n").arg(root, why));
    // Every other chunk is read as written.
    std::vector<uint16_t> want = data.v;
    // Chunk 0.0.1 covers x 5..9, every y and z 0..1.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 5; x < 10; ++x)
                want[(size_t(z) * 6 + y) * 10 + x] = 7;
    // The fill value takes part in the range: the least is now 7 and the greatest still 711, so a
    // stored 100 maps to 93 / 704, about 0.13.
    QCOMPARE(result.volume->voxels, expected(want));
}

void TestZarr::hostileMetadataIsRefused_data()
{
    QTest::addColumn<QByteArray>("zarray");
    QTest::addColumn<QString>("reason");
    // Valid as it stands. Each row below spoils one thing in it, so the reason given can only come
    // from that change.
    const QByteArray base = R"({"zarr_format": 2, "shape": [4, 6, 10], "chunks": [2, 6, 5], "dtype": "<u2", "compressor": null, "fill_value": 0, "order": "C", "filters": null})";
    // Works on a copy, so rows do not add up. If `from` is not found the text stays valid, and the
    // test fails because the metadata is accepted.
    auto with = [&](const char *from, const char *to) { return QByteArray(base).replace(from, to); };
    QTest::newRow("not JSON") << QByteArray("{\"zarr_format\": 2,") << "the .zarray is no JSON object: unterminated object.";
    QTest::newRow("version 3") << with("\"zarr_format\": 2", "\"zarr_format\": 3") << "the .zarray is not of Zarr version 2.";
    QTest::newRow("zero side") << with("[4, 6, 10]", "[4, 0, 10]") << "the .zarray's shape and chunks must be whole numbers of at least 1.";
    QTest::newRow("fractional chunk") << with("[2, 6, 5]", "[2, 6.5, 5]") << "the .zarray's shape and chunks must be whole numbers of at least 1.";
    // 100000 cubed times 2 bytes is 2 * 10^15: it fits 64 bits and is stopped by the limit of 1
    // GiB.
    QTest::newRow("chunk of terabytes") << with("[2, 6, 5]", "[100000, 100000, 100000]")
                                        << "a chunk of the .zarray would hold more than 1073741824 bytes.";
    // Each side is 2^32, so two of them already make 2^64, which wraps to 0 in 64 bits. The
    // overflow has to be noticed while multiplying, as the wrapped product would pass a size
    // limit.
    QTest::newRow("chunk product overflows") << with("[2, 6, 5]", "[4294967296, 4294967296, 4294967296]")
                                             << "the .zarray's chunks are too large.";
    QTest::newRow("axes differ") << with("[2, 6, 5]", "[2, 6]") << "the .zarray's shape and chunks must have 2 to 5 axes, as many of each.";
    QTest::newRow("structured dtype") << with("\"<u2\"", "\"|V8\"") << "the .zarray's dtype '|V8' is no scalar number type this reader takes.";
    QTest::newRow("half floats") << with("\"<u2\"", "\"<f2\"") << "the .zarray's dtype '<f2' is no scalar number type this reader takes.";
    QTest::newRow("Fortran order") << with("\"C\"", "\"F\"") << "the .zarray is stored in Fortran order, which this reader does not take.";
    QTest::newRow("filters") << with("\"filters\": null", "\"filters\": [{\"id\": \"delta\"}]")
                             << "the .zarray has filters, which this reader does not apply.";
    QTest::newRow("unknown compressor") << with("\"compressor\": null", "\"compressor\": {\"id\": \"lzma\"}")
                                        << "the .zarray's compressor 'lzma' is none of zlib, gzip, zstd and blosc.";
}

void TestZarr::hostileMetadataIsRefused()
{
    QFETCH(QByteArray, zarray);
    QFETCH(QString, reason);
    ZarrArray array;
    std::string why;
    // First the parser alone, which gives the bare reason; then the same metadata through the
    // loader, which puts the path in front of it.
    QVERIFY(!parseZarrArray(zarray.toStdString(), array, why));
    QCOMPARE(QString::fromStdString(why), reason);

    // Loaded, the refusal names the file and the volume shown so far stays.
    const QString root = dir.filePath(QString("hostile-%1.zarr").arg(QString(QTest::currentDataTag()).replace(' ', '-')));
    writeAttrs(root, R"({"path": "0"})");
    QDir().mkpath(root + "/0");
    // No chunks are written: the refusal has to come from the metadata alone.
    writeBytes(root + "/0/.zarray", zarray);
    ConsoleCapture console;
    Volume before;
    Volume v = before;
    std::string refusal;
    QVERIFY(!loadVolumeInto(v, QFile::encodeName(root).toStdString(), {}, refusal));
    QCOMPARE(QString::fromStdString(refusal), "'" + root + "/0/.zarray': " + reason);
    QCOMPARE(v.voxels, before.voxels);
}

// Gives null when loading fails or another scale was opened. The callers check that, because
// QVERIFY returns without a value and cannot be used in a function that returns one.
std::shared_ptr<const Volume> TestZarr::openCoarse(const QString &name, const QStringList &skip, const QByteArray &corrupt)
{
    const QString root = dir.filePath(name);
    writeAttrs(root, twoScales);
    // bricksAreTheFinestScale() works out chunk keys from these sizes, 8, 5 and 4, so the two must
    // change together.
    writeArray(root + "/0", makeData(21, 13, 9, 0), 8, 5, 4, "zstd", skip);
    writeArray(root + "/1", makeData(11, 7, 5, 3), 4, 4, 2, "zstd");
    // Replaces the finest scale's chunk at x 0..7, y 5..9, z 4..7. The coarser scale stays intact,
    // so the volume still opens.
    if (!corrupt.isEmpty())
        writeBytes(root + "/0/1.1.0", corrupt);
    LoadOptions options;
    options.levels = true;
    // Rules out the finest scale, as its sides of 21 and 13 are too long.
    options.maxSide = 12;
    const LoadResult result = loadVolumeFile(QFile::encodeName(root).toStdString(), options);
    if (!result.ok() || result.volume->level != 1)
        return nullptr;
    return result.volume;
}

// Boxes are given as x, y, z, unlike the chunk keys in `skip`, which run z, y, x.
void TestZarr::bricksAreTheFinestScale_data()
{
    QTest::addColumn<QVector<int>>("low");
    QTest::addColumn<QVector<int>>("size");
    QTest::addColumn<QStringList>("skip");
    QTest::newRow("everything") << QVector<int>{0, 0, 0} << QVector<int>{21, 13, 9} << QStringList();
    // x 9..11, y 6..7 and z 5..6 lie wholly in chunk 1.1.1.
    QTest::newRow("inside one chunk") << QVector<int>{9, 6, 5} << QVector<int>{3, 2, 2} << QStringList();
    QTest::newRow("across chunks, to the far corner") << QVector<int>{6, 3, 2} << QVector<int>{15, 10, 7} << QStringList();
    QTest::newRow("one voxel, far corner") << QVector<int>{20, 12, 8} << QVector<int>{1, 1, 1} << QStringList();
    // The box spans x 4..15, y 2..9 and z 1..6 and so touches eight chunks, two of them missing.
    QTest::newRow("a missing chunk holds the fill value")
        << QVector<int>{4, 2, 1} << QVector<int>{12, 8, 6} << QStringList{"1.1.1", "0.0.0"};
}

// The bricks of a volume opened at the coarser scale are the finest scale's voxels, mapped onto
// 0..1 as the coarser scale's values are (its range, clamped).
void TestZarr::bricksAreTheFinestScale()
{
    QFETCH(QVector<int>, low);
    QFETCH(QVector<int>, size);
    QFETCH(QStringList, skip);
    ConsoleCapture console;
    const auto v = openCoarse(QString("bricks-%1.zarr").arg(QTest::currentDataTag()).replace(' ', '-'), skip);
    QVERIFY(v);
    QVERIFY(v->fullBricks);
    QVERIFY(!v->fullBricks->twelveBit());
    uint64_t sides[3];
    v->fullBricks->sides(sides);
    QCOMPARE(sides[0], uint64_t(21));
    QCOMPARE(sides[1], uint64_t(13));
    QCOMPARE(sides[2], uint64_t(9));

    const Data fine = makeData(21, 13, 9, 0), coarse = makeData(11, 7, 5, 3);
    const auto [lo, hi] = std::minmax_element(coarse.v.begin(), coarse.v.end());
    const uint64_t from[3] = {uint64_t(low[0]), uint64_t(low[1]), uint64_t(low[2])};
    const uint64_t box[3] = {uint64_t(size[0]), uint64_t(size[1]), uint64_t(size[2])};
    // Filled with -1, which no mapped value can be, so a voxel that readBox() leaves unwritten is
    // noticed.
    std::vector<float> got(box[0] * box[1] * box[2], -1.0f);
    std::string why;
    QVERIFY2(v->fullBricks->readBox(from, box, got.data(), why), why.c_str());
    for (int z = 0; z < size[2]; ++z)
        for (int y = 0; y < size[1]; ++y)
            for (int x = 0; x < size[0]; ++x) {
                const int X = low[0] + x, Y = low[1] + y, Z = low[2] + z;
                // Whole-number division finds the chunk that holds the voxel: (9, 6, 5) gives 5 /
                // 4, 6 / 5 and 9 / 8, so "1.1.1".
                const QString chunk = QString("%1.%2.%3").arg(Z / 4).arg(Y / 5).arg(X / 8);
                // The fill value goes through the same mapping as data: 7 lies below the coarse
                // scale's least value, 103, and so becomes 0.
                const double raw = skip.contains(chunk) ? 7.0 : fine.v[(size_t(Z) * 13 + Y) * 21 + X];
                const float want = float((std::clamp(raw, double(*lo), double(*hi)) - *lo) / (double(*hi) - *lo));
                // The box is packed tightly by its own sides, x fastest, not by those of the
                // volume.
                QCOMPARE(got[(size_t(z) * size[1] + y) * size[0] + x], want);
            }
    // A box beyond the data is refused.
    const uint64_t beyond[3] = {20, 0, 0}, two[3] = {2, 1, 1};
    // x would run over 20 and 21, but the last column is 20. One voxel too many refuses the whole
    // box rather than cutting it short.
    QVERIFY(!v->fullBricks->readBox(beyond, two, got.data(), why));
    QCOMPARE(why, std::string("the box lies outside the data."));
    QVERIFY2(console.err().empty(), console.err().c_str());
}

// A brick that reaches a chunk that cannot be decompressed is not read, with the chunk named, and
// nothing is printed (the view says it once); bricks beside it are read.
void TestZarr::brickOverCorruptChunkSaysWhy()
{
    ConsoleCapture console;
    const auto v = openCoarse("bricks-corrupt.zarr", {}, "not zstd at all");
    QVERIFY(v);
    QVERIFY(v->fullBricks);
    // Room for either box below: 4 x 4 x 4 is 64 values and 8 x 5 x 4 is 160.
    std::vector<float> got(8 * 8 * 8);
    std::string why;
    // x 6..9, y 3..6 and z 2..5 cross a chunk border on each axis; the corrupt chunk holds the
    // part with x 6..7, y 5..6 and z 4..5.
    const uint64_t over[3] = {6, 3, 2}, size[3] = {4, 4, 4};
    QVERIFY(!v->fullBricks->readBox(over, size, got.data(), why));
    QCOMPARE(QString::fromStdString(why),
             QString("chunk '0/1.1.0' of '%1' cannot be read (zstd: no zstd frame).").arg(dir.filePath("bricks-corrupt.zarr")));
    // Exactly chunk 0.1.1, which shares no voxel with the corrupt one. It is read after the
    // failure, so the failed read must not spoil the source for later ones.
    const uint64_t beside[3] = {8, 5, 0}, box[3] = {8, 5, 4};
    QVERIFY2(v->fullBricks->readBox(beside, box, got.data(), why), why.c_str());
    QVERIFY2(console.err().empty(), console.err().c_str());
}

// Supplies main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestZarr)
#include "tst_zarr.moc"
