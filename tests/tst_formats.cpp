// The medical image formats: files written by ITK itself in every format, read through
// loadVolumeFile and through the window, compared with a CPU reference of the mapped values; and
// the files that must be refused, each with its message, leaving the previous volume.
#include "app/quarnel.h"
#include "io/formats.h"
#include "io/patientframe.h"
#include "io/memorybudget.h"
#include "io/volumeload.h"
#include "render/glwidget.h"
#include "render/viewinspection.h"
#include "tests/support/craftedfiles.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"
#include "tests/support/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

// Runs the loader over image files it writes itself and checks voxels, value range, spacing,
// console text and refusal messages. The fixtures land in one temporary directory, many of them
// written by the _data functions while they build their rows, so a row holds a finished path.
// initTestCase has to run first, because the DICOM rows point into directories it fills. The plain
// tests go through loadVolumeFile or loadVolumeInto with the console captured. The last test opens
// files in a main window, which it creates at its first row and keeps for the later ones.
Q_DECLARE_METATYPE(ImageFormat)
Q_DECLARE_METATYPE(FixtureType)
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

// Converts a Qt path to the 8-bit form the loader and the fixture writers take. encodeName uses
// the encoding of the file system, which matters for the umlauts and ß in several fixture names.
std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// A file that cannot be opened gives an empty array, the same as an empty file does.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mapping every format but the raw one promises: the data's range onto 0..1, NaN to 0.
std::vector<float> mappedReference(const std::vector<double> &values)
{
    // Starting from the reversed infinities means the first finite value sets both ends. With no
    // finite value at all, hi stays below lo and every voxel maps to 0.
    double lo = INFINITY, hi = -INFINITY;
    for (double v : values) {
        // NaN and infinities must not stretch the range: for -inf, 2, 4, inf it stays 2 to 4.
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    std::vector<float> mapped;
    for (double v : values) {
        // For the fixture's range of -200 to 578, a value of 0 becomes 200 / 778, about 0.257.
        // Constant data has hi equal to lo and takes the 0 branch, which avoids 0 / 0.
        double m = hi > lo ? (v - lo) / (hi - lo) : 0.0;
        // This has to come before the clamp, since std::clamp passes NaN through unchanged.
        // Infinities stay infinite in the division, and the clamp then puts them at 0 or 1.
        if (std::isnan(m))
            m = 0.0;
        mapped.push_back(float(std::clamp(m, 0.0, 1.0)));
    }
    return mapped;
}

// The largest difference between voxels at the same index. Vectors of different length give
// infinity, so a volume of the wrong size fails whatever tolerance the caller compares with.
double maxDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return INFINITY;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(double(a[i]) - double(b[i])));
    return d;
}

// What every refusal starts from, so a refused file can be seen to leave it alone.
Volume previousVolume()
{
    // Two voxels, a slice spacing of 4 and the raw format's 12-bit range: none of these match the
    // files in the refusal rows, so a partial overwrite would show in the comparison.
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

// The fixture's shape with values that fit an unsigned byte. The steps 3, 17 and 70 exceed what
// the faster axes can add up to (12, then 63), so no two voxels share a value. The range runs from
// 5 to 5 + 12 + 51 + 140 = 208.
FixtureVolume byteVolume()
{
    FixtureVolume v = asymmetricVolume();
    for (int i = 0; i < int(v.values.size()); ++i)
        v.values[i] = 5 + (i % 5) * 3 + (i / 5 % 4) * 17 + (i / 20) * 70;
    return v;
}

// The fixture scaled to fractions: -200 becomes -15.8 and 578 becomes 32.825. The shift by 3.3 has
// no exact binary form, so storing these as 32-bit floats rounds them, and componentTypes allows
// for that.
FixtureVolume fractionVolume()
{
    FixtureVolume v = asymmetricVolume();
    for (double &value : v.values)
        value = value * 0.0625 - 3.3;
    return v;
}

// Opaque colours without black, so the slice quad stands out from the cleared frame.
TransferTable visibleRamp()
{
    // 4096 entries of four floats, red, green, blue and alpha. Red and blue rise while green
    // falls, from (0.2, 0.9, 0.35) to (1.0, 0.1, 0.65). The darkest channel is therefore 0.1,
    // about 25 of 255, well above the threshold of 12 in drawnArea.
    TransferTable result;
    float *t = result.data();
    for (int k = 0; k < 4096; ++k) {
        const float f = k / 4095.0f;
        t[4 * k + 0] = 0.2f + 0.8f * f;
        t[4 * k + 1] = 0.9f - 0.8f * f;
        t[4 * k + 2] = 0.35f + 0.3f * f;
        t[4 * k + 3] = 1.0f;
    }
    return result;
}

// The colour visibleRamp holds for a mapped value; both must keep the same formula.
QColor rampColour(double value)
{
    // Entry k covers the values from k / 4096 up to (k + 1) / 4096, so 0.5 picks entry 2048. A
    // value of 1.0 would give 4096, one past the end, and the clamp brings it back to 4095.
    const int k = std::clamp(int(std::floor(value * 4096)), 0, 4095);
    const double f = k / 4095.0;
    return QColor::fromRgbF(0.2 + 0.8 * f, 0.9 - 0.8 * f, 0.35 + 0.3 * f);
}

// The largest of the three channel differences, in steps of 0 to 255. Alpha is left out.
int channelDifference(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The smallest rectangle holding every pixel that is not the cleared black.
QRect drawnArea(const QImage &image)
{
    // A null rectangle united with a pixel becomes that pixel, so the area needs no special start.
    // A frame with nothing drawn returns the null rectangle, whose width of 0 fails the size check
    // in windowShowsSlices.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // One channel above 12 is enough; the margin keeps pixels that are almost black out of
            // the area.
            if (qRed(p) > 12 || qGreen(p) > 12 || qBlue(p) > 12)
                area |= QRect(x, y, 1, 1);
        }
    return area;
}

using Window = ShownMainWindow;

} // namespace

