// Structural checks of MINC files before their library reads them: MINC 2 is HDF5, MINC 1 netCDF.
#include "io/formatchecks.h"

#include "io/checks/common.h"

using namespace checks;

namespace {

// Finds the HDF5 signature in a file and compares the end address in the superblock behind it with
// the real file size, so that a truncated file gives a readable message. Both entry points try the
// same series of offsets and pass the first match to one shared superblock check. The MINC entry
// point first lets netCDF headers through unexamined. An empty string means no objection; any
// other text is the reason for refusal.
const unsigned char hdf5Signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

// Starts at the last byte so that p[0] ends up lowest: the bytes 01 02 give 0x0201, which is 513.
uint64_t littleEndian(const unsigned char *p, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = bytes; i > 0; --i)
        v = (v << 8) | p[i - 1];
    return v;
}

// HDF5's superblock names the address of the file's end: a file shorter than that was cut.
std::string hdf5Problem(FileBytes &file, const std::string &path, uint64_t base, const char *kind = "MINC files")
{
    unsigned char head[64] = {};
    // Callers guarantee base + 8 <= file.size(), so this subtraction cannot wrap.
    const uint64_t available = std::min<uint64_t>(sizeof head, file.size() - base);
    if (!file.read(base, head, size_t(available)) || available < 24)
        return quoted(path) + " ends inside its HDF5 superblock.";
    const unsigned version = head[8];
    unsigned offsets = 0;
    uint64_t endField = 0;
    if (version == 0 || version == 1) {
        offsets = head[13];
        // Two addresses precede the end address. In version 0 with 8-byte addresses it starts at
        // 24 + 16 = 40 and ends before byte 48, well inside head.
        endField = (version == 0 ? 24 : 28) + 2 * uint64_t(offsets);
    } else if (version == 2 || version == 3) {
        offsets = head[9];
        endField = 12 + 2 * uint64_t(offsets);
    } else {
        return quoted(path) + " has an HDF5 superblock of version " + number(version) + ", which " + kind + " do not have.";
    }
    if (offsets != 2 && offsets != 4 && offsets != 8)
        return quoted(path) + " gives HDF5 addresses of " + number(offsets) + " bytes; there are 2, 4 or 8.";
    if (endField + offsets > available)
        return quoted(path) + " ends inside its HDF5 superblock.";
    const uint64_t end = littleEndian(head + endField, offsets);
    if (offsets == 8 && end == maxU64)
        return quoted(path) + " has no end address in its HDF5 superblock; it was not closed when it was written.";
    // The end address is counted from base: with base 512 and end 2048 the file needs 2560 bytes.
    // Extra bytes after that are accepted.
    if (sum(base, end) > file.size()) {
        return quoted(path) + " is cut short: its HDF5 superblock says it is " + number(sum(base, end)) + " bytes long, it has "
               + number(file.size()) + ".";
    }
    return std::string();
}

} // namespace

std::string mincProblem(const std::string &path)
{
    FileBytes file(path);
    if (!file.isOpen())
        return file.error();
    unsigned char head[8] = {};
    if (file.size() < 8 || !file.read(0, head, 8))
        return quoted(path) + " is too short for a MINC file (" + number(file.size()) + " bytes).";
    if (std::memcmp(head, "CDF\x01", 4) == 0 || std::memcmp(head, "CDF\x02", 4) == 0)
        return std::string(); // MINC 1: left to the library
    // HDF5 may put its superblock at 0, 512, 1024, 2048, ... bytes.
    for (uint64_t base = 0; base + 8 <= file.size() && base <= (uint64_t(1) << 30); base = base == 0 ? 512 : base * 2) {
        if (file.read(base, head, 8) && std::memcmp(head, hdf5Signature, 8) == 0)
            return hdf5Problem(file, path, base);
    }
    return quoted(path) + " is no MINC file: it is neither HDF5 (MINC 2) nor netCDF (MINC 1).";
}

std::string hdf5ImageProblem(const std::string &path)
{
    FileBytes file(path);
    if (!file.isOpen())
        return file.error();
    unsigned char head[8] = {};
    // A file under 8 bytes never enters the loop and gets the message below it.
    for (uint64_t base = 0; base + 8 <= file.size() && base <= (uint64_t(1) << 30); base = base == 0 ? 512 : base * 2) {
        if (file.read(base, head, 8) && std::memcmp(head, hdf5Signature, 8) == 0)
            return hdf5Problem(file, path, base, "HDF5 images");
    }
    return quoted(path) + " is no HDF5 file: it has no HDF5 signature.";
}
