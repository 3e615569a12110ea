#ifndef QUARNEL_IO_SAVEBACKUP_H
#define QUARNEL_IO_SAVEBACKUP_H

#include "io/filewrite.h"

#include <ctime>
#include <string>
#include <vector>

// A file that can only be overwritten in place (further hard links, a folder that takes no new
// file, an owner that cannot be given to a new file) has its earlier content copied to a backup
// first, and a record in the user's cache folder names both. Only once the new content is on disk
// do both go again. A save that is ended half-way (the program killed, the power gone) leaves
// them, and the next start tells the user where the backup is; nothing is put back without them.
//
// Names: a backup beside the file is ".NAME.quarnel-backup-XXXXXX", one in the cache folder
// (where the file's folder takes no new file) "NAME.quarnel-backup-XXXXXX", a record there
// "save-XXXXXX.record", and the temporary file of a save by rename ".NAME.quarnel-tmp-XXXXXX".
// A running save holds a lock on each of its files, so that no other process takes them for
// leftovers.

struct InterruptedSave {
    // The file whose save was interrupted, and the backup of its content from before that save.
    std::string file;
    std::string backup;
};

// $XDG_CACHE_HOME/quarnel, or ~/.cache/quarnel; empty when no home folder is known.
std::string saveCacheFolder();

// The backups that interrupted saves left, for the start of the program. On the way it removes
// what saves left that never got as far as touching their file (a backup without its record, a
// record cut short), and backups equal to the file they were taken of, since nothing was lost
// there. Saves running at the moment in another process are left alone.
std::vector<InterruptedSave> findInterruptedSaves();

// Removes the leftovers of earlier saves of target that were ended before they were done: its
// temporary files, and backups beside it that no record names. Only files of our own naming that
// no running save holds and that are older than since.
void removeStaleSaveFiles(const std::string &target, const timespec &since);

// The earlier content of one file for the time of an in-place overwrite.
class SaveBackup
{
public:
    SaveBackup() = default;
    ~SaveBackup();
    SaveBackup(const SaveBackup &) = delete;
    SaveBackup &operator=(const SaveBackup &) = delete;

    // Copies target (open for reading as source) to a backup beside it or, where its folder takes
    // no new file, in the cache folder, and writes the record; both are on disk when it returns
    // Written. Otherwise nothing is left and reason says why: NotOpened where there is no place
    // for them, WriteFailed where writing them failed (a full disk, ...).
    WriteResult keep(const std::string &target, int source, std::string *reason);
    // Writes the backup's content back into target (open for writing) after a failed overwrite,
    // and syncs it. False when that failed too.
    bool restore(int target);
    // The new content is on disk (or the old one back): the backup and the record go.
    void discard();
    // The file may be broken: the backup and the record stay for the next start to report.
    void leave();
    const std::string &path() const { return backupPath; }

private:
    std::string backupPath;
    std::string recordPath;
    int backupFd = -1;
    int recordFd = -1;
};

// The mkostemp pattern of a save's temporary file beside target.
std::string temporaryFilePattern(const std::string &target);

// Creates a file from a mkostemps pattern (path then holds its name) and holds on it the lock of a
// running save. -1 with errno set on failure.
int createLockedFile(std::string &path, int suffixLength);

// Syncs a folder's entries, so that a file created, renamed or removed there stays so after a
// power loss. Where the file system cannot do it, nothing happens.
void syncFolder(const std::string &folder);

// Called by each step of a save; see setSaveStepHook in filewrite.h.
void saveStep(const char *name);

#endif
