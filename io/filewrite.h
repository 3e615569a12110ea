#ifndef QUARNEL_IO_FILEWRITE_H
#define QUARNEL_IO_FILEWRITE_H

#include <string>

// Writing whole files so that a failure (a full disk, the file-size limit, an I/O error) is
// reported and never leaves a broken file behind. The reasons name no file; callers do.
enum class WriteResult {
    Written,
    // Nothing could be created or opened; nothing was touched.
    NotOpened,
    // Writing failed part-way. See each operation for what is left.
    WriteFailed,
};

// Creates path with data. An entry of that name of any kind, even a link that points nowhere,
// is never replaced (NotOpened). When writing fails the new file is removed again.
WriteResult writeNewFile(const std::string &path, const std::string &data, std::string *reason);

// Gives path the content data, following symbolic links to the file they name. Whenever it is
// ended (killed, the power gone after it synced), the file holds its old or its new content, or
// a backup of the old one is left that the next start reports (savebackup.h).
// - A regular file is replaced through a temporary file in its directory that takes over the
//   old file's permissions, owner and group, so a failure keeps the old content. Where that is
//   not possible (the directory cannot take a new file, the file has further hard links, or its
//   owner cannot be given to a new file) the file is overwritten in place: its old content is
//   copied to a backup first, and its space reserved, so that a full disk or the size limit is
//   met before any old byte is lost. Without a place for the backup it is refused (NotOpened).
// - Temporary files and backups of earlier saves of the file that were ended half-way are
//   removed, except backups that the next start is to report.
// - A file that may not be written (its permissions, a read-only file system) is refused
//   (NotOpened), as an in-place write would be.
// - A new file gets the permissions an ordinary create would give it.
// - A device or pipe is written into as it is, without blocking.
WriteResult replaceFile(const std::string &path, const std::string &data, std::string *reason);

// For tests of saves that are ended half-way: replaceFile calls hook with the name of each step
// just before it takes it ("temporary write", "rename", "backup fsync", "overwrite", ...), and
// with "done" at its end, so that a test can end the process there. Null: no hook.
using SaveStepHook = void (*)(const char *step);
void setSaveStepHook(SaveStepHook hook);

#endif