// Qt Test calls the private slots in the order declared here, with initTestCase before and
// cleanupTestCase after the rest. A slot ending in _data runs just before the test of the same
// name, which is then repeated for each row.
class TestFormats : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void formatByName_data();
    void formatByName();
    void dicomByContent();
    void readsEachFormat_data();
    void readsEachFormat();
    void componentTypes_data();
    void componentTypes();
    void unusualValues_data();
    void unusualValues();
    void fourDimensionalOpensFirstVolume();
    void dicomSeriesFromAnyFile_data();
    void dicomSeriesFromAnyFile();
    void dicomSeriesFromPlainName();
    void refusals_data();
    void refusals();
    void memoryBudget();
    void rawFormatStaysAsItWas();
    void windowShowsSlices_data();
    void windowShowsSlices();
    void cleanupTestCase();

private:
    // Writes a volume into the temporary directory and returns its full path; the ending of the
    // name selects the format. An existing file of that name is replaced, so rows should use names
    // of their own.
    QString write(const QString &name, const FixtureVolume &volume, FixtureType type = FixtureType::Int16);
    QString writeLarger(const QString &name);
    QString writeTruncated(const QString &name, int cut);

    // Holds every file the tests write and is removed together with this object.
    QTemporaryDir dir;
    // 5 x 4 x 3 voxels with values from -200 to 578, spaced 2, 1 and 3. Several tests hard-code
    // these numbers, and the tests change copies of it, not the member itself.
    FixtureVolume fixture = asymmetricVolume();
    // Set in initTestCase and read by the DICOM and window tests. The first directory holds two
    // series side by side, the second one series whose file names have no ending.
    QString seriesDir, plainSeriesDir;
    // Empty until the first row of windowShowsSlices, so the tests before it need no window.
    std::unique_ptr<Window> window;
};

QString TestFormats::write(const QString &name, const FixtureVolume &volume, FixtureType type)
{
    const QString path = dir.filePath(name);
    const std::string problem = writeImageFixture(local(path), volume, type);
    // qFatal ends the whole run. The QVERIFY macros leave with a bare return, which a function
    // that returns a path cannot use, and rows built on an unwritten file would only fail later
    // with a misleading message.
    if (!problem.empty())
        qFatal("cannot write %s: %s", qPrintable(name), problem.c_str());
    return path;
}

// 16 x 16 x 16 voxels of scattered values, so a compressed file has a header and a long body.
QString TestFormats::writeLarger(const QString &name)
{
    // The factor 7919 shares no divisor with 3001, so neighbouring voxels jump: -1500, 417, -667
    // and so on, within -1500 to 1500. As 16-bit values the body is 4096 x 2 = 8192 bytes, which
    // the byte counts in the refusal rows rely on.
    FixtureVolume larger;
    larger.width = larger.height = larger.depth = 16;
    for (int i = 0; i < 16 * 16 * 16; ++i)
        larger.values.push_back((i * 7919) % 3001 - 1500);
    return write(name, larger);
}

// That volume in a file of this name with its last `cut` bytes gone (or half of it for -1).
QString TestFormats::writeTruncated(const QString &name, int cut)
{
    const QString path = writeLarger(name);
    QByteArray bytes = fileBytes(path);
    // A negative cut halves the file and suits compressed ones, whose length is not known
    // beforehand. The bytes are then written back over the complete file at the same path.
    bytes.chop(cut < 0 ? bytes.size() / 2 : cut);
    return writeBytes(path, bytes);
}

void TestFormats::initTestCase()
{
    QVERIFY(dir.isValid());
    seriesDir = dir.filePath(QString::fromUtf8("Serie Ä"));
    plainSeriesDir = dir.filePath("ohne Endung");
    // The fixture writer does not get a flag for missing directories, so both must exist before
    // the series are written into them.
    QVERIFY(QDir().mkpath(seriesDir));
    QVERIFY(QDir().mkpath(plainSeriesDir));
    // Slice z lies at 3 z; the names sort otherwise (c, a, b), so only positions give the order.
    QCOMPARE(QString::fromStdString(writeDicomSeries(local(seriesDir), {"c.dcm", "a b.dcm", "b.dcm"}, fixture,
                                                     "1.2.826.0.1.3680043.2.1125.4711")),
             QString());
    // A second series in the same directory, with a series UID of its own: two slices of 5 x 4,
    // hence 40 values, raised by 1000. If the loader mixed the series, the depth and the voxels
    // would both be wrong.
    FixtureVolume other = fixture;
    other.depth = 2;
    other.values.resize(40);
    for (double &v : other.values)
        v += 1000;
    QCOMPARE(QString::fromStdString(writeDicomSeries(local(seriesDir), {"x1.dcm", "x2.dcm"}, other,
                                                     "1.2.826.0.1.3680043.2.1125.4712")),
             QString());
    // The names run backwards, with IM0003 for the slice at position 0, so sorting by name would
    // turn the stack over.
    QCOMPARE(QString::fromStdString(writeDicomSeries(local(plainSeriesDir), {"IM0003", "IM0002", "IM0001"}, fixture,
                                                     "1.2.826.0.1.3680043.2.1125.4713")),
             QString());
}

void TestFormats::cleanupTestCase()
{
    // The window is destroyed here, while the application object and the test run are still alive.
    window.reset();
    // Lifts the ceiling in case memoryBudget left early at a failed check, since a failed QVERIFY
    // or QCOMPARE returns from the test at once.
    setMemoryCeiling(0);
}

// These names are judged as text; no such files are written. The rows fix three rules: letter case
// does not matter, the ending must stand at the end of the last path component, and .gz counts
// only together with .nii.
void TestFormats::formatByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ImageFormat>("format");
    QTest::newRow("nii") << "kopf.nii" << ImageFormat::Nifti;
    QTest::newRow("nii.gz, upper case") << "/daten/KOPF.NII.GZ" << ImageFormat::Nifti;
    QTest::newRow("hdr") << "a.hdr" << ImageFormat::Nifti;
    QTest::newRow("img") << "a.img" << ImageFormat::Nifti;
    QTest::newRow("nrrd") << "a.nrrd" << ImageFormat::Nrrd;
    QTest::newRow("nhdr") << "a.nhdr" << ImageFormat::Nrrd;
    QTest::newRow("mha") << "a.mha" << ImageFormat::MetaImage;
    QTest::newRow("mhd") << "a.mhd" << ImageFormat::MetaImage;
    QTest::newRow("tif") << "a.tif" << ImageFormat::Tiff;
    QTest::newRow("TIFF") << "a.TIFF" << ImageFormat::Tiff;
    QTest::newRow("vtk") << "a.vtk" << ImageFormat::Vtk;
    QTest::newRow("dcm") << "a.dcm" << ImageFormat::Dicom;
    QTest::newRow("IMA") << "a.IMA" << ImageFormat::Dicom;
    QTest::newRow("raw .dat") << "a.dat" << ImageFormat::None;
    QTest::newRow("gz alone") << "a.gz" << ImageFormat::None;
    QTest::newRow("ending inside the name") << "a.nii.dat" << ImageFormat::None;
    QTest::newRow("directory with an ending") << "scan.nii/volume" << ImageFormat::None;
    QTest::newRow("no name") << "" << ImageFormat::None;
}

