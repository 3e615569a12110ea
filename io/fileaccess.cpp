/*
 * Opens, reads and writes files through POSIX descriptors, and advises the kernel about the memory
 * of large buffers. readRegularFile gets its descriptor from openRegularFile and closes it on
 * every way out; other callers of openRegularFile own the descriptor they get. readFully and
 * writeFully leave the descriptor open and hand back errno values, leaving the wording to the
 * caller.
 */
#include "io/fileaccess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void setReason(std::string *reason, const std::string &text)
{
    if (reason)
        *reason = text;
}

} // namespace

int openRegularFile(const std::string &path, std::string *reason)
{
    // O_NONBLOCK makes open() return at once on a FIFO without a writer; the type is then checked
    // on the opened descriptor, so the file cannot be swapped between the check and the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Taken before any string is built: the allocations may change errno.
        const int error = errno;
        setReason(reason, "'" + path + "' cannot be opened: " + std::strerror(error) + ".");
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        setReason(reason, "'" + path + "' cannot be examined: " + std::strerror(error) + ".");
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        const char *kind = S_ISDIR(info.st_mode)    ? "a directory"
                           : S_ISFIFO(info.st_mode) ? "a pipe (FIFO)"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                                                     : "a device";
        setReason(reason, "'" + path + "' is " + kind + ", not a regular file.");
        ::close(fd);
        return -1;
    }
    // Regular files never block; reads go on in the ordinary way.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool readRegularFile(const std::string &path, uint64_t maxBytes, std::string &contents, std::string *reason)
{
    const int fd = openRegularFile(path, reason);
    if (fd < 0)
        return false;
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            setReason(reason, "'" + path + "' cannot be read: " + std::strerror(error) + ".");
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        // Checked before the append, so data never outgrows the limit. With maxBytes 100000, a
        // first read of 65536 bytes is kept, and a second that brings the total to 100001 fails.
        if (data.size() + static_cast<uint64_t>(got) > maxBytes) {
            setReason(reason, "'" + path + "' is larger than " + std::to_string(maxBytes) + " bytes.");
            ::close(fd);
            return false;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    // Swapped in only once the whole file is read: after a failure contents still holds what it
    // held before.
    contents.swap(data);
    return true;
}

int readFully(int fd, unsigned char *to, uint64_t bytes, uint64_t at, uint64_t &got)
{
    got = 0;
    while (got < bytes) {
        // pread takes its own offset and leaves the descriptor's position alone, so threads can
        // read different parts through one descriptor.
        const ssize_t r = ::pread(fd, to + got, size_t(bytes - got), off_t(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            break; // the file ends here
        got += uint64_t(r);
    }
    return 0;
}

int writeFully(int fd, const char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Bytes are still left to write here, so going on after a write of nothing could loop
        // forever.
        if (n == 0)
            return EIO;
        done += size_t(n);
    }
    return 0;
}

void preferHugePages(const void *data, uint64_t bytes)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t huge = uintptr_t(2) << 20;
    // The start is rounded up and the end down to 2 MiB. A buffer from 3 MiB to 9 MiB gives 4 MiB
    // to 8 MiB.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge - 1);
    // A small buffer may hold no aligned part: end can then lie below begin, and the unsigned
    // difference would wrap to a huge length.
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}
