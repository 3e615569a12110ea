// The volume's GL side drawn and read back for real: the 16-bit volume texture and the transfer
// entry every raw value finds through it, the brick textures beside it, and what the view shows
// when the GL refuses an upload (a side beyond its limit, or a simulated lack of memory).
#include <GL/glew.h>

#include "io/volume.h"
#include "render/glwidget.h"
#include "render/viewsnapshot.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QtTest>

#include <functional>

namespace {

TransferTable makeTable(const std::function<void(int k, float rgba[4])> &fn)
{
    TransferTable result;
    float *t = result.data();
    for (int k = 0; k < 4096; ++k)
        fn(k, t + 4 * k);
    return result;
}

// Opaque entries whose colour spells their number: four bits in each of red, green and blue,
// each as a multiple of 17 in the 8-bit frame.
void numberedTable(int k, float c[4])
{
    c[0] = (k % 16) / 15.0f;
    c[1] = ((k / 16) % 16) / 15.0f;
    c[2] = (k / 256) / 15.0f;
    c[3] = 1.0f;
}

int entryOf(QColor c)
{
    return c.red() / 17 + 16 * (c.green() / 17) + 256 * (c.blue() / 17);
}

void orangeTable(int, float c[4])
{
    c[0] = 1.0f;
    c[1] = 0.4f;
    c[2] = 0.0f;
    c[3] = 1.0f;
}

void blueTable(int, float c[4])
{
    c[0] = 0.0f;
    c[1] = 0.0f;
    c[2] = 1.0f;
    c[3] = 1.0f;
}

bool allBlack(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() || c.green() || c.blue())
                return false;
        }
    return true;
}

void renderModeRows()
{
    QTest::addColumn<int>("renderMode");
    QTest::newRow("slice") << 0;
    QTest::newRow("ray casting") << 1;
}

GLint levelParameter(GLuint texture, GLenum parameter)
{
    glBindTexture(GL_TEXTURE_3D, texture);
    GLint value = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, parameter, &value);
    return value;
}

template <class T> std::vector<T> textureImage(GLuint texture, GLenum format, GLenum type, size_t count)
{
    glBindTexture(GL_TEXTURE_3D, texture);
    std::vector<T> texels(count);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, format, type, texels.data());
    return texels;
}

} // namespace

class TestVolumeTexture : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void everyRawValueFindsItsEntry();
    void textureHoldsEveryVoxel_data();
    void textureHoldsEveryVoxel();
    void bricksFollowTheVolumeAndTheTable();
    void sideBeyondTheLimitIsRefusedBeforeReading();
    void sideBeyondTheLimitBeforeTheFirstShow();
    void failedVolumeUploadShowsAnEmptyView_data();
    void failedVolumeUploadShowsAnEmptyView();
    void twoViewsShareOneVolume();
    void failedBrickUploadKeepsTheVolume();
    void failedTransferUploadDrawsNothing_data();
    void failedTransferUploadDrawsNothing();
    void failedRenderTargetsDrawNoVolume();

private:
    bool load(const QString &name, int w, int h, int d, const std::vector<uint16_t> &samples);
    bool loadCube();
    QTemporaryDir dir;
    GLWidget *view = nullptr;
};

void TestVolumeTexture::initTestCase()
{
    QVERIFY(dir.isValid());
    view = new GLWidget;
    view->resize(700, 700);
    ConsoleCapture quiet;
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
}

void TestVolumeTexture::init()
{
    if (view->size() != QSize(700, 700)) {
        view->resize(700, 700);
        QTRY_COMPARE(view->size(), QSize(700, 700));
    }
    view->resetSettings();
    view->setRenderMode(0);
    view->setSliceDirection(2);
    view->updateSlice(0);
}

void TestVolumeTexture::cleanupTestCase()
{
    delete view;
}

bool TestVolumeTexture::load(const QString &name, int w, int h, int d, const std::vector<uint16_t> &samples)
{
    ConsoleCapture quiet;
    const QString path = writeBytes(dir.filePath(name), volumeBytes(uint16_t(w), uint16_t(h), uint16_t(d), samples));
    return loadInto(view, path.toStdString());
}

// 8 x 8 x 8 voxels of raw 3000: drawn in orange with orangeTable in either render mode.
bool TestVolumeTexture::loadCube()
{
    return load("cube.dat", 8, 8, 8, std::vector<uint16_t>(512, 3000));
}

