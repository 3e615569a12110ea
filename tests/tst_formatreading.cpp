// The medical image formats read: which format a name or a file's content means, files written by
// ITK itself in every format and component type read through loadVolumeFile, DICOM series, and the
// slices the window shows, each compared with a CPU reference of the mapped values.
#include "app/quarnel.h"
#include "io/formats.h"
#include "io/patientframe.h"
#include "io/volumeload.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/craftedfiles.h"
#include "tests/support/filedialoganswers.h"
#include "tests/support/formatfiles.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"
#include "tests/support/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

// Volumes with known values are written to a temporary directory, loaded back, and compared with
// an expectation computed here on the CPU. Many tests come as a pair of slots: the one ending in
// _data builds the rows, sometimes writing the files as it goes, and its partner fetches one row
// at a time with QFETCH. The metatype declarations let those rows carry enum and vector columns.
// initTestCase has to run first, because the DICOM rows point into the two series directories it
// fills. The window test goes on to the drawn pixels, pairing the table from visibleRamp with the
// colours predicted by rampColour.
Q_DECLARE_METATYPE(ImageFormat)
Q_DECLARE_METATYPE(FixtureType)
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

// The mapping every format but the raw one promises: the data's range onto 0..1, NaN to 0.
std::vector<float> mappedReference(const std::vector<double> &values)
{
    // The range starts inverted, so data without a single finite value leaves hi below lo. The
    // test for hi > lo below then sends every voxel to 0, just as it does for constant data, and
    // no division by zero takes place.
    double lo = INFINITY, hi = -INFINITY;
    for (double v : values) {
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    std::vector<float> mapped;
    for (double v : values) {
        // For the values NaN, 1.5, -2.5 and 0.5 the range is -2.5 to 1.5, and 0.5 becomes 3 / 4 =
        // 0.75. An infinity stays infinite through the division and is brought to 0 or 1 by the
        // clamp.
        double m = hi > lo ? (v - lo) / (hi - lo) : 0.0;
        // NaN must be replaced before the clamp: its comparisons with NaN are all false, so
        // std::clamp would hand the NaN back unchanged.
        if (std::isnan(m))
            m = 0.0;
        mapped.push_back(float(std::clamp(m, 0.0, 1.0)));
    }
    return mapped;
}

// The largest difference between two voxels at the same index. Different lengths count as
// infinitely far apart, so a comparison against a tolerance also fails when a load returns too
// many or too few voxels.
double maxDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return INFINITY;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(double(a[i]) - double(b[i])));
    return d;
}


// Whole numbers that fit an unsigned byte and differ in every voxel of the 5 x 4 x 3 grid. The
// steps of 3, 17 and 70 along x, y and z cannot overlap, since x adds at most 12 and x and y
// together at most 63. The values run from 5 to 5 + 12 + 51 + 140 = 208.
FixtureVolume byteVolume()
{
    FixtureVolume v = asymmetricVolume();
    for (int i = 0; i < int(v.values.size()); ++i)
        v.values[i] = 5 + (i % 5) * 3 + (i / 5 % 4) * 17 + (i / 20) * 70;
    return v;
}

// Values with a fractional part. The fixture's range of -200 to 578 becomes -15.8 to 32.825, and
// because 3.3 has no exact binary form, writing the results as 32-bit floats rounds them;
// componentTypes() allows for that.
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
    TransferTable result;
    float *t = result.data();
    for (int k = 0; k < 4096; ++k) {
        // Entry 0 is (0.2, 0.9, 0.35) and entry 4095 is (1.0, 0.1, 0.65). Red rises while green
        // falls, so a voxel drawn from the wrong place shows up in two channels, and blue never
        // drops below 0.35, far above the threshold in drawnArea().
        const float f = k / 4095.0f;
        t[4 * k + 0] = 0.2f + 0.8f * f;
        t[4 * k + 1] = 0.9f - 0.8f * f;
        t[4 * k + 2] = 0.35f + 0.3f * f;
        t[4 * k + 3] = 1.0f;
    }
    return result;
}

