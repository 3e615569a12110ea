#ifndef QUARNEL_TESTS_FILESYSTEMS_H
#define QUARNEL_TESTS_FILESYSTEMS_H

// File-system situations for tests: another working directory, other folders for the run-time
// files, a disk that is full, the file-size limit, and file access as an ordinary user.

#include "io/resources.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// The working directory for the lifetime of the object.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const QString &path) : previous(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDirectory() { QDir::setCurrent(previous); }

private:
    QString previous;
};

// While it lives, the program looks for its run-time files (shaders, background picture) in these
// folders only.
class ResourceFolders
{
public:
    explicit ResourceFolders(const QStringList &folders) { setResourceDirectories(folders); }
    ~ResourceFolders() { setResourceDirectories(QStringList()); }
    ResourceFolders(const ResourceFolders &) = delete;
    ResourceFolders &operator=(const ResourceFolders &) = delete;
};

// A small file system of its own (tmpfs), mounted over a temporary directory. Mounting needs the
// right to do so (root); available() says whether it worked and whyNot() why not. Files put there
// before fill() keep their blocks; after fill() every write that needs a new block fails with
// ENOSPC, as on a full disk.
class FullDisk
{
public:
    FullDisk()
    {
        if (!dir.isValid()) {
            reason = QStringLiteral("no temporary directory");
            return;
        }
        mountPoint = QFile::encodeName(dir.path());
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0777") != 0) {
            reason = QStringLiteral("cannot mount a small file system here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted = true;
    }
    ~FullDisk()
    {
        if (mounted)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool available() const { return mounted; }
    QString whyNot() const { return reason; }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

    // Takes every free block with one file named ".filler".
    void fill() const
    {
        QFile filler(filePath(QStringLiteral(".filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) > 0) {
        }
        const QByteArray byte(1, 'f');
        while (filler.write(byte) > 0) {
        }
    }

private:
    QTemporaryDir dir;
    QByteArray mountPoint;
    bool mounted = false;
    QString reason;
};

// While it lives, no file of this process may grow past maxBytes, and writing past that fails
// with EFBIG instead of raising SIGXFSZ (as in the program, which ignores the signal).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t maxBytes)
    {
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        active = ::getrlimit(RLIMIT_FSIZE, &previous) == 0;
        rlimit small = previous;
        small.rlim_cur = maxBytes;
        active = active && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        if (active)
            ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isActive() const { return active; }

private:
    rlimit previous{};
    void (*oldHandler)(int) = SIG_DFL;
    bool active = false;
};

// While it lives, files are reached with the rights of the user "nobody" (uid 65534): permissions
// hold for a root process too, and it may no longer give files away. For a process that is not
// root nothing changes; it is an ordinary user already.
class OrdinaryUserFiles
{
public:
    OrdinaryUserFiles()
    {
        if (::geteuid() == 0) {
            ::setfsuid(65534);
            switched = true;
        }
    }
    ~OrdinaryUserFiles()
    {
        if (switched)
            ::setfsuid(0);
    }
    OrdinaryUserFiles(const OrdinaryUserFiles &) = delete;
    OrdinaryUserFiles &operator=(const OrdinaryUserFiles &) = delete;

private:
    bool switched = false;
};

// While it lives, the user's cache folder (where saves keep backups and their records) is a
// fresh temporary folder, open to everyone so that OrdinaryUserFiles can write there too.
class PrivateCacheFolder
{
public:
    PrivateCacheFolder()
        : hadPrevious(qEnvironmentVariableIsSet("XDG_CACHE_HOME")), previous(qgetenv("XDG_CACHE_HOME"))
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path()));
    }
    ~PrivateCacheFolder()
    {
        if (hadPrevious)
            qputenv("XDG_CACHE_HOME", previous);
        else
            qunsetenv("XDG_CACHE_HOME");
    }
    PrivateCacheFolder(const PrivateCacheFolder &) = delete;
    PrivateCacheFolder &operator=(const PrivateCacheFolder &) = delete;

    // The program's own folder below it.
    QString path() const { return dir.filePath(QStringLiteral("quarnel")); }

private:
    QTemporaryDir dir;
    bool hadPrevious;
    QByteArray previous;
};

#endif