void TestVolumeTexture::everyRawValueFindsItsEntry()
{
    // All 4096 raw values in one slice, each in a block of 2 x 2 voxels, so that the linear filter
    // at a block's centre reads that value alone.
    const int n = 128;
    std::vector<uint16_t> samples(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            samples[size_t(y) * n + x] = uint16_t((y / 2) * 64 + x / 2);
    QVERIFY(load("all.dat", n, n, 1, samples));
    view->setTransferFunction(makeTable(numberedTable));

    view->makeCurrent();
    QCOMPARE(levelParameter(snapshot(view).textures.volume, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_R16));
    QCOMPARE(levelParameter(snapshot(view).textures.volume, GL_TEXTURE_RED_SIZE), 16);
    // Stored as raw x 16: read as texel / 65535 the entry is floor(raw x 16 x 4096 / 65535) = raw.
    const std::vector<uint16_t> texels = textureImage<uint16_t>(snapshot(view).textures.volume, GL_RED, GL_UNSIGNED_SHORT, samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        QCOMPARE(int(texels[i]), samples[i] * 16);

    const QImage image = view->grabFrame();
    int wrong = 0;
    QString first;
    for (int by = 0; by < 64; ++by) {
        for (int bx = 0; bx < 64; ++bx) {
            const int raw = by * 64 + bx;
            const int px = int((2 * bx + 1) * 700.0 / n), py = int((2 * by + 1) * 700.0 / n);
            const int entry = entryOf(image.pixelColor(px, 699 - py));
            if (entry != raw && wrong++ == 0)
                first = QString("raw %1 drew entry %2").arg(raw).arg(entry);
        }
    }
    QVERIFY2(wrong == 0, qPrintable(QString("%1 raw values drew another entry, first: %2").arg(wrong).arg(first)));
}

void TestVolumeTexture::textureHoldsEveryVoxel_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("d");
    // Rows of an odd width are not 4-byte aligned at 16 bits per voxel.
    QTest::newRow("5 x 3 x 7") << 5 << 3 << 7;
    QTest::newRow("1 x 1 x 1") << 1 << 1 << 1;
    // More voxels than one upload slab holds, with a short last slab.
    QTest::newRow("61 x 37 x 200") << 61 << 37 << 200;
    // A slice larger than the slab: it goes up in bands of rows, the last one short.
    QTest::newRow("203 x 170 x 3") << 203 << 170 << 3;
}

void TestVolumeTexture::textureHoldsEveryVoxel()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, d);
    std::vector<uint16_t> samples(size_t(w) * h * d);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                samples[(size_t(z) * h + y) * w + x] = uint16_t((x * 7 + y * 13 + z * 31) % 4096);
    QVERIFY(load("texels.dat", w, h, d, samples));
    view->makeCurrent();
    QCOMPARE(levelParameter(snapshot(view).textures.volume, GL_TEXTURE_WIDTH), w);
    QCOMPARE(levelParameter(snapshot(view).textures.volume, GL_TEXTURE_HEIGHT), h);
    QCOMPARE(levelParameter(snapshot(view).textures.volume, GL_TEXTURE_DEPTH), d);
    const std::vector<uint16_t> texels = textureImage<uint16_t>(snapshot(view).textures.volume, GL_RED, GL_UNSIGNED_SHORT, samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        if (texels[i] != samples[i] * 16)
            QFAIL(qPrintable(QString("texel %1 holds %2 instead of %3").arg(i).arg(texels[i]).arg(samples[i] * 16)));
}