// The colour visibleRamp() holds for a mapped value, found by the same nearest-entry lookup. The
// two formulas must change together. A value of 0.5 picks entry 2048; 1.0 would give 4096, one
// past the table, and is clamped to 4095.
QColor rampColour(double value)
{
    const int k = std::clamp(int(std::floor(value * 4096)), 0, 4095);
    const double f = k / 4095.0;
    return QColor::fromRgbF(0.2 + 0.8 * f, 0.9 - 0.8 * f, 0.35 + 0.3 * f);
}

// The largest of the three channel differences, so one tolerance bounds red, green and blue alike.
// Alpha is left out.
int channelDifference(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The smallest rectangle holding every pixel that is not the cleared black.
QRect drawnArea(const QImage &image)
{
    // The rectangle starts out null, and uniting a null QRect with a pixel gives that pixel alone.
    // A frame with nothing drawn therefore returns an empty rectangle, which the caller's size
    // check rejects.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // A channel has to exceed 12 of 255 to count, which keeps nearly black pixels from
            // widening the area.
            if (qRed(p) > 12 || qGreen(p) > 12 || qBlue(p) > 12)
                area |= QRect(x, y, 1, 1);
        }
    return area;
}

using Window = ShownMainWindow;

} // namespace

// Qt Test calls the private slots in the order they are declared, with initTestCase() before and
// cleanupTestCase() after the rest, and calls each _data slot ahead of its partner. The directory,
// the fixture and the window are shared by all of them, so file names have to stay distinct
// wherever a later test still reads an earlier file.
class TestFormatReading : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void formatByName_data();
    void formatByName();
    void dicomByContent();
    void readsEachFormat_data();
    void readsEachFormat();
    void spacingOfNoUseIsOne_data();
    void spacingOfNoUseIsOne();
    void componentTypes_data();
    void componentTypes();
    void unusualValues_data();
    void unusualValues();
    void fourDimensionalOpensFirstVolume();
    void dicomSeriesFromAnyFile_data();
    void dicomSeriesFromAnyFile();
    void dicomSeriesFromPlainName();
    void windowShowsSlices_data();
    void windowShowsSlices();
    void cleanupTestCase();

private:
    QString write(const QString &name, const FixtureVolume &volume, FixtureType type = FixtureType::Int16)
    {
        return writeFixtureFile(dir, name, volume, type);
    }

    // QTemporaryDir deletes the directory and its contents when this object is destroyed, so the
    // paths handed out in rows are good only for the run.
    QTemporaryDir dir;
    FixtureVolume fixture = asymmetricVolume();
    QString seriesDir, plainSeriesDir;
    // Created by the first row of windowShowsSlices() and kept for the following rows, so each
    // later file is opened over the previous one in the same window.
    std::unique_ptr<Window> window;
};

void TestFormatReading::initTestCase()
{
    QVERIFY(dir.isValid());
    // The directory name holds a space and a letter outside ASCII, so every load from this series
    // also exercises the handling of such paths.
    seriesDir = dir.filePath(QString::fromUtf8("Serie Ä"));
    plainSeriesDir = dir.filePath("ohne Endung");
    QVERIFY(QDir().mkpath(seriesDir));
    QVERIFY(QDir().mkpath(plainSeriesDir));
    // Slice z lies at 3 z; the names sort otherwise (c, a, b), so only positions give the order.
    QCOMPARE(QString::fromStdString(writeDicomSeries(local(seriesDir), {"c.dcm", "a b.dcm", "b.dcm"}, fixture,
                                                     "1.2.826.0.1.3680043.2.1125.4711")),
             QString());
    // A second series in the same directory, told apart by its series UID. It keeps the first two
    // slices (5 x 4 x 2 = 40 values) raised by 1000, so a load that mixed the two series would
    // show in both depth and range.
    FixtureVolume other = fixture;
    other.depth = 2;
    other.values.resize(40);
    for (double &v : other.values)
        v += 1000;
    QCOMPARE(QString::fromStdString(writeDicomSeries(local(seriesDir), {"x1.dcm", "x2.dcm"}, other,
                                                     "1.2.826.0.1.3680043.2.1125.4712")),
             QString());
    // Names without an ending leave the content as the only clue to the format, and they run
    // against the slice order: IM0003 is the first slice.
    QCOMPARE(QString::fromStdString(writeDicomSeries(local(plainSeriesDir), {"IM0003", "IM0002", "IM0001"}, fixture,
                                                     "1.2.826.0.1.3680043.2.1125.4713")),
             QString());
}

