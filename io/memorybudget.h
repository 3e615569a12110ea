#ifndef QUARNEL_IO_MEMORYBUDGET_H
#define QUARNEL_IO_MEMORYBUDGET_H

#include <cstdint>
#include <string>

// Memory this process may still take: the least of the system's available memory
// (MemAvailable), the room left in its memory cgroup and the room left under its address-space
// and data-size limits, and the ceiling set below.
uint64_t availableMemoryBytes();

// An extra ceiling on availableMemoryBytes() (0: none), for tests and fuzzers that run under a
// memory limit the kernel does not know of.
void setMemoryCeiling(uint64_t bytes);

// Empty when `bytes` fit into availableMemoryBytes(); otherwise a sentence with both figures
// saying that `what` needs more memory than is available.
std::string memoryShortage(uint64_t bytes, const std::string &what);

#endif
