// Where the voxels of a file lie in the patient: direction, origin and spacing as each format
// stores them, written by ITK (NIfTI, NRRD, MetaImage, MINC, DICOM) or byte by byte (MGH, NIfTI-2)
// in the orientations scanners use, read back through loadVolumeFile and compared with what the
// fixture wrote; DICOM series with uneven slices and with a rescale slope of their own per file.
#include "io/patientframe.h"
#include "io/volumeload.h"
#include "tests/support/craftedfiles.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

struct Frame {
    double d[3][3];
};

Frame columns(const double x[3], const double y[3], const double z[3])
{
    Frame m;
    for (int r = 0; r < 3; ++r) {
        m.d[r][0] = x[r];
        m.d[r][1] = y[r];
        m.d[r][2] = z[r];
    }
    return m;
}

const double L[3] = {1, 0, 0}, R[3] = {-1, 0, 0}, P[3] = {0, 1, 0}, A[3] = {0, -1, 0}, S[3] = {0, 0, 1}, I[3] = {0, 0, -1};

// The orientations of the table: name, LPS columns, the code patientframe gives.
struct Orientation {
    const char *name;
    Frame frame;
};

std::vector<Orientation> orientations()
{
    const double c = std::cos(10.0 * M_PI / 180.0), s = std::sin(10.0 * M_PI / 180.0);
    const double x[3] = {c, s, 0}, y[3] = {-s, c, 0};
    return {{"RAS", columns(R, A, S)},     {"LAS", columns(L, A, S)},     {"LPS axial", columns(L, P, S)},
            {"sagittal", columns(P, I, R)}, {"coronal", columns(L, I, P)}, {"10 degrees oblique", columns(x, y, S)}};
}

FixtureVolume placed(const Frame &frame)
{
    FixtureVolume v = asymmetricVolume();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            v.direction[r][c] = frame.d[r][c];
    v.origin[0] = -12.5;
    v.origin[1] = 7.25;
    v.origin[2] = 40.0;
    return v;
}

// The values mapped as every format but the raw one maps them: their range onto 0..1.
std::vector<float> mapped(const std::vector<double> &values)
{
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    std::vector<float> out;
    for (double v : values)
        out.push_back(float((v - *lo) / (*hi - *lo)));
    return out;
}

QString frameProblem(const Volume &v, const FixtureVolume &f, double tolerance)
{
    if (v.width != f.width || v.height != f.height || v.depth != f.depth)
        return QString("size %1 x %2 x %3").arg(v.width).arg(v.height).arg(v.depth);
    if (!v.patientFrame)
        return "no patient frame";
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(v.spacing[i] - f.spacing[i]) > tolerance)
            return QString("spacing %1 is %2").arg(i).arg(v.spacing[i]);
        if (std::fabs(v.origin[i] - f.origin[i]) > tolerance * 100)
            return QString("origin %1 is %2, not %3").arg(i).arg(v.origin[i]).arg(f.origin[i]);
        for (int c = 0; c < 3; ++c) {
            if (std::fabs(v.direction[i][c] - f.direction[i][c]) > tolerance)
                return QString("direction[%1][%2] is %3, not %4").arg(i).arg(c).arg(v.direction[i][c]).arg(f.direction[i][c]);
        }
    }
    return QString();
}

QString valuesProblem(const Volume &v, const std::vector<double> &values, double tolerance = 1e-6)
{
    const std::vector<float> expected = mapped(values);
    if (v.voxels.size() != expected.size())
        return QString("%1 voxels").arg(v.voxels.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::fabs(v.voxels[i] - expected[i]) > tolerance)
            return QString("voxel %1 is %2, not %3").arg(i).arg(v.voxels[i]).arg(expected[i]);
    }
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    if (std::fabs(v.valueAtZero - *lo) > tolerance * 1000 || std::fabs(v.valueAtOne - *hi) > tolerance * 1000)
        return QString("value range %1..%2, not %3..%4").arg(v.valueAtZero).arg(v.valueAtOne).arg(*lo).arg(*hi);
    return QString();
}

