// What interrupted saves left: their records, read back at the next start, and the leftovers of
// saves that never got as far as touching their file.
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

using namespace savefiles;

namespace {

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

} // namespace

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

