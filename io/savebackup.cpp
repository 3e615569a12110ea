#include "io/savebackup.h"
#include "io/fileaccess.h"
#include "io/savefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace savefiles {

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Kept short enough that our longest name stays within any file name limit.
std::string shortNameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, 200);
}

std::string absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return path;
        buffer.resize(buffer.size() * 2);
    }
    const std::string cwd(buffer.data());
    if (path == ".")
        return cwd;
    return (cwd == "/" ? "" : cwd) + "/" + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

bool endsWithRandomPart(const std::string &name, size_t from)
{
    if (name.size() != from + randomLength)
        return false;
    for (size_t i = from; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool isRecordName(const std::string &name)
{
    const size_t prefix = sizeof recordPrefix - 1;
    const size_t suffix = sizeof recordSuffix - 1;
    return name.size() == prefix + randomLength + suffix && name.compare(0, prefix, recordPrefix) == 0
        && name.compare(prefix + randomLength, suffix, recordSuffix) == 0
        && endsWithRandomPart(name.substr(0, prefix + randomLength), prefix);
}

// NAME.quarnel-backup-XXXXXX for any NAME (with a leading full stop beside the file).
bool isCacheBackupName(const std::string &name)
{
    const size_t infix = name.rfind(backupInfix);
    return infix != std::string::npos && infix > 0 && endsWithRandomPart(name, infix + sizeof backupInfix - 1);
}

std::vector<std::string> entriesOf(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}


// Copies from the start of one file to the current place of another; 0 or the errno.
int copyFile(int from, int to)
{
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (const int error = writeFully(to, buffer, size_t(n)))
            return error;
        at += n;
    }
}

// The path of a regular file, opened without following links and locked, where no running save
// holds it. -1 otherwise; missing tells whether the file is not there at all.
int openUnused(const std::string &path, bool *missing)
{
    if (missing)
        *missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (missing)
            *missing = errno == ENOENT;
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes folder and its parents (mode 0700, as a cache wants), syncing each parent that gets a
// new entry. 0 or the errno.
int makeFolders(const std::string &folder)
{
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const std::string parent = directoryOf(folder);
    if (parent != folder)
        if (const int error = makeFolders(parent))
            return error;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    syncFolder(parent);
    return 0;
}

} // namespace savefiles

using namespace savefiles;

std::string saveCacheFolder()
{
    // Relative values are to be ignored, says the base-directory convention.
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') {
        std::string base(cache);
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        return (base == "/" ? "" : base) + "/quarnel";
    }
    std::string home;
    if (const char *variable = std::getenv("HOME"))
        home = variable;
    if (home.empty() || home[0] != '/') {
        const passwd *user = ::getpwuid(::getuid());
        home = user && user->pw_dir ? user->pw_dir : "";
    }
    if (home.empty() || home[0] != '/')
        return std::string();
    return home + "/.cache/quarnel";
}

std::string temporaryFilePattern(const std::string &target)
{
    return directoryOf(target) + "/." + shortNameOf(target) + temporaryInfix + "XXXXXX";
}

int createLockedFile(std::string &path, int suffixLength)
{
    // A sweep of another process may take the new file for a leftover in the moment between its
    // creation and the lock; then it is made again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::vector<char> name(path.begin(), path.end());
        name.push_back('\0');
        const int fd = ::mkostemps(name.data(), suffixLength, O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat info;
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0) {
            const int error = errno;
            ::unlink(name.data());
            ::close(fd);
            errno = error;
            return -1;
        }
        if (info.st_nlink > 0) {
            path = name.data();
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

void syncFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

SaveBackup::~SaveBackup()
{
    discard();
}

WriteResult SaveBackup::keep(const std::string &target, int source, std::string *reason)
{
    auto fail = [&](WriteResult result, int error, const std::string &where) {
        discard();
        if (reason)
            *reason = where.empty() ? std::string(std::strerror(error))
                                    : "no backup of its earlier content can be kept in '" + where + "': " + std::strerror(error);
        return result;
    };
    // The record is found at the next start only in the cache folder.
    const std::string cache = saveCacheFolder();
    if (cache.empty())
        return fail(WriteResult::NotOpened, ENOENT, "~/.cache/quarnel");
    if (const int error = makeFolders(cache))
        return fail(WriteResult::NotOpened, error, cache);

    const std::string name = shortNameOf(target);
    saveStep("backup create");
    backupPath = absolute(directoryOf(target)) + "/." + name + backupInfix + "XXXXXX";
    backupFd = createLockedFile(backupPath, 0);
    if (backupFd < 0) {
        const int error = errno;
        backupPath.clear();
        if (error != EACCES && error != EPERM && error != EROFS)
            return fail(WriteResult::WriteFailed, error, std::string());
        // A folder that takes no new file: the backup goes to the cache folder.
        backupPath = cache + "/" + name + backupInfix + "XXXXXX";
        backupFd = createLockedFile(backupPath, 0);
        if (backupFd < 0) {
            const int cacheError = errno;
            backupPath.clear();
            return fail(cacheError == ENOSPC || cacheError == EDQUOT ? WriteResult::WriteFailed : WriteResult::NotOpened,
                        cacheError, cache);
        }
    }
    saveStep("backup write");
    if (const int error = copyFile(source, backupFd))
        return fail(WriteResult::WriteFailed, error, std::string());
    saveStep("backup fsync");
    if (::fsync(backupFd) != 0)
        return fail(WriteResult::WriteFailed, errno, std::string());
    // The record must never name a backup that a power loss could take back.
    saveStep("backup folder fsync");
    syncFolder(directoryOf(backupPath));

    saveStep("record create");
    recordPath = cache + "/" + recordPrefix + "XXXXXX" + recordSuffix;
    recordFd = createLockedFile(recordPath, int(sizeof recordSuffix - 1));
    if (recordFd < 0) {
        const int error = errno;
        recordPath.clear();
        return fail(error == ENOSPC || error == EDQUOT ? WriteResult::WriteFailed : WriteResult::NotOpened, error, cache);
    }
    std::string record;
    for (const std::string &field : {std::string(recordMagic), absolute(target), backupPath, std::string(recordEnd)}) {
        record += field;
        record += '\0';
    }
    saveStep("record write");
    if (const int error = writeFully(recordFd, record.data(), record.size()))
        return fail(WriteResult::WriteFailed, error, std::string());
    saveStep("record fsync");
    if (::fsync(recordFd) != 0)
        return fail(WriteResult::WriteFailed, errno, std::string());
    saveStep("cache folder fsync");
    syncFolder(cache);
    return WriteResult::Written;
}

bool SaveBackup::restore(int target)
{
    if (backupFd < 0 || ::lseek(target, 0, SEEK_SET) != 0 || copyFile(backupFd, target) != 0)
        return false;
    struct stat info;
    return ::fstat(backupFd, &info) == 0 && ::ftruncate(target, info.st_size) == 0 && ::fsync(target) == 0;
}

void SaveBackup::discard()
{
    // The backup goes before its record: a record without its backup is dropped at the next
    // start, a backup without its record would stay unreported.
    if (backupFd >= 0) {
        saveStep("backup remove");
        ::unlink(backupPath.c_str());
        ::close(backupFd);
        backupFd = -1;
    }
    if (recordFd >= 0) {
        saveStep("record remove");
        ::unlink(recordPath.c_str());
        ::close(recordFd);
        recordFd = -1;
    }
    backupPath.clear();
    recordPath.clear();
}

void SaveBackup::leave()
{
    if (backupFd >= 0)
        ::close(backupFd);
    if (recordFd >= 0)
        ::close(recordFd);
    backupFd = recordFd = -1;
}