QByteArray gzipped(const std::string &bytes, const QString &path)
{
    gzFile out = gzopen(local(path).c_str(), "wb");
    gzwrite(out, bytes.data(), unsigned(bytes.size()));
    gzclose(out);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Frame)

class TestPatientSpace : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void libraryFormatsKeepTheirFrame_data();
    void libraryFormatsKeepTheirFrame();
    void dicomSeriesKeepTheirFrame_data();
    void dicomSeriesKeepTheirFrame();
    void unevenSeriesAtTruePositions();
    void slopePerFile();
    void mghVolumes_data();
    void mghVolumes();
    void nifti2Volumes_data();
    void nifti2Volumes();
    void rawFormatHasNoFrame();
    void dataSetsWithoutMetaInformation();
    void enhancedMultiFrame_data();
    void enhancedMultiFrame();

private:
    QTemporaryDir dir;
};

void TestPatientSpace::libraryFormatsKeepTheirFrame_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<double>("tolerance");
    // NIfTI keeps its affine in 32-bit floats.
    const struct {
        const char *ending;
        double tolerance;
    } formats[] = {{".nii", 1e-5}, {".nii.gz", 1e-5}, {".nrrd", 1e-9}, {".mha", 1e-5}, {".mnc", 1e-5}, {".h5", 1e-9}};
    for (const auto &format : formats) {
        for (const Orientation &o : orientations()) {
            QTest::addRow("%s %s", format.ending, o.name)
                << QString(o.name).replace(' ', '_') + format.ending << o.frame << format.tolerance;
        }
    }
}

void TestPatientSpace::libraryFormatsKeepTheirFrame()
{
    QFETCH(QString, name);
    QFETCH(Frame, frame);
    QFETCH(double, tolerance);
    const FixtureVolume fixture = placed(frame);
    const QString path = dir.filePath(name);
    QCOMPARE(QString::fromStdString(writeImageFixture(local(path), fixture)), QString());
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(path));
    QVERIFY2(result.ok(), result.reason.c_str());
    const QString frameWrong = frameProblem(*result.volume, fixture, tolerance);
    QVERIFY2(frameWrong.isEmpty(), qPrintable(frameWrong));
    const QString valuesWrong = valuesProblem(*result.volume, fixture.values);
    QVERIFY2(valuesWrong.isEmpty(), qPrintable(valuesWrong));
    QCOMPARE(QString::fromStdString(orientationCode(result.volume->direction)),
             QString::fromStdString(orientationCode(fixture.direction)));
}

void TestPatientSpace::dicomSeriesKeepTheirFrame_data()
{
    QTest::addColumn<Frame>("frame");
    // DICOM has no RAS or LAS series: its slices are named by row and column directions.
    for (const Orientation &o : orientations()) {
        if (std::string(o.name) != "RAS" && std::string(o.name) != "LAS")
            QTest::newRow(o.name) << o.frame;
    }
}

