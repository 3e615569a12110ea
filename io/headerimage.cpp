#include "io/headerimage.h"
#include "io/formats.h"

#include "io/fileaccess.h"
#include "io/loadmessages.h"
#include "io/memorybudget.h"
#include "io/reasons.h"
#include "io/volume.h"
#include "io/volumeload.h"

#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

// A file read from its start, unpacked on the way when it is gzip (zlib passes other files
// through as they are).
class PackedFile
{
public:
    PackedFile(const std::string &path, std::string &reason)
    {
        const int fd = openRegularFile(path, &reason);
        if (fd < 0)
            return;
        file = gzdopen(fd, "rb");
        if (!file) {
            ::close(fd);
            reason = "not enough memory to read " + quoted(path) + ".";
            return;
        }
        gzbuffer(file, 1 << 17);
    }
    ~PackedFile()
    {
        if (file)
            gzclose(file);
    }
    PackedFile(const PackedFile &) = delete;
    PackedFile &operator=(const PackedFile &) = delete;
    bool isOpen() const { return file != nullptr; }
    // Bytes read into to, at most count; fewer at the end of the data or on damage (see damage()).
    uint64_t read(void *to, uint64_t count)
    {
        uint64_t got = 0;
        char *out = static_cast<char *>(to);
        while (got < count) {
            const unsigned chunk = unsigned(std::min<uint64_t>(count - got, 1u << 30));
            const int r = gzread(file, out + got, chunk);
            if (r <= 0)
                break;
            got += uint64_t(r);
        }
        position += got;
        return got;
    }
    // Skips up to count bytes; the bytes skipped.
    uint64_t skip(uint64_t count)
    {
        std::vector<char> scratch(std::min<uint64_t>(count, 1 << 16));
        uint64_t done = 0;
        while (done < count) {
            const uint64_t got = read(scratch.data(), std::min<uint64_t>(scratch.size(), count - done));
            if (got == 0)
                break;
            done += got;
        }
        return done;
    }
    // zlib's words when the stream is damaged or cut inside a gzip member, "" otherwise.
    std::string damage()
    {
        int code = Z_OK;
        const char *words = gzerror(file, &code);
        if (code == Z_OK || code == Z_STREAM_END || !words)
            return std::string();
        // zlib names the stream by its descriptor ("<fd:7>: "); the message names the file.
        std::string text = words;
        if (text.compare(0, 4, "<fd:") == 0 && text.find(">: ") != std::string::npos)
            text = text.substr(text.find(">: ") + 3);
        return text;
    }
    uint64_t position = 0;

private:
    gzFile file = nullptr;
};

// The other file of a NIfTI pair: x.hdr for x.img and back, in the same letter case.
std::string pairPartner(const std::string &path)
{
    if (path.size() < 4)
        return path;
    const std::string stem = path.substr(0, path.size() - 4), ending = path.substr(path.size() - 4);
    static const char *const pairs[4][2] = {{".hdr", ".img"}, {".img", ".hdr"}, {".HDR", ".IMG"}, {".IMG", ".HDR"}};
    for (const auto &p : pairs) {
        if (ending == p[0])
            return stem + p[1];
    }
    return path;
}

template <class T> void swapBytes(char *data, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        std::reverse(data + i * sizeof(T), data + (i + 1) * sizeof(T));
}