void TestFormats::formatByName()
{
    QFETCH(QString, name);
    QFETCH(ImageFormat, format);
    QCOMPARE(imageFormatForName(name.toStdString()), format);
}

void TestFormats::dicomByContent()
{
    const std::string dicom = dicomWithoutPixelData();
    QVERIFY(hasDicomPreamble(dicom.data(), dicom.size()));
    // The DICOM preamble is 128 free bytes followed by the letters DICM, 132 bytes together. At
    // 131 bytes the last letter is missing, and the check must say no without reading past the
    // given length.
    QVERIFY(!hasDicomPreamble(dicom.data(), 131));
    // The name has no ending, so the answer can come from the content alone.
    QCOMPARE(imageFormatOf(local(plainSeriesDir + "/IM0002")), ImageFormat::Dicom);
    // A raw volume is never taken for DICOM, nor is a file too short to have the preamble.
    const QString raw = writeBytes(dir.filePath("IM0009"), volumeBytes(8, 8, 2, std::vector<uint16_t>(128, 7)));
    QCOMPARE(imageFormatOf(local(raw)), ImageFormat::None);
    // The right letters at the wrong place: they belong at byte 128, and this file has just four
    // bytes.
    QCOMPARE(imageFormatOf(local(writeBytes(dir.filePath("short"), QByteArray("DICM")))), ImageFormat::None);
    // A file that cannot be opened counts as no known format here; the error is left to the load
    // itself.
    QCOMPARE(imageFormatOf(local(dir.filePath("missing"))), ImageFormat::None);
    // Only files without a known ending are looked into.
    const QString named = writeBytes(dir.filePath("looks like dicom.nrrd"), QByteArray::fromStdString(dicom));
    // The content is DICOM but the name ends in .nrrd, and the name decides.
    QCOMPARE(imageFormatOf(local(named)), ImageFormat::Nrrd);
}

void TestFormats::readsEachFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("spacingZ");
    // Formats that split header and data appear with their header file, since that is the one the
    // user opens. Umlauts and spaces are spread over the names to exercise the path handling of
    // the different libraries.
    QTest::newRow("NIfTI .nii") << QString::fromUtf8("Kopf Schädel.nii") << 3.0;
    QTest::newRow("NIfTI .nii.gz") << QString::fromUtf8("Kopf Schädel.nii.gz") << 3.0;
    QTest::newRow("NIfTI .hdr/.img") << "pair of files.hdr" << 3.0;
    QTest::newRow("NRRD .nrrd") << "one.nrrd" << 3.0;
    QTest::newRow("NRRD .nhdr and data") << QString::fromUtf8("getrennt ü.nhdr") << 3.0;
    QTest::newRow("MetaImage .mha") << "one.mha" << 3.0;
    QTest::newRow("MetaImage .mhd and raw") << "with raw.mhd" << 3.0;
    // TIFF knows no distance between pages.
    QTest::newRow("TIFF pages") << "stack.tif" << 1.0;
    QTest::newRow("VTK structured points") << "points.vtk" << 3.0;
}

void TestFormats::readsEachFormat()
{
    QFETCH(QString, name);
    QFETCH(double, spacingZ);
    const QString path = write(name, fixture);

    LoadOptions options;
    std::vector<int> progress;
    // Collects the percentages in the order they are reported; the checks at the end of the test
    // look at their course.
    options.progress = [&progress](int percent) { progress.push_back(percent); };
    // The capture must exist before the load starts, otherwise the first lines would miss it.
    ConsoleCapture console;
    const LoadResult loaded = loadVolumeFile(local(path), options);
    QVERIFY(loaded.ok());
    const Volume &v = *loaded.volume;

    QCOMPARE(QString::fromStdString(console.err()), QString());
    const QString out = QString::fromStdString(console.out());
    // The percentages between the two ends are left open: each step starts with a carriage return
    // and overwrites the last one, so the text in between depends on how many steps the load
    // takes. The beginning and the end are fixed to the letter.
    QVERIFY2(out.startsWith("- Loading file '" + path + "' ... \nDataset size: 5 x 4 x 3\n- File loaded.\n"
                            "\r- Preparing data (0%) ..."),
             qPrintable(out));
    QVERIFY2(out.endsWith("\r- Preparing data (100%) ...\n- Data prepared.\n"), qPrintable(out));
    QCOMPARE(loaded.reason, std::string());

    QCOMPARE(v.width, 5);
    QCOMPARE(v.height, 4);
    QCOMPARE(v.depth, 3);
    QVERIFY2(maxDifference(v.voxels, mappedReference(fixture.values)) < 1e-6, qPrintable(name));
    // The two ends of the mapping in the file's own units. They let a mapped voxel be turned back:
    // 0.5 stands for -200 + 0.5 x 778 = 189.
    QCOMPARE(v.valueAtZero, -200.0);
    QCOMPARE(v.valueAtOne, 578.0);
    // The 12-bit meaning belongs to the raw format, even though this range would fit into 12 bits.
    QVERIFY(!v.twelveBit);
    // TIFF keeps its resolution as a float.
    QVERIFY(std::abs(v.spacing[0] - 2.0) < 1e-4);
    QVERIFY(std::abs(v.spacing[1] - 1.0) < 1e-4);
    QCOMPARE(v.spacing[2], spacingZ);

    // At least a start, one step between and an end. The values may repeat but must not fall, so a
    // progress bar would not run backwards.
    QVERIFY(progress.size() >= 3);
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QCOMPARE(progress.front(), 0);
    QCOMPARE(progress.back(), 100);
}