void TestPatientSpace::dicomSeriesKeepTheirFrame()
{
    QFETCH(Frame, frame);
    const FixtureVolume fixture = placed(frame);
    const QString series = dir.filePath(QString("series %1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(series));
    // Files named against their order along the normal: 0.dcm lies last.
    QCOMPARE(QString::fromStdString(writeDicomSeriesAt(local(series), fixture, "1.2.826.0.1.3680043.2.1125.801",
                                                       {0.0, 3.0, 6.0})),
             QString());
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(series + "/1.dcm"));
    QVERIFY2(result.ok(), result.reason.c_str());
    const QString frameWrong = frameProblem(*result.volume, fixture, 1e-4);
    QVERIFY2(frameWrong.isEmpty(), qPrintable(frameWrong));
    const QString valuesWrong = valuesProblem(*result.volume, fixture.values);
    QVERIFY2(valuesWrong.isEmpty(), qPrintable(valuesWrong));
    QVERIFY(!QString::fromStdString(console.out()).contains("uneven"));
    QCOMPARE(result.volume->sliceDistances[1], 0.0);
}

// Slices at 0, 1, 2, 3, 5, 8 and 13 mm: resampled onto 14 slices 1 mm apart, each grid slice
// linear between the two file slices around it, with the unevenness and the gaps on the console.
void TestPatientSpace::unevenSeriesAtTruePositions()
{
    const std::vector<double> positions = {0, 1, 2, 3, 5, 8, 13};
    FixtureVolume fixture = placed(columns(L, P, S));
    fixture.depth = int(positions.size());
    fixture.values.clear();
    for (int z = 0; z < fixture.depth; ++z)
        for (int i = 0; i < fixture.width * fixture.height; ++i)
            fixture.values.push_back(100.0 * positions[z] + i); // a value that tells its position
    const QString series = dir.filePath("uneven");
    QVERIFY(QDir().mkpath(series));
    QCOMPARE(QString::fromStdString(writeDicomSeriesAt(local(series), fixture, "1.2.826.0.1.3680043.2.1125.802", positions)),
             QString());
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(series + "/3.dcm"));
    QVERIFY2(result.ok(), result.reason.c_str());
    const Volume &v = *result.volume;
    QCOMPARE(v.depth, 14);
    QCOMPARE(v.spacing[2], 1.0);
    QCOMPARE(v.sliceDistances[0], 1.0);
    QCOMPARE(v.sliceDistances[1], 5.0);
    QCOMPARE(v.missingSlices, 7);
    // Slice k lies at k mm, so its value is 100 k + i wherever it comes from.
    std::vector<double> expected;
    for (int k = 0; k < 14; ++k)
        for (int i = 0; i < fixture.width * fixture.height; ++i)
            expected.push_back(100.0 * k + i);
    const QString valuesWrong = valuesProblem(v, expected, 1e-5);
    QVERIFY2(valuesWrong.isEmpty(), qPrintable(valuesWrong));
    const QString out = QString::fromStdString(console.out());
    QVERIFY2(out.contains("Dataset size: 5 x 4 x 14\n"), qPrintable(out));
    QVERIFY2(out.contains("- The slice distances are uneven: 1 to 5 mm (usually 1 mm); the 7 slices are placed at their "
                          "true positions, resampled to 14 slices 1 mm apart.\n"),
             qPrintable(out));
    // Positions along the normal as the files give them: the origin lies at z = 40 mm.
    QVERIFY2(out.contains("- About 7 slices seem to be missing: the gaps from 43 to 45 mm, 45 to 48 mm and 48 to 53 mm are more "
                          "than 1.5 times the usual distance.\n"),
             qPrintable(out));
}

// Files of one series with the slopes 1, 2, 0.5, 4 and 3 (and the intercept -1024): every file's
// values in the series' units, though each file's samples come in a type of their own.
void TestPatientSpace::slopePerFile()
{
    const std::vector<double> slopes = {1, 2, 0.5, 4, 3};
    const QString series = dir.filePath("slopes");
    QVERIFY(QDir().mkpath(series));
    CraftedDicom file;
    file.rows = 4;
    file.columns = 5;
    file.seriesUid = "1.2.826.0.1.3680043.2.1125.803";
    std::vector<double> values;
    for (size_t z = 0; z < slopes.size(); ++z) {
        file.instance = int(z + 1);
        file.position = 2.0 * z;
        file.extra = dicomElement(0x0028, 0x1052, "DS", "-1024") + dicomElement(0x0028, 0x1053, "DS", QString::number(slopes[z]).toStdString());
        writeBytes(series + QString("/%1.dcm").arg(z), QByteArray::fromStdString(craftedDicom(file)));
        // craftedDicom's pixel bytes run (11 i) & 0xff; the samples are little-endian pairs.
        for (int k = 0; k < 20; ++k)
            values.push_back(slopes[z] * (((22 * k) & 0xff) | (((22 * k + 11) & 0xff) << 8)) - 1024.0);
    }
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(series + "/0.dcm"));
    QVERIFY2(result.ok(), result.reason.c_str());
    QCOMPARE(result.volume->depth, 5);
    const QString valuesWrong = valuesProblem(*result.volume, values, 1e-6);
    QVERIFY2(valuesWrong.isEmpty(), qPrintable(valuesWrong));
}

