// The generic ITK read of the medical formats, with the integrity checks around it: the header,
// the checks of what it says, the read of the samples and the volume made of them.
#include "io/itkreader.h"

#include "io/dicomseries.h"
#include "io/itkimageio.h"
#include "io/itkpatientframe.h"
#include "io/gzipinflate.h"
#include "io/itkplainvoxels.h"
#include "io/formats.h"
#include "io/loadmessages.h"
#include "io/reasons.h"
#include "io/tailmark.h"
#include "io/volumeload.h"

#include "io/fileaccess.h"
#include "io/formatchecks.h"
#include "io/memorybudget.h"
#include "io/samples.h"
#include "io/volume.h"
#include "io/voxelblocks.h"

#include <itkMetaDataObject.h>
#include <itkMetaImageIO.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

// The GL driver keeps its own copy of the volume texture: this many bytes per voxel.
const uint64_t textureBytesPerVoxel = 2;

uint64_t headerNumber(const itk::ImageIOBase &io, const char *key, uint64_t fallback)
{
    std::string text;
    if (!itk::ExposeMetaData<std::string>(io.GetMetaDataDictionary(), key, text))
        return fallback;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0.0;
    return (in >> value) && value >= 0.0 && value < 1e18 ? uint64_t(value) : fallback;
}

// NIfTI's library fills voxel data missing at the end of a file with zeros and reports success,
// so the data file must be seen to hold all of it: the bytes up to the end of the voxels read.
uint64_t niftiBytesNeeded(const itk::ImageIOBase &io, uint64_t pixels)
{
    const uint64_t offset = headerNumber(io, "vox_offset", 352);
    const uint64_t bits = headerNumber(io, "bitpix", 8 * io.GetComponentSize());
    return saturatingSum(offset, (saturatingProduct(pixels, bits) + 7) / 8);
}

// MetaImage's reader names only the header when the data file it names is missing; the user
// needs to know which file to look for. A list or a numbered pattern of files is left to MetaIO.
bool metaImageDataFileThere(itk::ImageIOBase &io, const std::string &path, std::string &reason)
{
    const std::string name = static_cast<itk::MetaImageIO &>(io).GetMetaImagePointer()->ElementDataFileName();
    const std::string lower = lowerCaseName(name);
    if (name.empty() || lower == "local" || lower.compare(0, 4, "list") == 0 || name.find('%') != std::string::npos)
        return true;
    const size_t slash = path.find_last_of('/');
    const std::string dataFile = name[0] == '/' || slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
    struct stat info;
    if (::stat(dataFile.c_str(), &info) == 0)
        return true;
    return fail(reason, quoted(path) + " names the data file " + quoted(dataFile) + ", which cannot be opened: "
                            + std::strerror(errno) + ".");
}

} // namespace

namespace {

// A spacing that can size a box: positive and finite (files without one often say 0), and no
// larger than Volume::largestSpacing.
double usableSpacing(double s)
{
    s = std::fabs(s);
    return std::isfinite(s) && s > 0.0 && s <= Volume::largestSpacing ? s : 1.0;
}

void reportProgress(const LoadOptions &options, int percent)
{
    if (options.progress)
        options.progress(percent);
}

// What the header of an image says and what this reader makes of it, before a sample is read.
struct ImageLayout
{
    // The files read: one, or the slices of a DICOM series.
    std::vector<std::string> files;
    itk::ImageIOBase::Pointer io;
    unsigned dimensions = 0;
    uint64_t side[3] = {1, 1, 1};
    // Of all dimensions past the third.
    uint64_t volumes = 1;
    uint64_t timePoints = 1;
    uint64_t timePoint = 0;
    // Voxels of the volume shown.
    uint64_t n = 0;
    std::string sizes;
    DicomSeriesPlan plan;
    // Too large to be held or shown whole, it can still be read at a coarser level.
    bool levelable = false;
    // Read whole, not at a level.
    bool whole = true;
    // What ITK will read of a single file.
    itk::ImageIORegion region;
    uint64_t readPixels = 0;
    // Where the wanted volume starts in what ITK reads, in voxels.
    uint64_t skipPixels = 0;
    uint64_t componentSize = 0;
    uint64_t readBytes = 0;
    // A .nii.gz, and the bytes its data must reach to.
    bool compressed = false;
    uint64_t needed = 0;

