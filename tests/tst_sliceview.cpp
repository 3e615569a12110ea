// The slice pass drawn for real: start-up, shader failures, and slices compared pixel by pixel with
// a CPU reference of the same volume, table and view.
#include <GL/glew.h>

#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/filesystems.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"
#include "tests/support/viewreference.h"

#include <QtTest>

#include <cmath>
#include <functional>

namespace {

// Exposes the resize callback so the viewport it sets can be checked.
class ProbeView : public GLWidget
{
public:
    using GLWidget::resizeGL;
};

// The size is set before the window appears, so the first resize and frame already use it. The
// result is false when the window is not exposed within Qt's default wait; the tests wrap the call
// in QVERIFY and stop there.
bool showAt(GLWidget &view, QSize size)
{
    view.resize(size);
    view.show();
    return QTest::qWaitForWindowExposed(&view);
}

using TableFn = std::function<void(int k, float rgba[4])>;

// Calls fn once for each of the 4096 entries with a pointer to that entry's four floats. Entry k
// starts at float 4 * k, so the last one fills floats 16380 to 16383. fn should write all four
// channels.
TransferTable makeTable(const TableFn &fn)
{
    TransferTable result;
    float *t = result.data();
    for (int k = 0; k < 4096; ++k)
        fn(k, t + 4 * k);
    return result;
}

// Opaque ramp with different curves per channel, so a wrong entry shows in the colour.
void rampTable(int k, float c[4])
{
    // Entry 1024 comes out as about (0.25, 0.75, 0.50), so a swapped channel shows as well as a
    // shifted entry.
    c[0] = k / 4095.0f;
    c[1] = 1.0f - k / 4095.0f;
    c[2] = float(std::sqrt(k / 4095.0));
    c[3] = 1.0f;
}

// A smooth field in which every slice differs from its neighbours along all three axes.
std::vector<uint16_t> smoothField(int w, int h, int d)
{
    // Widening the first factor makes the whole product size_t, so large dimensions do not
    // overflow int.
    std::vector<uint16_t> s(size_t(w) * h * d);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The three amplitudes add up to 0.49, so the field stays within 0.01 to 0.99 and
                // the clamp below never flattens it. Stored samples therefore lie between 41 and
                // 4054.
                const double v = 0.5 + 0.2 * std::sin(x * 0.11) + 0.15 * std::cos(y * 0.05) + 0.14 * std::sin(z * 0.3);
                // x runs fastest, then y, then z. sampleVolume indexes the voxels in the same
                // order, and the two must stay in step.
                s[(size_t(z) * h + y) * w + x] = uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 4095));
            }
    return s;
}

// Trilinear sample as the GL does it: texel centres at (i + 0.5) / n, clamped to the edge.
double sampleVolume(const std::vector<float> &v, int w, int h, int d, double s, double t, double r)
{
    // Turns a texture coordinate into two neighbouring texels and the weight of the second. With n
    // = 3, c = 0.5 gives p = 1, so texel 1 alone; c = 0.1 gives p = -0.2, clamped to texel 0; c =
    // 1 gives 2.5, clamped to 2. There i1 is held at 2 as well, so no index leaves the volume,
    // even for n = 1.
    auto axis = [](double c, int n, int &i0, int &i1, double &f) {
        double p = c * n - 0.5;
        p = std::clamp(p, 0.0, double(n - 1));
        i0 = int(std::floor(p));
        i1 = std::min(i0 + 1, n - 1);
        f = p - i0;
    };
    int x0, x1, y0, y1, z0, z1;
    double fx, fy, fz;
    axis(s, w, x0, x1, fx);
    axis(t, h, y0, y1, fy);
    axis(r, d, z0, z1, fz);
    auto at = [&](int x, int y, int z) { return double(v[(size_t(z) * h + y) * w + x]); };
    auto lerp = [](double a, double b, double f) { return a + (b - a) * f; };
    // Eight voxels are reduced to four along x, then to two along y and to one along z.
    const double c00 = lerp(at(x0, y0, z0), at(x1, y0, z0), fx), c10 = lerp(at(x0, y1, z0), at(x1, y1, z0), fx);
    const double c01 = lerp(at(x0, y0, z1), at(x1, y0, z1), fx), c11 = lerp(at(x0, y1, z1), at(x1, y1, z1), fx);
    return lerp(lerp(c00, c10, fy), lerp(c01, c11, fy), fz);
}

