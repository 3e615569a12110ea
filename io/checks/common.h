#ifndef QUARNEL_IO_CHECKS_COMMON_H
#define QUARNEL_IO_CHECKS_COMMON_H

// What the structural checks of every format share: saturating arithmetic, the words of their
// sentences, and a file read at any offset through a small window so a long walk over many
// elements costs few system calls. No format library is involved.
#include "io/fileaccess.h"
#include "io/reasons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace checks {

const uint64_t maxU64 = std::numeric_limits<uint64_t>::max();

inline uint64_t product(uint64_t a, uint64_t b)
{
    return saturatingProduct(a, b);
}

inline uint64_t sum(uint64_t a, uint64_t b)
{
    return saturatingSum(a, b);
}

inline uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return b == 0 ? 0 : a / b + (a % b != 0);
}

using ::quoted;

inline std::string number(uint64_t v)
{
    return std::to_string(v);
}

inline std::string hex4(unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4)
        s[size_t(i)] = digits[v & 15];
    return s;
}

// A regular file read at any offset through a cached window.
class FileBytes
{
public:
    explicit FileBytes(const std::string &path)
    {
        fd = openRegularFile(path, &openError);
        struct stat info;
        if (fd >= 0 && ::fstat(fd, &info) == 0)
            length = uint64_t(info.st_size);
    }
    ~FileBytes()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    bool isOpen() const { return fd >= 0; }
    const std::string &error() const { return openError; }
    uint64_t size() const { return length; }
    // True when [offset, offset + count) lies inside the file.
    bool holds(uint64_t offset, uint64_t count) const { return offset <= length && count <= length - offset; }

    bool read(uint64_t offset, void *to, size_t count)
    {
        if (!holds(offset, count))
            return false;
        unsigned char *out = static_cast<unsigned char *>(to);
        while (count > 0) {
            if (offset < windowStart || offset >= windowStart + window.size()) {
                if (!fill(offset))
                    return false;
            }
            const size_t inWindow = size_t(windowStart + window.size() - offset);
            const size_t take = std::min(count, inWindow);
            std::memcpy(out, window.data() + (offset - windowStart), take);
            out += take;
            offset += take;
            count -= take;
        }
        return true;
    }

private:
    bool fill(uint64_t offset)
    {
        window.resize(65536);
        ssize_t got;
        do
            got = ::pread(fd, window.data(), window.size(), off_t(offset));
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            window.clear();
            return false;
        }
        window.resize(size_t(got));
        windowStart = offset;
        return true;
    }

    int fd = -1;
    uint64_t length = 0;
    std::string openError;
    std::vector<unsigned char> window;
    uint64_t windowStart = 0;
};

inline uint64_t decode(const unsigned char *p, int count, bool little)
{
    uint64_t v = 0;
    for (int i = 0; i < count; ++i)
        v |= uint64_t(p[little ? i : count - 1 - i]) << (8 * i);
    return v;
}


// The words of the text sentences, and number parsing of the text headers.
inline std::string trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

inline bool wholeNumber(const std::string &text, int64_t &v)
{
    const char *b = text.data(), *e = text.data() + text.size();
    if (b != e && *b == '+')
        ++b;
    const auto result = std::from_chars(b, e, v);
    return result.ec == std::errc() && result.ptr == e;
}

} // namespace checks

#endif