void TestPatientSpace::mghVolumes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("goodRas");
    QTest::addColumn<int>("frames");
    // FreeSurfer writes unit directions; longer ones stretch the voxels, as nibabel reads them.
    QTest::addColumn<double>("stretch");
    QTest::newRow("int16 .mgh") << "a.mgh" << 4 << true << 1 << 1.0;
    QTest::newRow("float .mgz") << "b.mgz" << 3 << true << 1 << 1.0;
    QTest::newRow("uint8 .mgh without orientation") << "c.mgh" << 0 << false << 1 << 1.0;
    QTest::newRow("int32 .mgz of two frames") << "d.mgz" << 1 << true << 2 << 1.0;
    QTest::newRow("directions of length 2") << "e.mgh" << 4 << true << 1 << 2.0;
}

// The header's directions are RAS columns and its centre the RAS of voxel (w/2, h/2, d/2).
void TestPatientSpace::mghVolumes()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(bool, goodRas);
    QFETCH(int, frames);
    QFETCH(double, stretch);
    CraftedMgh mgh;
    for (float &d : mgh.directions)
        d *= float(stretch);
    mgh.type = type;
    mgh.goodRas = goodRas ? 1 : 0;
    mgh.frames = frames;
    std::vector<double> values;
    for (int i = 0; i < 60; ++i)
        values.push_back(type == 3 ? i * 0.25 - 4 : (i * 37) % 200);
    mgh.values = values;
    for (int i = 0; i < 60 * (frames - 1); ++i)
        mgh.values.push_back(999); // later frames: not shown
    const QString path = dir.filePath(name);
    if (name.endsWith(".mgz"))
        gzipped(craftedMgh(mgh), path);
    else
        writeBytes(path, QByteArray::fromStdString(craftedMgh(mgh)));
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(path));
    QVERIFY2(result.ok(), result.reason.c_str());
    const Volume &v = *result.volume;
    QCOMPARE(v.width, 5);
    QCOMPARE(v.height, 4);
    QCOMPARE(v.depth, 3);
    const QString valuesWrong = valuesProblem(v, values);
    QVERIFY2(valuesWrong.isEmpty(), qPrintable(valuesWrong));
    QCOMPARE(v.patientFrame, goodRas);
    if (frames > 1)
        QVERIFY(QString::fromStdString(console.out()).contains("- The file holds 2 volumes of this size; the first one is shown.\n"));
    if (!goodRas) {
        QCOMPARE(v.spacing[0], 1.0);
        return;
    }
    // LIA: x to the patient's left... in RAS (-1, 0, 0) is towards the right; in LPS (1, 0, 0).
    FixtureVolume expected;
    expected.width = 5;
    expected.height = 4;
    expected.depth = 3;
    const double lpsX[3] = {1, 0, 0}, lpsY[3] = {0, 0, -1}, lpsZ[3] = {0, -1, 0};
    const Frame f = columns(lpsX, lpsY, lpsZ);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            expected.direction[r][c] = f.d[r][c];
    expected.spacing[0] = 2.0 * stretch;
    expected.spacing[1] = 1.0 * stretch;
    expected.spacing[2] = 3.0 * stretch;
    // Centre (10, -20, 30) RAS minus each axis times its spacing times half the side, then in LPS.
    const double centreRas[3] = {10, -20, 30}, rasColumns[3][3] = {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    const double halfSides[3] = {2.5, 2.0, 1.5};
    for (int r = 0; r < 3; ++r) {
        double o = centreRas[r];
        for (int c = 0; c < 3; ++c)
            o -= rasColumns[c][r] * expected.spacing[c] * halfSides[c];
        expected.origin[r] = r < 2 ? -o : o;
    }
    const QString frameWrong = frameProblem(v, expected, 1e-6);
    QVERIFY2(frameWrong.isEmpty(), qPrintable(frameWrong));
    QCOMPARE(QString::fromStdString(orientationCode(v.direction)), QString("LIA"));
}