// The colour the blend (source alpha, one minus source alpha) over black gives for a value.
QColor referenceColour(const float *table, double value)
{
    // The value picks one whole entry; neighbouring entries are not blended. Black adds nothing to
    // the blend, so only colour times alpha remains.
    const float *c = table + 4 * tableEntry(value);
    return QColor::fromRgbF(c[0] * c[3], c[1] * c[3], c[2] * c[3]);
}

// The largest difference of the three colour channels, in steps of 0 to 255. Alpha is not
// compared.
int channelDifference(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

} // namespace

// Qt Test runs a slot once per row of the slot of the same name ending in _data. Each test builds
// its own view, so no GL state carries over; only the temporary folder is shared.
class TestSliceView : public QObject
{
    Q_OBJECT
private slots:
    void startupMessages();
    void missingShadersStillStart();
    void brokenShadersNamedOnce_data();
    void brokenShadersNamedOnce();
    void sliceMatchesCpuReference_data();
    void sliceMatchesCpuReference();
    void eachSliceShowsItself_data();
    void eachSliceShowsItself();
    void brightestValueUsesLastEntry();
    void neighbouringRawValuesUseDifferentEntries();
    void wideViewKeepsRightStripBlack();
    void viewport_data();
    void viewport();
    void dataBeforeFirstShowIsUploaded();
    void outOfRangeDirectionDrawsNothing();

private:
    // Tests write their volumes here under different file names. Tests with several rows write the
    // same name again for each row.
    QTemporaryDir dir;
};

void TestSliceView::startupMessages()
{
    GLWidget view;
    // The captures start after the view is constructed and before it is shown, so the exact
    // comparison below covers what showing it prints.
    LogCapture log;
    ConsoleCapture console;
    QVERIFY(showAt(view, QSize(700, 700)));
    QCOMPARE(QString::fromStdString(console.out()),
             QString("- Initializing GLEW ...\n- GLEW initialized.\n\n- Initializing DevIL ...\n- DevIL initialized.\n\n"));
    QCOMPARE(QString::fromStdString(console.err()), QString());
    // On a list, contains() looks for a whole message, not a part of one. The check for errors
    // below joins the messages first, so it finds the text anywhere.
    QVERIFY2(log.messages().contains("Getting GLSL files.."), qPrintable(log.messages().join('\n')));
    QVERIFY(!log.messages().join('\n').contains("Error: "));
}

void TestSliceView::missingShadersStillStart()
{
    // No folder the view looks in holds the shader sources.
    QTemporaryDir empty;
    ResourceFolders nowhere({empty.path()});
    GLWidget view;
    LogCapture log;
    ConsoleCapture console;
    QVERIFY(showAt(view, QSize(700, 700)));
    // One line per missing file, each named once, with the place looked in.
    const QString where = "' not found in '" + QDir(empty.path()).absolutePath() + "'.\n";
    // The whole error stream is compared, so the order of the three files counts too, and a fourth
    // line would fail the test.
    const QString missing = "+ Error: resource file 'vis.vert" + where + "+ Error: resource file 'vis.frag" + where
                            + "+ Error: resource file 'ray.frag" + where;
    QCOMPARE(QString::fromStdString(console.err()), missing);
    QCOMPARE(log.messages().join("\n|"), QString("Getting GLSL files.."));
    // Frames can still be drawn in both modes (without a program nothing is coloured), and they
    // say nothing more.
    for (int mode : {0, 1, 0, 1}) {
        // Each mode is entered twice, so a message repeated on a return to a mode is caught as
        // well as one repeated per frame.
        view.setRenderMode(mode);
        QCOMPARE(view.grabFrame().size(), QSize(700, 700));
    }
    QCOMPARE(QString::fromStdString(console.err()), missing);
    QCOMPARE(log.messages(), QStringList{"Getting GLSL files.."});
}

