// Saving project and transfer files: replacing an earlier file, devices and pipes, permissions,
// and saves that fail part-way, which must leave the old file as it was.
#include "transfer/projectfile.h"
#include "tests/support/filesystems.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cmath>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

} // namespace

class TestProjectSave : public QObject
{
    Q_OBJECT

    // Saves in place keep backups there; no test sees another's.
    std::unique_ptr<PrivateCacheFolder> cache;

private slots:
    void init() { cache.reset(new PrivateCacheFolder); }
    void cleanup() { cache.reset(); }

    void save_data()
    {
        QTest::addColumn<bool>("oldFile");
        QTest::newRow("new file") << false;
        QTest::newRow("replaces an earlier file") << true;
    }

    void save()
    {
        QFETCH(bool, oldFile);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromUtf8("Schädel Projekt.txt"));
        if (oldFile)
            writeBytes(path, QByteArray(500, 'o'));
        QString error;
        QCOMPARE(saveProjectFile(path, "volume=/d/v.dat\n", &error), ProjectSaveResult::Saved);
        QCOMPARE(fileBytes(path), QByteArray("volume=/d/v.dat\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(), 1);
    }

    void saveCannotOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing directory") << "missing/p.txt";
        QTest::newRow("a directory") << "adir";
    }

    void saveCannotOpen()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("adir");
        QString error;
        QCOMPARE(saveProjectFile(dir.filePath(name), "0.1/0.2/0.3/0.4/0.5\n", &error), ProjectSaveResult::NotOpened);
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(dir.filePath("adir")).isDir());
        QCOMPARE(QDir(dir.filePath("adir")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    }

    // A disk that fills up while the file is written: the file-size limit makes every write past
    // 16 bytes fail, as a full disk would.
    void failedWriteKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("project.txt");
        const QByteArray old = "volume=/d/old.dat\n0.000000/0.000000/0.000000/0.000000/1.000000\n";
        writeBytes(path, old);

        QByteArray contents;
        for (int i = 0; i < 100; ++i)
            contents += "0.500000/0.500000/0.500000/0.500000/0.500000\n";

        rlimit previous;
        QVERIFY(getrlimit(RLIMIT_FSIZE, &previous) == 0);
        rlimit small = previous;
        small.rlim_cur = 16;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        QString error;
        const ProjectSaveResult result = saveProjectFile(path, contents, &error);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(result, ProjectSaveResult::WriteFailed);
        QVERIFY(!error.isEmpty());
        QCOMPARE(fileBytes(path), old);
        // No half-written temporary file is left behind either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 QStringList{"project.txt"});
    }

    // Devices are written into, never replaced by a regular file.
    void saveToDevice_data()
    {
        QTest::addColumn<unsigned>("minorNumber");
        QTest::addColumn<int>("result");
        QTest::newRow("full device") << 7u << int(ProjectSaveResult::WriteFailed);
        QTest::newRow("null device") << 3u << int(ProjectSaveResult::Saved);
    }

    void saveToDevice()
    {
        QFETCH(unsigned, minorNumber);
        QFETCH(int, result);
        QTemporaryDir dir;
        // A private copy of the system's memory device, so nothing outside the test can be hit.
        const QByteArray node = QFile::encodeName(dir.filePath("device"));
        if (mknod(node.constData(), S_IFCHR | 0666, makedev(1, minorNumber)) != 0)
            QSKIP(qPrintable(QString("cannot make a device node here: %1").arg(strerror(errno))));
        const QString link = dir.filePath("link.txt");
        QVERIFY(QFile::link(dir.filePath("device"), link));

        for (const QString &path : {QFile::decodeName(node), link}) {
            QString error;
            QCOMPARE(int(saveProjectFile(path, "0.1/0.2/0.3/0.4/0.5\n", &error)), result);
            struct stat info;
            QVERIFY(lstat(node.constData(), &info) == 0);
            QVERIFY(S_ISCHR(info.st_mode));
            QVERIFY(QFileInfo(link).isSymLink());
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System).size(), 2);
    }

    // Saving over a file keeps what an in-place write keeps: the file's permissions, owner and
    // group, and its other hard links. Where a new file could not take the old one's place (the
    // directory takes no new file, a hard link, an owner that cannot be given away) it is written
    // in place.
    void saveKeepsTheFile_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("own file") << "own" << false;
        QTest::newRow("restricted permissions") << "mode 0640" << false;
        QTest::newRow("through a relative symbolic link") << "symlink" << false;
        QTest::newRow("second hard link") << "hard link" << true;
        QTest::newRow("writable file in a read-only directory") << "read-only directory" << true;
        QTest::newRow("someone else's file, owner kept") << "other owner" << false;
        QTest::newRow("someone else's writable file, owner not ours to give") << "other owner, ordinary user" << true;
    }

    void saveKeepsTheFile()
    {
        QFETCH(QString, situation);
        QFETCH(bool, inPlace);
        const bool root = geteuid() == 0;
        if (situation.startsWith("other owner") && !root)
            QSKIP("only root can make a file that belongs to someone else");

        QTemporaryDir top;
        // Open to everyone, so that an ordinary user gets as far as the folder below.
        QVERIFY(chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
        const QString folder = top.filePath(QString::fromUtf8("Projekte Ü"));
        QVERIFY(QDir(top.path()).mkdir(QString::fromUtf8("Projekte Ü")));
        const QString path = QDir(folder).filePath(QString::fromUtf8("Schädel Projekt.txt"));
        const QByteArray p = QFile::encodeName(path);
        writeBytes(path, "volume=/d/old.dat\n" + QByteArray(300, '\n'));
        QString saveAs = path;
        if (situation == "mode 0640")
            QVERIFY(chmod(p.constData(), 0640) == 0);
        if (situation == "symlink") {
            saveAs = QDir(folder).filePath("link.txt");
            QVERIFY(symlink(QFile::encodeName(QString::fromUtf8("Schädel Projekt.txt")).constData(),
                            QFile::encodeName(saveAs).constData()) == 0);
        }
        if (situation == "hard link")
            QVERIFY(link(p.constData(), QFile::encodeName(QDir(folder).filePath("second.txt")).constData()) == 0);
        if (situation == "read-only directory" || situation == "other owner, ordinary user")
            QVERIFY(chmod(p.constData(), 0666) == 0);
        if (situation == "read-only directory")
            QVERIFY(chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        if (situation == "other owner, ordinary user")
            QVERIFY(chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        if (situation.startsWith("other owner"))
            QVERIFY(chown(p.constData(), 1234, 5678) == 0);
        struct stat before;
        QVERIFY(stat(p.constData(), &before) == 0);
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

        const QByteArray contents = "volume=/d/new.dat\n0.1/0.2/0.3/0.4/0.5\n";
        QString error;
        ProjectSaveResult result;
        {
            // Without root's rights where the situation is about an ordinary user.
            std::unique_ptr<OrdinaryUserFiles> user;
            if (situation == "read-only directory" || situation == "other owner, ordinary user")
                user.reset(new OrdinaryUserFiles);
            result = saveProjectFile(saveAs, contents, &error);
        }
        chmod(QFile::encodeName(folder).constData(), 0755);
        QVERIFY2(result == ProjectSaveResult::Saved, qPrintable(error));
        QCOMPARE(fileBytes(path), contents);
        struct stat after;
        QVERIFY(stat(p.constData(), &after) == 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_nlink, before.st_nlink);
        QCOMPARE(after.st_ino == before.st_ino, inPlace);
        if (situation == "hard link")
            QCOMPARE(fileBytes(QDir(folder).filePath("second.txt")), contents);
        if (situation == "symlink")
            QVERIFY(QFileInfo(saveAs).isSymLink());
        // No temporary file is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot), entries);
    }

    // A pipe that nobody reads would hold the program in open() for ever; it is refused at once.
    void saveToPipeWithoutReader()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromUtf8("Röhre.txt"));
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        QString error;
        QCOMPARE(saveProjectFile(path, "0.1/0.2/0.3/0.4/0.5\n", &error), ProjectSaveResult::NotOpened);
        QCOMPARE(error, QString("No such device or address"));
        struct stat info;
        QVERIFY(lstat(QFile::encodeName(path).constData(), &info) == 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    }

    // A file its permissions keep from being written is refused, even where the folder would take
    // a new file in its place.
    void saveReadOnlyFileRefused()
    {
        QTemporaryDir dir;
        QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        const QString path = dir.filePath(QString::fromUtf8("schreibgeschützt.txt"));
        writeBytes(path, "volume=/d/old.dat\n");
        QVERIFY(chmod(QFile::encodeName(path).constData(), 0444) == 0);
        QString error;
        ProjectSaveResult result;
        {
            OrdinaryUserFiles user;
            result = saveProjectFile(path, "0.1/0.2/0.3/0.4/0.5\n", &error);
        }
        QCOMPARE(result, ProjectSaveResult::NotOpened);
        QCOMPARE(error, QString("Permission denied"));
        QCOMPARE(fileBytes(path), QByteArray("volume=/d/old.dat\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }

    // A new file gets the permissions of an ordinary create under the umask.
    void saveNewFileMode()
    {
        QTemporaryDir dir;
        const mode_t previous = umask(027);
        const QString path = dir.filePath(QString::fromUtf8("neu Ω.txt"));
        const ProjectSaveResult result = saveProjectFile(path, "0.1/0.2/0.3/0.4/0.5\n");
        umask(previous);
        QCOMPARE(result, ProjectSaveResult::Saved);
        struct stat info;
        QVERIFY(stat(QFile::encodeName(path).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
    }

    // An in-place write that cannot get its space fails before any old byte is lost.
    void inPlaceFailureKeepsOldFile_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("full disk") << true;
        QTest::newRow("file-size limit") << false;
    }

    void inPlaceFailureKeepsOldFile()
    {
        QFETCH(bool, fullDisk);
        FullDisk disk;
        QTemporaryDir plain;
        if (fullDisk && !disk.available())
            QSKIP(qPrintable(disk.whyNot()));
        const QString folder = fullDisk ? disk.path() : plain.path();
        const QString path = QDir(folder).filePath(QString::fromUtf8("Schädel Projekt.txt"));
        const QByteArray old = "volume=/d/old.dat\n0.000000/0.000000/0.000000/0.000000/1.000000\n";
        writeBytes(path, old);
        // A second name makes the save go in place.
        QVERIFY(link(QFile::encodeName(path).constData(), QFile::encodeName(QDir(folder).filePath("second.txt")).constData()) == 0);
        QByteArray contents;
        while (contents.size() < 10000)
            contents += "0.500000/0.500000/0.500000/0.500000/0.500000\n";

        QString error;
        ProjectSaveResult result;
        if (fullDisk) {
            disk.fill();
            result = saveProjectFile(path, contents, &error);
        } else {
            FileSizeLimit limit(1000);
            QVERIFY(limit.isActive());
            result = saveProjectFile(path, contents, &error);
        }
        QCOMPARE(result, ProjectSaveResult::WriteFailed);
        QCOMPARE(error, fullDisk ? QString("No space left on device") : QString("File too large"));
        QCOMPARE(fileBytes(path), old);
    }
};

QTEST_GUILESS_MAIN(TestProjectSave)
#include "tst_projectsave.moc"
