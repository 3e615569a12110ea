// The ray programs put together from their parts, and what is said when a part or a variant
// cannot be had: a missing part is named with the file that includes it, a variant that does not
// build is reported once on the shader channel and on standard error, and the view draws on.
#include <GL/glew.h>

#include "render/glwidget.h"
#include "render/rayprograms.h"
#include "render/tilespread.h"
#include "tests/support/filesystems.h"
#include "tests/support/testsupport.h"
#include "tests/support/viewloading.h"

#include <QtTest>

#include <cmath>

namespace {

const QString sourceRes = QStringLiteral(QUARNEL_SOURCE_DIR "/res");

// A copy of res/ in folder, with the named files replaced (an empty text: left out).
void copyResources(const QString &folder, const QMap<QString, QByteArray> &replaced)
{
    for (const QString &name : QDir(sourceRes).entryList(QDir::Files)) {
        if (replaced.contains(name))
            continue;
        QFile f(QDir(sourceRes).filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        writeBytes(QDir(folder).filePath(name), f.readAll());
    }
    for (auto it = replaced.begin(); it != replaced.end(); ++it)
        if (!it.value().isEmpty())
            writeBytes(QDir(folder).filePath(it.key()), it.value());
}

// A ball of rising values in a 40^3 volume, seen through a half-transparent ramp.
QString writeBall(const QString &folder)
{
    const int n = 40;
    std::vector<uint16_t> samples(size_t(n) * n * n);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double r = std::sqrt(double((x - 20) * (x - 20) + (y - 20) * (y - 20) + (z - 20) * (z - 20)));
                samples[(size_t(z) * n + y) * n + x] = uint16_t(std::lround(std::max(0.0, 1.0 - r / 18.0) * 4095));
            }
    return writeBytes(QDir(folder).filePath("ball.dat"), volumeBytes(n, n, n, samples));
}

TransferTable halfRamp()
{
    TransferTable table;
    float *t = table.data();
    for (int k = 0; k < 4096; ++k) {
        t[4 * k + 0] = k / 4095.0f;
        t[4 * k + 1] = 1.0f - k / 4095.0f;
        t[4 * k + 2] = 0.5f;
        t[4 * k + 3] = k < 400 ? 0.0f : 0.5f * k / 4095.0f;
    }
    return table;
}

// A view of the ball in volume rendering, shown; the volume is loaded quietly.
bool showBall(GLWidget &view, const QString &volume)
{
    view.setTransferFunction(halfRamp());
    view.resize(700, 700);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    ConsoleCapture quiet;
    loadInto(view, QFile::encodeName(volume).toStdString());
    view.setRenderMode(1);
    return true;
}

} // namespace

class TestRayPrograms : public QObject
{
    Q_OBJECT

private slots:
    void includes_data();
    void includes();
    void missingPartNamedAtStart();
    void brokenVariantReportedOnce_data();
    void brokenVariantReportedOnce();

private:
    QTemporaryDir dir;
};

void TestRayPrograms::includes_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("expected"); // or the error, for a source that cannot be put together
    QTest::addColumn<bool>("resolves");
    // In the folder: a.glsl includes b.glsl, b.glsl ends without a line end, c.glsl includes a
    // missing part.
    QTest::newRow("parts inside parts") << QByteArray("#version 130\n#include \"a.glsl\"\nvoid main() {}\n")
                                        << QByteArray("#version 130\nA1\nB\nA2\nvoid main() {}\n") << true;
    QTest::newRow("a part once, with spaces around the line")
        << QByteArray("  #include \"b.glsl\"  \n#include \"a.glsl\"\nx")
        << QByteArray("B\nA1\n\nA2\nx") << true;
    QTest::newRow("the tile spread from its C++ definition")
        << QByteArray("#include \"tilespread.glsl\"\n")
        << QByteArray::fromStdString(tileSpreadShaderSource()) << true;
    QTest::newRow("missing part") << QByteArray("#include \"nowhere.glsl\"\n")
                                  << QByteArray("the part 'nowhere.glsl' that 'main.frag' includes is not in '{dir}'")
                                  << false;
    QTest::newRow("missing part of a part")
        << QByteArray("#include \"c.glsl\"\n")
        << QByteArray("the part 'gone.glsl' that 'c.glsl' includes is not in '{dir}'") << false;
    QTest::newRow("no quoted name") << QByteArray("#include <a.glsl>\n")
                                    << QByteArray("'main.frag' has an #include line without a quoted name: #include <a.glsl>")
                                    << false;
}