// The samples and the rest of the load once the header is parsed: sizes against the view's
// limits and the memory, the data's length against the header, the mapping onto 0..1.
bool readHeaderImage(Volume &volume, const std::string &path, PackedFile &file, const HeaderImage &image,
                     const LoadOptions &options, std::string &reason)
{
    const uint64_t *side = image.side;
    const std::string sizes = sizeText(side[0], side[1], side[2]);
    std::cout << "Dataset size: " << sizes << std::endl;
    if (image.volumes > 1)
        std::cout << "- The file holds " << image.volumes << " volumes of this size; the first one is shown." << std::endl;
    std::string problem = textureLimitProblem(side[0], side[1], side[2], uint64_t(std::max(0, options.maxSide)));
    if (!problem.empty())
        return fail(reason, problem);
    if (side[0] > 65535 || side[1] > 65535 || side[2] > 65535)
        return fail(reason, "the volume (" + sizes + ") has a side longer than 65535 voxels, which cannot be shown.");
    const uint64_t n = saturatingProduct(saturatingProduct(side[0], side[1]), side[2]);
    problem = voxelCountProblem(n, "viewer");
    if (!problem.empty())
        return fail(reason, problem);
    const uint64_t sampleSize = sampleBytes(image.type);
    const uint64_t readBytes = n * sampleSize;
    problem = memoryShortage(saturatingSum(readBytes, n * (sizeof(float) + 2)), "the volume (" + sizes + ")", options.memoryBudget);
    if (!problem.empty())
        return fail(reason, problem);

    if (file.position < image.dataOffset && file.skip(image.dataOffset - file.position) + file.position < image.dataOffset) {
        const std::string damage = file.damage();
        return fail(reason, damage.empty() ? quoted(path) + " ends before its voxel data, which the header places at byte "
                                                 + std::to_string(image.dataOffset) + "."
                                           : quoted(path) + " cannot be unpacked: " + damage + ".");
    }
    if (file.position > image.dataOffset)
        return fail(reason, quoted(path) + " places its voxel data inside its header (at byte "
                                + std::to_string(image.dataOffset) + ").");
    if (options.progress)
        options.progress(0);
    std::unique_ptr<char[]> raw(new char[std::max<uint64_t>(readBytes, 1)]);
    preferHugePages(raw.get(), readBytes);
    const uint64_t got = file.read(raw.get(), readBytes);
    // Every volume the header announces must be there, not only the one shown.
    const uint64_t allBytes = saturatingProduct(readBytes, image.volumes);
    const uint64_t rest = got == readBytes ? file.skip(allBytes - readBytes) : 0;
    const std::string damage = file.damage();
    if (!damage.empty())
        return fail(reason, quoted(path) + " cannot be unpacked: " + damage + ".");
    if (got + rest < allBytes) {
        return fail(reason, quoted(path) + " ends inside its voxel data: it holds " + std::to_string(got + rest) + " of the "
                                + std::to_string(allBytes) + " bytes its header announces.");
    }
    std::cout << "- File loaded." << std::endl;
    if (options.progress)
        options.progress(50);
    const bool hostBig = false; // x86_64 and the other hosts of this viewer are little-endian
    if (image.bigEndian != hostBig) {
        switch (sampleSize) {
        case 2: swapBytes<uint16_t>(raw.get(), n); break;
        case 4: swapBytes<uint32_t>(raw.get(), n); break;
        case 8: swapBytes<uint64_t>(raw.get(), n); break;
        default: break;
        }
    }
    std::vector<float> values;
    values.reserve(n);
    preferHugePages(values.data(), n * sizeof(float));
    values.resize(n);
    double lo = 0.0, hi = 0.0;
    if (!normaliseSamples(options, raw.get(), image.type, side[0] * side[1], int32_t(side[2]), values.data(), lo, hi))
        return fail(reason, quoted(path) + " holds voxels of a type that cannot be read.");
    raw.reset();
    double zero = image.slope * lo + image.intercept, one = image.slope * hi + image.intercept;
    // A negative slope turns the values round: the largest stored value is the smallest one.
    if (zero > one) {
        for (float &v : values)
            v = 1.0f - v;
        std::swap(zero, one);
    }
    volume.width = int32_t(side[0]);
    volume.height = int32_t(side[1]);
    volume.depth = int32_t(side[2]);
    volume.voxels.swap(values);
    for (int i = 0; i < 3; ++i)
        volume.spacing[i] = image.spacing[i];
    volume.valueAtZero = zero;
    volume.valueAtOne = one;
    volume.twelveBit = false;
    volume.forgetPatientFrame();
    if (image.patientFrame) {
        for (int r = 0; r < 3; ++r) {
            volume.origin[r] = image.origin[r];
            for (int c = 0; c < 3; ++c)
                volume.direction[r][c] = image.direction[r][c];
        }
        volume.patientFrame = true;
    }
    printDataPrepared();
    return true;
}

using Parser = std::string (*)(const unsigned char *, size_t, const std::string &, HeaderImage &);

bool loadHeaderFile(Volume &volume, const std::string &path, const LoadOptions &options, size_t headerBytes,
                    const char *formatName, Parser parse, std::string &reason)
{
    std::string problem;
    PackedFile file(path, problem);
    if (!file.isOpen())
        return refuseLoad(reason, problem);
    std::vector<unsigned char> header(headerBytes);
    const uint64_t got = file.read(header.data(), headerBytes);
    if (got == 0 && file.damage().empty())
        return refuseLoad(reason, quoted(path) + " is empty.");
    if (got < headerBytes) {
        const std::string damage = file.damage();
        return refuseLoad(reason, !damage.empty() ? quoted(path) + " cannot be unpacked: " + damage + "."
                                                  : quoted(path) + " is too short for " + formatName + " header: "
                                                        + std::to_string(got) + " of " + std::to_string(headerBytes) + " bytes.");
    }
    HeaderImage image;
    problem = parse(header.data(), header.size(), path, image);
    if (!problem.empty())
        return refuseLoad(reason, problem);
    try {
        // The voxels of a pair lie in the .img beside the .hdr, in the same letter case.
        const std::string dataPath = image.pair ? pairPartner(path) : path;
        std::unique_ptr<PackedFile> data;
        std::string opened;
        if (image.pair) {
            data = std::make_unique<PackedFile>(dataPath, opened);
            if (!data->isOpen())
                return refuseLoad(reason, quoted(path) + " is the header of a NIfTI-2 pair: " + opened);
        }
        PackedFile &voxels = data ? *data : file;
        // The volume changes only at the end of a read that succeeds.
        if (!readHeaderImage(volume, dataPath, voxels, image, options, problem))
            return refuseLoad(reason, problem);
    } catch (const std::bad_alloc &) {
        return refuseLoad(reason, "not enough memory to read " + quoted(path) + ".");
    }
    return true;
}

} // namespace

bool isNifti2File(const std::string &path)
{
    std::string ignored;
    PackedFile file(nameEndsWith(lowerCaseName(path), ".img") ? pairPartner(path) : path, ignored);
    if (!file.isOpen())
        return false;
    unsigned char head[4];
    return file.read(head, 4) == 4 && isNifti2Header(head, 4);
}

bool loadMghVolume(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason)
{
    return loadHeaderFile(volume, path, options, mghHeaderBytes, "an MGH", parseMghHeader, reason);
}

bool loadNifti2Volume(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason)
{
    // A pair is read from its header, whichever of its two files was named.
    const std::string header = nameEndsWith(lowerCaseName(path), ".img") ? pairPartner(path) : path;
    return loadHeaderFile(volume, header, options, nifti2HeaderBytes, "a NIfTI-2", parseNifti2Header, reason);
}
