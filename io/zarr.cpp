// OME-Zarr 0.4 with Zarr v2 arrays. Every figure in the metadata is checked before anything is
// allocated from it, and every chunk's decompressed size is bounded by the array's own chunk size.
#include "io/zarr.h"

#include "io/chunksource.h"
#include "io/levels.h"
#include "io/loadmessages.h"
#include "io/memorybudget.h"
#include "io/parallelfor.h"
#include "io/volume.h"
#include "io/volumeload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>

namespace {

// The most that loadZarrVolume lets the source read of a .zattrs or .zarray; chunkMaxBytes, 1 GiB,
// bounds one decompressed chunk.
constexpr uint64_t metadataMaxBytes = 1 << 20;
constexpr uint64_t chunkMaxBytes = uint64_t(1) << 30;
// The ray-cast view's side in pixels as the window opens it.
constexpr uint64_t viewSide = 700;

// a * b, false when it overflows.
bool multiply(uint64_t a, uint64_t b, uint64_t &out)
{
    // Dividing the limit by a tells whether the product fits without forming it; a of 0 is let
    // through first, as it would divide by zero.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return false;
    out = a * b;
    return true;
}

// Valid JSON with a list or a plain value at its top is refused too; the reason then carries no
// parser text, since the parser found no error.
bool parseObject(const std::string &json, QJsonObject &object, const char *what, std::string &reason)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json.data(), int(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        reason = std::string(what) + " is no JSON object"
                 + (error.error != QJsonParseError::NoError ? ": " + error.errorString().toStdString() : std::string()) + ".";
        return false;
    }
    object = document.object();
    return true;
}

// A whole number of at least 1 from a JSON value.
bool positive(const QJsonValue &value, uint64_t &out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // 9007199254740992 is 2^53: above it a double no longer holds every whole number, so a size
    // could already have been rounded by the JSON parser.
    if (!(d >= 1.0) || d > 9007199254740992.0 || std::floor(d) != d)
        return false;
    out = uint64_t(d);
    return true;
}

// The scale of a list of coordinate transformations (all 1 without one), per axis.
bool scaleOf(const QJsonValue &transformations, std::vector<double> &scale, std::string &reason)
{
    // Leaves scale empty, which parseMultiscales reads as 1 on each axis.
    if (transformations.isUndefined() || transformations.isNull())
        return true;
    if (!transformations.isArray()) {
        reason = "\"coordinateTransformations\" is no list.";
        return false;
    }
    for (const QJsonValue &t : transformations.toArray()) {
        const QJsonObject o = t.toObject();
        if (o.value("type").toString() != "scale")
            continue; // a translation moves the volume, the voxel size stays
        const QJsonArray values = o.value("scale").toArray();
        // The first scale fixes the number of axes and later ones multiply into it: 2 followed by
        // 0.5 gives 1 on that axis. An entry that is no number counts as 1.
        if (scale.empty())
            scale.assign(size_t(values.size()), 1.0);
        if (size_t(values.size()) != scale.size()) {
            reason = "the scales of \"coordinateTransformations\" differ in length.";
            return false;
        }
        for (int i = 0; i < values.size(); ++i)
            scale[size_t(i)] *= values[i].toDouble(1.0);
    }
    return true;
}

} // namespace

// Counts the whole chunk over all its axes, time and channel included: chunks of 1 x 64 x 64 x 64
// with 2 bytes a sample give 524288.
uint64_t ZarrArray::chunkBytes() const
{
    uint64_t n = uint64_t(bytes);
    for (uint64_t c : chunks)
        n *= c; // checked against overflow by parseZarrArray
    return n;
}

