#ifndef QUARNEL_IO_MEMORYBUDGET_H
#define QUARNEL_IO_MEMORYBUDGET_H

#include <cstdint>
#include <optional>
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
// The same against a budget of the caller's (0: availableMemoryBytes()).
std::string memoryShortage(uint64_t bytes, const std::string &what, uint64_t budget);

// The pieces of availableMemoryBytes(), on the text of the files they come from.

// MemAvailable of /proc/meminfo in bytes; nullopt when the line is missing.
std::optional<uint64_t> parseMemAvailable(const std::string &meminfo);
// A "kB" field of /proc/self/status (VmSize, VmData, VmRSS, ...) in bytes; nullopt when missing.
std::optional<uint64_t> parseStatusBytes(const std::string &status, const std::string &field);
// Room left under the memory cgroups (v2 and v1) of a process whose /proc/self/cgroup and
// /proc/self/mountinfo read as given: the least over its group and every group above it of the
// limit minus the usage that cannot be reclaimed; nullopt when no group sets a limit.
std::optional<uint64_t> cgroupRoomBytes(const std::string &procCgroup, const std::string &mountinfo);

#endif