// Each row pairs a component type with a volume that type can hold: bytes from 5 to 208, fractions
// as floats, and the signed fixture as 16-bit integers.
void TestFormats::componentTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<FixtureType>("type");
    QTest::addColumn<int>("which"); // 0 asymmetric, 1 bytes, 2 fractions
    QTest::newRow("unsigned 8-bit NIfTI") << "bytes.nii" << FixtureType::UInt8 << 1;
    QTest::newRow("unsigned 8-bit MetaImage") << "bytes.mha" << FixtureType::UInt8 << 1;
    QTest::newRow("float NIfTI") << "fractions.nii.gz" << FixtureType::Float32 << 2;
    QTest::newRow("float NRRD") << "fractions.nrrd" << FixtureType::Float32 << 2;
    QTest::newRow("float VTK") << "fractions.vtk" << FixtureType::Float32 << 2;
    QTest::newRow("float TIFF") << "fractions.tif" << FixtureType::Float32 << 2;
    QTest::newRow("signed 16-bit MetaImage") << "signed.mhd" << FixtureType::Int16 << 0;
}

void TestFormats::componentTypes()
{
    QFETCH(QString, name);
    QFETCH(FixtureType, type);
    QFETCH(int, which);
    const FixtureVolume volume = which == 1 ? byteVolume() : which == 2 ? fractionVolume() : fixture;
    const QString path = write(name, volume, type);

    ConsoleCapture console;
    const LoadResult loaded = loadVolumeFile(local(path));
    QVERIFY2(loaded.ok(), console.err().c_str());
    const Volume &v = *loaded.volume;
    const auto range = std::minmax_element(volume.values.begin(), volume.values.end());
    // The file holds the values in its own type; compare with them as that type keeps them.
    std::vector<double> stored = volume.values;
    // Rounding to float moves the fractions a little, and the range the loader finds moves with
    // them, so the reference has to start from the rounded values. The whole numbers of the
    // integer types are stored exactly.
    if (type == FixtureType::Float32) {
        for (double &s : stored)
            s = double(float(s));
    }
    QVERIFY(maxDifference(v.voxels, mappedReference(stored)) < 1e-6);
    // The ends are compared as floats for the same reason: -15.8 as a double differs from -15.8
    // read back out of a 32-bit file.
    QCOMPARE(float(v.valueAtZero), float(*range.first));
    QCOMPARE(float(v.valueAtOne), float(*range.second));
}

void TestFormats::unusualValues_data()
{
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<std::vector<float>>("mapped");
    QTest::addColumn<double>("atZero");
    QTest::addColumn<double>("atOne");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
    QTest::newRow("constant data gives 0") << std::vector<double>(4, 7.5) << std::vector<float>(4, 0.0f) << 7.5 << 7.5;
    // The finite range is -2.5 to 1.5, so 0.5 maps to 3 / 4 = 0.75. The NaN shares its 0 with the
    // true minimum.
    QTest::newRow("NaN gives 0, the range is the other values'")
        << std::vector<double>{nan, 1.5, -2.5, 0.5} << std::vector<float>{0.0f, 1.0f, 0.0f, 0.75f} << -2.5 << 1.5;
    QTest::newRow("infinities sit at the ends of the finite range")
        << std::vector<double>{-inf, 2.0, 4.0, inf} << std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f} << 2.0 << 4.0;
    // Without a finite value there is no range to report, and both ends are expected to be 0.
    QTest::newRow("only NaN gives 0") << std::vector<double>(4, nan) << std::vector<float>(4, 0.0f) << 0.0 << 0.0;
}

void TestFormats::unusualValues()
{
    QFETCH(std::vector<double>, values);
    QFETCH(std::vector<float>, mapped);
    QFETCH(double, atZero);
    QFETCH(double, atOne);
    FixtureVolume volume;
    volume.width = 4;
    volume.height = volume.depth = 1;
    volume.values = values;
    // NRRD keeps NaN and infinities as written (NIfTI's library reads them as 0).
    const QString path = write(QString("unusual %1.nrrd").arg(QTest::currentDataTag()), volume, FixtureType::Float32);

    ConsoleCapture console;
    const LoadResult loaded = loadVolumeFile(local(path));
    QVERIFY(loaded.ok());
    const Volume &v = *loaded.volume;
    // Exact equality is possible here because the inputs and the results, such as 0.75, have exact
    // float forms.
    QCOMPARE(v.voxels, mapped);
    QCOMPARE(v.valueAtZero, atZero);
    QCOMPARE(v.valueAtOne, atOne);
}

// Three volumes of 5 x 4 x 3 in one file must open as one of depth 3, not as a stack of depth 9.
// The loader has to say so on standard output, and standard error must stay empty because this is
// a notice and not a failure.
void TestFormats::fourDimensionalOpensFirstVolume()
{
    for (const QString name : {"time series.nii", "time series.nrrd", "time series.mha"}) {
        const QString path = dir.filePath(name);
        QCOMPARE(QString::fromStdString(write4DFixture(local(path), fixture, 3)), QString());
        ConsoleCapture console;
        const LoadResult loaded = loadVolumeFile(local(path));
        QVERIFY2(loaded.ok(), qPrintable(name));
        const Volume &v = *loaded.volume;
        QVERIFY2(QString::fromStdString(console.out())
                     .contains("Dataset size: 5 x 4 x 3\n- The file holds 3 volumes of this size; the first one is shown.\n"),
                 console.out().c_str());
        QCOMPARE(QString::fromStdString(console.err()), QString());
        QCOMPARE(v.depth, 3);
        QVERIFY(maxDifference(v.voxels, mappedReference(fixture.values)) < 1e-6);
        QCOMPARE(v.valueAtOne, 578.0);
    }
}

