#ifndef QUARNEL_TESTS_CHILDLOAD_H
#define QUARNEL_TESTS_CHILDLOAD_H

#include <QString>

#include <cstdint>
#include <string>

// A load of a crafted file in a forked child whose address space may grow by a bounded amount, so a
// header that makes a reader allocate what it claims ends the child, not the test.

struct ChildLoad {
    bool ended = false;  // the child ended normally
    int signal = 0;      // or by this signal
    bool loaded = false;
    QString err;         // what it wrote to std::cerr
    QString lastError;
};

// loadVolumeFile in a forked child with RLIMIT_AS at its present address space plus `room` (the
// sanitizer build reserves terabytes of shadow memory up front, so a fixed limit would not do).
ChildLoad loadInChild(const std::string &path, uint64_t room = uint64_t(1) << 30);

// These bytes in a file of this path; the path back.
QString writeString(const QString &path, const std::string &bytes);

#endif