void TestSliceView::brokenShadersNamedOnce_data()
{
    QTest::addColumn<QString>("vertex");
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QStringList>("errors");
    // A marker, not shader text: source() in the test replaces it with the file of that name from
    // res and writes any other string out unchanged.
    const QString good = QStringLiteral("@good");
    const QString syntaxError = QStringLiteral("void main() { gl_FragColor = vec4(1; }");
    // The same fragment text goes into vis.frag and ray.frag, so two errors are expected. In the
    // patterns {dir} stands for the folder, which is known only once the test runs.
    QTest::newRow("fragment shaders that do not compile")
        << good << syntaxError
        << QStringList{"^Error: '{dir}/vis\\.frag' does not compile: .*error", "^Error: '{dir}/ray\\.frag' does not compile: .*error"};
    // The semicolon before the closing brace is missing. Both programs use this vertex shader, yet
    // only one error is expected.
    QTest::newRow("vertex shader that does not compile")
        << QStringLiteral("void main() { gl_Position = ftransform() }") << good
        << QStringList{"^Error: '{dir}/vis\\.vert' does not compile: .*error"};
    // Each shader compiles on its own, but v is a vec4 in one stage and a vec3 in the other, which
    // only linking can detect. Both programs share vis.vert, so both fail.
    QTest::newRow("programs that do not link")
        << QStringLiteral("varying vec4 v; void main() { v = vec4(1.0); gl_Position = ftransform(); }")
        << QStringLiteral("varying vec3 v; void main() { gl_FragColor = vec4(v, 1.0); }")
        << QStringList{"^Error: '{dir}/vis\\.vert' and '{dir}/ray\\.frag' do not link: .*v",
                       "^Error: '{dir}/vis\\.vert' and '{dir}/vis\\.frag' do not link: .*v"};
}

