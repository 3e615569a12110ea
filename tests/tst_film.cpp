// Films of one turn: the turned settings of each frame, a short MP4 read back by FFmpeg's own
// tools, the numbered PNGs, cancelling, refusals, and the view left as it was.
#include <GL/glew.h>

#include "app/filmrecording.h"
#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/raycastfixture.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"
#include "tests/support/viewreference.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// A bar along x and a post at one of its ends, in two colours: every turn of it looks different.
Volume bars()
{
    const int n = 32;
    Volume v;
    v.width = v.height = v.depth = n;
    v.voxels.assign(size_t(n) * n * n, 0.0f);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                float value = 0.0f;
                if (x >= 4 && x < 28 && y >= 12 && y < 20 && z >= 12 && z < 20)
                    value = 0.5f;
                if (x >= 22 && x < 28 && y >= 4 && y < 28 && z >= 4 && z < 10)
                    value = 1.0f;
                v.voxels[(size_t(z) * n + y) * n + x] = value;
            }
    return v;
}

// Empty below a quarter, green up to three quarters, red above.
TransferTable barTable()
{
    return tableOf([](int k) {
        const double t = k / 4095.0;
        if (t < 0.25)
            return Rgba{0, 0, 0, 0};
        return t < 0.75 ? Rgba{0.1, 0.9, 0.2, 0.6} : Rgba{0.9, 0.1, 0.1, 0.9};
    });
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

std::string path(const QTemporaryDir &dir, const char *name)
{
    return QFile::encodeName(QDir(dir.path()).filePath(name)).toStdString();
}

// What ffprobe says of the video stream, as "key=value" lines.
QMap<QString, QString> probe(const QString &file)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,width,height,nb_read_frames,r_frame_rate,pix_fmt", "-of",
                              "default=noprint_wrappers=1", file});
    ffprobe.waitForFinished(60000);
    QMap<QString, QString> values;
    for (const QString &line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        values.insert(line.section('=', 0, 0), line.section('=', 1));
    return values;
}

QImage topDown(const std::vector<unsigned char> &pixels, int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        memcpy(image.scanLine(h - 1 - y), pixels.data() + size_t(y) * w * 4, size_t(w) * 4);
    return image;
}

} // namespace