// Whichever file of a series is picked, the whole series must load in the order of its positions.
// The row with x2.dcm picks the second series of the shared directory and so expects two slices
// and the offset of 1000.
void TestFormats::dicomSeriesFromAnyFile_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<int>("depth");
    QTest::addColumn<double>("offset"); // added to the fixture's values
    QTest::newRow("first by position") << seriesDir + "/c.dcm" << 3 << 0.0;
    QTest::newRow("middle, name with a space") << seriesDir + "/a b.dcm" << 3 << 0.0;
    QTest::newRow("last") << seriesDir + "/b.dcm" << 3 << 0.0;
    QTest::newRow("the other series in the directory") << seriesDir + "/x2.dcm" << 2 << 1000.0;
    QTest::newRow("names without an ending") << plainSeriesDir + "/IM0001" << 3 << 0.0;
}

void TestFormats::dicomSeriesFromAnyFile()
{
    QFETCH(QString, picked);
    QFETCH(int, depth);
    QFETCH(double, offset);
    // One slice has 5 x 4 = 20 voxels, so depth 2 takes the first 40 values, the same part
    // initTestCase wrote for the second series.
    std::vector<double> expected(fixture.values.begin(), fixture.values.begin() + 20 * depth);
    for (double &e : expected)
        e += offset;

    ConsoleCapture console;
    const LoadResult loaded = loadVolumeFile(local(picked));
    QVERIFY2(loaded.ok(), console.err().c_str());
    const Volume &v = *loaded.volume;
    QCOMPARE(QString::fromStdString(console.err()), QString());
    QVERIFY(QString::fromStdString(console.out()).contains(QString("Dataset size: 5 x 4 x %1\n").arg(depth)));
    QCOMPARE(v.width, 5);
    QCOMPARE(v.height, 4);
    QCOMPARE(v.depth, depth);
    QVERIFY(maxDifference(v.voxels, mappedReference(expected)) < 1e-6);
    // The ends come from the expected values, not from fixed numbers, because the shorter series
    // has its own range.
    QCOMPARE(v.valueAtZero, *std::min_element(expected.begin(), expected.end()));
    QCOMPARE(v.valueAtOne, *std::max_element(expected.begin(), expected.end()));
    QVERIFY(std::abs(v.spacing[0] - 2.0) < 1e-6);
    QVERIFY(std::abs(v.spacing[1] - 1.0) < 1e-6);
    QVERIFY(std::abs(v.spacing[2] - 3.0) < 1e-6);
}

void TestFormats::dicomSeriesFromPlainName()
{
    // A bare file name means the working directory's series.
    const QString home = QDir::currentPath();
    QVERIFY(QDir::setCurrent(seriesDir));
    LoadResult loaded;
    {
        // The inner block ends the capture as soon as the load is done, so a later failure is
        // printed normally.
        ConsoleCapture console;
        loaded = loadVolumeFile("b.dcm");
    }
    // The old directory comes back before the first check on the result. QVERIFY leaves the
    // function on failure, and the tests after it would otherwise run in the series directory.
    QDir::setCurrent(home);
    QVERIFY(loaded.ok());
    const Volume &v = *loaded.volume;
    QCOMPARE(v.depth, 3);
    QVERIFY(maxDifference(v.voxels, mappedReference(fixture.values)) < 1e-6);
}

