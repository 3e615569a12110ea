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

// Gives path the content data, following symbolic links to the file they name.
// - A regular file is replaced through a temporary file in its directory that takes over the
//   old file's permissions, owner and group, so a failure keeps the old content. Where that is
//   not possible (the directory cannot take a new file, the file has further hard links, or its
//   owner cannot be given to a new file) the file is overwritten in place, with its space
//   reserved first, so that a full disk or the size limit is met before any old byte is lost.
// - A file that may not be written (its permissions, a read-only file system) is refused
//   (NotOpened), as an in-place write would be.
// - A new file gets the permissions an ordinary create would give it.
// - A device or pipe is written into as it is, without blocking.
WriteResult replaceFile(const std::string &path, const std::string &data, std::string *reason);

#endif