    bool oneFile() const { return files.size() == 1; }
    SampleType sampleType() const { return sampleTypeOf(io->GetComponentType()); }
};

// The file itself, or the series a DICOM file belongs to.
bool findImageFiles(const std::string &path, ImageFormat format, std::vector<std::string> &files, std::string &reason)
{
    reason = formatProblem(format, path);
    if (!reason.empty())
        return false;
    files = {path};
    if (format == ImageFormat::Dicom) {
        if (!dicomSeriesOf(path, files, reason))
            return false;
        if (files.empty()) {
            if (dicomWithoutPixelData(path))
                return fail(reason, quoted(path) + " is a DICOM file without pixel data; it holds no image.");
            // A readable image outside every series (one without a series UID) opens alone.
            files = {path};
        }
    }
    return true;
}

// Reads the header of the first file (and places the slices of a series), says the size and which
// volume of several is shown.
bool readImageHeader(ImageLayout &image, const std::string &path, ImageFormat format, const LoadOptions &options,
                     std::string &reason)
{
    image.io = makeImageIO(format);
    if (!image.io)
        return fail(reason, quoted(path) + " is not read through ITK.");
    itk::ImageIOBase &io = *image.io;
    io.SetFileName(image.files.front());
    io.ReadImageInformation();

    image.dimensions = io.GetNumberOfDimensions();
    for (unsigned i = 0; i < image.dimensions; ++i) {
        if (i < 3)
            image.side[i] = io.GetDimensions(i);
        else
            image.volumes = saturatingProduct(image.volumes, io.GetDimensions(i));
    }
    if (image.files.size() > 1) {
        if (image.side[2] != 1 || image.volumes != 1)
            return fail(reason, quoted(path) + " belongs to a series of multi-frame DICOM files, which cannot be shown.");
        if (!planDicomSeries(image.files, io, image.plan, reason))
            return false;
        image.side[2] = image.plan.depth();
    }
    image.sizes = sizeText(image.side[0], image.side[1], image.side[2]);
    std::cout << "Dataset size: " << image.sizes << std::endl;
    if (!image.plan.placement.unevenLine.empty())
        std::cout << image.plan.placement.unevenLine << std::endl;
    if (!image.plan.placement.missingLine.empty())
        std::cout << image.plan.placement.missingLine << std::endl;
    // The fourth dimension counts the time points; of further ones the first volume is read.
    image.timePoints = image.dimensions > 3 ? std::max<uint64_t>(1, io.GetDimensions(3)) : 1;
    image.timePoint = uint64_t(std::max(0, options.timePoint));
    if (image.timePoint >= image.timePoints)
        return fail(reason, quoted(path) + " holds " + std::to_string(image.timePoints) + " volumes; volume "
                                + std::to_string(image.timePoint + 1) + " is not among them.");
    if (image.volumes > 1 && image.timePoint == 0)
        std::cout << "- The file holds " << image.volumes << " volumes of this size; the first one is shown."
                  << std::endl;
    else if (image.volumes > 1)
        std::cout << "- The file holds " << image.volumes << " volumes of this size; volume " << image.timePoint + 1
                  << " is shown." << std::endl;
    return true;
}

// Refuses voxels this viewer cannot show, and sizes beyond it unless the image can be read at a
// coarser level.
bool checkShowable(ImageLayout &image, const std::string &path, ImageFormat format, const LoadOptions &options,
                   const FileVoxels *described, bool ownVoxelReads, std::string &reason)
{
    itk::ImageIOBase &io = *image.io;
    const uint64_t *side = image.side;
    if (io.GetNumberOfComponents() != 1 || io.GetPixelType() != itk::IOPixelEnum::SCALAR) {
        return fail(reason, quoted(path) + " holds " + std::to_string(io.GetNumberOfComponents()) + " values per voxel ("
                                + itk::ImageIOBase::GetPixelTypeAsString(io.GetPixelType())
                                + "); only images with one scalar value per voxel can be shown, not colour or vector images.");
    }
    if (image.sampleType() == SampleType::None) {
        return fail(reason, quoted(path) + " holds voxels of the type "
                                + itk::ImageIOBase::GetComponentTypeAsString(io.GetComponentType())
                                + ", which cannot be read.");
    }
    if (side[0] == 0 || side[1] == 0 || side[2] == 0 || image.volumes == 0)
        return fail(reason, "the image is empty (a dimension is 0).");
    image.n = saturatingProduct(saturatingProduct(side[0], side[1]), side[2]);
    // A plain block too large to be held or shown whole is the caller's to read at a coarser
    // level (io/filelevels.h): only where it lies is said then.
    FileVoxels levelBlock;
    image.levelable = options.levels && described && ownVoxelReads && image.timePoints == 1 && image.oneFile()
                      && !isCompressedNifti(path)
                      && plainVoxelsOf(io, format, path, image.n, image.sampleType(), levelBlock);
    reason = textureLimitProblem(side[0], side[1], side[2], uint64_t(std::max(0, options.maxSide)));
    if (!reason.empty() && !image.levelable)
        return false;
    image.whole = reason.empty();
    reason.clear();
    // The view keeps sizes in 16 bits, as the raw format has them.
    if (side[0] > 65535 || side[1] > 65535 || side[2] > 65535)
        return fail(reason, "the volume (" + image.sizes + ") has a side longer than 65535 voxels, which cannot be shown.");
    reason = voxelCountProblem(image.n, "viewer");
    if (!reason.empty() && !image.levelable)
        return false;
    image.whole = image.whole && reason.empty();
    reason.clear();
    return true;
}

// What ITK will read of a single file: a reader that cannot read part of a file reads all its
// volumes, the first of which comes first.
bool planRegion(ImageLayout &image, const std::string &path, std::string &reason)
{
    itk::ImageIOBase &io = *image.io;
    const unsigned dimensions = image.dimensions;
    image.region = itk::ImageIORegion(dimensions);
    image.readPixels = image.n;
    if (image.oneFile()) {
        itk::ImageIORegion wanted(dimensions);
        for (unsigned i = 0; i < dimensions; ++i) {
            wanted.SetIndex(i, i == 3 ? itk::IndexValueType(image.timePoint) : 0);
            wanted.SetSize(i, i < 3 ? io.GetDimensions(i) : 1);
        }
        // Of a file of several volumes only the one wanted, where the format's reader can.
        if (dimensions > 3)
            io.SetUseStreamedReading(true);
        const itk::ImageIORegion region = io.GenerateStreamableReadRegionFromRequestedRegion(wanted);
        image.region = region;
        image.readPixels = 1;
        for (unsigned i = 0; i < region.GetImageDimension(); ++i) {
            const bool holdsTimePoint =
                i != 3
                || (uint64_t(region.GetIndex(i)) <= image.timePoint
                    && image.timePoint < uint64_t(region.GetIndex(i)) + region.GetSize(i));
            if ((i != 3 && region.GetIndex(i) != 0) || !holdsTimePoint
                || (i < 3 && region.GetSize(i) != io.GetDimensions(i)))
                return fail(reason, quoted(path) + " cannot be read from its start as one block.");
            image.readPixels = saturatingProduct(image.readPixels, region.GetSize(i));
        }
        if (region.GetImageDimension() > 3)
            image.skipPixels = saturatingProduct(image.timePoint - uint64_t(region.GetIndex(3)), image.n);
    }
    image.componentSize = image.oneFile() ? io.GetComponentSize() : image.plan.sampleSize();
    image.readBytes = saturatingProduct(image.readPixels, image.componentSize);
    return true;
}

// Refuses a read the memory cannot take (unless at a coarser level) and a NIfTI file too short
// for its voxels.
bool checkRoomAndLength(ImageLayout &image, const std::string &path, ImageFormat format, const LoadOptions &options,
                        std::string &reason)
{
    // NIfTI's library loads the data into a buffer of its own and copies it into ours.
    const uint64_t itkBytes =
        format == ImageFormat::Nifti ? saturatingProduct(image.readBytes, 2) : image.readBytes;
    const uint64_t peak = saturatingSum(itkBytes, image.n * (sizeof(float) + textureBytesPerVoxel));
    const std::string shortage = memoryShortage(peak, "the volume (" + image.sizes + ")", options.memoryBudget);
    if (!shortage.empty() && !image.levelable)
        return fail(reason, shortage);
    image.whole = image.whole && shortage.empty();
    // A .nii.gz is unpacked once more to be checked, beside ITK's read.
    image.compressed = format == ImageFormat::Nifti && isCompressedNifti(path);
    // The file must reach to the end of the volume read, past those before it.
    const itk::ImageIORegion &region = image.region;
    const uint64_t before =
        region.GetImageDimension() > 3 ? saturatingProduct(uint64_t(region.GetIndex(3)), image.n) : 0;
    image.needed =
        format == ImageFormat::Nifti ? niftiBytesNeeded(*image.io, saturatingSum(image.readPixels, before)) : 0;
    if (format == ImageFormat::Nifti && !image.compressed) {
        reason = niftiFileProblem(path, image.needed);
        if (!reason.empty())
            return false;
    }
    return true;
}

// A .nii.gz as this reader's own inflater leaves it, and the checks that run beside ITK's read.
struct Unpacked
{
    // The store's memory, taken here when the file is unpacked into it.
    char *raw = nullptr;
    // Unpacked, swapped and cleared in the store already.
    bool inPlace = false;
    // Or unpacked whole into a buffer of its own, the samples from inflatedOffset.
    std::unique_ptr<char[]> inflated;
    uint64_t inflatedOffset = 0;
    bool inflatedSwap = false;
    // The store's pages are allocated while the file unpacks: both take a while.
    std::future<char *> early;
    // The check of the stream where ITK's library unpacks it.
    std::future<std::string> streamCheck;
};

// A .nii.gz that unpacks as one gzip member with samples that need no scaling is unpacked at
// once by the faster inflater, which also shows it whole; anything else goes to the library.
// A file of several volumes goes to the library, which reads the one asked for.
bool unpackCompressedNifti(const ImageLayout &image, const std::string &path, const SampleStore &store,
                           bool ownVoxelReads, uint64_t storeRoom, Unpacked &unpacked, std::string &reason)
{
    const bool ownUnpack = ownVoxelReads && image.oneFile() && image.timePoints == 1;
    const uint64_t needed = image.needed;
    const uint64_t readBytes = image.readBytes;
    // Where the store leaves room for the header in front of the samples and a tail behind them,
    // the file is unpacked in place: no buffer of this reader's, no copy.
    const uint64_t headerBytes = needed >= readBytes ? needed - readBytes : storeRoom + 1;
    if (ownUnpack && store && headerBytes <= storeRoom) {
        char *raw = unpacked.raw = store(readBytes);
        if (!raw)
            return fail(reason, "not enough memory to read " + quoted(path) + ".");
        uint64_t length = 0, offset = 0;
        bool swap = false;
        char *start = raw - headerBytes;
        unpacked.inPlace = inflateGzipInto(path, needed, start, headerBytes + readBytes + storeRoom, length)
                           && niftiPlainHeader(reinterpret_cast<const unsigned char *>(start), size_t(length),
                                               image.componentSize, offset, swap)
                           && offset == headerBytes && (length - offset) / image.componentSize >= image.readPixels;
        if (unpacked.inPlace) {
            const SampleType type = image.sampleType();
            copySamples(raw, raw, image.readPixels, type, swap,
                        type == SampleType::Float32 || type == SampleType::Float64);
        }
    }
    if (!unpacked.inPlace && !unpacked.raw && ownUnpack && store) {
        try {
            unpacked.early = std::async(std::launch::async, [&store, readBytes] { return store(readBytes); });
        } catch (const std::system_error &) {
        }
    }
    if (!unpacked.inPlace && ownUnpack) {
        uint64_t length = 0;
        const bool done = inflateGzipFile(path, needed, saturatingSum(needed, needed / 16 + (uint64_t(1) << 20)),
                                          unpacked.inflated, length);
        if (!done
            || !niftiPlainHeader(reinterpret_cast<const unsigned char *>(unpacked.inflated.get()), size_t(length),
                                 image.componentSize, unpacked.inflatedOffset, unpacked.inflatedSwap)
            || unpacked.inflatedOffset > length
            || (length - unpacked.inflatedOffset) / image.componentSize < image.readPixels)
            unpacked.inflated.reset();
    }
    if (!unpacked.inflated && !unpacked.inPlace) {
        try {
            unpacked.streamCheck =
                std::async(std::launch::async, [path, needed] { return compressedNiftiProblem(path, needed); });
        } catch (const std::system_error &) {
            // No thread to spare: checked after the read.
        }
    }
    return true;
}

// The samples into raw as the file has them: unpacked already, or read by ITK from one file or
// from the slices of a series.
bool readSamples(ImageLayout &image, const std::string &path, const LoadOptions &options, char *raw,
                 Unpacked &unpacked, std::string &reason)
{
    itk::ImageIOBase &io = *image.io;
    if (unpacked.inPlace) {
        // Unpacked, swapped and cleared already.
    } else if (unpacked.inflated) {
        const SampleType type = image.sampleType();
        copySamples(unpacked.inflated.get() + unpacked.inflatedOffset, raw, image.readPixels, type,
                    unpacked.inflatedSwap, type == SampleType::Float32 || type == SampleType::Float64);

        unpacked.inflated.reset();
    } else if (image.oneFile()) {
        const TailMark mark(raw, image.readBytes, image.componentSize);
        io.SetIORegion(image.region);
        io.Read(raw);
        // A reader that reads more than the one volume asked for: that volume to the front.
        if (image.skipPixels > 0)
            std::memmove(raw, raw + image.skipPixels * image.componentSize, image.n * image.componentSize);
        if (image.compressed) {
            const std::string problem = unpacked.streamCheck.valid() ? unpacked.streamCheck.get()
                                                                     : compressedNiftiProblem(path, image.needed);
            if (!problem.empty())
                return fail(reason, problem);
        }
        if (mark.survived())
            return fail(reason, endsInsideVoxelData(path));
    } else if (!readDicomSeries(image.plan, io, raw, options.progress, reason)) {
        return false;
    }
    return true;
}

// Where the slices of a series lie, as their positions say.
void takeSeriesPlacement(const DicomSeriesPlan &plan, Volume &volume, double spacing[3])
{
    if (plan.havePositions && plan.placement.spacing > 0.0)
        spacing[2] = plan.placement.spacing;
    if (plan.havePositions) {
        for (int r = 0; r < 3; ++r) {
            volume.direction[r][2] = plan.normal[r];
            volume.origin[r] = plan.origin[r];
        }
    }
    volume.sliceDistances[0] = plan.placement.uneven ? plan.placement.smallest : 0.0;
    volume.sliceDistances[1] = plan.placement.uneven ? plan.placement.largest : 0.0;
    volume.missingSlices = int32_t(plan.placement.missing);
}

void setSizes(Volume &volume, const uint64_t side[3], const double spacing[3])
{
    volume.width = static_cast<int32_t>(side[0]);
    volume.height = static_cast<int32_t>(side[1]);
    volume.depth = static_cast<int32_t>(side[2]);
    for (int i = 0; i < 3; ++i)
        volume.spacing[i] = usableSpacing(spacing[i]);
}

} // namespace