void TestPatientSpace::nifti2Volumes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<bool>("qform");
    QTest::addColumn<double>("slope");
    QTest::newRow("sform .nii") << "a.nii" << false << false << 0.0;
    QTest::newRow("sform big-endian .nii.gz, slope -2") << "b.nii.gz" << true << false << -2.0;
    QTest::newRow("qform .nii") << "c.nii" << false << true << 0.5;
    // Pairs: the header in the .hdr (magic "ni2"), the voxels from byte 0 of the .img.
    QTest::newRow("sform pair named by its .hdr") << "d.hdr" << false << false << 0.0;
    QTest::newRow("qform big-endian pair named by its .img") << "e.IMG" << true << true << 0.5;
}

void TestPatientSpace::nifti2Volumes()
{
    QFETCH(QString, name);
    QFETCH(bool, bigEndian);
    QFETCH(bool, qform);
    QFETCH(double, slope);
    CraftedNifti2 nii;
    nii.bigEndian = bigEndian;
    nii.slope = slope;
    nii.intercept = slope != 0.0 ? 100.0 : 0.0;
    // RAS affine: x towards the left (-2 in RAS), y anterior, z superior, origin (5, -6, 7) RAS.
    const double srow[3][4] = {{-2, 0, 0, 5}, {0, 1, 0, -6}, {0, 0, 3, 7}};
    std::copy(&srow[0][0], &srow[0][0] + 12, &nii.srow[0][0]);
    if (qform) {
        // A half turn about z: quaternion (0, 0, 1); pixdim as the voxel sizes.
        nii.sformCode = 0;
        nii.qformCode = 1;
        nii.quatern[2] = 1.0;
        nii.qoffset[0] = 5;
        nii.qoffset[1] = -6;
        nii.qoffset[2] = 7;
    }
    std::vector<double> stored;
    for (int i = 0; i < 60; ++i)
        stored.push_back((i * 53) % 300 - 150);
    nii.values = stored;
    const QString path = dir.filePath(name);
    const bool pair = name.endsWith(".hdr", Qt::CaseInsensitive) || name.endsWith(".img", Qt::CaseInsensitive);
    if (pair) {
        nii.magic = std::string("ni2\0\r\n\032\n", 8);
        nii.voxOffset = 0;
        const QByteArray bytes = QByteArray::fromStdString(craftedNifti2(nii));
        const QString stem = path.left(path.size() - 4);
        const bool upper = name.endsWith(".IMG");
        writeBytes(stem + (upper ? ".HDR" : ".hdr"), bytes.left(540));
        writeBytes(stem + (upper ? ".IMG" : ".img"), bytes.mid(540));
    } else if (name.endsWith(".gz")) {
        gzipped(craftedNifti2(nii), path);
    } else {
        writeBytes(path, QByteArray::fromStdString(craftedNifti2(nii)));
    }
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(path));
    QVERIFY2(result.ok(), result.reason.c_str());
    const Volume &v = *result.volume;
    std::vector<double> values;
    for (double s : stored)
        values.push_back(slope != 0.0 ? slope * s + 100.0 : s);
    const QString valuesWrong = valuesProblem(v, values);
    QVERIFY2(valuesWrong.isEmpty(), qPrintable(valuesWrong));
    FixtureVolume expected = asymmetricVolume();
    // In LPS: RAS (-1, 0, 0) is (1, 0, 0); the half turn about z maps x to -x and y to -y in RAS.
    const double x[3] = {1, 0, 0}, y[3] = {0, -1, 0}, xq[3] = {1, 0, 0}, yq[3] = {0, 1, 0};
    const Frame f = qform ? columns(xq, yq, S) : columns(x, y, S);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            expected.direction[r][c] = f.d[r][c];
    expected.origin[0] = -5;
    expected.origin[1] = 6;
    expected.origin[2] = 7;
    const QString frameWrong = frameProblem(v, expected, 1e-9);
    QVERIFY2(frameWrong.isEmpty(), qPrintable(frameWrong));
}