// Broken shader sources are named with the compiler's or linker's log once, at start-up, and not
// again on every frame; the frames are drawn all the same.
void TestSliceView::brokenShadersNamedOnce()
{
    QFETCH(QString, vertex);
    QFETCH(QString, fragment);
    QFETCH(QStringList, errors);
    // The space and the umlaut make the test also cover folder names that are not plain ASCII.
    // QTemporaryDir replaces the trailing XXXXXX with random characters.
    QTemporaryDir folder(QDir::temp().filePath(QString::fromUtf8("Shader Ü-XXXXXX")));
    auto source = [](const QString &text, const QString &name) {
        if (text != "@good")
            return text.toUtf8();
        // The path is relative, so the test has to run in the directory that holds res. A file
        // that cannot be opened yields empty bytes.
        QFile f(QDir("res").filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    writeBytes(folder.filePath("vis.vert"), source(vertex, "vis.vert"));
    writeBytes(folder.filePath("vis.frag"), source(fragment, "vis.frag"));
    writeBytes(folder.filePath("ray.frag"), source(fragment, "ray.frag"));
    // The parts the ray program's files include, and its other programs, as they are.
    for (const QString &name : QDir("res").entryList({"*.glsl", "*.frag"}, QDir::Files))
        if (!QFileInfo::exists(folder.filePath(name)))
            writeBytes(folder.filePath(name), source("@good", name));
    ResourceFolders only({folder.path()});

    GLWidget view;
    LogCapture log;
    ConsoleCapture console;
    QVERIFY(showAt(view, QSize(700, 700)));
    const QStringList atStart = log.messages();
    QStringList expected{"^Getting GLSL files\\.\\.$"};
    // The loop takes a copy because replace() changes the string in place. The folder path is
    // escaped so that its characters match literally within the pattern.
    for (QString e : errors)
        expected << e.replace("{dir}", QRegularExpression::escape(folder.path()));
    // Equal counts together with a match for every pattern rule out additional messages.
    QCOMPARE(atStart.size(), expected.size());
    for (const QString &pattern : expected) {
        // Compiler and linker logs can span several lines, so the dot has to match line breaks
        // too. The ^ still means the start of the message.
        const QRegularExpression re(pattern, QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(!atStart.filter(re).isEmpty(), qPrintable(pattern + " not in:\n" + atStart.join('\n')));
    }
    for (int mode : {0, 1, 0, 1}) {
        view.setRenderMode(mode);
        QCOMPARE(view.grabFrame().size(), QSize(700, 700));
    }
    QCOMPARE(log.messages(), atStart);
    QCOMPARE(QString::fromStdString(console.err()), QString());
}

void TestSliceView::sliceMatchesCpuReference_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("slice");
    QTest::newRow("X, slice 10") << 0 << 10;
    QTest::newRow("Y, slice 150") << 1 << 150;
    QTest::newRow("Z, slice 25") << 2 << 25;
    QTest::newRow("Z, last slice") << 2 << 49;
}

void TestSliceView::sliceMatchesCpuReference()
{
    QFETCH(int, direction);
    QFETCH(int, slice);
    // Three different sizes make swapped axes visible in the shape of the quad and in its colours.
    const int W = 100, H = 200, D = 50;
    const QString path = writeBytes(dir.filePath("field.dat"), volumeBytes(W, H, D, smoothField(W, H, D)));

    GLWidget view;
    view.setTransferFunction(makeTable(rampTable));
    QVERIFY(showAt(view, QSize(700, 700)));
    {
        ConsoleCapture quiet;
        loadInto(view, path.toStdString());
    }
    view.setSliceDirection(direction);
    view.updateSlice(slice);
    const QImage image = view.grabFrame();
    // The reference uses the voxels and table the view itself holds, so this test measures the
    // drawing and not the loading.
    const std::vector<float> &voxels = snapshot(view).volume.voxels;
    const float *table = snapshot(view).transferTable;

    // In-plane sizes and the slice coordinate in the middle of the chosen slice.
    const int dims[3] = {W, H, D};
    // a is the size across the picture and b the size up it: H and D for direction 0, W and D for
    // 1, W and H for 2.
    const int a = dims[direction == 0 ? 1 : 0], b = dims[direction == 2 ? 1 : 2];
    // The longer side fills -1 to 1 and the other shrinks in proportion. For Z, 100 by 200 gives
    // ha = 0.5 and hb = 1; for X, 200 by 50 gives ha = 1 and hb = 0.25.
    const double ha = a > b ? 1.0 : double(a) / b, hb = b > a ? 1.0 : double(b) / a;
    // Slice 10 of 100 gives 0.105, which sampleVolume turns back into exactly texel 10, so no
    // neighbouring slice is mixed in.
    const double w = (slice + 0.5) / dims[direction];
    const int side = 700;
    int compared = 0, worst = 0;
    for (int py = 0; py < side; py += 3) {
        for (int px = 0; px < side; px += 3) {
            const double x = (px + 0.5) / side * 2 - 1, y = (py + 0.5) / side * 2 - 1;
            // GL counts rows from the bottom and QImage from the top, so py = 0 reads image row
            // 699.
            const QColor got = image.pixelColor(px, side - 1 - py);
            // One pixel is 2 / 700 wide in these coordinates, so the margin is two pixels on
            // either side of the quad's edge.
            const double margin = 2.0 / side * 2;
            if (std::abs(x) > ha + margin || std::abs(y) > hb + margin) {
                QCOMPARE(got, QColor(0, 0, 0));
                continue;
            }
            if (std::abs(x) > ha - margin || std::abs(y) > hb - margin)
                continue; // edge pixels are partly covered
            const double u = (x + ha) / (2 * ha), v = (y + hb) / (2 * hb);
            double s, t, r;
            switch (direction) {
            case 0: s = w; t = u; r = v; break;
            case 1: s = u; t = w; r = v; break;
            default: s = u; t = v; r = w; break;
            }
            const QColor want = referenceColour(table, sampleVolume(voxels, W, H, D, s, t, r));
            worst = std::max(worst, channelDifference(got, want));
            ++compared;
        }
    }
    // Without this, a loop that skipped every pixel would leave worst at 0 and pass.
    QVERIFY(compared > 1000);
    QVERIFY2(worst <= 3, qPrintable(QString("largest channel difference %1/255").arg(worst)));
}

void TestSliceView::eachSliceShowsItself_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("slice");
    for (int dir = 0; dir < 3; ++dir)
        for (int s : {0, 1, 2}) {
            // Here dir is the loop's direction and hides the temporary folder member. Adding it to
            // 'X' gives X, Y or Z.
            const QString name = QString("%1, slice %2").arg(QChar('X' + dir)).arg(s);
            QTest::newRow(qPrintable(name)) << dir << s;
        }
}

void TestSliceView::eachSliceShowsItself()
{
    QFETCH(int, direction);
    QFETCH(int, slice);
    // 3 x 3 x 3 voxels whose value depends only on the coordinate along `direction`: 0, 1000, 3000.
    const int values[3] = {0, 1000, 3000};
    // The uneven steps keep a blend from passing for a slice: the outer layers average 1500, not
    // the middle layer's 1000.
    std::vector<uint16_t> samples(27);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                samples[(z * 3 + y) * 3 + x] = uint16_t(values[direction == 0 ? x : direction == 1 ? y : z]);
    GLWidget view;
    view.setTransferFunction(makeTable(rampTable));
    QVERIFY(showAt(view, QSize(700, 700)));
    {
        ConsoleCapture quiet;
        loadInto(view, writeBytes(dir.filePath("layers.dat"), volumeBytes(3, 3, 3, samples)).toStdString());
    }
    view.setSliceDirection(direction);
    view.updateSlice(slice);
    const QImage image = view.grabFrame();
    const QColor want = referenceColour(snapshot(view).transferTable, normaliseSample(uint16_t(values[slice])));
    // A cube's slice fills the whole square, so points near two opposite corners must show the
    // same colour as the centre.
    for (QPoint p : {QPoint(350, 350), QPoint(10, 10), QPoint(689, 689)})
        QVERIFY2(channelDifference(image.pixelColor(p), want) <= 1,
                 qPrintable(QString("at %1,%2: %3 instead of %4")
                                .arg(p.x()).arg(p.y()).arg(image.pixelColor(p).name()).arg(want.name())));
}

void TestSliceView::brightestValueUsesLastEntry()
{
    GLWidget view;
    // Entry 0 green, the last entry red, everything else blue.
    view.setTransferFunction(makeTable([](int k, float c[4]) {
        c[0] = k == 4095; c[1] = k == 0; c[2] = k != 0 && k != 4095; c[3] = 1;
    }));
    QVERIFY(showAt(view, QSize(700, 700)));
    {
        ConsoleCapture quiet;
        // 4095 is the top of the table's range. A lookup that wrapped round would show green, and
        // one that stopped an entry short would show blue.
        loadInto(view, writeBytes(dir.filePath("bright.dat"), volumeBytes(1, 1, 1, {4095})).toStdString());
    }
    QCOMPARE(view.grabFrame().pixelColor(350, 350), QColor(255, 0, 0));
}

void TestSliceView::neighbouringRawValuesUseDifferentEntries()
{
    GLWidget view;
    // Alternating entries: even black, odd white.
    view.setTransferFunction(makeTable([](int k, float c[4]) { c[0] = c[1] = c[2] = k % 2; c[3] = 1; }));
    QVERIFY(showAt(view, QSize(700, 700)));
    {
        ConsoleCapture quiet;
        loadInto(view, writeBytes(dir.filePath("pair.dat"), volumeBytes(2, 1, 1, {2000, 2001})).toStdString());
    }
    const QImage image = view.grabFrame();
    // The outer quarters of the quad sample one voxel alone (clamped to the edge).
    const QColor left = image.pixelColor(20, 350), right = image.pixelColor(680, 350);
    QVERIFY2(left != right, qPrintable(left.name() + " " + right.name()));
    QCOMPARE(left, QColor(0, 0, 0));
    QCOMPARE(right, QColor(255, 255, 255));
}

void TestSliceView::wideViewKeepsRightStripBlack()
{
    GLWidget view;
    view.setTransferFunction(makeTable([](int, float c[4]) { c[0] = c[1] = c[2] = c[3] = 1; }));
    // The picture is a square with the side of the shorter edge, at the left, which leaves columns
    // 700 to 899 uncovered. No volume is loaded; the table is white throughout, so the value
    // sampled does not matter.
    QVERIFY(showAt(view, QSize(900, 700)));
    const QImage image = view.grabFrame();
    QCOMPARE(image.size(), QSize(900, 700));
    for (int y = 0; y < 700; y += 7) {
        // The white column proves that something was drawn, so an entirely black frame cannot
        // pass.
        QCOMPARE(image.pixelColor(350, y), QColor(255, 255, 255));
        for (int x = 700; x < 900; x += 5)
            QCOMPARE(image.pixelColor(x, y), QColor(0, 0, 0));
    }
}

void TestSliceView::viewport_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("side");
    QTest::newRow("800 x 600") << QSize(800, 600) << 600;
    QTest::newRow("600 x 800") << QSize(600, 800) << 600;
}