// Builds the broken files while adding the rows. A row holds the path, a limit for the longest
// side and the expected message; most files are made from a valid one by cutting, altering or
// removing a part, so that a single cause remains for the refusal.
void TestFormats::refusals_data()
{
    QTest::addColumn<QString>("path");
    // 0 sets no limit for the texture size; the last row passes 4 to be refused by it.
    QTest::addColumn<int>("maxSide");
    // The text after "+ Error loading file: ", %1 standing for the path; a reason without %1 may
    // stand anywhere in the line.
    QTest::addColumn<QString>("reason");

    const QString rgb = dir.filePath(QString::fromUtf8("Farbe ö.nii"));
    writeRgbFixture(local(rgb), fixture);
    QTest::newRow("colour image") << rgb << 0
                                  << "'%1' holds 3 values per voxel (rgb); only images with one scalar value per voxel "
                                     "can be shown, not colour or vector images.";
    // The same three-component data as a MetaImage comes back described as a vector and not as
    // rgb, so the word in the message differs.
    const QString vector = dir.filePath("vector.mha");
    writeRgbFixture(local(vector), fixture);
    QTest::newRow("vector image") << vector << 0
                                  << "'%1' holds 3 values per voxel (vector); only images with one scalar value per "
                                     "voxel can be shown, not colour or vector images.";

    QTest::newRow("truncated .nii.gz") << writeTruncated(QString::fromUtf8("abgeschnitten ä.nii.gz"), -1) << 0
                                       << "'%1' is cut short or damaged: zlib reports \"unexpected end of file\".";
    const QString damaged = writeLarger("damaged.nii.gz");
    QByteArray bytes = fileBytes(damaged);
    // Flips bits in every seventh byte of the second half and keeps the last 16 bytes, so the gzip
    // header, the length of the file and its trailer stay intact. The expected text stops at the
    // quotation mark because zlib's words depend on where decoding fails.
    for (int i = bytes.size() / 2; i < bytes.size() - 16; i += 7)
        bytes[i] = char(bytes[i] ^ 0x5a);
    writeBytes(damaged, bytes);
    QTest::newRow("damaged .nii.gz") << damaged << 0 << "'%1' is cut short or damaged: zlib reports \"";
    // A single NIfTI file has 352 bytes before its voxels here: 352 + 8192 = 8544, and 100 fewer
    // leave 8444.
    QTest::newRow("truncated .nii") << writeTruncated("cut.nii", 100) << 0
                                    << "'%1' ends inside its voxel data: it has 8444 of the 8544 bytes its header announces.";
    QTest::newRow("truncated .mha") << writeTruncated("cut.mha", 100) << 0 << "'%1' ends inside its voxel data.";
    QTest::newRow("truncated .vtk") << writeTruncated("cut.vtk", 100) << 0 << "'%1' ends inside its voxel data.";
    // Here the end of the file holds a page directory and not voxels. The cut breaks the chain
    // between pages, so 15 of the 16 can still be reached.
    QTest::newRow("truncated .tif") << writeTruncated("cut.tif", 100) << 0
                                    << "'%1' ends inside its page directories: the pages after page 15 are missing.";
    // 8192 - 100 = 8092 bytes are 4046 whole 16-bit values, and 4046 / 4096 is 98.7793%.
    QTest::newRow("truncated .nrrd") << writeTruncated("cut.nrrd", 100) << 0
                                     << "'%1' cannot be read as NRRD: fread got only 4046 2-sized things, not 4096 "
                                        "(98.7793% of expected).";

    // A header written by hand, since its data file must not exist. The message is expected to
    // give the full path of that file, resolved against the header's directory.
    const QString header = writeBytes(dir.filePath("no data file.nhdr"),
                                      "NRRD0004\ntype: short\ndimension: 3\nsizes: 5 4 3\nencoding: raw\n"
                                      "endian: little\ndata file: gone.raw\n");
    QTest::newRow("NRRD header naming a missing data file")
        << header << 0
        << "'%1' cannot be read as NRRD: couldn't open \"" + dir.filePath("gone.raw") + "\" (data file 1 of 1) for reading.";
    const QString meta = write(QString::fromUtf8("ohne Daten ß.mhd"), fixture);
    // The writer made a complete pair; taking the data file away leaves a valid header that points
    // to nothing.
    QVERIFY(QFile::remove(dir.filePath(QString::fromUtf8("ohne Daten ß.raw"))));
    QTest::newRow("MetaImage header naming a missing data file")
        << meta << 0
        << "'%1' names the data file '" + dir.filePath(QString::fromUtf8("ohne Daten ß.raw"))
               + "', which cannot be opened: No such file or directory.";
    const QString pair = write("no image.hdr", fixture);
    QVERIFY(QFile::remove(dir.filePath("no image.img")));
    // The message names the missing .img and not the .hdr that was opened, so the row builds its
    // text without %1.
    QTest::newRow("NIfTI header without its image file")
        << pair << 0 << "'" + dir.filePath("no image.img") + "' cannot be opened: No such file or directory.";
    QTest::newRow("empty file with a NIfTI name") << writeBytes(dir.filePath("empty.nii"), QByteArray()) << 0
                                                   << "'%1' is empty.";
    // 400 bytes are more than a NIfTI-1 header of 348, so the content is what gets refused, not
    // the length.
    QTest::newRow("not a NIfTI file") << writeBytes(dir.filePath("text.nii"), QByteArray(400, 'x')) << 0
                                      << "'%1' cannot be read as NIfTI: the file is not recognized as a NIFTI file.";
    const QString noPixels = writeBytes(dir.filePath("report.dcm"), QByteArray::fromStdString(dicomWithoutPixelData()));
    QTest::newRow("DICOM file without pixel data")
        << noPixels << 0 << "'%1' is a DICOM file without pixel data; it holds no image.";
    const QString mixed = dir.filePath("mixed series");
    QDir().mkpath(mixed);
    writeDicomSeries(local(mixed), {"1.dcm", "2.dcm"}, fixture, "1.2.826.0.1.3680043.2.1125.4714");
    // One slice of 4 x 4 = 16 voxels under the series UID of the two files before it, which makes
    // it part of their series although its width differs.
    FixtureVolume narrow = fixture;
    narrow.width = 4;
    narrow.depth = 1;
    narrow.values.resize(16);
    writeDicomSeries(local(mixed), {"narrow.dcm"}, narrow, "1.2.826.0.1.3680043.2.1125.4714");
    // The text leaves out %1, so refusals() looks for it anywhere in the error line instead of at
    // its start.
    QTest::newRow("DICOM series with a slice of another size")
        << mixed + "/1.dcm" << 0 << "does not match the first file of its series (size or voxel type).";
    // 64 x 64 pixels of two bytes announce 8192 bytes, but 8130 follow. The element starts at byte
    // 578 with 12 bytes of tag, type and length, so the file ends at 578 + 12 + 8130 = 8720, which
    // is 62 bytes short.
    CraftedDicom shortPixels;
    shortPixels.rows = shortPixels.columns = 64;
    shortPixels.pixelLength = 8192;
    shortPixels.pixelBytes = 8130;
    QTest::newRow("DICOM pixel data cut short")
        << writeBytes(dir.filePath("kurz.dcm"), QByteArray::fromStdString(craftedDicom(shortPixels))) << 0
        << "'%1' has a DICOM element (7FE0,0010) of 8192 bytes at byte 578, which runs past the end of the file (8720 bytes).";

    // The formats of our own reader: MGH/MGZ and NIfTI-2.
    CraftedMgh mgh;
    // 60 values fill 5 x 4 x 3 voxels. The message counts 120 bytes, two for each voxel, and the
    // row below cuts 20 of them away. The later MGH rows copy this sound header and spoil one
    // field each.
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
    // The index counts from 0 and the message from 1, so sides[1] is reported as axis 2.
    badSide.sides[1] = -4;
    QTest::newRow("MGH with a negative size")
        << writeBytes(dir.filePath("side.mgh"), QByteArray::fromStdString(craftedMgh(badSide))) << 0
        << "'%1' gives a size of -4 voxels along its axis 2.";
    CraftedMgh badSpacing = mgh;
    badSpacing.spacing[2] = NAN;
    QTest::newRow("MGH with a voxel size that is none")
        << writeBytes(dir.filePath("spacing.mgh"), QByteArray::fromStdString(craftedMgh(badSpacing))) << 0
        << "'%1' gives a voxel size of nan mm along its axis 3.";
    // The version is read as a big-endian 32-bit number; four letters x are 0x78787878, which is
    // 2021161080. The 400 bytes are longer than the 284-byte header, so the length check does not
    // answer first.
    QTest::newRow("not an MGH file") << writeBytes(dir.filePath("text.mgh"), QByteArray(400, 'x')) << 0
                                     << "'%1' is no MGH file: its version is 2021161080, not 1.";
    {
        const QString packed = dir.filePath("cut.mgz");
        gzFile out = gzopen(local(packed).c_str(), "wb");
        gzwrite(out, mghBytes.data(), unsigned(mghBytes.size()));
        // gzclose writes out what is still buffered, so the file must be closed before it is read
        // back.
        gzclose(out);
        QByteArray bytes = fileBytes(packed);
        // Keeps a full copy before the file is cut, as the next row needs the complete length.
        QByteArray damagedBytes = bytes;
        // The last 8 bytes of a gzip file are its checksum and length. Taking 12 removes these and
        // the final 4 bytes of compressed data, so unpacking runs out of input.
        writeBytes(packed, bytes.left(bytes.size() - 12));
        QTest::newRow("truncated .mgz") << packed << 0 << "'%1' cannot be unpacked: unexpected end of file.";
        // Begins behind the 10-byte gzip header and stops before the 8-byte trailer, so the file
        // is still recognised as gzip and fails while unpacking or at its checksum.
        for (int i = 20; i < damagedBytes.size() - 8; i += 5)
            damagedBytes[i] = char(damagedBytes[i] ^ 0x3c);
        QTest::newRow("damaged .mgz") << writeBytes(dir.filePath("damaged.mgz"), damagedBytes) << 0 << "' cannot be unpacked: ";
    }
    CraftedNifti2 nifti2;
    // Again 60 voxels of two bytes: 120 bytes announced, and 90 left after cutting 30.
    nifti2.values.assign(60, 3.0);
    const std::string nifti2Bytes = craftedNifti2(nifti2);
    QTest::newRow("truncated NIfTI-2")
        << writeBytes(dir.filePath("cut2.nii"), QByteArray::fromStdString(nifti2Bytes).chopped(30)) << 0
        << "'%1' ends inside its voxel data: it holds 90 of the 120 bytes its header announces.";
    CraftedNifti2 badDims = nifti2;
    // The first entry of dims holds the number of dimensions, not a size.
    badDims.dims[0] = 9;
    QTest::newRow("NIfTI-2 with 9 dimensions")
        << writeBytes(dir.filePath("dims2.nii"), QByteArray::fromStdString(craftedNifti2(badDims))) << 0
        << "'%1' gives 9 dimensions; NIfTI has 1 to 7.";
    CraftedNifti2 badOffset = nifti2;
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
    // The length of 8 is given because the literal has a zero byte after "ni2"; without it the
    // string would end there. The bytes after it are the fixed line-end marks of the NIfTI-2
    // signature.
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
    QTest::newRow("not a DICOM file") << writeBytes(dir.filePath("text.dcm"), QByteArray(400, 'x')) << 0
                                      << "'%1' cannot be read as DICOM: Cannot read requested file.";
    QTest::newRow("missing file") << dir.filePath("missing.nrrd") << 0
                                  << "'%1' cannot be opened: No such file or directory.";
    // A directory whose name ends like an image must be refused as a directory and not handed to
    // the NIfTI reader.
    const QString folder = dir.filePath("folder.nii");
    QDir().mkpath(folder);
    QTest::newRow("directory") << folder << 0 << "'%1' is a directory, not a regular file.";
    FixtureVolume line;
    // 70000 is above 65535, the largest number 16 bits can hold, while the volume itself stays
    // small in memory.
    line.width = 70000;
    line.height = line.depth = 1;
    line.values.assign(70000, 1.0);
    QTest::newRow("side longer than the view's 16 bits")
        << write("line.nrrd", line) << 0
        << "the volume (70000 x 1 x 1) has a side longer than 65535 voxels, which cannot be shown.";
    // The fixture is a valid volume that loads elsewhere; here its side of 5 exceeds the given
    // limit of 4. The limit comes in through the options, so no GL context is needed.
    QTest::newRow("side above the largest texture")
        << write("large.nrrd", fixture) << 4 << "the volume (5 x 4 x 3) exceeds the largest 3D texture of this GL (4 per side).";
}

