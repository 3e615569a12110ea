#ifndef QUARNEL_IO_FILEACCESS_H
#define QUARNEL_IO_FILEACCESS_H

#include <cstdint>
#include <string>

// Opens a file for reading without ever blocking: a FIFO or a device would block open() or the
// first read forever, so anything that is not a regular file is refused. Returns the descriptor,
// or -1 with the reason (naming the file) in *reason.
int openRegularFile(const std::string &path, std::string *reason);

// Reads a whole regular file of at most maxBytes into contents. False with the reason when it is
// not a regular file, cannot be read or is larger than maxBytes.
bool readRegularFile(const std::string &path, uint64_t maxBytes, std::string &contents, std::string *reason);

#endif