void TestVolumeTexture::bricksFollowTheVolumeAndTheTable()
{
    // Dark with a bright block and a dim band, so that the tables below see different bricks.
    const int w = 40, h = 24, d = 17;
    std::vector<uint16_t> samples(size_t(w) * h * d, 0);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint16_t &s = samples[(size_t(z) * h + y) * w + x];
                if (x >= 10 && x < 14 && y >= 3 && y < 9 && z >= 2 && z < 5)
                    s = uint16_t(3500 + x + y + z);
                else if (z == 12)
                    s = uint16_t(800 + x);
            }
    QVERIFY(load("bricks.dat", w, h, d, samples));
    auto window = [](int first, int last) {
        return makeTable([=](int k, float c[4]) {
            c[0] = c[1] = c[2] = 1.0f;
            c[3] = k >= first && k <= last ? 0.3f : 0.0f;
        });
    };
    view->setTransferFunction(window(3000, 4095));
    view->grabFrame();
    view->setRenderMode(1);
    view->grabFrame();

    const int B = snapshot(view).brickSize;
    QCOMPARE(B, 8);
    const int nx = (w + B - 1) / B, ny = (h + B - 1) / B, nz = (d + B - 1) / B;
    view->makeCurrent();
    // Both stay bound on their units through the slice and the ray-casting frames.
    GLint bound = 0;
    glActiveTexture(GL_TEXTURE0 + GLWidget::kBrickRangeUnit);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    QCOMPARE(GLuint(bound), GLuint(snapshot(view).textures.brickRange));
    glActiveTexture(GL_TEXTURE0 + GLWidget::kBrickOccupancyUnit);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    QCOMPARE(GLuint(bound), GLuint(snapshot(view).textures.brickOccupancy));
    glActiveTexture(GL_TEXTURE0);
    QCOMPARE(levelParameter(snapshot(view).textures.brickRange, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_RG16));
    QCOMPARE(levelParameter(snapshot(view).textures.brickOccupancy, GL_TEXTURE_INTERNAL_FORMAT), GLint(GL_R8));
    QCOMPARE(levelParameter(snapshot(view).textures.brickRange, GL_TEXTURE_WIDTH), nx);
    QCOMPARE(levelParameter(snapshot(view).textures.brickRange, GL_TEXTURE_HEIGHT), ny);
    QCOMPARE(levelParameter(snapshot(view).textures.brickRange, GL_TEXTURE_DEPTH), nz);
    QVERIFY(snapshot(view).bricksReady);

    // Each brick's least and largest raw value over its voxels and one more on every side.
    std::vector<int> least(size_t(nx) * ny * nz, 4095), largest(size_t(nx) * ny * nz, 0);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (int z = std::max(0, k * B - 1); z <= std::min(d - 1, k * B + B); ++z)
                    for (int y = std::max(0, j * B - 1); y <= std::min(h - 1, j * B + B); ++y)
                        for (int x = std::max(0, i * B - 1); x <= std::min(w - 1, i * B + B); ++x) {
                            const int s = samples[(size_t(z) * h + y) * w + x];
                            const size_t b = (size_t(k) * ny + j) * nx + i;
                            least[b] = std::min(least[b], s);
                            largest[b] = std::max(largest[b], s);
                        }
    const std::vector<uint16_t> ranges = textureImage<uint16_t>(snapshot(view).textures.brickRange, GL_RG, GL_UNSIGNED_SHORT, 2 * least.size());
    for (size_t b = 0; b < least.size(); ++b) {
        QCOMPARE(int(ranges[2 * b]), least[b] * 16);
        QCOMPARE(int(ranges[2 * b + 1]), largest[b] * 16);
    }

    // Per table: a brick can contribute when an entry between its least and largest raw value is
    // visible; the occupancy texture follows every new table.
    const int windows[][2] = {{3000, 4095}, {0, 0}, {820, 830}, {4000, 4095}, {1, 799}};
    for (const auto &win : windows) {
        view->setTransferFunction(window(win[0], win[1]));
        view->makeCurrent();
        const std::vector<uint8_t> occupancy = textureImage<uint8_t>(snapshot(view).textures.brickOccupancy, GL_RED, GL_UNSIGNED_BYTE, least.size());
        int visible = 0;
        for (size_t b = 0; b < least.size(); ++b) {
            const bool want = least[b] <= win[1] && largest[b] >= win[0];
            visible += want;
            QVERIFY2((occupancy[b] == 255) == want,
                     qPrintable(QString("brick %1 for entries %2..%3: %4").arg(b).arg(win[0]).arg(win[1]).arg(occupancy[b])));
        }
        if (win[0] == 4000)
            QCOMPARE(visible, 0); // above the brightest voxel
        else if (win[1] == 0)
            QCOMPARE(visible, int(least.size())); // every brick reaches a dark voxel
        else
            QVERIFY(visible > 0 && visible < int(least.size()));
    }
}

void TestVolumeTexture::sideBeyondTheLimitIsRefusedBeforeReading()
{
    view->makeCurrent();
    GLint limit = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limit);
    QCOMPARE(view->maxTextureSide(), limit);

    QVERIFY(loadCube());
    view->setTransferFunction(makeTable(orangeTable));
    const QImage before = view->grabFrame();
    QCOMPARE(before.pixelColor(350, 350), QColor(255, 102, 0));

    const QString path = writeBytes(dir.filePath("wide.dat"),
                                    volumeBytes(uint16_t(limit + 1), 1, 1, std::vector<uint16_t>(size_t(limit + 1), 4095)));
    ConsoleCapture console;
    std::string error;
    QVERIFY(!loadInto(view, path.toStdString(), &error));
    QVERIFY2(QString::fromStdString(error).contains("exceeds the largest 3D texture of this GL"), error.c_str());
    QVERIFY(QString::fromStdString(console.err()).contains("+ Error loading file: "));
    // The previous volume is still whole and still shown.
    QCOMPARE(snapshot(view).volume.width, 8);
    QCOMPARE(snapshot(view).volume.voxels.size(), size_t(512));
    QCOMPARE(view->grabFrame(), before);
}

