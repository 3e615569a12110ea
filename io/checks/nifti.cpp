// Structural checks of NIfTI-1 files before their library reads them.
#include "io/formatchecks.h"

#include "io/checks/common.h"
#include "io/formats.h"

#include <zlib.h>

using namespace checks;

namespace {


bool endsWithLower(const std::string &path, const char *ending)
{
    const size_t n = std::strlen(ending);
    if (path.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = path[path.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != ending[i])
            return false;
    }
    return true;
}

// A value the orientation arithmetic can work with: finite, not subnormal (iterations of the polar
// decomposition and the SVD never settle on those) and below 1e9 (a kilometre in millimetres:
// products of larger ones overflow the library's single precision).
bool usableNumber(float v)
{
    return std::isfinite(v) && (v == 0.0f || (std::fabs(v) >= FLT_MIN && std::fabs(v) <= 1e9f));
}

std::string floatText(float v)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}


} // namespace

std::string niftiProblem(const std::string &path)
{
    unsigned char h[348];
    const bool compressed = endsWithLower(path, ".nii.gz");
    uint64_t fileSize = 0;
    if (compressed) {
        gzFile gz = gzopen(path.c_str(), "rb");
        if (!gz)
            return std::string();
        const int got = gzread(gz, h, sizeof h);
        gzclose_r(gz);
        if (got != int(sizeof h))
            return std::string();
    } else {
        FileBytes file(path);
        if (!file.isOpen())
            return file.error();
        if (!file.read(0, h, sizeof h))
            return std::string();
        fileSize = file.size();
    }
    // The NIfTI library tells the byte order by dim[0], which lies within 1..7 in the file's own
    // order; sizeof_hdr decides only when dim[0] fits neither.
    const int16_t dimLittle = int16_t(uint16_t(decode(h + 40, 2, true)));
    const int16_t dimBig = int16_t(uint16_t(decode(h + 40, 2, false)));
    bool little;
    if (dimLittle >= 1 && dimLittle <= 7)
        little = true;
    else if (dimBig >= 1 && dimBig <= 7)
        little = false;
    else if ((decode(h, 4, true) & 0xffff) == 348 || (decode(h, 4, false) >> 16) == 348)
        little = (decode(h, 4, true) & 0xffff) == 348;
    else
        return std::string();
    auto i16 = [&](int at) { return int16_t(uint16_t(decode(h + at, 2, little))); };
    auto f32 = [&](int at) {
        const uint32_t bits = uint32_t(decode(h + at, 4, little));
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    };
    const int dims = i16(40);
    if (dims < 1 || dims > 7)
        return quoted(path) + " gives " + std::to_string(dims) + " dimensions in its header; NIfTI has 1 to 7.";
    for (int i = 1; i <= dims; ++i) {
        if (i16(40 + 2 * i) < 0) {
            return quoted(path) + " gives dimension " + std::to_string(i) + " the size " + std::to_string(i16(40 + 2 * i))
                   + ".";
        }
    }
    // The library's own test of a NIfTI magic ("n+1", "ni1", or another version digit); anything
    // else is read as an Analyze header.
    const unsigned char *magic = h + 344;
    const bool nifti = magic[0] == 'n' && (magic[1] == '+' || magic[1] == 'i') && magic[2] >= '1' && magic[2] <= '9'
                       && magic[3] == 0;
    const bool singleFile = nifti && magic[1] == '+';
    struct Field {
        const char *name;
        int at;
        int count;
    };
    // Analyze headers keep other things where NIfTI has its orientation; only the voxel sizes count.
    const Field fields[] = {{"pixdim", 76, dims + 1}, {"quatern_b", 256, 1}, {"quatern_c", 260, 1},
                            {"quatern_d", 264, 1},   {"qoffset_x", 268, 1}, {"qoffset_y", 272, 1},
                            {"qoffset_z", 276, 1},   {"srow_x", 280, 4},    {"srow_y", 296, 4},
                            {"srow_z", 312, 4}};
    for (const Field &f : fields) {
        if (!nifti && f.at != 76)
            break;
        for (int k = 0; k < f.count; ++k) {
            const float v = f32(f.at + 4 * k);
            if (!usableNumber(v)) {
                return quoted(path) + " holds " + floatText(v) + " in its header field " + f.name
                       + (f.count > 1 ? "[" + std::to_string(k) + "]" : std::string())
                       + ", where a finite number of usable size belongs.";
            }
        }
    }
    if (nifti) {
        // A flat mapping leaves the orientation without a direction to normalise.
        const int16_t qform = i16(252), sform = i16(254);
        if (sform > 0) {
            double m[3][3];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m[r][c] = f32(280 + 16 * r + 4 * c);
            const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                               - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                               + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            if (!(std::fabs(det) > 1e-30))
                return quoted(path) + " gives an affine (srow_x, srow_y, srow_z) that maps its volume flat.";
        }
        if (qform > 0) {
            for (int i = 1; i <= std::min(dims, 3); ++i) {
                if (f32(76 + 4 * i) == 0.0f)
                    return quoted(path) + " gives dimension " + std::to_string(i) + " the voxel size 0 in its orientation.";
            }
        }
    }
    const float offset = f32(108);
    if (!(offset >= 0.0f && offset < 9.0e15f))
        return quoted(path) + " gives its voxel data the offset " + floatText(offset) + ", which no file has.";
    if (!compressed && singleFile && uint64_t(offset) > fileSize) {
        return quoted(path) + " puts its voxel data at byte " + number(uint64_t(offset)) + ", beyond its end ("
               + number(fileSize) + " bytes).";
    }
    return std::string();
}