void TestSliceView::viewport()
{
    QFETCH(QSize, size);
    QFETCH(int, side);
    ProbeView view;
    QVERIFY(showAt(view, QSize(700, 700)));
    // GL calls outside the widget's own paint and resize callbacks need its context made current
    // first.
    view.makeCurrent();
    // Called directly, so the viewport is computed from these numbers while the window itself
    // stays at 700 x 700.
    view.resizeGL(size.width(), size.height());
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    QCOMPARE(QList<int>({vp[0], vp[1], vp[2], vp[3]}), QList<int>({0, 0, side, side}));
}

void TestSliceView::dataBeforeFirstShowIsUploaded()
{
    GLWidget view;
    // Table and volume arrive before the window is first shown, the reverse of the other tests'
    // order, so the view has to keep them until its GL start-up.
    view.setTransferFunction(makeTable(rampTable));
    {
        ConsoleCapture quiet;
        loadInto(view, writeBytes(dir.filePath("early.dat"), volumeBytes(1, 1, 1, {3000})).toStdString());
    }
    QVERIFY(showAt(view, QSize(700, 700)));
    view.makeCurrent();
    // 4096 entries of four floats.
    std::vector<float> texels(16384);
    glBindTexture(GL_TEXTURE_1D, snapshot(view).textures.transfer);
    glGetTexImage(GL_TEXTURE_1D, 0, GL_RGBA, GL_FLOAT, texels.data());
    // Exact equality: the texture must return each float unrounded, which a format with 8 bits per
    // channel could not do for values such as 1 / 4095.
    QVERIFY(std::equal(texels.begin(), texels.end(), snapshot(view).transferTable));
    const QColor want = referenceColour(snapshot(view).transferTable, normaliseSample(3000));
    QVERIFY(channelDifference(view.grabFrame().pixelColor(350, 350), want) <= 1);
}

void TestSliceView::outOfRangeDirectionDrawsNothing()
{
    GLWidget view;
    view.setTransferFunction(makeTable([](int, float c[4]) { c[0] = c[1] = c[2] = c[3] = 1; }));
    QVERIFY(showAt(view, QSize(700, 700)));
    // The directions are 0 to 2, so 3 is the first value past them. With every entry opaque white,
    // any slice drawn by mistake would turn the centre white.
    view.setSliceDirection(3);
    QCOMPARE(view.grabFrame().pixelColor(350, 350), QColor(0, 0, 0));
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestSliceView)
#include "tst_sliceview.moc"