class TestFilm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        view.resize(700, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        ConsoleCapture quiet;
        QVERIFY(showIn(view, bars()));
        view.setTransferFunction(barTable());
    }

    void init()
    {
        view.resetSettings();
        view.setRenderMode(1);
        // Tilted, so that the turn shows the phantom from every side.
        view.setRotation(16 * 20, 16 * 10, 0);
        view.setStepSize(0.01);
    }

    void frameSettings_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("startY");
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("turnedY");
        QTest::newRow("first frame is the start") << 8 << 100 << 0 << 100;
        QTest::newRow("an eighth") << 8 << 0 << 1 << 720;
        QTest::newRow("the last of eight") << 8 << 0 << 7 << 5040;
        QTest::newRow("a seventh, rounded") << 7 << 0 << 1 << 823;
        QTest::newRow("six sevenths, rounded") << 7 << 0 << 6 << 4937;
        QTest::newRow("past a full turn wraps") << 8 << 5000 << 2 << 680;
        QTest::newRow("120 frames, 3 degrees each") << 120 << 0 << 1 << 48;
        QTest::newRow("a whole turn is the start") << 120 << 333 << 120 << 333;
    }

    void frameSettings()
    {
        QFETCH(int, frames);
        QFETCH(int, startY);
        QFETCH(int, frame);
        QFETCH(int, turnedY);
        ViewSettings start;
        start.renderMode = RenderMode::Slice;
        start.ray.xRot = 320;
        start.ray.yRot = startY;
        start.ray.zRot = 48;
        start.ray.xPlane = 0.25f;
        start.ray.light = true;
        start.framing.zoom = 1.5;
        start.framing.panX = 12;
        const ViewSettings turned = filmFrameSettings(start, frame, frames);
        QCOMPARE(turned.ray.yRot, turnedY);
        // Only the turn about y changes, and the film always shows the volume rendering.
        ViewSettings expected = start;
        expected.renderMode = RenderMode::Volume;
        expected.ray.yRot = turnedY;
        QVERIFY(turned == expected);
    }

    // Eight frames of 64 x 64 as H.264, read back by ffprobe and decoded by ffmpeg: each decoded
    // frame is the picture of its turn, within the loss of the codec.
    void video()
    {
        if (!filmVideoAvailable())
            QSKIP("built without FFmpeg's libraries");
        QVERIFY2(!QStandardPaths::findExecutable("ffprobe").isEmpty(), "ffprobe (Debian's ffmpeg) is needed");
        QTemporaryDir dir;
        FilmRequest request{path(dir, "turn.mp4"), FilmFormat::Video, 8, 30, 64, 64};
        QList<int> reported;
        ConsoleCapture console;
        const FilmOutcome outcome = recordFilm(view, request, [&](int done, int frames) {
            reported << done;
            return frames == 8;
        });
        QCOMPARE(int(outcome.result), int(FilmOutcome::Written));
        QCOMPARE(QString::fromStdString(console.out()),
                 QString("- Saving film to '%1' (8 frames of 64 x 64, 30 per second) ...\n- Film saved.\n")
                     .arg(QString::fromStdString(request.path)));
        QCOMPARE(QString::fromStdString(console.err()), QString());
        QCOMPARE(reported, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        QCOMPARE(outcome.codec, std::string("h264"));
        QVERIFY(!outcome.codecFellBack);
        QCOMPARE(outcome.files, std::vector<std::string>{request.path});
        // No temporary file is left beside it.
        QCOMPARE(entries(dir.path()), QStringList{"turn.mp4"});
        // Readable by others as any new file is under the usual umask, not private like a
        // temporary file.
        const mode_t mask = umask(0);
        umask(mask);
        struct stat info {};
        QCOMPARE(stat(request.path.c_str(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), int(0666 & ~mask));

        const QMap<QString, QString> stream = probe(QString::fromStdString(request.path));
        QCOMPARE(stream.value("codec_name"), QString("h264"));
        QCOMPARE(stream.value("width"), QString("64"));
        QCOMPARE(stream.value("height"), QString("64"));
        QCOMPARE(stream.value("nb_read_frames"), QString("8"));
        QCOMPARE(stream.value("r_frame_rate"), QString("30/1"));
        QCOMPARE(stream.value("pix_fmt"), QString("yuv420p"));

        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(request.path),
                                QDir(dir.path()).filePath("decoded_%d.png")});
        QVERIFY(ffmpeg.waitForFinished(60000));
        const ViewSettings start = view.viewSettings();
        std::vector<QImage> expected;
        for (int k = 0; k < 8; ++k) {
            std::vector<unsigned char> pixels;
            std::string reason;
            QVERIFY(view.drawOffscreen(64, 64, filmFrameSettings(start, k, 8), pixels, reason));
            expected.push_back(topDown(pixels, 64, 64));
        }
        for (int k = 0; k < 8; ++k) {
            const QImage decoded = QImage(QDir(dir.path()).filePath(QString("decoded_%1.png").arg(k + 1)))
                                       .convertToFormat(QImage::Format_RGBA8888);
            QCOMPARE(decoded.size(), QSize(64, 64));
            const Difference own = compare(decoded, expected[size_t(k)]);
            const Difference other = compare(decoded, expected[size_t((k + 2) % 8)]);
            QVERIFY2(own.mean < 3.0, qPrintable(QString("frame %1: mean difference %2").arg(k).arg(own.mean)));
            QVERIFY2(other.mean > 3 * own.mean, qPrintable(QString("frame %1: %2 against %3").arg(k).arg(other.mean).arg(own.mean)));
        }
    }

    // Without a video: one PNG a frame, each exactly the picture of its turn.
    void pngFrames()
    {
        QTemporaryDir dir;
        FilmRequest request{path(dir, "turn"), FilmFormat::PngFrames, 8, 30, 64, 48};
        ConsoleCapture console;
        const FilmOutcome outcome = recordFilm(view, request, nullptr);
        QCOMPARE(int(outcome.result), int(FilmOutcome::Written));
        QStringList names;
        for (int k = 0; k < 8; ++k)
            names << QString("turn_%1.png").arg(k, 4, 10, QChar('0'));
        QCOMPARE(entries(dir.path()), names);
        QCOMPARE(int(outcome.files.size()), 8);
        const ViewSettings start = view.viewSettings();
        QImage first;
        for (int k = 0; k < 8; ++k) {
            const QImage frame = QImage(QDir(dir.path()).filePath(names[k])).convertToFormat(QImage::Format_RGBA8888);
            QCOMPARE(frame.size(), QSize(64, 48));
            std::vector<unsigned char> pixels;
            std::string reason;
            QVERIFY(view.drawOffscreen(64, 48, filmFrameSettings(start, k, 8), pixels, reason));
            QCOMPARE(compare(frame, topDown(pixels, 64, 48)).largest, 0);
            if (k == 0)
                first = frame;
            else
                QVERIFY(compare(frame, first).mean > 2.0);
        }
        // The ending of a video's name is left out of the frames' names.
        QCOMPARE(pngFrameName("/a/turn.mp4", 12), std::string("/a/turn_0012.png"));
        QCOMPARE(pngFrameName("/a/turn", 0), std::string("/a/turn_0000.png"));
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("video");
        QTest::newRow("video") << true;
        QTest::newRow("PNG frames") << false;
    }

    // A cancelled film leaves nothing: neither a part of the video nor the frames written so far.
    void cancel()
    {
        QFETCH(bool, video);
        if (video && !filmVideoAvailable())
            QSKIP("built without FFmpeg's libraries");
        QTemporaryDir dir;
        writeBytes(QDir(dir.path()).filePath("other.txt"), "kept");
        FilmRequest request{path(dir, video ? "turn.mp4" : "turn"), video ? FilmFormat::Video : FilmFormat::PngFrames,
                            8, 30, 64, 64};
        int calls = 0;
        ConsoleCapture console;
        const FilmOutcome outcome = recordFilm(view, request, [&](int done, int) {
            ++calls;
            return done < 3;
        });
        QCOMPARE(int(outcome.result), int(FilmOutcome::Cancelled));
        QCOMPARE(calls, 3);
        QCOMPARE(outcome.message, std::string());
        QVERIFY(QString::fromStdString(console.out()).endsWith("- Film cancelled; nothing was left.\n"));
        QCOMPARE(entries(dir.path()), QStringList{"other.txt"});
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("reason");
        QTest::newRow("odd width") << true << "turn.mp4" << QSize(63, 64) << ""
                                   << "a video needs an even width and height, not 63 x 64";
        QTest::newRow("odd height") << true << "turn.mp4" << QSize(64, 33) << ""
                                    << "a video needs an even width and height, not 64 x 33";
        QTest::newRow("video in a missing folder") << true << "missing/turn.mp4" << QSize(64, 64) << ""
                                                   << "cannot create a file in its folder: No such file or directory";
        QTest::newRow("a frame file exists") << false << "turn" << QSize(64, 64) << "turn_0005.png"
                                             << "the frame file '%1/turn_0005.png' exists already";
        QTest::newRow("frames in a missing folder") << false << "missing/turn" << QSize(64, 64) << ""
                                                    << "the folder '%1/missing' does not exist";
        QTest::newRow("too large") << false << "turn" << QSize(5000, 64) << ""
                                   << "the size 5000 x 64 is outside 1 x 1 to 4096 x 4096";
    }

    void refusals()
    {
        QFETCH(bool, video);
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QString, present);
        QFETCH(QString, reason);
        if (video && !filmVideoAvailable())
            QSKIP("built without FFmpeg's libraries");
        QTemporaryDir dir;
        if (!present.isEmpty())
            writeBytes(QDir(dir.path()).filePath(present), "taken");
        const QStringList before = entries(dir.path());
        FilmRequest request{path(dir, name.toUtf8().constData()), video ? FilmFormat::Video : FilmFormat::PngFrames,
                            8, 30, size.width(), size.height()};
        ConsoleCapture console;
        const FilmOutcome outcome = recordFilm(view, request, nullptr);
        QCOMPARE(int(outcome.result), int(FilmOutcome::Failed));
        const QString expected = QString("Unable to save film '%1': %2")
                                     .arg(QString::fromStdString(request.path), reason.contains("%1") ? reason.arg(dir.path()) : reason);
        QCOMPARE(QString::fromStdString(outcome.message), expected);
        QCOMPARE(QString::fromStdString(console.err()), expected + "\n");
        QCOMPARE(entries(dir.path()), before);
    }

    // A build configured without FFmpeg's libraries says so when asked for a video.
    void videoWithoutLibraries()
    {
        if (filmVideoAvailable())
            QSKIP("built with FFmpeg's libraries");
        QTemporaryDir dir;
        FilmRequest request{path(dir, "turn.mp4"), FilmFormat::Video, 8, 30, 64, 64};
        ConsoleCapture console;
        const FilmOutcome outcome = recordFilm(view, request, nullptr);
        QCOMPARE(int(outcome.result), int(FilmOutcome::Failed));
        QCOMPARE(outcome.message, "Unable to save film '" + request.path
                                      + "': this build has no video encoder (FFmpeg's libraries were missing when it "
                                        "was configured)");
        QCOMPARE(entries(dir.path()), QStringList());
    }

    // The view shows what it showed before, with its own settings; the film never touched them.
    void viewLeftAsItWas()
    {
        view.setZoom(1.3);
        view.setPan(QPoint(25, -10));
        view.setXPlane(20);
        view.refineStill(GLWidget::refinementFrameCount);
        const QImage before = view.grabFrame();
        const ViewSettings settings = snapshot(view).settings;
        QTemporaryDir dir;
        ConsoleCapture quiet;
        QCOMPARE(int(recordFilm(view, {path(dir, "turn"), FilmFormat::PngFrames, 4, 30, 96, 64}, nullptr).result),
                 int(FilmOutcome::Written));
        QVERIFY(snapshot(view).settings == settings);
        QVERIFY(view.updatesEnabled());
        view.refineStill(GLWidget::refinementFrameCount);
        QCOMPARE(compare(view.grabFrame(), before).largest, 0);

        // The slice view too: the film is of the volume rendering, the view stays on its slice.
        view.setRenderMode(0);
        const QImage slice = view.grabFrame();
        QTemporaryDir other;
        QCOMPARE(int(recordFilm(view, {path(other, "turn"), FilmFormat::PngFrames, 2, 30, 64, 64}, nullptr).result),
                 int(FilmOutcome::Written));
        QCOMPARE(snapshot(view).settings.renderMode, RenderMode::Slice);
        QCOMPARE(compare(view.grabFrame(), slice).largest, 0);
        const QImage filmFrame(QDir(other.path()).filePath("turn_0000.png"));
        QVERIFY(compare(filmFrame.convertToFormat(QImage::Format_RGBA8888),
                        view.grabOffscreen(64, 64).convertToFormat(QImage::Format_RGBA8888)).mean > 1.0);
    }

private:
    GLWidget view;
};

QTEST_MAIN(TestFilm)
#include "tst_film.moc"
