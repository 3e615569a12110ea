#include "io/memorybudget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {
std::atomic<uint64_t> ceiling{0};
}

uint64_t availableMemoryBytes()
{
    uint64_t available = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0)
        available = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    const uint64_t extra = ceiling.load();
    if (extra != 0)
        available = std::min(available, extra);
    return available;
}

void setMemoryCeiling(uint64_t bytes)
{
    ceiling.store(bytes);
}

std::string memoryShortage(uint64_t bytes, const std::string &what)
{
    const uint64_t available = availableMemoryBytes();
    if (bytes <= available)
        return std::string();
    return what + " needs " + std::to_string(bytes) + " bytes of memory, but only "
           + std::to_string(available) + " are available.";
}