void TestVolumeTexture::sideBeyondTheLimitBeforeTheFirstShow()
{
    // Without a context the reader knows no limit; the GL's own refusal at the first show must
    // leave an empty view, not a texture of another size drawn with these dimensions.
    const int limit = view->maxTextureSide();
    QVERIFY(limit > 0);
    const QString path = writeBytes(dir.filePath("wide.dat"),
                                    volumeBytes(uint16_t(limit + 1), 1, 1, std::vector<uint16_t>(size_t(limit + 1), 4095)));
    GLWidget early;
    early.setTransferFunction(makeTable(orangeTable));
    ConsoleCapture console;
    QVERIFY(loadInto(early, path.toStdString()));
    early.resize(700, 700);
    early.show();
    QVERIFY(QTest::qWaitForWindowExposed(&early));
    const QString expected = QString("+ Error loading file: the GL could not store the volume texture (%1 x 1 x 1, "
                                     "16 bits per voxel): invalid value, GL error 0x0501.").arg(limit + 1);
    QVERIFY2(QString::fromStdString(console.err()).contains(expected), console.err().c_str());
    QCOMPARE(QString::fromStdString(snapshot(early).loadError), expected.mid(int(strlen("+ Error loading file: "))));
    QCOMPARE(snapshot(early).volume.width, 0);
    QVERIFY(snapshot(early).volume.voxels.empty());
    QVERIFY(allBlack(early.grabFrame()));
}

void TestVolumeTexture::failedVolumeUploadShowsAnEmptyView_data()
{
    renderModeRows();
}

void TestVolumeTexture::failedVolumeUploadShowsAnEmptyView()
{
    QFETCH(int, renderMode);
    view->setRenderMode(renderMode);
    QVERIFY(loadCube());
    view->setTransferFunction(makeTable(orangeTable));
    QCOMPARE(view->grabFrame().pixelColor(350, 350), QColor(255, 102, 0));

    // The GL runs out of memory for the next volume, of other dimensions.
    failNextUpload(view, GLWidget::Upload::Volume, GL_OUT_OF_MEMORY);
    QSignalSpy ranges(view, &GLWidget::rangeChanged);
    const QString path = writeBytes(dir.filePath("next.dat"), volumeBytes(16, 4, 4, std::vector<uint16_t>(256, 4095)));
    {
        ConsoleCapture console;
        QVERIFY(!loadInto(view, path.toStdString()));
        const std::string reason = "the GL could not store the volume texture (16 x 4 x 4, 16 bits per voxel): "
                                   "out of memory, GL error 0x0505.";
        QVERIFY2(console.err().find("+ Error loading file: " + reason + "\n") != std::string::npos, console.err().c_str());
        QCOMPARE(snapshot(view).loadError, reason);
    }
    QCOMPARE(snapshot(view).volume.width, 0);
    QCOMPARE(snapshot(view).volume.height, 0);
    QCOMPARE(snapshot(view).volume.depth, 0);
    QVERIFY(snapshot(view).volume.voxels.empty());
    QCOMPARE(ranges.size(), 1);
    QCOMPARE(ranges.last(), QList<QVariant>({0, -1}));
    view->makeCurrent();
    QCOMPARE(levelParameter(snapshot(view).textures.volume, GL_TEXTURE_WIDTH), 0);
    QVERIFY(allBlack(view->grabFrame()));

    // The next volume that fits is shown again.
    QVERIFY(loadCube());
    QCOMPARE(view->grabFrame().pixelColor(350, 350), QColor(255, 102, 0));
}