// The raw format has no patient: identity, zero, no frame, even after a file that had one.
void TestPatientSpace::rawFormatHasNoFrame()
{
    const QString nii = dir.filePath("before.nii");
    QCOMPARE(QString::fromStdString(writeImageFixture(local(nii), placed(columns(P, I, R)))), QString());
    const QString raw = dir.filePath("plain.dat");
    writeBytes(raw, QByteArray("\x02\x00\x01\x00\x01\x00\x10\x00\x20\x00", 10));
    ConsoleCapture console;
    Volume v;
    std::string reason;
    QVERIFY(loadVolumeInto(v, local(nii), {}, reason));
    QVERIFY(v.patientFrame);
    QVERIFY(loadVolumeInto(v, local(raw), {}, reason));
    QVERIFY(!v.patientFrame);
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(v.origin[r], 0.0);
        for (int c = 0; c < 3; ++c)
            QCOMPARE(v.direction[r][c], r == c ? 1.0 : 0.0);
    }
}

// Older exports write the data set alone: no preamble, no file meta information. With pixel data
// it reads as any other file; without, it is refused as a file without an image.
void TestPatientSpace::dataSetsWithoutMetaInformation()
{
    CraftedDicom file;
    file.seriesUid = "1.2.826.0.1.3680043.2.1125.804";
    const std::string whole = craftedDicom(file);
    // Preamble, "DICM", then the meta group: its length element (12 bytes) and its value.
    uint32_t metaLength = 0;
    std::memcpy(&metaLength, whole.data() + 140, 4);
    const std::string bare = whole.substr(132 + 12 + metaLength);
    const QString folder = dir.filePath("bare");
    QVERIFY(QDir().mkpath(folder));
    const QString path = writeBytes(folder + "/bare.dcm", QByteArray::fromStdString(bare));
    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(path));
    QVERIFY2(result.ok(), result.reason.c_str());
    QCOMPARE(result.volume->width, 5);
    QCOMPARE(result.volume->height, 4);
    std::vector<double> values;
    for (int k = 0; k < 20; ++k)
        values.push_back(((22 * k) & 0xff) | (((22 * k + 11) & 0xff) << 8));
    const QString valuesWrong = valuesProblem(*result.volume, values);
    QVERIFY2(valuesWrong.isEmpty(), qPrintable(valuesWrong));

    // The same without its pixel data element.
    const std::string noPixels = bare.substr(0, bare.find(std::string("\xe0\x7f\x10\x00", 4)));
    const QString report = writeBytes(dir.filePath("bare report.dcm"), QByteArray::fromStdString(noPixels));
    const LoadResult refused = loadVolumeFile(local(report));
    QVERIFY(!refused.ok());
    QCOMPARE(QString::fromStdString(refused.reason),
             "'" + report + "' is a DICOM file without pixel data; it holds no image.");
}

void TestPatientSpace::enhancedMultiFrame_data()
{
    QTest::addColumn<QString>("sopClass");
    QTest::addColumn<QList<double>>("orientation"); // ImageOrientationPatient: row, then column direction
    const QList<double> axial{1, 0, 0, 0, 1, 0}, coronal{1, 0, 0, 0, 0, -1};
    QTest::newRow("Enhanced CT, axial") << "1.2.840.10008.5.1.4.1.1.2.1" << axial;
    QTest::newRow("Enhanced CT, coronal") << "1.2.840.10008.5.1.4.1.1.2.1" << coronal;
    QTest::newRow("Enhanced MR, axial") << "1.2.840.10008.5.1.4.1.1.4.1" << axial;
}

