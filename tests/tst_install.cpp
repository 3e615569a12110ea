// The installed program: what `cmake --install` puts where, that the installed viewer finds its
// files and its reader, the desktop entry and MIME types as the desktop's tools read them, and the
// Debian package that cpack makes of the same tree.
#include "io/resources.h"
#include "tests/support/filesystems.h"
#include "tests/support/testsupport.h"

#include <QDirIterator>
#include <QProcess>
#include <QSet>
#include <QtTest>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // The sanitizer build preloads its runtime into the tests; the tools run here are none of ours
    // and would report their own leaks at exit.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LD_PRELOAD");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted() || !process.waitForFinished(240000)) {
        result.err = "did not run: " + process.errorString().toLocal8Bit();
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Every file below `root`, as paths relative to it.
QSet<QString> filesBelow(const QString &root)
{
    QSet<QString> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    return files;
}

// What an installation holds: the two programs, every run-time file and the desktop's files.
QSet<QString> expectedFiles()
{
    QSet<QString> files{"bin/quarnel", "bin/quarnel-reader", "share/applications/quarnel.desktop",
                        "share/icons/hicolor/scalable/apps/quarnel.svg", "share/mime/packages/quarnel.xml"};
    for (const QString &resource : filesBelow(QStringLiteral(QUARNEL_SOURCE_DIR "/res")))
        files << "share/quarnel/res/" + resource;
    return files;
}