void TestVolumeTexture::failedBrickUploadKeepsTheVolume()
{
    view->setTransferFunction(makeTable(orangeTable));
    failNextUpload(view, GLWidget::Upload::Bricks, GL_OUT_OF_MEMORY);
    const QString path = writeBytes(dir.filePath("cube.dat"), volumeBytes(8, 8, 8, std::vector<uint16_t>(512, 3000)));
    {
        ConsoleCapture console;
        QVERIFY(loadInto(view, path.toStdString()));
        QVERIFY2(QString::fromStdString(console.err()).contains("+ Error: the GL could not store the brick ranges (1 x 1 x 1, out of memory"),
                 console.err().c_str());
    }
    // The volume is whole and drawn; only leaping over empty space is off.
    QCOMPARE(snapshot(view).volume.width, 8);
    QCOMPARE(view->grabFrame().pixelColor(350, 350), QColor(255, 102, 0));
    QVERIFY(!snapshot(view).bricksReady);
    view->makeCurrent();
    QCOMPARE(levelParameter(snapshot(view).textures.brickRange, GL_TEXTURE_WIDTH), 0);
    // A new table brings the occupancy, but the ranges are still missing.
    view->setTransferFunction(makeTable(blueTable));
    QVERIFY(!snapshot(view).bricksReady);
    QVERIFY(loadCube());
    QVERIFY(snapshot(view).bricksReady);
}

void TestVolumeTexture::failedTransferUploadDrawsNothing_data()
{
    renderModeRows();
}

void TestVolumeTexture::failedTransferUploadDrawsNothing()
{
    QFETCH(int, renderMode);
    view->setRenderMode(renderMode);
    QVERIFY(loadCube());
    view->setTransferFunction(makeTable(orangeTable));
    QCOMPARE(view->grabFrame().pixelColor(350, 350), QColor(255, 102, 0));

    failNextUpload(view, GLWidget::Upload::Transfer, GL_OUT_OF_MEMORY);
    {
        ConsoleCapture console;
        view->setTransferFunction(makeTable(blueTable));
        QVERIFY2(QString::fromStdString(console.err()).contains("+ Error: the GL could not store the transfer table (out of memory"),
                 console.err().c_str());
    }
    // Neither the previous table nor whatever the GL kept of the new one is drawn.
    QVERIFY(allBlack(view->grabFrame()));
    view->setTransferFunction(makeTable(blueTable));
    QCOMPARE(view->grabFrame().pixelColor(350, 350), QColor(0, 0, 255));
}

void TestVolumeTexture::failedRenderTargetsDrawNoVolume()
{
    view->setRenderMode(1);
    QVERIFY(loadCube());
    view->setTransferFunction(makeTable(orangeTable));
    QCOMPARE(view->grabFrame().pixelColor(350, 350), QColor(255, 102, 0));

    failNextUpload(view, GLWidget::Upload::RenderTargets, GL_OUT_OF_MEMORY);
    {
        ConsoleCapture console;
        view->resize(720, 700);
        QTRY_COMPARE(view->size(), QSize(720, 700));
        QTRY_VERIFY2(QString::fromStdString(console.err()).contains("+ Error: the GL could not make the entry and exit targets"),
                     console.err().c_str());
    }
    // The old targets hold the last frame's points, at the old size: nothing is drawn from them.
    QVERIFY(allBlack(view->grabFrame()));
    view->resize(700, 700);
    QTRY_COMPARE(view->size(), QSize(700, 700));
    QTRY_COMPARE(view->grabFrame().pixelColor(350, 350), QColor(255, 102, 0));
}

// Two views of one document hold the same volume, not copies; a view that cannot upload it lets
// go of its share and shows nothing, while the other goes on drawing it.
void TestVolumeTexture::twoViewsShareOneVolume()
{
    Volume cube;
    cube.width = cube.height = cube.depth = 8;
    cube.voxels.assign(512, 3000 / 4095.0f);
    const auto shared = std::make_shared<const Volume>(std::move(cube));
    GLWidget second;
    second.resize(700, 700);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    for (GLWidget *each : {view, &second}) {
        each->setTransferFunction(makeTable(orangeTable));
        QVERIFY(each->loadVolume(shared));
        QCOMPARE(&snapshot(each).volume, shared.get());
    }
    QCOMPARE(shared.use_count(), 3L);
    QCOMPARE(second.grabFrame(), view->grabFrame());

    failNextUpload(second, GLWidget::Upload::Volume, GL_OUT_OF_MEMORY);
    {
        ConsoleCapture quiet;
        QVERIFY(!second.loadVolume(shared));
    }
    QCOMPARE(shared.use_count(), 2L);
    QCOMPARE(snapshot(second).volume.width, 0);
    QVERIFY(allBlack(second.grabFrame()));
    QCOMPARE(&snapshot(view).volume, shared.get());
    QCOMPARE(view->grabFrame().pixelColor(350, 350), QColor(255, 102, 0));
}

QTEST_MAIN(TestVolumeTexture)
#include "tst_volumetexture.moc"
