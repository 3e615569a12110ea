/*
 * Collects several independent bounds on memory and folds them into the smallest. Each bound is an
 * optional in which nullopt means "sets no limit", which is different from 0, "nothing left".
 * Reading the kernel's files is kept apart from parsing their text, so the parsers work on strings
 * alone. For cgroups the process's group path is matched to a mount, and the limits are then read
 * from that group's directory up to the mount's own. The result is a snapshot taken afresh at each
 * call and reserves nothing.
 */
#include "io/memorybudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// 0 stands for no ceiling. Atomic, so it may be set while other threads ask for the available
// memory.
std::atomic<uint64_t> ceiling{0};

// The kernel's "no limit" in cgroup v1 files is a page-rounded 2^63 - 1; anything this large
// limits nothing.
constexpr uint64_t unlimited = uint64_t(1) << 62;

std::optional<std::string> readSmallFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    // Copies until the stream ends instead of asking for the size first, because files under /proc
    // report a size of 0.
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<uint64_t> parseNumber(const std::string &text)
{
    // Text that does not start with a digit after the blanks, such as "max" or a minus sign, is no
    // number. Whatever follows the digits, such as " kB", is ignored.
    size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string::npos || text[i] < '0' || text[i] > '9')
        return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, so value never wraps; a number too large saturates.
        // 18446744073709551615 still parses exactly, while one ending in 6 returns UINT64_MAX
        // here.
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// The number after "key" at the start of a line ("key: 123 kB" or "key 123").
std::optional<uint64_t> parseKeyed(const std::string &text, const std::string &key)
{
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Comparing only at a line's start keeps "inactive_file" from matching inside
        // "total_inactive_file".
        if (text.compare(start, key.size(), key) == 0) {
            size_t i = start + key.size();
            if (i < end && text[i] == ':')
                ++i;
            // The blank required after the key rejects longer names that merely begin with it; the
            // search then goes on with the next line.
            if (i < end && (text[i] == ' ' || text[i] == '\t'))
                return parseNumber(text.substr(i, end - i));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// An absent bound gives way to the other one; two absent bounds stay absent.
std::optional<uint64_t> least(std::optional<uint64_t> a, std::optional<uint64_t> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// Neighbouring separators give empty fields, so positions stay countable. The result has at least
// one field, even for an empty line.
std::vector<std::string> splitFields(const std::string &line, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result = splitFields(text, '\n');
    // Text ending in a line end would otherwise yield an empty last line; empty text yields no
    // lines at all.
    if (!result.empty() && result.back().empty())
        result.pop_back();
    return result;
}

// mountinfo writes blanks, tabs, line ends and backslashes in paths as octal escapes.
std::string unescapeMountPath(const std::string &path)
{
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte: \377 is 3 * 64 + 7 * 8 + 7 =
        // 255, and \040 is 4 * 8 = 32, a blank. Anything else is copied as it stands.
        if (path[i] == '\\' && i + 3 < path.size() && path[i + 1] >= '0' && path[i + 1] <= '3'
            && path[i + 2] >= '0' && path[i + 2] <= '7' && path[i + 3] >= '0' && path[i + 3] <= '7') {
            out += static_cast<char>((path[i + 1] - '0') * 64 + (path[i + 2] - '0') * 8 + (path[i + 3] - '0'));
            i += 3;
        } else {
            out += path[i];
        }
    }
    return out;
}

struct CgroupMount {
    std::string root;       // the hierarchy's directory that is mounted
    std::string mountPoint; // where it is mounted
};

// The cgroup2 mounts, or the cgroup v1 mounts that carry the memory controller.
std::vector<CgroupMount> cgroupMounts(const std::string &mountinfo, bool version2)
{
    std::vector<CgroupMount> mounts;
    for (const std::string &line : lines(mountinfo)) {
        const std::vector<std::string> fields = splitFields(line, ' ');
        // The number of optional fields before the lone "-" varies, so the filesystem type, source
        // and super options are found relative to it. The size checks guarantee fields[4] and
        // dash[3] exist.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
            continue;
        const std::string &type = dash[1];
        if (version2 ? type != "cgroup2" : type != "cgroup")
            continue;
        // Version 1 mounts each controller set separately, and the super options name the
        // controllers. Version 2 has one hierarchy for all of them.
        if (!version2) {
            const std::vector<std::string> options = splitFields(dash[3], ',');
            if (std::find(options.begin(), options.end(), "memory") == options.end())
                continue;
        }
        mounts.push_back({unescapeMountPath(fields[3]), unescapeMountPath(fields[4])});
    }
    return mounts;
}

// Limit minus unreclaimable usage in one group directory; nullopt when it sets no limit.
std::optional<uint64_t> groupRoom(const std::string &dir, bool version2)
{
    const std::optional<std::string> limitText = readSmallFile(dir + (version2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!limitText)
        return std::nullopt;
    const std::optional<uint64_t> limit = parseNumber(*limitText); // "max" limits nothing
    if (!limit || *limit >= unlimited)
        return std::nullopt;
    const std::optional<std::string> usageText = readSmallFile(dir + (version2 ? "/memory.current" : "/memory.usage_in_bytes"));
    // An unreadable usage counts as 0, which leaves the whole limit as room.
    uint64_t usage = usageText ? parseNumber(*usageText).value_or(0) : 0;
    // The usage counts the page cache of files read lately; its inactive part is given back
    // before the group runs out.
    if (const std::optional<std::string> stat = readSmallFile(dir + "/memory.stat")) {
        // In version 1 the total_ figure includes the groups below, as the usage does; the plain
        // one is the fallback. With limit 1000, usage 700 and inactive 200, the usage drops to 500
        // and the room is 500.
        std::optional<uint64_t> inactive = version2 ? std::nullopt : parseKeyed(*stat, "total_inactive_file");
        if (!inactive)
            inactive = parseKeyed(*stat, "inactive_file");
        // The files are read one after another, so the inactive part can exceed the usage read
        // earlier; the minimum keeps the subtraction from wrapping.
        usage -= std::min(usage, inactive.value_or(0));
    }
    return *limit > usage ? *limit - usage : 0;
}

std::optional<uint64_t> hierarchyRoom(const std::string &procCgroup, const std::string &mountinfo, bool version2)
{
    std::string path;
    bool found = false;
    for (const std::string &line : lines(procCgroup)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // Lines read "id:controllers:path". Version 2 is the one with id 0 and no controllers
        // ("0::/a/b"); version 1 is the one listing memory ("5:memory:/a/b").
        const bool match = version2 ? line.compare(0, first, "0") == 0 && controllers.empty() : [&] {
            const std::vector<std::string> names = splitFields(controllers, ',');
            return std::find(names.begin(), names.end(), "memory") != names.end();
        }();
        if (match) {
            // Everything after the second colon belongs to the path, further colons included.
            path = line.substr(second + 1);
            found = true;
            break;
        }
    }
    if (!found)
        return std::nullopt;

    for (const CgroupMount &mount : cgroupMounts(mountinfo, version2)) {
        // The group's path is relative to the hierarchy's top; the mount shows the part below its root.
        std::string relative;
        // With the mount's root "/a", the group "/a/b" lies at "/b" below the mount point. The
        // slash added in the prefix test keeps "/ab" from passing as a part of "/a". A mount that
        // does not show the group is passed over.
        if (mount.root == "/")
            relative = path == "/" ? "" : path;
        else if (path == mount.root)
            relative = "";
        else if (path.compare(0, mount.root.size() + 1, mount.root + "/") == 0)
            relative = path.substr(mount.root.size());
        else
            continue;
        std::optional<uint64_t> room;
        // A group is also bound by its ancestors, so "/a/b" is followed by "/a" and then by the
        // mount point itself. The walk relies on relative being empty or starting with a slash, as
        // each step cuts at the last one.
        for (;;) {
            room = least(room, groupRoom(mount.mountPoint + relative, version2));
            if (relative.empty())
                break;
            relative.erase(relative.rfind('/'));
        }
        // The first mount that shows the group decides; nullopt here means that none of the groups
        // visited sets a limit.
        return room;
    }
    return std::nullopt;
}

std::optional<uint64_t> rlimitRoom(int resource, const std::optional<std::string> &status, const char *usedField)
{
    struct rlimit limit;
    // The soft limit is the one the kernel enforces. If the used amount cannot be read, the whole
    // limit counts as room.
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    const uint64_t used = status ? parseStatusBytes(*status, usedField).value_or(0) : 0;
    const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
    return cap > used ? cap - used : 0;
}

} // namespace

std::optional<uint64_t> parseMemAvailable(const std::string &meminfo)
{
    return parseStatusBytes(meminfo, "MemAvailable");
}

std::optional<uint64_t> parseStatusBytes(const std::string &status, const std::string &field)
{
    const std::optional<uint64_t> kilobytes = parseKeyed(status, field);
    if (!kilobytes)
        return std::nullopt;
    // Saturates instead of wrapping, so a huge figure cannot turn into a small one.
    return *kilobytes > UINT64_MAX / 1024 ? UINT64_MAX : *kilobytes * 1024;
}

std::optional<uint64_t> cgroupRoomBytes(const std::string &procCgroup, const std::string &mountinfo)
{
    // Both hierarchies can be mounted side by side, so the tighter one counts.
    return least(hierarchyRoom(procCgroup, mountinfo, true), hierarchyRoom(procCgroup, mountinfo, false));
}

uint64_t availableMemoryBytes()
{
    std::optional<uint64_t> available;
    if (const std::optional<std::string> meminfo = readSmallFile("/proc/meminfo"))
        available = parseMemAvailable(*meminfo);
    const std::optional<std::string> procCgroup = readSmallFile("/proc/self/cgroup");
    const std::optional<std::string> mountinfo = readSmallFile("/proc/self/mountinfo");
    if (procCgroup && mountinfo)
        available = least(available, cgroupRoomBytes(*procCgroup, *mountinfo));
    const std::optional<std::string> status = readSmallFile("/proc/self/status");
    available = least(available, rlimitRoom(RLIMIT_AS, status, "VmSize"));
    available = least(available, rlimitRoom(RLIMIT_DATA, status, "VmData"));
    // Loaded once, so that the test and the use see the same value even if it is changed
    // meanwhile.
    const uint64_t extra = ceiling.load();
    if (extra != 0)
        available = least(available, extra);
    // With no bound known, the largest value lets every request pass.
    return available.value_or(UINT64_MAX);
}

void setMemoryCeiling(uint64_t bytes)
{
    ceiling.store(bytes);
}

std::string memoryShortage(uint64_t bytes, const std::string &what)
{
    return memoryShortage(bytes, what, 0);
}

std::string memoryShortage(uint64_t bytes, const std::string &what, uint64_t budget)
{
    const uint64_t available = budget ? budget : availableMemoryBytes();
    if (bytes <= available)
        return std::string();
    return what + " needs " + std::to_string(bytes) + " bytes of memory, but only "
           + std::to_string(available) + " are available.";
}
