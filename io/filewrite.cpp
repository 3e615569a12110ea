#include "io/filewrite.h"
#include "io/fileaccess.h"

#include "io/savebackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

SaveStepHook stepHook = nullptr;

WriteResult fail(WriteResult result, int error, std::string *reason)
{
    if (reason)
        *reason = std::strerror(error);
    return result;
}

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name at the end of a chain of symbolic links; it need not exist.
std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (length <= 0 || size_t(length) >= sizeof buffer)
            break;
        const std::string target(buffer, size_t(length));
        path = target[0] == '/' ? target : directoryOf(path) + "/" + target;
    }
    return path;
}

// 0, or the errno of the first write that failed. A short write is retried, so it fails only
// with the reason of the write that could not go on (ENOSPC, EFBIG, EIO, ...).
int writeAll(int fd, const std::string &data)
{
    return writeFully(fd, data.data(), data.size());
}

// Closing can report a write the kernel could not complete (network file systems do so).
int closeChecked(int fd)
{
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

// The permissions open(..., 0666) gives a new file under the current umask.
mode_t creationMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Devices and pipes cannot be replaced. A pipe without a reader is refused at once instead of
// blocking the program.
WriteResult writeIntoDevice(const std::string &path, const std::string &data, std::string *reason)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(WriteResult::NotOpened, errno, reason);
    int error = writeAll(fd, data);
    const int closeError = closeChecked(fd);
    if (!error)
        error = closeError;
    return error ? fail(WriteResult::WriteFailed, error, reason) : WriteResult::Written;
}

// Writes a temporary file beside target and renames it over target. old describes the file it
// replaces (null for a new file). Sets fallBack, and touches nothing, where the file can only be
// written in place.
WriteResult replaceThroughTemporary(const std::string &target, const std::string &data,
                                    const struct stat *old, bool &fallBack, std::string *reason)
{
    fallBack = false;
    saveStep("temporary create");
    std::string name = temporaryFilePattern(target);
    // Locked while it lives, so that no other save takes it for a leftover.
    const int fd = createLockedFile(name, 0);
    if (fd < 0) {
        fallBack = old != nullptr;
        return fail(WriteResult::NotOpened, errno, reason);
    }
    auto discard = [&](int openFd) {
        ::unlink(name.c_str());
        if (openFd >= 0)
            ::close(openFd);
    };

    // The new file takes over owner, group and permissions, so that replacing the old one changes
    // nothing but its content. The owner comes first: changing it may clear set-id bits.
    if (old) {
        struct stat mine;
        if (::fstat(fd, &mine) != 0
            || ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid)
                && ::fchown(fd, old->st_uid, old->st_gid) != 0)
            || ::fchmod(fd, old->st_mode & 07777) != 0) {
            discard(fd);
            fallBack = true;
            return WriteResult::NotOpened;
        }
    } else if (::fchmod(fd, creationMode()) != 0) {
        const int error = errno;
        discard(fd);
        return fail(WriteResult::NotOpened, error, reason);
    }

    saveStep("temporary write");
    int error = writeAll(fd, data);
    // On disk before it takes the old file's place, so a crash cannot leave an empty file.
    if (!error) {
        saveStep("temporary fsync");
        if (::fsync(fd) != 0)
            error = errno;
    }
    if (error) {
        discard(fd);
        return fail(WriteResult::WriteFailed, error, reason);
    }
    saveStep("rename");
    if (::rename(name.c_str(), target.c_str()) != 0) {
        error = errno;
        discard(fd);
        fallBack = old != nullptr;
        return fail(WriteResult::NotOpened, error, reason);
    }
    // The lock goes with the name: the file is the target now.
    error = closeChecked(fd);
    // The new name on disk too, so that a power loss cannot bring the old file back.
    saveStep("folder fsync");
    syncFolder(directoryOf(target));
    if (error)
        return fail(WriteResult::WriteFailed, error, reason);
    return WriteResult::Written;
}

// A failed overwrite that could not be undone: the backup stays, and the reason says where.
void keepBackup(SaveBackup &backup, std::string *reason)
{
    if (reason)
        *reason += "; its earlier content is kept in '" + backup.path() + "'";
    backup.leave();
}