void TestFormatReading::cleanupTestCase()
{
    // The window goes while the application object still exists, rather than being left to the
    // destructor of the test object.
    window.reset();
}

void TestFormatReading::formatByName_data()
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
    // Compression alone says nothing about the format inside, so .gz counts only behind a known
    // ending. The rows after this one hold the ending to the very end of the last path component.
    QTest::newRow("gz alone") << "a.gz" << ImageFormat::None;
    QTest::newRow("ending inside the name") << "a.nii.dat" << ImageFormat::None;
    QTest::newRow("directory with an ending") << "scan.nii/volume" << ImageFormat::None;
    QTest::newRow("no name") << "" << ImageFormat::None;
}

void TestFormatReading::formatByName()
{
    QFETCH(QString, name);
    QFETCH(ImageFormat, format);
    QCOMPARE(imageFormatForName(name.toStdString()), format);
}

void TestFormatReading::dicomByContent()
{
    const std::string dicom = dicomWithoutPixelData();
    QVERIFY(hasDicomPreamble(dicom.data(), dicom.size()));
    // The marker DICM follows a preamble of 128 bytes, so 132 bytes are the least that can hold
    // both; with 131 the last letter is outside the given length.
    QVERIFY(!hasDicomPreamble(dicom.data(), 131));
    QCOMPARE(imageFormatOf(local(plainSeriesDir + "/IM0002")), ImageFormat::Dicom);
    // A raw volume is never taken for DICOM, nor is a file too short to have the preamble.
    const QString raw = writeBytes(dir.filePath("IM0009"), volumeBytes(8, 8, 2, std::vector<uint16_t>(128, 7)));
    // This file is long enough to have bytes at offset 128, so it is the missing marker that rules
    // it out. The next one has the marker's letters, but at offset 0 and with nothing behind them.
    QCOMPARE(imageFormatOf(local(raw)), ImageFormat::None);
    QCOMPARE(imageFormatOf(local(writeBytes(dir.filePath("short"), QByteArray("DICM")))), ImageFormat::None);
    // A file that cannot be opened gives None here and not an error; the message about it comes
    // from the load.
    QCOMPARE(imageFormatOf(local(dir.filePath("missing"))), ImageFormat::None);
    // Only files without a known ending are looked into.
    const QString named = writeBytes(dir.filePath("looks like dicom.nrrd"), QByteArray::fromStdString(dicom));
    QCOMPARE(imageFormatOf(local(named)), ImageFormat::Nrrd);
}

// A VTK file's spacing that cannot size a box is taken as 1, as a missing one is; one that can is
// kept, however large.
void TestFormatReading::spacingOfNoUseIsOne_data()
{
    QTest::addColumn<QString>("spacing");
    QTest::addColumn<double>("spacingZ");
    QTest::newRow("large") << "1 2 1e90" << 1e90;
    // The square of 3e300 lies beyond the largest double, about 1.8e308, and becomes infinite,
    // while 1e90 squared is 1e180 and still finite. That is what separates this row from the one
    // before.
    QTest::newRow("too large to square") << "1 2 3e300" << 1.0;
    QTest::newRow("zero") << "1 2 0" << 1.0;
    // A negative spacing is not replaced by 1: its magnitude is kept.
    QTest::newRow("negative") << "1 2 -4" << 4.0;
}

