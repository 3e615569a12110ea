#ifndef QUARNEL_IO_GZIPINFLATE_H
#define QUARNEL_IO_GZIPINFLATE_H

// A whole gzip file unpacked in one go by libdeflate, which inflates about three times as fast as
// zlib's stream: the one place that sees that library.

#include <cstdint>
#include <memory>
#include <string>

// Unpacks the gzip file at path into `out` when it is one gzip member that unpacks to at least
// `needed` and at most `most` bytes (its length is taken from the member's trailer, so nothing is
// guessed); `length` gets the unpacked size. False when the file is anything else (several
// members, damaged, cut short, larger), leaving it to zlib, whose words say what is wrong.
bool inflateGzipFile(const std::string &path, uint64_t needed, uint64_t most, std::unique_ptr<char[]> &out,
                     uint64_t &length);

// The same into out, which holds capacity bytes: false also when the file unpacks to more.
bool inflateGzipInto(const std::string &path, uint64_t needed, char *out, uint64_t capacity, uint64_t &length);

#endif