// Where no new file can take the old one's place. Its old content is kept in a backup first, so
// that a save ended half-way (killed, the power gone) still leaves it somewhere whole.
WriteResult overwriteInPlace(const std::string &target, const std::string &data, const struct stat &old,
                             std::string *reason)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(WriteResult::NotOpened, errno, reason);
    const int source = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        const int error = errno;
        ::close(fd);
        if (reason)
            *reason = std::string("its earlier content cannot be read for a backup: ") + std::strerror(error);
        return WriteResult::NotOpened;
    }
    SaveBackup backup;
    const WriteResult kept = backup.keep(target, source, reason);
    ::close(source);
    if (kept != WriteResult::Written) {
        ::close(fd);
        return kept;
    }
    // Reserving the space first meets a full disk or the size limit before the old content is
    // touched. File systems without reservations are written all the same.
    if (off_t(data.size()) > old.st_size) {
        saveStep("reserve");
        if (::fallocate(fd, 0, 0, off_t(data.size())) != 0) {
            const int error = errno;
            if (error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) {
                // The old content is still whole; only its length may show a partial reservation.
                const bool restored = ::ftruncate(fd, old.st_size) == 0 && ::fsync(fd) == 0;
                ::close(fd);
                fail(WriteResult::WriteFailed, error, reason);
                if (!restored)
                    keepBackup(backup, reason);
                return WriteResult::WriteFailed;
            }
        }
    }
    saveStep("overwrite");
    int error = writeAll(fd, data);
    if (!error && off_t(data.size()) < old.st_size) {
        saveStep("truncate");
        if (::ftruncate(fd, off_t(data.size())) != 0)
            error = errno;
    }
    if (!error) {
        saveStep("fsync");
        if (::fsync(fd) != 0)
            error = errno;
    }
    if (error) {
        // The file may hold part of each now: the old content goes back, or, where that fails
        // too, the backup stays for the user.
        const bool restored = backup.restore(fd);
        ::close(fd);
        fail(WriteResult::WriteFailed, error, reason);
        if (!restored)
            keepBackup(backup, reason);
        return WriteResult::WriteFailed;
    }
    error = closeChecked(fd);
    if (error)
        return fail(WriteResult::WriteFailed, error, reason);
    backup.discard();
    return WriteResult::Written;
}

} // namespace

void setSaveStepHook(SaveStepHook hook)
{
    stepHook = hook;
}

void saveStep(const char *name)
{
    if (stepHook)
        stepHook(name);
}

WriteResult writeNewFile(const std::string &path, const std::string &data, std::string *reason)
{
    // O_EXCL also refuses a symbolic link, even one that points nowhere.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            if (reason)
                *reason = "an entry of that name exists already";
            return WriteResult::NotOpened;
        }
        return fail(WriteResult::NotOpened, errno, reason);
    }
    int error = writeAll(fd, data);
    const int closeError = closeChecked(fd);
    if (!error)
        error = closeError;
    if (error) {
        // No broken or empty file stays under the name.
        ::unlink(path.c_str());
        return fail(WriteResult::WriteFailed, error, reason);
    }
    return WriteResult::Written;
}

WriteResult replaceFile(const std::string &path, const std::string &data, std::string *reason)
{
    timespec start;
    ::clock_gettime(CLOCK_REALTIME, &start);
    const std::string target = resolveLinks(path);
    WriteResult result;
    struct stat info;
    if (::stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return fail(WriteResult::NotOpened, errno, reason);
        removeStaleSaveFiles(target, start);
        bool fallBack = false;
        result = replaceThroughTemporary(target, data, nullptr, fallBack, reason);
    } else if (S_ISDIR(info.st_mode)) {
        return fail(WriteResult::NotOpened, EISDIR, reason);
    } else if (!S_ISREG(info.st_mode)) {
        return writeIntoDevice(target, data, reason);
    } else {
        // A file its permissions keep from being written is not replaced behind their back either.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0)
            return fail(WriteResult::NotOpened, errno, reason);
        ::close(probe);
        // What saves of this file left when they were ended half-way.
        removeStaleSaveFiles(target, start);
        // A rename would split a file with further hard links from its other names.
        bool fallBack = true;
        if (info.st_nlink == 1)
            result = replaceThroughTemporary(target, data, &info, fallBack, reason);
        if (fallBack)
            result = overwriteInPlace(target, data, info, reason);
    }
    saveStep("done");
    return result;
}