void TestRayPrograms::includes()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, expected);
    QFETCH(bool, resolves);
    QTemporaryDir folder(QDir::temp().filePath(QString::fromUtf8("Teile Ü-XXXXXX")));
    writeBytes(folder.filePath("a.glsl"), "A1\n#include \"b.glsl\"\nA2\n");
    writeBytes(folder.filePath("b.glsl"), "B");
    writeBytes(folder.filePath("c.glsl"), "#include \"gone.glsl\"\n");
    QString error;
    QCOMPARE(resolveShaderIncludes(source, "main.frag", folder.path(), error), resolves);
    if (resolves) {
        QCOMPARE(error, QString());
        QCOMPARE(source, expected);
    } else {
        QCOMPARE(error, QString::fromUtf8(expected).replace("{dir}", folder.path()));
    }
}

// ray.frag without one of its parts: named once at start-up; the view draws on, saying nothing more.
void TestRayPrograms::missingPartNamedAtStart()
{
    QTemporaryDir folder(QDir::temp().filePath(QString::fromUtf8("Shader Ü-XXXXXX")));
    copyResources(folder.path(), {{"raycommon.glsl", QByteArray()}});
    ResourceFolders only({folder.path()});
    GLWidget view;
    LogCapture log;
    ConsoleCapture console;
    QVERIFY(showBall(view, writeBall(dir.path())));
    const QStringList expected{"Getting GLSL files..",
                               "Error: '" + folder.path() + "/ray.frag' is incomplete: the part 'raycommon.glsl' that "
                                   "'raypass.glsl' includes is not in '" + folder.path() + "'"};
    QCOMPARE(log.messages(), expected);
    for (int mode : {0, 1, 2}) {
        view.setVolumeRenderMode(mode);
        QCOMPARE(view.grabFrame().size(), QSize(700, 700));
    }
    QCOMPARE(log.messages(), expected);
    QCOMPARE(QString::fromStdString(console.err()), QString());
}

void TestRayPrograms::brokenVariantReportedOnce_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("instead");
    QTest::addColumn<bool>("refine");
    QTest::newRow("cast") << "rayvariant.frag" << " with RAY_MODE 0, RAY_LIT false, RAY_FRONT_TO_BACK true"
                          << "the general ray program draws instead." << false;
    QTest::newRow("refined picture") << "refined.frag" << QString() << "an empty program draws instead." << true;
}

// A variant whose source does not compile is named with the compiler's log once, on the shader
// channel and on standard error, however many frames use it. A cast then draws with the general
// program: the very picture the variant draws.
void TestRayPrograms::brokenVariantReportedOnce()
{
    QFETCH(QString, file);
    QFETCH(QString, variant);
    QFETCH(QString, instead);
    QFETCH(bool, refine);
    const QString volume = writeBall(dir.path());
    QImage expected;
    {
        GLWidget good;
        QVERIFY(showBall(good, volume));
        expected = good.grabFrame();
    }
    QVERIFY(expected.pixelColor(350, 350) != expected.pixelColor(5, 5)); // the ball, not a blank

    QTemporaryDir folder(QDir::temp().filePath(QString::fromUtf8("Shader Ü-XXXXXX")));
    copyResources(folder.path(), {{file, "#version 130\nvoid main() { gl_FragColor = vec4(1; }\n"}});
    ResourceFolders only({folder.path()});
    GLWidget view;
    LogCapture log;
    ConsoleCapture console;
    QVERIFY(showBall(view, volume));
    QCOMPARE(log.messages(), QStringList{"Getting GLSL files.."});
    QImage image;
    for (int i = 0; i < 3; ++i) {
        if (refine)
            view.refineStill(2);
        image = view.grabFrame();
    }
    const QString what = "the ray program of '" + folder.path() + "/" + file + "'" + variant + " does not build: ";
    const QStringList messages = log.messages();
    QCOMPARE(messages.size(), 2);
    QVERIFY2(messages[1].startsWith("Error: " + what) && messages[1].contains("error"), qPrintable(messages[1]));
    const QString err = QString::fromStdString(console.err());
    QVERIFY2(err.startsWith("+ Error: " + what) && err.endsWith("; " + instead + "\n"), qPrintable(err));
    QCOMPARE(err.count("+ Error"), 1);
    if (!refine)
        QCOMPARE(image, expected);
    else
        QCOMPARE(image.size(), QSize(700, 700));
}

QTEST_MAIN(TestRayPrograms)
#include "tst_rayprograms.moc"
