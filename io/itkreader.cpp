// The generic ITK read of the medical formats, with the integrity checks around it; with
// io/dicomseries.cpp the one place that sees ITK.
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

#include <itkGDCMImageIO.h>
#include <itkHDF5ImageIO.h>
#include <itkMetaDataObject.h>
#include <itkMINCImageIO.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkTIFFImageIO.h>
#include <itkVTKImageIO.h>

#include <QLoggingCategory>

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
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// The GL driver keeps its own copy of the volume texture: this many bytes per voxel.
const uint64_t textureBytesPerVoxel = 2;

// ITK's description in plain words on one line: without the class name and object address that
// its error macro puts in front, of teem's chain of NRRD messages only the innermost, and the
// file's own path (which the caller names already) as "the file".
std::string plainWords(const std::string &description, const std::string &path)
{
    static const std::regex origin("(itk::|ITK )(ERROR|WARNING): *[A-Za-z0-9_:]*\\(0x[0-9a-fA-F]+\\): *");
    static const std::regex function("^ *[A-Za-z_][A-Za-z0-9_]*: *");
    std::string text = std::regex_replace(description, origin, "");
    const size_t nrrd = text.rfind("[nrrd] ");
    if (nrrd != std::string::npos)
        text = std::regex_replace(text.substr(nrrd + 7), function, "");
    for (size_t at; path.size() > 1 && (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), "the file");
    std::string line;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line.empty() ? std::string("ITK gives no reason") : line;
}

Q_LOGGING_CATEGORY(libraryLog, "quarnel.itk", QtInfoMsg)

// ITK, GDCM and MetaIO write warnings and notes of their own to std::cerr, the NIfTI library and
// libtiff to the standard error descriptor, with source files and lines. A failure reaches the
// user as the one error line of the load; the libraries' own words go to the developer's log
// instead (QT_LOGGING_RULES="quarnel.itk.debug=true" shows them).
class LibraryChatter
{
public:
    LibraryChatter() : previous(std::cerr.rdbuf(captured.rdbuf()))
    {
        std::fflush(stderr);
        file = std::tmpfile();
        savedError = file ? ::dup(2) : -1;
        if (savedError >= 0 && ::dup2(::fileno(file), 2) < 0) {
            ::close(savedError);
            savedError = -1;
        }
    }
    ~LibraryChatter()
    {
        std::fflush(stderr);
        if (savedError >= 0) {
            ::dup2(savedError, 2);
            ::close(savedError);
        }
        std::string text = captured.str();
        if (file) {
            std::rewind(file);
            char chunk[4096];
            size_t got;
            while (text.size() < (1u << 20) && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                text.append(chunk, got);
            std::fclose(file);
        }
        std::cerr.rdbuf(previous);
        if (!text.empty())
            qCDebug(libraryLog, "%s", text.c_str());
    }
    LibraryChatter(const LibraryChatter &) = delete;
    LibraryChatter &operator=(const LibraryChatter &) = delete;

private:
    std::ostringstream captured;
    std::streambuf *previous;
    std::FILE *file = nullptr;
    int savedError = -1;
};

} // namespace

itk::ImageIOBase::Pointer makeImageIO(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Nifti: return itk::NiftiImageIO::New().GetPointer();
    case ImageFormat::Nrrd: return itk::NrrdImageIO::New().GetPointer();
    case ImageFormat::MetaImage: return itk::MetaImageIO::New().GetPointer();
    case ImageFormat::Tiff: return itk::TIFFImageIO::New().GetPointer();
    case ImageFormat::Vtk: return itk::VTKImageIO::New().GetPointer();
    case ImageFormat::Dicom: return itk::GDCMImageIO::New().GetPointer();
    case ImageFormat::Minc: return itk::MINCImageIO::New().GetPointer();
    case ImageFormat::Hdf5: return itk::HDF5ImageIO::New().GetPointer();
    case ImageFormat::Mgh:
    case ImageFormat::None: break;
    }
    return nullptr;
}