void TestFormatReading::spacingOfNoUseIsOne()
{
    QFETCH(QString, spacing);
    QFETCH(double, spacingZ);
    // The header is built by hand so that the spacing reaches the reader exactly as typed in the
    // row. The voxel data must follow directly after the newline that ends the LOOKUP_TABLE line.
    QByteArray file = "# vtk DataFile Version 3.0\nspacing\nBINARY\nDATASET STRUCTURED_POINTS\nDIMENSIONS 2 2 2\nSPACING "
                      + spacing.toLatin1() + "\nORIGIN 0 0 0\nPOINT_DATA 8\nSCALARS v unsigned_short 1\n"
                      "LOOKUP_TABLE default\n";
    // Each sample is a zero high byte and a low byte of k * 10, giving 0, 10, up to 70. Values
    // below 128 keep the low byte within char on every platform.
    for (int k = 0; k < 8; ++k)
        file += QByteArray(1, '\0') + char(k * 10); // big-endian samples
    const QString path = writeBytes(dir.filePath("spacing.vtk"), file);
    ConsoleCapture console;
    const LoadResult loaded = loadVolumeFile(local(path), LoadOptions());
    QVERIFY2(loaded.ok(), loaded.reason.c_str());
    QCOMPARE(loaded.volume->spacing[0], 1.0);
    QCOMPARE(loaded.volume->spacing[1], 2.0);
    QCOMPARE(loaded.volume->spacing[2], spacingZ);
}

void TestFormatReading::readsEachFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("spacingZ");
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

void TestFormatReading::readsEachFormat()
{
    QFETCH(QString, name);
    QFETCH(double, spacingZ);
    // The file is written before the console is captured, so the text checked below comes from the
    // load alone.
    const QString path = write(name, fixture);

    LoadOptions options;
    std::vector<int> progress;
    // The callback holds a reference to the local vector, which therefore has to outlive the load.
    options.progress = [&progress](int percent) { progress.push_back(percent); };
    ConsoleCapture console;
    const LoadResult loaded = loadVolumeFile(local(path), options);
    QVERIFY(loaded.ok());
    const Volume &v = *loaded.volume;

    QCOMPARE(QString::fromStdString(console.err()), QString());
    const QString out = QString::fromStdString(console.out());
    // The text is pinned only at its start and its end, leaving the percentages in between free.
    // The \r before each progress line makes a terminal overwrite the previous one.
    QVERIFY2(out.startsWith("- Loading file '" + path + "' ... \nDataset size: 5 x 4 x 3\n- File loaded.\n"
                            "\r- Preparing data (0%) ..."),
             qPrintable(out));
    QVERIFY2(out.endsWith("\r- Preparing data (100%) ...\n- Data prepared.\n"), qPrintable(out));
    QCOMPARE(loaded.reason, std::string());

    QCOMPARE(v.width, 5);
    QCOMPARE(v.height, 4);
    QCOMPARE(v.depth, 3);
    QVERIFY2(maxDifference(v.voxels, mappedReference(fixture.values)) < 1e-6, qPrintable(name));
    // The mapped voxels alone would not reveal a lost offset or scale; these two values tie 0 and
    // 1 back to the units of the file.
    QCOMPARE(v.valueAtZero, -200.0);
    QCOMPARE(v.valueAtOne, 578.0);
    QVERIFY(!v.twelveBit);
    // TIFF keeps its resolution as a float.
    QVERIFY(std::abs(v.spacing[0] - 2.0) < 1e-4);
    QVERIFY(std::abs(v.spacing[1] - 1.0) < 1e-4);
    QCOMPARE(v.spacing[2], spacingZ);

    // At least one report must come between the first and the last. is_sorted accepts repeated
    // percentages but no step backwards.
    QVERIFY(progress.size() >= 3);
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QCOMPARE(progress.front(), 0);
    QCOMPARE(progress.back(), 100);
}

void TestFormatReading::componentTypes_data()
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

void TestFormatReading::componentTypes()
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
    // The iterators point into volume.values, which stays unchanged below because the rounding is
    // done on a copy.
    const auto range = std::minmax_element(volume.values.begin(), volume.values.end());
    // The file holds the values in its own type; compare with them as that type keeps them.
    std::vector<double> stored = volume.values;
    if (type == FixtureType::Float32) {
        for (double &s : stored)
            s = double(float(s));
    }
    QVERIFY(maxDifference(v.voxels, mappedReference(stored)) < 1e-6);
    // Both sides are narrowed to float: a float file holds -15.8 already rounded, while the
    // fixture still has the double. For the integer types the narrowing changes nothing.
    QCOMPARE(float(v.valueAtZero), float(*range.first));
    QCOMPARE(float(v.valueAtOne), float(*range.second));
}