QString sorted(const QSet<QString> &set)
{
    QStringList list = set.values();
    list.sort();
    return list.join("\n");
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        prefix = temp.filePath("prefix Ü");
        const Run install = run(QUARNEL_CMAKE_COMMAND, {"--install", QUARNEL_BUILD_DIR, "--prefix", prefix});
        QVERIFY2(install.exitCode == 0, install.err.constData());
        const Run pack = run(QUARNEL_CPACK_COMMAND, {"-G", "DEB", "-B", temp.filePath("package"), "--config",
                                                     QUARNEL_BUILD_DIR "/CPackConfig.cmake"});
        QVERIFY2(pack.exitCode == 0, (pack.out + pack.err).constData());
        const QStringList debs = QDir(temp.filePath("package")).entryList({"*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        package = QDir(temp.filePath("package")).filePath(debs.first());
    }

    // Exactly the programs, the run-time files and the desktop's files, nothing of the tests or
    // tools.
    void installTree()
    {
        QCOMPARE(sorted(filesBelow(prefix)), sorted(expectedFiles()));
        for (const char *program : {"bin/quarnel", "bin/quarnel-reader"})
            QVERIFY(QFileInfo(QDir(prefix).filePath(program)).isExecutable());
    }

    // The installed viewer looks for its files in PREFIX/share/quarnel/res, after the working
    // directory's and its own folder's res (as any build does) and before the source tree it was
    // built from.
    void installedViewerFindsItsFiles()
    {
        WorkingDirectory elsewhere(temp.path());
        QCOMPARE(defaultResourceDirectories(QDir(prefix).filePath("bin")),
                 QStringList({"res", QDir(prefix).filePath("bin/res"), QDir(prefix).filePath("share/quarnel/res"),
                              QUARNEL_SOURCE_DIR "/res"}));
    }

    // Started from another folder, the installed viewer opens a NRRD file through the installed
    // reader beside it.
    void installedViewerReadsALibraryFormat()
    {
        QByteArray nrrd = "NRRD0004\ntype: short\ndimension: 3\nsizes: 2 2 1\nencoding: raw\nendian: little\n\n";
        for (short v : {-1024, 0, 500, 2000})
            nrrd.append(reinterpret_cast<const char *>(&v), 2);
        const QString file = writeBytes(temp.filePath("ct.nrrd"), nrrd);
        QProcess viewer;
        viewer.setWorkingDirectory(temp.path());
        viewer.start(QDir(prefix).filePath("bin/quarnel"), {"--no-settings", file});
        QVERIFY(viewer.waitForStarted());
        QByteArray out;
        for (int i = 0; i < 300 && !out.contains("- Data prepared.") && viewer.state() == QProcess::Running; ++i) {
            viewer.waitForReadyRead(100);
            out += viewer.readAllStandardOutput();
        }
        viewer.kill();
        viewer.waitForFinished();
        const QByteArray err = viewer.readAllStandardError();
        QVERIFY2(out.contains("Dataset size: 2 x 2 x 1"), (out + err).constData());
        QVERIFY2(out.contains("- Data prepared."), (out + err).constData());
        QVERIFY2(!err.contains("+ Error"), err.constData());
    }

    // desktop-file-validate finds nothing to say; the entry starts the installed program with its
    // icon and names the MIME types of the formats it reads.
    void desktopEntry()
    {
        const QString entry = QDir(prefix).filePath("share/applications/quarnel.desktop");
        const Run validate = run("desktop-file-validate", {entry});
        QCOMPARE(validate.exitCode, 0);
        QCOMPARE(QString::fromLocal8Bit(validate.out + validate.err), QString());
        // Read by hand: QSettings takes ";" for the start of a comment.
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QMap<QString, QString> keys;
        for (const QString &line : QString::fromUtf8(file.readAll()).split('\n'))
            if (line.contains('='))
                keys.insert(line.section('=', 0, 0), line.section('=', 1));
        QCOMPARE(keys.value("Exec"), QString("quarnel %F"));
        QVERIFY(QFileInfo(QDir(prefix).filePath("bin/quarnel")).isExecutable());
        QCOMPARE(keys.value("Icon"), QString("quarnel"));
        QVERIFY(QFile::exists(QDir(prefix).filePath("share/icons/hicolor/scalable/apps/quarnel.svg")));
        QCOMPARE(keys.value("MimeType"),
                 QString("application/dicom;image/x-nifti;image/x-nifti-gz;image/x-nrrd;image/x-metaimage;"));
    }

    // The MIME types, compiled by the desktop's own tool, know the formats' names (and NIfTI and
    // NRRD by their magic).
    void mimeTypes_data()
    {
        QTest::addColumn<QString>("glob");
        QTest::addColumn<QString>("type");
        QTest::newRow("NIfTI") << "*.nii" << "image/x-nifti";
        QTest::newRow("NIfTI, gzip") << "*.nii.gz" << "image/x-nifti-gz";
        QTest::newRow("NRRD") << "*.nrrd" << "image/x-nrrd";
        QTest::newRow("NRRD header") << "*.nhdr" << "image/x-nrrd";
        QTest::newRow("MetaImage") << "*.mha" << "image/x-metaimage";
        QTest::newRow("MetaImage header") << "*.mhd" << "image/x-metaimage";
    }
    void mimeTypes()
    {
        QFETCH(QString, glob);
        QFETCH(QString, type);
        const QString database = temp.filePath("mime");
        if (!QFile::exists(QDir(database).filePath("globs2"))) {
            QVERIFY(QDir().mkpath(QDir(database).filePath("packages")));
            QVERIFY(QFile::copy(QDir(prefix).filePath("share/mime/packages/quarnel.xml"),
                                QDir(database).filePath("packages/quarnel.xml")));
            const Run update = run("update-mime-database", {database});
            QVERIFY2(update.exitCode == 0 && !update.err.contains("Failed"), update.err.constData());
        }
        QFile globs(QDir(database).filePath("globs2"));
        QVERIFY(globs.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(globs.readAll());
        QVERIFY2(lines.contains(QRegularExpression("\\n\\d+:" + QRegularExpression::escape(type + ":" + glob) + "\\n")),
                 qPrintable(lines));
    }

    // The package holds the same tree under /usr, and depends on the packages of the libraries
    // its programs link.
    void packageFiles()
    {
        const Run contents = run("dpkg-deb", {"-c", package});
        QCOMPARE(contents.exitCode, 0);
        QSet<QString> files;
        for (const QString &line : QString::fromUtf8(contents.out).split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith('-'))
                files << line.section(' ', -1).remove(QRegularExpression("^\\./usr/"));
        }
        QCOMPARE(sorted(files), sorted(expectedFiles()));
    }

    void packageDependencies_data()
    {
        QTest::addColumn<QString>("dependency");
        for (const char *name : {"libqt5core5a", "libqt5gui5", "libqt5widgets5", "libqt5opengl5", "libglew2.2",
                                 "libdevil1c2", "libinsighttoolkit5.2", "libstdc++6"})
            QTest::newRow(name) << name;
    }
    void packageDependencies()
    {
        QFETCH(QString, dependency);
        const Run depends = run("dpkg-deb", {"-f", package, "Depends"});
        QCOMPARE(depends.exitCode, 0);
        QStringList names;
        for (const QString &alternatives : QString::fromUtf8(depends.out).trimmed().split(", "))
            names << alternatives.section(' ', 0, 0);
        QVERIFY2(names.contains(dependency), depends.out.constData());
    }

private:
    QTemporaryDir temp;
    QString prefix;
    QString package;
};

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
