#ifndef QUARNEL_IO_REASONS_H
#define QUARNEL_IO_REASONS_H

#include <cstdint>
#include <limits>
#include <string>

// Small pieces the readers build their refusals and size checks from.

// A file name as the messages show it.
inline std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

// Sets the reason and answers false, so a refusal is one return statement.
inline bool fail(std::string &reason, const std::string &text)
{
    reason = text;
    return false;
}

// Sizes from a header multiplied or added without wrapping: a product too large for 64 bits
// becomes the largest value, which every later check refuses.
inline uint64_t saturatingProduct(uint64_t a, uint64_t b)
{
    uint64_t p;
    return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<uint64_t>::max() : p;
}

inline uint64_t saturatingSum(uint64_t a, uint64_t b)
{
    uint64_t s;
    return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<uint64_t>::max() : s;
}

#endif