bool readImage(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
               const SampleStore &store, SampleType &storedType, FileVoxels *described, bool ownVoxelReads,
               uint64_t storeRoom, std::string &reason)
{
    ImageLayout image;
    if (!findImageFiles(path, format, image.files, reason) || !readImageHeader(image, path, format, options, reason)
        || !checkShowable(image, path, format, options, described, ownVoxelReads, reason)
        || !planRegion(image, path, reason) || !checkRoomAndLength(image, path, format, options, reason))
        return false;
    const uint64_t n = image.n;
    // The owner of the store may make its own memory for the volume ready meanwhile.
    bool toldVoxels = false;
    auto tellVoxels = [&] {
        if (options.voxelsKnown && !toldVoxels)
            options.voxelsKnown(n);
        toldVoxels = true;
    };
    Unpacked unpacked;
    // The owner may start on its floats while the rest of the header is looked at.
    if ((image.compressed || image.whole) && store)
        tellVoxels();
    if (image.compressed && !unpackCompressedNifti(image, path, store, ownVoxelReads, storeRoom, unpacked, reason))
        return false;
    if (format == ImageFormat::MetaImage && !metaImageDataFileThere(*image.io, path, reason))
        return false;

    FileVoxels plain;
    // A file of several volumes goes to the library, which reads the one asked for.
    const bool ownRead = ownVoxelReads && image.timePoints == 1 && (!store || described) && image.oneFile()
                         && !image.compressed && plainVoxelsOf(*image.io, format, path, n, image.sampleType(), plain);
    // Where the caller reads plain samples itself, this reader only says where they lie.
    const bool describeOnly = ownRead && described;
    if (describeOnly)
        *described = plain;

    // The samples as the file has them go where the caller wants them (the reader process:
    // shared memory, which its parent maps onto 0..1), or into a buffer of this reader's.
    std::unique_ptr<char[]> buffer;
    char *raw = unpacked.raw;
    if (describeOnly) {
    } else if (ownRead && !store) {
    } else if (store) {
        tellVoxels();
        if (!raw)
            raw = unpacked.early.valid() ? unpacked.early.get() : store(image.readBytes);
        if (!raw)
            return fail(reason, "not enough memory to read " + quoted(path) + ".");
    } else {
        buffer.reset(new char[image.readBytes]);
        raw = buffer.get();
    }
    if (raw)
        preferHugePages(raw, image.readBytes);
    std::vector<float> ownValues;
    double ownLo = 0.0, ownHi = 0.0;

    reportProgress(options, 0);
    double spacing[3] = {1.0, 1.0, 1.0};
    for (unsigned i = 0; i < image.dimensions && i < 3; ++i)
        spacing[i] = image.io->GetSpacing(i);

    const uint64_t *side = image.side;
    if (describeOnly) {
    } else if (ownRead) {
        // Read and mapped onto 0..1 at once; the file is loaded between the two.
        if (!loadFileVoxels(plain, side[0] * side[1], int32_t(side[2]), options, ownValues, ownLo, ownHi, path, reason,
                            [] { std::cout << "- File loaded." << std::endl; }))
            return false;
    } else if (!readSamples(image, path, options, raw, unpacked, reason)) {
        return false;
    }
    takePatientFrame(*image.io, format, volume);
    if (!image.oneFile())
        takeSeriesPlacement(image.plan, volume, spacing);
    volume.timePoints = int32_t(std::min<uint64_t>(image.timePoints, 65536));
    volume.timePoint = int32_t(image.timePoint);
    const SampleType sampleType = !image.oneFile() && image.plan.asFloat ? SampleType::Float32 : image.sampleType();
    image.io = nullptr;
    // The caller that reads the samples itself says so when it has them.
    if (!ownRead)
        std::cout << "- File loaded." << std::endl;
    reportProgress(options, 50);

    if (store) {
        // Mapped onto 0..1 by the owner of the store.
        setSizes(volume, side, spacing);
        storedType = sampleType;
        return true;
    }
    std::vector<float> values;
    double lo = ownLo, hi = ownHi;
    if (ownRead) {
        values.swap(ownValues);
    } else {
        values.reserve(n);
        preferHugePages(values.data(), n * sizeof(float));
        values.resize(n);
        normaliseSamples(options, raw, sampleType, side[0] * side[1], int32_t(side[2]), values.data(), lo, hi);
    }
    buffer.reset();

    setSizes(volume, side, spacing);
    volume.voxels.swap(values);
    volume.valueAtZero = lo;
    volume.valueAtOne = hi;
    volume.twelveBit = false;
    printDataPrepared();
    return true;
}