void TestFormats::refusals()
{
    QFETCH(QString, path);
    QFETCH(int, maxSide);
    QFETCH(QString, reason);
    // arg() is called only when a %1 is there to replace, as Qt prints a warning otherwise.
    const QString expected = reason.contains("%1") ? reason.arg(path) : reason;

    LoadOptions options;
    options.maxSide = maxSide;
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(path), options);
    QVERIFY(!result.ok());

    const QString err = QString::fromStdString(console.err());
    // A reason with the path must follow the prefix directly; one without it may stand further on
    // in the line. Both may be cut short, which suits messages that end in a library's own words.
    QVERIFY2(err.startsWith("+ Error loading file: " + expected) || (!reason.contains("%1") && err.contains(expected)),
             qPrintable(err));
    // Exactly two line breaks: the reason is one sentence on one line, followed by an empty line.
    // A library that printed its own complaint as well would break the count.
    QVERIFY2(err.endsWith(".\n\n") && err.count('\n') == 2, qPrintable(err));
    // The reason handed back to the caller must be the same text the console shows between prefix
    // and empty line.
    QCOMPARE("+ Error loading file: " + QString::fromStdString(result.reason) + "\n\n", err);
    const QString out = QString::fromStdString(console.out());
    QVERIFY2(out.startsWith("- Loading file '" + path + "' ... \n"), qPrintable(out));
    QVERIFY(!out.contains("- Data prepared."));

    // A load into a volume leaves the volume it has.
    Volume v = previousVolume();
    // The second load prints its messages again; this keeps them out of the first capture and the
    // test log.
    ConsoleCapture again;
    std::string intoReason;
    QVERIFY(!loadVolumeInto(v, local(path), options, intoReason));
    // Both entry points must give the same reason for the same file.
    QCOMPARE(intoReason, result.reason);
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
void TestFormats::memoryBudget()
{
    const std::string path = local(write("budget.nii", fixture));
    // One byte below the peak, so the load must be refused, with both numbers in the message.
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
    // Exactly the peak must pass: the limit is inclusive.
    setMemoryCeiling(600);
    {
        ConsoleCapture console;
        loaded = loadVolumeFile(path);
    }
    // Lifted before the check, so that a failed load cannot leave the ceiling in place for the
    // tests that follow.
    setMemoryCeiling(0);
    QVERIFY(loaded.ok());

    // A budget of the caller's goes to the reader the same way.
    LoadOptions options;
    // The general ceiling is lifted by now, so the refusal can come only from the budget in the
    // options.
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

void TestFormats::rawFormatStaysAsItWas()
{
    // After a medical image, the raw format brings back its own meaning of the values.
    Volume v;
    ConsoleCapture console;
    std::string reason;
    QVERIFY(loadVolumeInto(v, local(write("first.mha", fixture)), {}, reason));
    QVERIFY(loadVolumeInto(v, local(writeBytes(dir.filePath("then raw.dat"), volumeBytes(2, 1, 1, {0, 4095}))), {}, reason));
    // The raw format divides by the fixed 4095 and not by the range of the data, so 0 and 4095
    // give exactly 0 and 1.
    QCOMPARE(v.voxels, (std::vector<float>{0.0f, 1.0f}));
    QVERIFY(v.twelveBit);
    QCOMPARE(v.valueAtZero, 0.0);
    QCOMPARE(v.valueAtOne, 4095.0);
    QCOMPARE(v.spacing[0], 1.0);
    QCOMPARE(v.spacing[2], 1.0);
    // And a missing raw file keeps its error line, after the line that gives the reason.
    ConsoleCapture missing;
    // Two lines are expected on standard error, the reason and then the fixed line, unlike the
    // single line of the other formats.
    QVERIFY(!loadVolumeInto(v, local(dir.filePath("missing.dat")), {}, reason));
    QVERIFY2(QString::fromStdString(missing.err()).endsWith("No such file or directory.\n+ Error loading file.\n\n"),
             missing.err().c_str());
}

// A selection of paths through the loader: a compressed file, a header with separate data, pages
// and a series. They share the voxel values, so one reference serves them all.
void TestFormats::windowShowsSlices_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("NIfTI .nii.gz") << write(QString::fromUtf8("Fenster Kopf ü.nii.gz"), fixture);
    QTest::newRow("NRRD .nhdr") << write("Fenster getrennt.nhdr", fixture);
    QTest::newRow("TIFF pages") << write("Fenster Stapel.tiff", fixture);
    QTest::newRow("DICOM series") << seriesDir + "/a b.dcm";
}