void TestPatientSpace::enhancedMultiFrame()
{
    // One file of six frames whose plane lies in its functional groups: the pixel spacing and the
    // orientation shared, each frame's position its own, 2.5 mm apart along the planes' normal.
    QFETCH(QString, sopClass);
    QFETCH(QList<double>, orientation);
    auto text = [](const QList<double> &numbers) {
        QStringList parts;
        for (double d : numbers)
            parts << QString::number(d);
        return parts.join('\\').toStdString();
    };
    const double normal[3] = {orientation[1] * orientation[5] - orientation[2] * orientation[4],
                              orientation[2] * orientation[3] - orientation[0] * orientation[5],
                              orientation[0] * orientation[4] - orientation[1] * orientation[3]};
    const double first[3] = {-10.0, -20.0, 30.0};
    const int frames = 6;
    const std::string shared = dicomItem(
        dicomElement(0x0020, 0x9116, "SQ", dicomItem(dicomElement(0x0020, 0x0037, "DS", text(orientation))))
        + dicomElement(0x0028, 0x9110, "SQ",
                       dicomItem(dicomElement(0x0018, 0x0050, "DS", "2.5") + dicomElement(0x0028, 0x0030, "DS", "0.5\\0.7"))));
    std::string perFrame;
    for (int k = 0; k < frames; ++k) {
        QList<double> position;
        for (int r = 0; r < 3; ++r)
            position << first[r] + 2.5 * k * normal[r];
        perFrame += dicomItem(dicomElement(0x0020, 0x9113, "SQ", dicomItem(dicomElement(0x0020, 0x0032, "DS", text(position)))));
    }
    CraftedDicom file;
    file.sopClass = sopClass.toStdString();
    file.planeAtTopLevel = false;
    file.frames = frames;
    file.extra = dicomElement(0x5200, 0x9229, "SQ", shared) + dicomElement(0x5200, 0x9230, "SQ", perFrame);
    const QString path = dir.filePath("enhanced.dcm");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    const std::string bytes = craftedDicom(file);
    out.write(bytes.data(), qint64(bytes.size()));
    out.close();

    ConsoleCapture console;
    const LoadResult result = loadVolumeFile(local(path));
    QVERIFY2(result.ok(), result.reason.c_str());
    FixtureVolume expected;
    expected.width = file.columns;
    expected.height = file.rows;
    expected.depth = frames;
    // PixelSpacing gives the distance between rows first, then between columns.
    expected.spacing[0] = 0.7;
    expected.spacing[1] = 0.5;
    expected.spacing[2] = 2.5;
    for (int r = 0; r < 3; ++r) {
        expected.direction[r][0] = orientation[r];
        expected.direction[r][1] = orientation[3 + r];
        expected.direction[r][2] = normal[r];
        expected.origin[r] = first[r];
    }
    const QString frameWrong = frameProblem(*result.volume, expected, 1e-6);
    QVERIFY2(frameWrong.isEmpty(), qPrintable(frameWrong));
    // The crafted pixel data: byte i is 11 i modulo 256, unsigned 16-bit samples.
    std::vector<double> values;
    for (int i = 0; i < file.rows * file.columns * frames; ++i)
        values.push_back(double(((2 * i * 11) & 0xff) | (((2 * i + 1) * 11) & 0xff) << 8));
    const QString valuesWrong = valuesProblem(*result.volume, values);
    QVERIFY2(valuesWrong.isEmpty(), qPrintable(valuesWrong));
}

QTEST_MAIN(TestPatientSpace)
#include "tst_patientspace.moc"
