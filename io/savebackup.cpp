#include "io/savebackup.h"
#include "io/fileaccess.h"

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

namespace {

const char backupInfix[] = ".quarnel-backup-";
const char temporaryInfix[] = ".quarnel-tmp-";
const char recordPrefix[] = "save-";
const char recordSuffix[] = ".record";
const char recordMagic[] = "quarnel save record 1";
const char recordEnd[] = "end";
// The X's of mkostemp.
const size_t randomLength = 6;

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
int openUnused(const std::string &path, bool *missing = nullptr)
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

struct Record {
    std::string file;
    std::string backup;
    // Written to its end; one cut short belongs to a save that never touched its file.
    bool complete = false;
};

Record readRecord(int fd)
{
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    // Two paths and a few words; anything longer is no record of ours.
    while (bytes.size() < 65536 && (n = ::pread(fd, buffer, sizeof buffer, off_t(bytes.size()))) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bytes.append(buffer, size_t(n));
    }
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
        fields.push_back(bytes.substr(start, nul - start));
    Record record;
    if (!fields.empty() && fields[0] == recordMagic) {
        if (fields.size() > 2)
            record.backup = fields[2];
        record.file = fields.size() > 1 ? fields[1] : std::string();
        record.complete = fields.size() == 4 && fields[3] == recordEnd && start == bytes.size()
            && !record.file.empty() && !record.backup.empty();
    }
    return record;
}

// Whether the file at path holds exactly the bytes of the open file other.
bool sameContent(const std::string &path, int other)
{
    // Only a regular file is opened: opening a device can do things of its own.
    struct stat kind;
    if (::stat(path.c_str(), &kind) != 0 || !S_ISREG(kind.st_mode))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat a, b;
    bool same = ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 && S_ISREG(a.st_mode) && a.st_size == b.st_size;
    std::vector<char> x(65536), y(65536);
    for (off_t at = 0; same && at < a.st_size;) {
        const ssize_t n = ::pread(fd, x.data(), x.size(), at);
        if (n <= 0) {
            same = false;
            break;
        }
        ssize_t got = 0;
        while (got < n) {
            const ssize_t m = ::pread(other, y.data() + got, size_t(n - got), at + got);
            if (m <= 0)
                break;
            got += m;
        }
        same = got == n && std::memcmp(x.data(), y.data(), size_t(n)) == 0;
        at += n;
    }
    ::close(fd);
    return same;
}

// The backups that the records in the cache folder name, finished or not, locked or not.
std::set<std::string> recordedBackups(const std::string &cache)
{
    std::set<std::string> backups;
    for (const std::string &name : entriesOf(cache)) {
        if (!isRecordName(name))
            continue;
        const int fd = ::open((cache + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        const Record record = readRecord(fd);
        ::close(fd);
        if (!record.backup.empty())
            backups.insert(record.backup);
    }
    return backups;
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

} // namespace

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

std::vector<InterruptedSave> findInterruptedSaves()
{
    std::vector<std::pair<timespec, InterruptedSave>> found;
    const std::string cache = saveCacheFolder();
    if (cache.empty())
        return {};
    const std::vector<std::string> names = entriesOf(cache);
    // Backups that a record names, whatever became of it: they are not leftovers of their own.
    std::set<std::string> named;
    for (const std::string &name : names) {
        if (!isRecordName(name))
            continue;
        const std::string recordPath = cache + "/" + name;
        const int fd = openUnused(recordPath);
        if (fd < 0) {
            // A save that is running now.
            const int busy = ::open(recordPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (busy >= 0) {
                named.insert(readRecord(busy).backup);
                ::close(busy);
            }
            continue;
        }
        const Record record = readRecord(fd);
        if (!record.complete) {
            // Its save ended before the file was touched; a backup it made is a leftover now.
            ::unlink(recordPath.c_str());
            ::close(fd);
            continue;
        }
        named.insert(record.backup);
        const size_t slash = record.backup.rfind('/');
        if (record.backup[0] != '/' || !isCacheBackupName(record.backup.substr(slash + 1))) {
            // Not of our making: nothing it names is touched.
            ::unlink(recordPath.c_str());
            ::close(fd);
            continue;
        }
        bool missing = false;
        const int backup = openUnused(record.backup, &missing);
        if (backup < 0) {
            // Gone: the save was done, or the user has dealt with it. Otherwise it is in use.
            if (missing)
                ::unlink(recordPath.c_str());
            ::close(fd);
            continue;
        }
        if (sameContent(record.file, backup)) {
            // The file still holds what the backup holds: nothing was lost.
            ::unlink(record.backup.c_str());
            ::unlink(recordPath.c_str());
        } else {
            struct stat info;
            const timespec when = ::fstat(fd, &info) == 0 ? info.st_mtim : timespec{0, 0};
            found.push_back({when, {record.file, record.backup}});
        }
        ::close(backup);
        ::close(fd);
    }
    for (const std::string &name : names) {
        const std::string path = cache + "/" + name;
        if (!isCacheBackupName(name) || named.count(path))
            continue;
        const int fd = openUnused(path);
        if (fd >= 0) {
            ::unlink(path.c_str());
            ::close(fd);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec < b.first.tv_sec : a.first.tv_nsec < b.first.tv_nsec;
    });
    std::vector<InterruptedSave> saves;
    for (const auto &entry : found)
        saves.push_back(entry.second);
    return saves;
}

void removeStaleSaveFiles(const std::string &target, const timespec &since)
{
    const std::string folder = directoryOf(target);
    const std::string temporary = "." + shortNameOf(target) + temporaryInfix;
    const std::string backup = "." + shortNameOf(target) + backupInfix;
    std::vector<std::string> stale;
    bool backups = false;
    for (const std::string &name : entriesOf(folder)) {
        const bool isTemporary = name.compare(0, temporary.size(), temporary) == 0 && endsWithRandomPart(name, temporary.size());
        const bool isBackup = name.compare(0, backup.size(), backup) == 0 && endsWithRandomPart(name, backup.size());
        if (isTemporary || isBackup)
            stale.push_back(folder + "/" + name);
        backups = backups || isBackup;
    }
    if (stale.empty())
        return;
    // A backup that a record names is the next start's to report, and the user's to remove.
    const std::set<std::string> recorded = backups ? recordedBackups(saveCacheFolder()) : std::set<std::string>();
    for (const std::string &path : stale) {
        if (recorded.count(absolute(path)))
            continue;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (info.st_mtim.tv_sec > since.tv_sec || (info.st_mtim.tv_sec == since.tv_sec && info.st_mtim.tv_nsec >= since.tv_nsec))
            continue;
        const int fd = openUnused(path);
        if (fd >= 0) {
            ::unlink(path.c_str());
            ::close(fd);
        }
    }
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
