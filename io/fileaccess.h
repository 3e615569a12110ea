#ifndef QUARNEL_IO_FILEACCESS_H
#define QUARNEL_IO_FILEACCESS_H

#include <cstddef>
#include <cstdint>
#include <string>

// Opens a file for reading without ever blocking: a FIFO or a device would block open() or the
// first read forever, so anything that is not a regular file is refused. Returns the descriptor,
// or -1 with the reason (naming the file) in *reason.
int openRegularFile(const std::string &path, std::string *reason);

// Reads a whole regular file of at most maxBytes into contents. False with the reason when it is
// not a regular file, cannot be read or is larger than maxBytes.
bool readRegularFile(const std::string &path, uint64_t maxBytes, std::string &contents, std::string *reason);

// Reads up to `bytes` at offset `at`, going on after short reads and interruptions; `got` is what
// was read, less than `bytes` only where the file ends. 0, or the errno of the read that failed.
int readFully(int fd, unsigned char *to, uint64_t bytes, uint64_t at, uint64_t &got);

// Writes all of data, going on after short writes and interruptions. 0, or the errno of the
// write that failed (EIO for a write that took nothing).
int writeFully(int fd, const char *data, size_t size);

// Asks for huge pages under a large buffer: its first touch then costs a few hundred page faults
// instead of one per 4 KiB, and the pass over it far fewer TLB misses. Only the 2 MiB-aligned part
// inside the buffer is given; the kernel may decline.
void preferHugePages(const void *data, uint64_t bytes);

#endif