// The number of bytes a gzip stream unpacks to; false with zlib's words for a damaged or cut
// stream.
bool unpackedLength(const std::string &path, uint64_t &length, std::string &problem)
{
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) {
        problem = quoted(path) + " cannot be opened for unpacking.";
        return false;
    }
    gzbuffer(gz, 1 << 17);
    std::vector<char> chunk(1 << 18);
    length = 0;
    int got;
    while ((got = gzread(gz, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0)
        length += uint64_t(got);
    int error = Z_OK;
    std::string words = gzerror(gz, &error);
    gzclose_r(gz);
    // zlib names the file before its words; the caller names it already.
    if (words.compare(0, path.size() + 2, path + ": ") == 0)
        words.erase(0, path.size() + 2);
    if (got < 0 || (error != Z_OK && error != Z_STREAM_END)) {
        problem = quoted(path) + " is cut short or damaged: zlib reports \"" + words + "\".";
        return false;
    }
    return true;
}

// Empty when the .nii.gz unpacks completely (which also shows a damaged stream) to at least
// `needed` bytes, otherwise the reason.
std::string compressedNiftiProblem(const std::string &path, uint64_t needed)
{
    uint64_t available = 0;
    std::string problem;
    if (!unpackedLength(path, available, problem))
        return problem;
    if (available < needed) {
        return quoted(path) + " ends inside its voxel data: it unpacks to " + std::to_string(available) + " of the "
               + std::to_string(needed) + " bytes its header announces.";
    }
    return std::string();
}

// The same for the data file of an uncompressed NIfTI image (the .img beside a .hdr), by its length.
std::string niftiFileProblem(const std::string &path, uint64_t needed)
{
    std::string dataFile = path;
    if (nameEndsWith(lowerCaseName(path), ".hdr")) {
        const bool upper = path.compare(path.size() - 4, 4, ".HDR") == 0;
        dataFile = path.substr(0, path.size() - 4) + (upper ? ".IMG" : ".img");
    }
    struct stat info;
    if (::stat(dataFile.c_str(), &info) != 0)
        return quoted(dataFile) + " cannot be opened: " + std::strerror(errno) + ".";
    if (uint64_t(info.st_size) < needed) {
        return quoted(dataFile) + " ends inside its voxel data: it has " + std::to_string(info.st_size) + " of the "
               + std::to_string(needed) + " bytes its header announces.";
    }
    return std::string();
}