void TestFormatReading::unusualValues_data()
{
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<std::vector<float>>("mapped");
    QTest::addColumn<double>("atZero");
    QTest::addColumn<double>("atOne");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
    QTest::newRow("constant data gives 0") << std::vector<double>(4, 7.5) << std::vector<float>(4, 0.0f) << 7.5 << 7.5;
    QTest::newRow("NaN gives 0, the range is the other values'")
        << std::vector<double>{nan, 1.5, -2.5, 0.5} << std::vector<float>{0.0f, 1.0f, 0.0f, 0.75f} << -2.5 << 1.5;
    QTest::newRow("infinities sit at the ends of the finite range")
        << std::vector<double>{-inf, 2.0, 4.0, inf} << std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f} << 2.0 << 4.0;
    // With no finite value there is no range to report, so both ends are expected to be 0 rather
    // than the infinities a search would start from.
    QTest::newRow("only NaN gives 0") << std::vector<double>(4, nan) << std::vector<float>(4, 0.0f) << 0.0 << 0.0;
}

void TestFormatReading::unusualValues()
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
    // An exact comparison works here because the inputs and the expected quotients, such as 0.75,
    // are all exact in binary floating point.
    QCOMPARE(v.voxels, mapped);
    QCOMPARE(v.valueAtZero, atZero);
    QCOMPARE(v.valueAtOne, atOne);
}

void TestFormatReading::fourDimensionalOpensFirstVolume()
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
        // The length check in maxDifference() also shows that only 5 x 4 x 3 = 60 voxels were
        // kept, not those of all three volumes.
        QVERIFY(maxDifference(v.voxels, mappedReference(fixture.values)) < 1e-6);
        QCOMPARE(v.valueAtOne, 578.0);
    }
}

void TestFormatReading::dicomSeriesFromAnyFile_data()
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

void TestFormatReading::dicomSeriesFromAnyFile()
{
    QFETCH(QString, picked);
    QFETCH(int, depth);
    QFETCH(double, offset);
    // One slice is 5 x 4 = 20 values, so a depth of 2 takes the first 40, which is what
    // initTestCase() put into the second series.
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
    // Adding 1000 to every value leaves the mapped voxels the same, so only the ends of the range
    // can show that the offset survived.
    QCOMPARE(v.valueAtZero, *std::min_element(expected.begin(), expected.end()));
    QCOMPARE(v.valueAtOne, *std::max_element(expected.begin(), expected.end()));
    QVERIFY(std::abs(v.spacing[0] - 2.0) < 1e-6);
    QVERIFY(std::abs(v.spacing[1] - 1.0) < 1e-6);
    QVERIFY(std::abs(v.spacing[2] - 3.0) < 1e-6);
}

void TestFormatReading::dicomSeriesFromPlainName()
{
    // A bare file name means the working directory's series.
    const QString home = QDir::currentPath();
    QVERIFY(QDir::setCurrent(seriesDir));
    LoadResult loaded;
    {
        ConsoleCapture console;
        loaded = loadVolumeFile("b.dcm");
    }
    // The working directory belongs to the whole process. It is restored before the next check,
    // because a failing QVERIFY leaves the function at once and the later tests would run in the
    // wrong place.
    QDir::setCurrent(home);
    QVERIFY(loaded.ok());
    const Volume &v = *loaded.volume;
    QCOMPARE(v.depth, 3);
    QVERIFY(maxDifference(v.voxels, mappedReference(fixture.values)) < 1e-6);
}

void TestFormatReading::windowShowsSlices_data()
{
    QTest::addColumn<QString>("path");
    // The files are written while the rows are built, so the test itself only receives a path. The
    // names differ from those of the earlier tests.
    QTest::newRow("NIfTI .nii.gz") << write(QString::fromUtf8("Fenster Kopf ü.nii.gz"), fixture);
    QTest::newRow("NRRD .nhdr") << write("Fenster getrennt.nhdr", fixture);
    QTest::newRow("TIFF pages") << write("Fenster Stapel.tiff", fixture);
    QTest::newRow("DICOM series") << seriesDir + "/a b.dcm";
}