// Only looks for a directory with a regular .zattrs in it, following symbolic links; whether the
// metadata can be used is found out by loadZarrVolume.
bool isZarrDirectory(const std::string &path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return ::stat((path + "/.zattrs").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Fills array field by field while it checks, so after false the array may be half set and must
// not be used. The chunk's sample count comes first and the dtype then turns it into bytes.
bool parseZarrArray(const std::string &json, ZarrArray &array, std::string &reason)
{
    QJsonObject o;
    if (!parseObject(json, o, "the .zarray", reason))
        return false;
    if (o.value("zarr_format").toInt() != 2) {
        reason = "the .zarray is not of Zarr version 2.";
        return false;
    }
    const QJsonArray shape = o.value("shape").toArray(), chunks = o.value("chunks").toArray();
    // A missing field, or one that is no list, reads as an empty list and is refused here as well.
    if (shape.size() < 2 || shape.size() > 5 || chunks.size() != shape.size()) {
        reason = "the .zarray's shape and chunks must have 2 to 5 axes, as many of each.";
        return false;
    }
    array.shape.assign(size_t(shape.size()), 0);
    array.chunks.assign(size_t(shape.size()), 0);
    uint64_t chunkCount = 1;
    for (int i = 0; i < shape.size(); ++i) {
        if (!positive(shape[i], array.shape[size_t(i)]) || !positive(chunks[i], array.chunks[size_t(i)])) {
            reason = "the .zarray's shape and chunks must be whole numbers of at least 1.";
            return false;
        }
        // Each side is at least 1, so once the full product and its bytes have passed, the partial
        // products in chunkBytes() fit too.
        if (!multiply(chunkCount, array.chunks[size_t(i)], chunkCount)) {
            reason = "the .zarray's chunks are too large.";
            return false;
        }
    }
    const std::string dtype = o.value("dtype").toString().toStdString();
    // A dtype is byte order, kind and size, as in "<u2" or ">f4". The comparison with '4' turns
    // away floats of one or two bytes, which sampleOf has no case for.
    if (dtype.size() != 3 || std::string("<>|").find(dtype[0]) == std::string::npos
        || std::string("uif").find(dtype[1]) == std::string::npos || std::string("1248").find(dtype[2]) == std::string::npos
        || (dtype[1] == 'f' && dtype[2] < '4')) {
        reason = "the .zarray's dtype '" + dtype + "' is no scalar number type this reader takes.";
        return false;
    }
    array.kind = dtype[1];
    array.bytes = dtype[2] - '0';
    array.bigEndian = dtype[0] == '>';
    uint64_t bytes = 0;
    // This bound also keeps the sums made from chunkBytes() later, such as storedMax and the 48
    // chunks in the memory estimate, far from overflow.
    if (!multiply(chunkCount, uint64_t(array.bytes), bytes) || bytes > chunkMaxBytes) {
        reason = "a chunk of the .zarray would hold more than " + std::to_string(chunkMaxBytes) + " bytes.";
        return false;
    }
    // In C order the last axis, x, runs fastest; readZarrBox computes its offsets into a chunk on
    // that footing. A missing field counts as C.
    if (o.value("order").toString("C") != "C") {
        reason = "the .zarray is stored in Fortran order, which this reader does not take.";
        return false;
    }
    const QJsonValue filters = o.value("filters");
    if (!filters.isNull() && !filters.isUndefined() && !(filters.isArray() && filters.toArray().isEmpty())) {
        reason = "the .zarray has filters, which this reader does not apply.";
        return false;
    }
    const QJsonValue compressor = o.value("compressor");
    // The id is empty for a null compressor as well as for an object without one, so null is
    // tested first: it means stored plainly, while an object without an id is refused.
    const std::string id = compressor.toObject().value("id").toString().toStdString();
    if (compressor.isNull() || compressor.isUndefined())
        array.compressor = ZarrArray::Compressor::None;
    else if (id == "zlib")
        array.compressor = ZarrArray::Compressor::Zlib;
    else if (id == "gzip")
        array.compressor = ZarrArray::Compressor::Gzip;
    else if (id == "zstd")
        array.compressor = ZarrArray::Compressor::Zstd;
    else if (id == "blosc")
        array.compressor = ZarrArray::Compressor::Blosc;
    else {
        reason = "the .zarray's compressor '" + id + "' is none of zlib, gzip, zstd and blosc.";
        return false;
    }
    // JSON has no literal for NaN or the infinities, so Zarr writes them as strings. Null, a
    // missing field and any other text give 0.
    const QJsonValue fill = o.value("fill_value");
    const QString fillText = fill.toString();
    array.fill = fill.isDouble() ? fill.toDouble()
                 : fillText == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                 : fillText == "Infinity" ? std::numeric_limits<double>::infinity()
                 : fillText == "-Infinity" ? -std::numeric_limits<double>::infinity()
                                           : 0.0;
    // The separator joins the chunk indices: '.' gives a single name such as "3.2.1", '/' gives
    // nested directories, "3/2/1".
    const QString separator = o.value("dimension_separator").toString(".");
    if (separator != "." && separator != "/") {
        reason = "the .zarray's dimension separator must be '.' or '/'.";
        return false;
    }
    array.separator = separator == "/" ? '/' : '.';
    return true;
}

// Reads only the first multiscale image and keeps its datasets in their listed order.
// loadZarrVolume relies on that order, taking index 0 as the full data and later ones as coarser.
// After false, scales may hold some of the datasets.
bool parseMultiscales(const std::string &json, std::vector<ZarrScale> &scales, std::string &reason)
{
    QJsonObject o;
    if (!parseObject(json, o, "the .zattrs", reason))
        return false;
    const QJsonArray multiscales = o.value("multiscales").toArray();
    if (multiscales.isEmpty() || !multiscales[0].isObject()) {
        reason = "the .zattrs has no \"multiscales\".";
        return false;
    }
    const QJsonObject image = multiscales[0].toObject();
    // The image's own transformation applies to each of its datasets, on top of the dataset's.
    std::vector<double> common;
    if (!scaleOf(image.value("coordinateTransformations"), common, reason))
        return false;
    const QJsonArray datasets = image.value("datasets").toArray();
    if (datasets.isEmpty() || datasets.size() > 64) {
        reason = "the .zattrs's multiscale image has no datasets, or more than 64.";
        return false;
    }
    scales.clear();
    for (const QJsonValue &d : datasets) {
        ZarrScale scale;
        scale.path = d.toObject().value("path").toString().toStdString();
        // The path is put in front of the keys read from the source, so it has to stay relative.
        // Two dots are refused anywhere, even inside a name such as "a..b".
        if (scale.path.empty() || scale.path.find("..") != std::string::npos || scale.path[0] == '/') {
            reason = "a dataset of the .zattrs has no path inside the directory.";
            return false;
        }
        std::vector<double> own;
        if (!scaleOf(d.toObject().value("coordinateTransformations"), own, reason))
            return false;
        // The axes run ..., z, y, x: the last three are the volume's.
        for (int a = 0; a < 3; ++a) {
            // Counts from the end of the list: with scales 1, 1, 2, 0.5, 0.5 the x spacing is 0.5
            // and the z spacing, at a = 2, is 2. A list too short for an axis leaves its factor at
            // 1.
            double s = 1.0;
            if (own.size() > size_t(a))
                s *= own[own.size() - 1 - size_t(a)];
            if (common.size() > size_t(a))
                s *= common[common.size() - 1 - size_t(a)];
            // A missing, zero or unusable voxel size counts as 1, as for the other formats.
            scale.spacing[a] = std::isfinite(s) && s > 0.0 && s <= Volume::largestSpacing ? s : 1.0;
        }
        scales.push_back(scale);
    }
    return true;
}

namespace {

// The sample at p of a decoded chunk, as a float.
float sampleOf(const ZarrArray &array, const unsigned char *p)
{
    // Eight bytes hold the widest sample. The loop puts the lowest byte first, the order in which
    // the copies below need it on a little-endian machine.
    unsigned char b[8];
    for (int i = 0; i < array.bytes; ++i)
        b[i] = array.bigEndian ? p[array.bytes - 1 - i] : p[i];
    // Folds kind and size into one number: floats become 10 times their size, signed integers
    // their negated size, unsigned ones their size. So "f4" is 40, "i2" is -2 and "u8" is 8, and
    // no two types meet.
    switch (array.kind == 'f' ? 10 * array.bytes : array.kind == 'i' ? -array.bytes : array.bytes) {
    case 1: return float(b[0]);
    case -1: return float(int8_t(b[0]));
    case 2: { uint16_t v; std::memcpy(&v, b, 2); return float(v); }
    case -2: { int16_t v; std::memcpy(&v, b, 2); return float(v); }
    // A float holds whole numbers exactly up to 2^24; larger integers are rounded here and in the
    // cases of 8 bytes.
    case 4: { uint32_t v; std::memcpy(&v, b, 4); return float(v); }
    case -4: { int32_t v; std::memcpy(&v, b, 4); return float(v); }
    case 8: { uint64_t v; std::memcpy(&v, b, 8); return float(v); }
    case -8: { int64_t v; std::memcpy(&v, b, 8); return float(v); }
    case 40: { float v; std::memcpy(&v, b, 4); return v; }
    case 80: { double v; std::memcpy(&v, b, 8); return float(v); }
    default: return 0.0f;
    }
}

} // namespace

// Reads the first time and channel of the whole array. False means only that the size was refused:
// unreadable chunks give a warning and the fill value, and the result is still true. Running out
// of memory is left to the caller to catch.
bool readZarrArray(const ChunkSource &source, const std::string &path, const ZarrArray &array, std::vector<float> &values,
                   std::string &reason)
{
    const size_t axes = array.shape.size();
    // The shape lists the slowest axis first and side the fastest: a shape of 30, 512, 256 gives
    // sides 256, 512, 30. A 2D array gets a depth of 1.
    uint64_t side[3];
    for (int a = 0; a < 3; ++a)
        side[a] = size_t(a) < axes ? array.shape[axes - 1 - size_t(a)] : 1;
    uint64_t count = 0;
    if (!multiply(side[0] * side[1], side[2], count) || side[0] > (uint64_t(1) << 32) || side[1] > (uint64_t(1) << 32)
        || count > voxelCountLimit()) {
        reason = "the array of '" + path + "' has more voxels than this viewer can hold.";
        return false;
    }
    const uint64_t from[3] = {0, 0, 0};
    readZarrBox(source, path, array, from, side, values);
    return true;
}

void readZarrBox(const ChunkSource &source, const std::string &path, const ZarrArray &array, const uint64_t from[3],
                 const uint64_t to[3], std::vector<float> &values)
{
    // Without a place for the failure, warnings go to the error stream. The 16 threads are the
    // same 16 that loadZarrVolume counts in its memory estimate.
    readZarrBox(source, path, array, from, to, values, nullptr, 16);
}

// Reads the voxels from `from` up to but not including `to`, in x, y, z, raw and not yet mapped
// onto 0..1. The box must hold at least one voxel on each axis and lie inside the array, because
// the unsigned differences below would otherwise wrap.
void readZarrBox(const ChunkSource &source, const std::string &path, const ZarrArray &array, const uint64_t from[3],
                 const uint64_t to[3], std::vector<float> &values, std::string *failure, unsigned threads)
{
    const size_t axes = array.shape.size();
    // x, y, z: the last three axes (a 2D array is one slice).
    uint64_t chunk[3], first[3], box[3];
    for (int a = 0; a < 3; ++a) {
        chunk[a] = size_t(a) < axes ? array.chunks[axes - 1 - size_t(a)] : 1;
        first[a] = from[a] / chunk[a];
        box[a] = to[a] - from[a];
    }
    // Chunks touched per axis, the last one included: for voxels 100 to 300 with chunks of 64, the
    // first is 1, the last is 299 / 64 = 4, and the grid is 4 wide.
    const uint64_t grid[3] = {(to[0] - 1) / chunk[0] - first[0] + 1, (to[1] - 1) / chunk[1] - first[1] + 1,
                              (to[2] - 1) / chunk[2] - first[2] + 1};
    // Sized before the threads start, so that they write straight into it. Each voxel belongs to
    // exactly one chunk, so the writes need no lock.
    values.assign(box[0] * box[1] * box[2], 0.0f);
    const uint64_t chunks = grid[0] * grid[1] * grid[2];
    // Guards the shared failure text and keeps warnings from several threads from mixing.
    std::mutex warnings;
    const std::string key0 = [&] {
        // Axes before z (time, channel) at their first chunk.
        std::string k;
        // Written as a + 3 < axes because axes - 3 would wrap for a 2D array. Five axes with '/'
        // give "0/0/", three or fewer give nothing.
        for (size_t a = 0; a + 3 < axes; ++a)
            k += std::string("0") + array.separator;
        return k;
    }();
    // Stored chunks are at most the decompressed size plus what a compressor adds when it cannot
    // make the data smaller.
    const uint64_t storedMax = array.chunkBytes() + array.chunkBytes() / 8 + 65536;
    ParallelLimits limits;
    limits.grain = 1;
    // A caller's 0 threads count as 1.
    limits.cap = std::max(1u, threads);
    parallelFor(chunks, [&](uint64_t begin, uint64_t end) {
        // Declared outside the loop so that their memory serves one chunk after the other.
        std::string stored, why;
        std::vector<unsigned char> decoded;
        for (uint64_t c = begin; c < end; ++c) {
            // Splits the running number into a place in the grid, x fastest: in a grid of 4 x 3 x
            // 2, number 17 is column 1, row 1, layer 1, since 1 + 4 + 12 = 17. Adding first turns
            // it into the array's chunk index.
            const uint64_t at[3] = {first[0] + c % grid[0], first[1] + (c / grid[0]) % grid[1],
                                    first[2] + c / (grid[0] * grid[1])};
            std::string key = key0;
            // Appends the indices slowest axis first, with no separator after x. A 2D array starts
            // at y, so its key has no z index.
            for (int a = int(std::min<size_t>(axes, 3)) - 1; a >= 0; --a)
                key += std::to_string(at[a]) + (a > 0 ? std::string(1, array.separator) : std::string());
            const ChunkSource::Outcome outcome = source.read(path + "/" + key, storedMax, stored, why);
            bool decodedOk = outcome == ChunkSource::Outcome::Read && decodeChunk(array, stored, decoded, why);
            // A missing chunk is no error: Zarr lets a writer leave out chunks that hold only the
            // fill value. It is filled below without a warning.
            if (outcome != ChunkSource::Outcome::Missing && !decodedOk) {
                std::lock_guard<std::mutex> lock(warnings);
                if (failure) {
                    // The caller says it; the first chunk is reason enough.
                    if (failure->empty())
                        *failure = "chunk '" + path + "/" + key + "' of '" + source.where() + "' cannot be read (" + why
                                   + ").";
                } else
                    std::cerr << "+ Warning: chunk '" << path << "/" << key << "' of '" << source.where()
                          << "' cannot be read (" << why << "); its voxels hold the fill value." << std::endl;
            }
            // The part of the chunk inside the box; a chunk at the far end reaches beyond the array.
            uint64_t lo[3], hi[3];
            // With voxels 100 to 300 and chunks of 64, chunk 1 covers 64 to 128 and gives 100 to
            // 128, and chunk 4 covers 256 to 320 and gives 256 to 300.
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::max(from[a], at[a] * chunk[a]);
                hi[a] = std::min(to[a], (at[a] + 1) * chunk[a]);
            }
            for (uint64_t z = lo[2]; z < hi[2]; ++z)
                for (uint64_t y = lo[1]; y < hi[1]; ++y) {
                    // The row's place is counted from the box's corner, not the array's, as values
                    // holds the box alone.
                    float *row = values.data() + ((z - from[2]) * box[1] + (y - from[1])) * box[0] + (lo[0] - from[0]);
                    const uint64_t n = hi[0] - lo[0];
                    // Covers missing and unreadable chunks alike. A NaN fill stays NaN here;
                    // loadZarrVolume turns it into 0 when it maps the values.
                    if (!decodedOk) {
                        std::fill(row, row + n, float(array.fill));
                        continue;
                    }
                    // Offsets inside the chunk use its full sides even at the array's far end,
                    // where Zarr v2 still stores whole chunks. Axes before z add nothing, which
                    // picks their index 0 within the chunk.
                    const uint64_t cz = z - at[2] * chunk[2], cy = y - at[1] * chunk[1], cx = lo[0] - at[0] * chunk[0];
                    const unsigned char *src = decoded.data() + ((cz * chunk[1] + cy) * chunk[0] + cx) * uint64_t(array.bytes);
                    for (uint64_t x = 0; x < n; ++x)
                        row[x] = sampleOf(array, src + x * uint64_t(array.bytes));
                }
        }
    }, limits);
}

// Reads the metadata of all scales, chooses one by memory and view size, reads it whole and maps
// it onto 0..1. The caller's volume is assigned only at the end, so a refused load leaves it as it
// was.
bool loadZarrVolume(Volume &volume, const std::string &path, const LoadOptions &options, std::string &reason)
{
    // Shared, because the slice source and the brick reader made at the end are given it too.
    const std::shared_ptr<const ChunkSource> source = directoryChunkSource(path);
    std::string text, why;
    if (source->read(".zattrs", metadataMaxBytes, text, why) != ChunkSource::Outcome::Read)
        return refuseLoad(reason, why.empty() ? "'" + path + "' has no .zattrs." : why);
    std::vector<ZarrScale> scales;
    if (!parseMultiscales(text, scales, why))
        return refuseLoad(reason, "'" + path + "': " + why);
    // The .zarray of each scale is read before one is chosen, so a scale with bad metadata refuses
    // the load even if it would not have been used.
    std::vector<ZarrArray> arrays(scales.size());
    for (size_t i = 0; i < scales.size(); ++i) {
        const std::string key = scales[i].path + "/.zarray";
        if (source->read(key, metadataMaxBytes, text, why) != ChunkSource::Outcome::Read)
            return refuseLoad(reason, "'" + path + "': " + (why.empty() ? key + " is missing." : why));
        if (!parseZarrArray(text, arrays[i], why))
            return refuseLoad(reason, "'" + path + "/" + key + "': " + why);
    }
    auto sidesOf = [](const ZarrArray &a, uint64_t side[3]) {
        for (size_t k = 0; k < 3; ++k)
            side[k] = k < a.shape.size() ? a.shape[a.shape.size() - 1 - k] : 1;
    };
    uint64_t full[3];
    sidesOf(arrays[0], full);
    std::cout << "Dataset size: " << sizeText(full[0], full[1], full[2]) << std::endl;
    // The finest scale that fits: its floats and texture, and a chunk being read per thread.
    const uint64_t budget = options.memoryBudget ? options.memoryBudget : availableMemoryBytes();
    // scales.size() stands for none chosen; the loop ends at the first scale that has no problem.
    size_t chosen = scales.size();
    uint64_t side[3] = {0, 0, 0};
    std::string problem;
    for (size_t i = 0; i < scales.size() && chosen == scales.size(); ++i) {
        sidesOf(arrays[i], side);
        // Room for three chunk sizes on each of 16 threads, which hold a stored and a decoded copy
        // while they work: chunks of 512 KiB add 24 MiB.
        const uint64_t extra = 16 * 3 * arrays[i].chunkBytes();
        problem = textureLimitProblem(side[0], side[1], side[2], uint64_t(std::max(0, options.maxSide)));
        // A long double cannot wrap as a 64-bit product could. Its limit of 1e19 lies below 2^64,
        // so the conversion back stays in range, and anything above becomes the largest number and
        // is judged as such.
        const long double count = (long double)(side[0]) * side[1] * side[2];
        if (problem.empty())
            problem = voxelCountProblem(count > 1e19L ? uint64_t(-1) : uint64_t(count), "viewer");
        if (problem.empty()) {
            // Six bytes a voxel, four of them for the float: 512 x 512 x 512 voxels come to 768
            // MiB before the chunks are added.
            const long double bytes = (long double)(side[0]) * side[1] * side[2] * 6 + extra;
            problem = memoryShortage(bytes > 1e19L ? uint64_t(-1) : uint64_t(bytes),
                                     "the volume (" + sizeText(side[0], side[1], side[2]) + ")", budget);
        }
        if (problem.empty())
            chosen = i;
        if (!options.levels && i == 0)
            break; // without levels only the data itself will do
    }
    // The reason given is that of the last scale tried: the coarsest with levels, the data itself
    // without them.
    if (chosen == scales.size())
        return refuseLoad(reason, problem);
    // A coarser scale that still has a voxel for every pixel of the view along its longest side
    // shows the whole volume as sharply, sooner and in less memory; the slice view and the ray-cast
    // view read the finest scale's chunks where they need more.
    const size_t finestFitting = chosen;
    if (options.levels) {
        // With longest sides of 4096, 2048, 1024 and 512 that all fit, this ends at 1024, because
        // 512 is below the view's 700 pixels. It stops at the first scale too small, so the scales
        // must be listed from fine to coarse.
        for (size_t j = chosen + 1; j < scales.size(); ++j) {
            uint64_t coarser[3];
            sidesOf(arrays[j], coarser);
            if (std::max({coarser[0], coarser[1], coarser[2]}) < viewSide)
                break;
            chosen = j;
        }
        // side still holds the sizes of the finest fitting scale and must follow chosen, as it
        // becomes the volume's width, height and depth.
        sidesOf(arrays[chosen], side);
    }
    std::vector<float> values;
    try {
        if (!readZarrArray(*source, scales[chosen].path, arrays[chosen], values, why))
            return refuseLoad(reason, why);
    } catch (const std::bad_alloc &) {
        return refuseLoad(reason, "not enough memory for " + sizeText(side[0], side[1], side[2]) + " voxels.");
    }
    std::cout << "- File loaded." << std::endl;
    // The data's finite range onto 0..1, NaN to 0, as for the other formats.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // Infinities are kept out of the range, since one of them would make the span infinite and
    // flatten the finite values.
    for (float v : values)
        if (std::isfinite(v)) {
            lo = std::min(lo, double(v));
            hi = std::max(hi, double(v));
        }
    // Without a finite value lo is still above hi; a range of 0 to 0 then maps the whole volume to
    // 0.
    if (!(lo <= hi))
        lo = hi = 0.0;
    const double span = hi - lo;
    for (float &v : values) {
        // With a range of -1000 to 3000, a value of 0 becomes 1000 / 4000 = 0.25. Clamping first
        // sends minus infinity to 0 and plus infinity to 1; constant data become 0 instead of a
        // division by zero.
        const double mapped = std::isnan(v) ? 0.0 : span > 0.0 ? (std::clamp(double(v), lo, hi) - lo) / span : 0.0;
        v = float(mapped);
    }
    printPreparingLine(100);
    if (options.progress)
        options.progress(100);

    // Filled apart from the caller's volume and moved into it once complete.
    Volume next;
    next.width = int32_t(side[0]);
    next.height = int32_t(side[1]);
    next.depth = int32_t(side[2]);
    next.voxels.swap(values);
    // The two ends of the range lead back from a stored v to the file's value: lo + v * (hi - lo).
    next.valueAtZero = lo;
    next.valueAtOne = hi;
    next.twelveBit = false;
    for (int a = 0; a < 3; ++a)
        next.spacing[a] = scales[chosen].spacing[a];
    // The readers of the finest scale are given the range of the scale loaded here, so both go by
    // the same lo and hi; the finest scale's own range would take a pass over all its chunks.
    if (chosen > 0) {
        // A coarser scale is shown like a level: the slider and the status bar count the data's.
        const double ratio = double(full[0]) / double(side[0]);
        // The level is the number of halvings in x, rounded: 4096 against 1024 is a ratio of 4 and
        // level 2. It is at least 1, even where a coarser scale keeps the full width and shrinks
        // only another axis.
        next.level = std::max(1, int(std::lround(std::log2(std::max(ratio, 1.0)))));
        for (int a = 0; a < 3; ++a)
            next.fullSize[a] = int32_t(std::min<uint64_t>(full[a], uint64_t(std::numeric_limits<int32_t>::max())));
        // The slice view reads the finest scale's chunks for its slices.
        next.fullSlices = zarrSliceSource(source, scales[0].path, arrays[0], lo, hi);
        // The ray-cast view reads its bricks from them too.
        next.fullBricks = zarrBrickReader(source, scales[0].path, arrays[0], lo, hi);
        std::cout << levelText(next) << std::endl;
        std::cout << "- Scale " << chosen << " of " << scales.size() << " ('" << scales[chosen].path
                  << (chosen == finestFitting ? "'), the finest that fits." : "'), the coarsest that fills the view.")
                  << std::endl;
    }
    volume = std::move(next);
    printDataPrepared();
    return true;
}