namespace {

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

bool isCompressedNifti(const std::string &path)
{
    return nameEndsWith(lowerCaseName(path), ".nii.gz");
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

// Calls f with a null pointer of the C++ type of an ITK component type; false for a type
// without one.
template <class F> bool withComponentType(itk::IOComponentEnum type, F &&f)
{
    using C = itk::IOComponentEnum;
    switch (type) {
    case C::UCHAR: f(static_cast<const unsigned char *>(nullptr)); return true;
    case C::CHAR: f(static_cast<const signed char *>(nullptr)); return true;
    case C::USHORT: f(static_cast<const unsigned short *>(nullptr)); return true;
    case C::SHORT: f(static_cast<const short *>(nullptr)); return true;
    case C::UINT: f(static_cast<const unsigned int *>(nullptr)); return true;
    case C::INT: f(static_cast<const int *>(nullptr)); return true;
    case C::ULONG: f(static_cast<const unsigned long *>(nullptr)); return true;
    case C::LONG: f(static_cast<const long *>(nullptr)); return true;
    case C::ULONGLONG: f(static_cast<const unsigned long long *>(nullptr)); return true;
    case C::LONGLONG: f(static_cast<const long long *>(nullptr)); return true;
    case C::FLOAT: f(static_cast<const float *>(nullptr)); return true;
    case C::DOUBLE: f(static_cast<const double *>(nullptr)); return true;
    default: return false;
    }
}

} // namespace

// The same type as this viewer's own name for it.
SampleType sampleTypeOf(itk::IOComponentEnum type)
{
    SampleType sample = SampleType::None;
    withComponentType(type, [&sample](auto pointer) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(pointer)>>;
        sample = sampleTypeFor<T>();
    });
    return sample;
}