// Opens the file as a user does and compares every slice along X, Y and Z with the mapped values:
// the colour at the middle of each voxel's cell in the drawn quad, wherever the quad lies.
void TestFormatReading::windowShowsSlices()
{
    QFETCH(QString, path);
    if (!window)
        window = std::make_unique<Window>();
    Window &w = *window;
    {
        ConsoleCapture console;
        // The answer is prepared before the click, since it is the click that asks for the file.
        answerFileDialog(path);
        w.openVolume->click();
        QCOMPARE(QString::fromStdString(console.err()), QString());
    }
    QCOMPARE(snapshot(w.view).volume.depth, 3);
    // The view's settings are applied after the load and again for each row, because opening a
    // file chooses its own colouring.
    w.view->setTransferFunction(visibleRamp());
    // The letters at the edges would widen the drawn area; the voxels are what is compared here.
    w.view->setOrientationLettersShown(false);
    // Files of these formats open in grey; the slice through the transfer table is compared here.
    w.view->setSliceColouring(int(SliceColouring::Transfer));
    // Files with a patient frame (these are stored LPS) show axial slices with posterior, the
    // growing y, downwards; everything else is drawn as stored.
    const bool patient = snapshot(w.view).volume.patientFrame;
    if (patient)
        QCOMPARE(QString::fromStdString(orientationCode(snapshot(w.view).volume.direction)), QString("LPS"));
    const std::vector<float> mapped = mappedReference(fixture.values);
    // x runs fastest, then y, then z: voxel (4, 3, 2) is 2 * 20 + 3 * 5 + 4 = 59, the last of the
    // 60.
    auto value = [&mapped](int x, int y, int z) { return double(mapped[size_t(z) * 20 + y * 5 + x]); };

    const int sides[3] = {5, 4, 3};
    for (int direction = 0; direction < 3; ++direction) {
        w.direction[direction]->setChecked(true);
        // Across the slices: the other two axes, the first drawn to the right, the second upwards.
        const int across = direction == 0 ? 1 : 0;
        const int up = direction == 2 ? 1 : 2;
        QCOMPARE(w.slider->maximum(), sides[direction] - 1);
        for (int slice = 0; slice < sides[direction]; ++slice) {
            w.slider->setValue(slice);
            const QImage frame = w.view->grabFrame();
            const QRect quad = drawnArea(frame);
            // This catches an empty frame, and it also leaves at least 4 pixels for each of up to
            // 5 cells, so that a cell's middle stays clear of its neighbours.
            QVERIFY(quad.width() > 20 && quad.height() > 20);
            for (int j = 0; j < sides[up]; ++j)
                for (int i = 0; i < sides[across]; ++i) {
                    // The half step aims at the middle of the cell. In a quad 100 pixels wide with
                    // 5 cells, cell 2 is sampled 50 pixels from the left edge.
                    const int px = quad.left() + int((i + 0.5) * quad.width() / sides[across]);
                    const int py = patient && direction == 2 ? quad.top() + int((j + 0.5) * quad.height() / sides[up])
                                                             : quad.bottom() - int((j + 0.5) * quad.height() / sides[up]);
                    // The loop position is turned back into x, y and z. With direction 1, slice 2,
                    // i = 4 and j = 1 the voxel is (4, 2, 1).
                    int voxel[3];
                    voxel[direction] = slice;
                    voxel[across] = i;
                    voxel[up] = j;
                    const QColor expected = rampColour(value(voxel[0], voxel[1], voxel[2]));
                    const QColor drawn = frame.pixelColor(px, py);
                    // Red changes by 0.8 * 255 = 204 steps over the whole range, so a tolerance of
                    // 3 forgives rounding but only about 1.5 % of the range.
                    QVERIFY2(channelDifference(drawn, expected) <= 3,
                             qPrintable(QString("direction %1 slice %2 cell %3,%4: drawn %5, expected %6")
                                            .arg(direction).arg(slice).arg(i).arg(j)
                                            .arg(drawn.name(), expected.name())));
                }
        }
    }
}

QTEST_MAIN(TestFormatReading)
#include "tst_formatreading.moc"