// Opens the file as a user does and compares every slice along X, Y and Z with the mapped values:
// the colour at the middle of each voxel's cell in the drawn quad, wherever the quad lies.
void TestFormats::windowShowsSlices()
{
    QFETCH(QString, path);
    // The window is made once and reused, so from the second row on a file is opened over the one
    // shown before.
    if (!window)
        window = std::make_unique<Window>();
    Window &w = *window;
    {
        ConsoleCapture console;
        // The answer is arranged before the click, because the click is what brings up the dialog.
        answerFileDialog(path);
        w.openVolume->click();
        QCOMPARE(QString::fromStdString(console.err()), QString());
    }
    QCOMPARE(inspect(w.view).volume.depth, 3);
    // Set after the file is open and before a frame is grabbed; rampColour describes this table
    // and no other.
    w.view->setTransferFunction(visibleRamp());
    // The letters at the edges would widen the drawn area; the voxels are what is compared here.
    w.view->setOrientationLettersShown(false);
    // Files with a patient frame (these are stored LPS) show axial slices with posterior, the
    // growing y, downwards; everything else is drawn as stored.
    const bool patient = inspect(w.view).volume.patientFrame;
    if (patient)
        QCOMPARE(QString::fromStdString(orientationCode(inspect(w.view).volume.direction)), QString("LPS"));
    const std::vector<float> mapped = mappedReference(fixture.values);
    // x runs fastest, then y, then z: voxel (1, 2, 1) is at 20 + 10 + 1 = 31.
    auto value = [&mapped](int x, int y, int z) { return double(mapped[size_t(z) * 20 + y * 5 + x]); };

    const int sides[3] = {5, 4, 3};
    for (int direction = 0; direction < 3; ++direction) {
        w.direction[direction]->setChecked(true);
        // Across the slices: the other two axes, the first drawn to the right, the second upwards.
        const int across = direction == 0 ? 1 : 0;
        const int up = direction == 2 ? 1 : 2;
        // The slider must follow the axis, with slices counted from 0: its maximum is 4 along X, 3
        // along Y and 2 along Z.
        QCOMPARE(w.slider->maximum(), sides[direction] - 1);
        for (int slice = 0; slice < sides[direction]; ++slice) {
            w.slider->setValue(slice);
            const QImage frame = w.view->grabFrame();
            const QRect quad = drawnArea(frame);
            // Catches an empty frame, and makes sure that a cell has at least four pixels a side,
            // as the longest side has five cells.
            QVERIFY(quad.width() > 20 && quad.height() > 20);
            for (int j = 0; j < sides[up]; ++j)
                for (int i = 0; i < sides[across]; ++i) {
                    // The middle of the cell, away from the borders where neighbouring colours
                    // meet. In a quad 500 pixels wide, cell 2 of 5 is sampled 250 pixels from the
                    // left.
                    const int px = quad.left() + int((i + 0.5) * quad.width() / sides[across]);
                    // With a patient frame, an axial slice counts its rows from the top, otherwise
                    // from the bottom. With 4 rows in 400 pixels, row 0 lies 50 pixels from that
                    // edge.
                    const int py = patient && direction == 2 ? quad.top() + int((j + 0.5) * quad.height() / sides[up])
                                                             : quad.bottom() - int((j + 0.5) * quad.height() / sides[up]);
                    int voxel[3];
                    // Puts the screen cell back into x, y, z order: the slice goes to the viewing
                    // axis, i and j to the two others.
                    voxel[direction] = slice;
                    voxel[across] = i;
                    voxel[up] = j;
                    const QColor expected = rampColour(value(voxel[0], voxel[1], voxel[2]));
                    const QColor drawn = frame.pixelColor(px, py);
                    // 3 steps of 255 leave room for rounding in the texture, the table and the
                    // 8-bit frame.
                    QVERIFY2(channelDifference(drawn, expected) <= 3,
                             qPrintable(QString("direction %1 slice %2 cell %3,%4: drawn %5, expected %6")
                                            .arg(direction).arg(slice).arg(i).arg(j)
                                            .arg(drawn.name(), expected.name())));
                }
        }
    }
}

// Supplies main() with an application object, which the window test needs. The moc file is
// included after it because the Q_OBJECT class is declared in a .cpp file and not in a header.
QTEST_MAIN(TestFormats)
#include "tst_formats.moc"