namespace {

// A spacing that can size a box: positive and finite (files without one often say 0).
double usableSpacing(double s)
{
    s = std::fabs(s);
    return std::isfinite(s) && s > 0.0 ? s : 1.0;
}

void reportProgress(const LoadOptions &options, int percent)
{
    if (options.progress)
        options.progress(percent);
}
bool readImage(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
               const SampleStore &store, SampleType &storedType, FileVoxels *described, bool ownVoxelReads,
               uint64_t storeRoom, std::string &reason)
{
    reason = formatProblem(format, path);
    if (!reason.empty())
        return false;
    std::vector<std::string> files{path};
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

    itk::ImageIOBase::Pointer io = makeImageIO(format);
    if (!io)
        return fail(reason, quoted(path) + " is not read through ITK.");
    io->SetFileName(files.front());
    io->ReadImageInformation();

    const unsigned dimensions = io->GetNumberOfDimensions();
    uint64_t side[3] = {1, 1, 1};
    uint64_t volumes = 1;
    for (unsigned i = 0; i < dimensions; ++i) {
        if (i < 3)
            side[i] = io->GetDimensions(i);
        else
            volumes = saturatingProduct(volumes, io->GetDimensions(i));
    }
    DicomSeriesPlan plan;
    if (files.size() > 1) {
        if (side[2] != 1 || volumes != 1)
            return fail(reason, quoted(path) + " belongs to a series of multi-frame DICOM files, which cannot be shown.");
        if (!planDicomSeries(files, *io, plan, reason))
            return false;
        side[2] = plan.depth();
    }
    const std::string sizes = sizeText(side[0], side[1], side[2]);
    std::cout << "Dataset size: " << sizes << std::endl;
    if (!plan.placement.unevenLine.empty())
        std::cout << plan.placement.unevenLine << std::endl;
    if (!plan.placement.missingLine.empty())
        std::cout << plan.placement.missingLine << std::endl;
    // The fourth dimension counts the time points; of further ones the first volume is read.
    const uint64_t timePoints = dimensions > 3 ? std::max<uint64_t>(1, io->GetDimensions(3)) : 1;
    const uint64_t timePoint = uint64_t(std::max(0, options.timePoint));
    if (timePoint >= timePoints)
        return fail(reason, quoted(path) + " holds " + std::to_string(timePoints) + " volumes; volume "
                                + std::to_string(timePoint + 1) + " is not among them.");
    if (volumes > 1 && timePoint == 0)
        std::cout << "- The file holds " << volumes << " volumes of this size; the first one is shown." << std::endl;
    else if (volumes > 1)
        std::cout << "- The file holds " << volumes << " volumes of this size; volume " << timePoint + 1 << " is shown."
                  << std::endl;

    if (io->GetNumberOfComponents() != 1 || io->GetPixelType() != itk::IOPixelEnum::SCALAR) {
        return fail(reason, quoted(path) + " holds " + std::to_string(io->GetNumberOfComponents()) + " values per voxel ("
                                + itk::ImageIOBase::GetPixelTypeAsString(io->GetPixelType())
                                + "); only images with one scalar value per voxel can be shown, not colour or vector images.");
    }
    if (!withComponentType(io->GetComponentType(), [](auto) {})) {
        return fail(reason, quoted(path) + " holds voxels of the type "
                                + itk::ImageIOBase::GetComponentTypeAsString(io->GetComponentType())
                                + ", which cannot be read.");
    }
    if (side[0] == 0 || side[1] == 0 || side[2] == 0 || volumes == 0)
        return fail(reason, "the image is empty (a dimension is 0).");
    const uint64_t n = saturatingProduct(saturatingProduct(side[0], side[1]), side[2]);
    // A plain block too large to be held or shown whole is the caller's to read at a coarser
    // level (io/filelevels.h): only where it lies is said then.
    FileVoxels levelBlock;
    const bool levelable = options.levels && described && ownVoxelReads && timePoints == 1 && files.size() == 1
                           && !isCompressedNifti(path)
                           && plainVoxelsOf(*io, format, path, n, sampleTypeOf(io->GetComponentType()), levelBlock);
    reason = textureLimitProblem(side[0], side[1], side[2], uint64_t(std::max(0, options.maxSide)));
    if (!reason.empty() && !levelable)
        return false;
    // Read whole, not at a level.
    bool whole = reason.empty();
    reason.clear();
    // The view keeps sizes in 16 bits, as the raw format has them.
    if (side[0] > 65535 || side[1] > 65535 || side[2] > 65535)
        return fail(reason, "the volume (" + sizes + ") has a side longer than 65535 voxels, which cannot be shown.");
    reason = voxelCountProblem(n, "viewer");
    if (!reason.empty() && !levelable)
        return false;
    whole = whole && reason.empty();
    reason.clear();

    // What ITK will read of a single file: a reader that cannot read part of a file reads all
    // its volumes, the first of which comes first.
    itk::ImageIORegion region(dimensions);
    uint64_t readPixels = n;
    // Where the wanted volume starts in what ITK reads, in voxels.
    uint64_t skipPixels = 0;
    if (files.size() == 1) {
        itk::ImageIORegion wanted(dimensions);
        for (unsigned i = 0; i < dimensions; ++i) {
            wanted.SetIndex(i, i == 3 ? itk::IndexValueType(timePoint) : 0);
            wanted.SetSize(i, i < 3 ? io->GetDimensions(i) : 1);
        }
        // Of a file of several volumes only the one wanted, where the format's reader can.
        if (dimensions > 3)
            io->SetUseStreamedReading(true);
        region = io->GenerateStreamableReadRegionFromRequestedRegion(wanted);
        readPixels = 1;
        for (unsigned i = 0; i < region.GetImageDimension(); ++i) {
            const bool holdsTimePoint = i != 3 || (uint64_t(region.GetIndex(i)) <= timePoint
                                                   && timePoint < uint64_t(region.GetIndex(i)) + region.GetSize(i));
            if ((i != 3 && region.GetIndex(i) != 0) || !holdsTimePoint
                || (i < 3 && region.GetSize(i) != io->GetDimensions(i)))
                return fail(reason, quoted(path) + " cannot be read from its start as one block.");
            readPixels = saturatingProduct(readPixels, region.GetSize(i));
        }
        if (region.GetImageDimension() > 3)
            skipPixels = saturatingProduct(timePoint - uint64_t(region.GetIndex(3)), n);
    }
    const uint64_t componentSize = files.size() > 1 ? plan.sampleSize() : io->GetComponentSize();
    const uint64_t readBytes = saturatingProduct(readPixels, componentSize);
    // NIfTI's library loads the data into a buffer of its own and copies it into ours.
    const uint64_t itkBytes = format == ImageFormat::Nifti ? saturatingProduct(readBytes, 2) : readBytes;
    const uint64_t peak = saturatingSum(itkBytes, n * (sizeof(float) + textureBytesPerVoxel));
    const std::string shortage = memoryShortage(peak, "the volume (" + sizes + ")", options.memoryBudget);
    if (!shortage.empty() && !levelable)
        return fail(reason, shortage);
    whole = whole && shortage.empty();
    // A .nii.gz is unpacked once more to be checked, beside ITK's read.
    const bool compressed = format == ImageFormat::Nifti && isCompressedNifti(path);
    // The file must reach to the end of the volume read, past those before it.
    const uint64_t before = region.GetImageDimension() > 3 ? saturatingProduct(uint64_t(region.GetIndex(3)), n) : 0;
    const uint64_t needed =
        format == ImageFormat::Nifti ? niftiBytesNeeded(*io, saturatingSum(readPixels, before)) : 0;
    if (format == ImageFormat::Nifti && !compressed) {
        reason = niftiFileProblem(path, needed);
        if (!reason.empty())
            return false;
    }
    // A .nii.gz that unpacks as one gzip member with samples that need no scaling is unpacked at
    // once by the faster inflater, which also shows it whole; anything else goes to the library.
    // A file of several volumes goes to the library, which reads the one asked for.
    std::unique_ptr<char[]> inflated;
    uint64_t inflatedOffset = 0;
    bool inflatedSwap = false;
    // The store's pages are allocated while the file unpacks: both take a while.
    std::future<char *> early;
    // The owner of the store may make its own memory for the volume ready meanwhile.
    bool toldVoxels = false;
    auto tellVoxels = [&] {
        if (options.voxelsKnown && !toldVoxels)
            options.voxelsKnown(n);
        toldVoxels = true;
    };
    // The owner may start on its floats while the rest of the header is looked at.
    if ((compressed || whole) && store)
        tellVoxels();
    // Where the store leaves room for the header in front of the samples and a tail behind them,
    // the file is unpacked in place: no buffer of this reader's, no copy.
    char *raw = nullptr;
    bool inPlace = false;
    const uint64_t headerBytes = needed >= readBytes ? needed - readBytes : storeRoom + 1;
    if (compressed && ownVoxelReads && files.size() == 1 && timePoints == 1 && store && headerBytes <= storeRoom) {
        raw = store(readBytes);
        if (!raw)
            return fail(reason, "not enough memory to read " + quoted(path) + ".");
        uint64_t length = 0, offset = 0;
        bool swap = false;
        char *start = raw - headerBytes;
        inPlace = inflateGzipInto(path, needed, start, headerBytes + readBytes + storeRoom, length)
                  && niftiPlainHeader(reinterpret_cast<const unsigned char *>(start), size_t(length), componentSize,
                                      offset, swap)
                  && offset == headerBytes && (length - offset) / componentSize >= readPixels;
        if (inPlace) {
            const SampleType type = sampleTypeOf(io->GetComponentType());
            copySamples(raw, raw, readPixels, type, swap, type == SampleType::Float32 || type == SampleType::Float64);
        }
    }
    if (!inPlace && !raw && compressed && ownVoxelReads && files.size() == 1 && timePoints == 1 && store) {
        try {
            early = std::async(std::launch::async, [&store, readBytes] { return store(readBytes); });
        } catch (const std::system_error &) {
        }
    }
    if (!inPlace && compressed && ownVoxelReads && files.size() == 1 && timePoints == 1) {
        uint64_t length = 0;
        const bool unpacked = inflateGzipFile(path, needed, saturatingSum(needed, needed / 16 + (uint64_t(1) << 20)),
                                              inflated, length);
        if (!unpacked
            || !niftiPlainHeader(reinterpret_cast<const unsigned char *>(inflated.get()), size_t(length), componentSize,
                                 inflatedOffset, inflatedSwap)
            || inflatedOffset > length || (length - inflatedOffset) / componentSize < readPixels)
            inflated.reset();
    }
    std::future<std::string> streamCheck;
    if (compressed && !inflated && !inPlace) {
        try {
            streamCheck = std::async(std::launch::async, [path, needed] { return compressedNiftiProblem(path, needed); });
        } catch (const std::system_error &) {
            // No thread to spare: checked below, after the read.
        }
    }
    if (format == ImageFormat::MetaImage && !metaImageDataFileThere(*io, path, reason))
        return false;

    FileVoxels plain;
    // A file of several volumes goes to the library, which reads the one asked for.
    const bool ownRead = ownVoxelReads && timePoints == 1 && (!store || described) && files.size() == 1 && !compressed && plainVoxelsOf(*io, format, path, n, sampleTypeOf(io->GetComponentType()), plain);
    // Where the caller reads plain samples itself, this reader only says where they lie.
    const bool describeOnly = ownRead && described;
    if (describeOnly)
        *described = plain;

    // The samples as the file has them go where the caller wants them (the reader process:
    // shared memory, which its parent maps onto 0..1), or into a buffer of this reader's.
    std::unique_ptr<char[]> buffer;
    double ownLo = 0.0, ownHi = 0.0;
    if (describeOnly) {
    } else if (ownRead && !store) {
    } else if (store) {
        tellVoxels();
        if (!raw)
            raw = early.valid() ? early.get() : store(readBytes);
        if (!raw)
            return fail(reason, "not enough memory to read " + quoted(path) + ".");
    } else {
        buffer.reset(new char[readBytes]);
        raw = buffer.get();
    }
    if (raw)
        preferHugePages(raw, readBytes);
    std::vector<float> ownValues;

    reportProgress(options, 0);
    double spacing[3] = {1.0, 1.0, 1.0};
    for (unsigned i = 0; i < dimensions && i < 3; ++i)
        spacing[i] = io->GetSpacing(i);

    if (describeOnly) {
    } else if (ownRead) {
        // Read and mapped onto 0..1 at once; the file is loaded between the two.
        if (!loadFileVoxels(plain, side[0] * side[1], int32_t(side[2]), options, ownValues, ownLo, ownHi, path, reason,
                            [] { std::cout << "- File loaded." << std::endl; }))
            return false;
    } else if (inPlace) {
        // Unpacked, swapped and cleared above.
    } else if (inflated) {
        const SampleType type = sampleTypeOf(io->GetComponentType());
        copySamples(inflated.get() + inflatedOffset, raw, readPixels, type, inflatedSwap,
                    type == SampleType::Float32 || type == SampleType::Float64);

        inflated.reset();
    } else if (files.size() == 1) {
        const TailMark mark(raw, readBytes, componentSize);
        io->SetIORegion(region);
        io->Read(raw);
        // A reader that reads more than the one volume asked for: that volume to the front.
        if (skipPixels > 0)
            std::memmove(raw, raw + skipPixels * componentSize, n * componentSize);
        if (compressed) {
            const std::string problem = streamCheck.valid() ? streamCheck.get() : compressedNiftiProblem(path, needed);
            if (!problem.empty())
                return fail(reason, problem);
        }
        if (mark.survived())
            return fail(reason, endsInsideVoxelData(path));
    } else if (!readDicomSeries(plan, *io, raw, options.progress, reason)) {
        return false;
    }
    takePatientFrame(*io, format, volume);
    if (files.size() > 1) {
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
    volume.timePoints = int32_t(std::min<uint64_t>(timePoints, 65536));
    volume.timePoint = int32_t(timePoint);
    const itk::IOComponentEnum componentType = files.size() > 1 && plan.asFloat ? itk::IOComponentEnum::FLOAT
                                                                                 : io->GetComponentType();
    io = nullptr;
    // The caller that reads the samples itself says so when it has them.
    if (!ownRead)
        std::cout << "- File loaded." << std::endl;
    reportProgress(options, 50);

    const uint64_t sliceSize = side[0] * side[1];
    const int32_t depth = static_cast<int32_t>(side[2]);
    if (store) {
        // Mapped onto 0..1 by the owner of the store.
        volume.width = static_cast<int32_t>(side[0]);
        volume.height = static_cast<int32_t>(side[1]);
        volume.depth = depth;
        for (int i = 0; i < 3; ++i)
            volume.spacing[i] = usableSpacing(spacing[i]);
        storedType = sampleTypeOf(componentType);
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
    }
    if (!ownRead)
        normaliseSamples(options, raw, sampleTypeOf(componentType), sliceSize, depth, values.data(), lo, hi);
    buffer.reset();

    volume.width = static_cast<int32_t>(side[0]);
    volume.height = static_cast<int32_t>(side[1]);
    volume.depth = depth;
    volume.voxels.swap(values);
    for (int i = 0; i < 3; ++i)
        volume.spacing[i] = usableSpacing(spacing[i]);
    volume.valueAtZero = lo;
    volume.valueAtOne = hi;
    volume.twelveBit = false;
    printDataPrepared();
    return true;
}


} // namespace
bool readImageVolume(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
                     const SampleStore &store, SampleType &storedType, bool quietLibraries, std::string &reason,
                     FileVoxels *described, bool ownVoxelReads, uint64_t storeRoom)
{
    const int fd = openRegularFile(path, &reason);
    if (fd < 0)
        return false;
    struct stat info;
    const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
    ::close(fd);
    if (empty)
        return fail(reason, quoted(path) + " is empty.");

    bool loaded = false;
    {
        std::unique_ptr<LibraryChatter> chatter;
        if (quietLibraries)
            chatter = std::make_unique<LibraryChatter>();
        const std::string what = quoted(path) + " cannot be read as " + imageFormatName(format) + ": ";
        try {
            loaded = readImage(volume, path, format, options, store, storedType, described, ownVoxelReads, storeRoom,
                               reason);
        } catch (const itk::ExceptionObject &e) {
            reason = what + plainWords(e.GetDescription(), path) + ".";
            // GDCM's words for a file it cannot parse say nothing of why; without the file meta
            // information it is most often that.
            const std::string unreadable = "Cannot read requested file.";
            bool recognised = false;
            if (format == ImageFormat::Dicom && reason.size() > unreadable.size()
                && reason.compare(reason.size() - unreadable.size(), unreadable.size(), unreadable) == 0
                && !startsWithPreamble(path) && dicomProblem(path, &recognised).empty() && recognised) {
                reason = quoted(path) + " has no DICOM file meta information (no \"DICM\" at byte 128), and the rest of it "
                                        "is no DICOM data set that can be read.";
            }
            // A damaged stream can break the header as well; zlib's words say more than ITK's then.
            uint64_t length;
            if (format == ImageFormat::Nifti && isCompressedNifti(path))
                unpackedLength(path, length, reason);
        } catch (const std::bad_alloc &) {
            reason = "not enough memory to read " + quoted(path) + ".";
        } catch (const std::exception &e) {
            reason = what + plainWords(e.what(), path) + ".";
        } catch (...) {
            // HDF5's C++ layer throws exceptions of its own kind through ITK.
            reason = what + "its library stopped with an error of its own kind.";
        }
    }
    return loaded;
}

bool loadImageVolume(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
                     std::string &reason)
{
    SampleType unused;
    return readImageVolume(volume, path, format, options, SampleStore(), unused, true, reason)
           || refuseLoad(reason, reason);
}

bool imageFormatsReadable()
{
    return true;
}
