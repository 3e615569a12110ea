// The one place that sees ITK: medical image formats read into the normalised Volume.
#include "io/imagereader.h"

#include "io/fileaccess.h"
#include "io/formatchecks.h"
#include "io/memorybudget.h"
#include "io/samples.h"
#include "io/volume.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkMetaDataObject.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkTIFFImageIO.h>
#include <itkVTKImageIO.h>
#include <itk_zlib.h>

#include <QLoggingCategory>

#include <dirent.h>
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

struct Ending {
    const char *ending;
    ImageFormat format;
};

const Ending endings[] = {
    {".nii.gz", ImageFormat::Nifti}, {".nii", ImageFormat::Nifti},      {".hdr", ImageFormat::Nifti},
    {".img", ImageFormat::Nifti},    {".nrrd", ImageFormat::Nrrd},      {".nhdr", ImageFormat::Nrrd},
    {".mha", ImageFormat::MetaImage}, {".mhd", ImageFormat::MetaImage}, {".tif", ImageFormat::Tiff},
    {".tiff", ImageFormat::Tiff},    {".vtk", ImageFormat::Vtk},        {".dcm", ImageFormat::Dicom},
    {".ima", ImageFormat::Dicom},
};

// The GL driver keeps its own copy of the volume texture: this many bytes per voxel.
const uint64_t textureBytesPerVoxel = 2;

std::string lowerCase(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

bool refuse(Volume &volume, const std::string &reason)
{
    std::cerr << "+ Error loading file: " << reason << std::endl << std::endl;
    volume.lastError = reason;
    return false;
}

bool fail(std::string &reason, const std::string &text)
{
    reason = text;
    return false;
}

uint64_t saturatingProduct(uint64_t a, uint64_t b)
{
    uint64_t p;
    return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<uint64_t>::max() : p;
}

uint64_t saturatingSum(uint64_t a, uint64_t b)
{
    uint64_t s;
    return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<uint64_t>::max() : s;
}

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

bool endsWith(const std::string &lowerName, const char *ending)
{
    const size_t length = std::strlen(ending);
    return lowerName.size() >= length && lowerName.compare(lowerName.size() - length, length, ending) == 0;
}

itk::ImageIOBase::Pointer makeImageIO(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Nifti: return itk::NiftiImageIO::New().GetPointer();
    case ImageFormat::Nrrd: return itk::NrrdImageIO::New().GetPointer();
    case ImageFormat::MetaImage: return itk::MetaImageIO::New().GetPointer();
    case ImageFormat::Tiff: return itk::TIFFImageIO::New().GetPointer();
    case ImageFormat::Vtk: return itk::VTKImageIO::New().GetPointer();
    case ImageFormat::Dicom: return itk::GDCMImageIO::New().GetPointer();
    case ImageFormat::None: break;
    }
    return nullptr;
}

bool sameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// A temporary folder of symbolic links to the files of a directory that our DICOM checks take
// for sound DICOM: the series scan parses every file it is given with GDCM, and a crafted file
// beside the picked one must not reach it.
class CheckedDicomFolder
{
public:
    explicit CheckedDicomFolder(const std::string &directory) : source(directory)
    {
        char *real = ::realpath(directory.c_str(), nullptr);
        if (!real)
            return;
        source = real;
        std::free(real);
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnel-series-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            return;
        folder = pattern;
        DIR *dir = ::opendir(source.c_str());
        if (!dir)
            return;
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string file = source + "/" + name;
            struct stat info;
            if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            bool recognised = false;
            std::string uid;
            const std::string problem = dicomProblem(file, &recognised, &uid);
            if (!problem.empty() && !uid.empty())
                refused.emplace_back(uid, problem);
            if (!problem.empty() || !recognised)
                continue;
            const std::string link = folder + "/" + name;
            if (::symlink(file.c_str(), link.c_str()) == 0)
                links.push_back(link);
        }
        ::closedir(dir);
    }
    ~CheckedDicomFolder()
    {
        for (const std::string &link : links)
            ::unlink(link.c_str());
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }
    CheckedDicomFolder(const CheckedDicomFolder &) = delete;
    CheckedDicomFolder &operator=(const CheckedDicomFolder &) = delete;

    bool ready() const { return !folder.empty(); }
    // The reason a file of this series was left out, "" when none was.
    std::string refusalIn(std::string uid) const
    {
        while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0'))
            uid.pop_back();
        for (const auto &r : refused) {
            if (r.first == uid)
                return r.second;
        }
        return std::string();
    }
    const std::string &path() const { return folder; }
    // The original file for a path inside the folder.
    std::string original(const std::string &inside) const
    {
        const size_t slash = inside.find_last_of('/');
        return source + "/" + (slash == std::string::npos ? inside : inside.substr(slash + 1));
    }

private:
    std::string source;
    std::string folder;
    std::vector<std::string> links;
    std::vector<std::pair<std::string, std::string>> refused; // series UID, reason
};

// The files of the series in path's directory that path belongs to (by series instance UID
// alone), sorted by slice position; empty when path is in none of them. Only files that pass our
// checks are looked at; false with the reason when a file of path's series failed them, so no
// series loads with a slice left out.
bool dicomSeriesOf(const std::string &path, std::vector<std::string> &series, std::string &reason)
{
    series.clear();
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const CheckedDicomFolder checked(directory);
    if (!checked.ready())
        return true;
    auto names = itk::GDCMSeriesFileNames::New();
    names->SetUseSeriesDetails(false);
    names->SetDirectory(checked.path());
    for (const std::string &uid : names->GetSeriesUIDs()) {
        std::vector<std::string> files = names->GetFileNames(uid);
        for (std::string &file : files)
            file = checked.original(file);
        for (const std::string &file : files) {
            if (sameFile(file, path)) {
                reason = checked.refusalIn(uid);
                if (!reason.empty())
                    return false;
                series = files;
                return true;
            }
        }
    }
    return true;
}

// True for a DICOM file that has no pixel data element (a report, a structured document, a
// directory record), which no series lists: the element's tag (7FE0,0010) appears nowhere in it,
// in either byte order. Only the wording of the refusal depends on it.
bool dicomWithoutPixelData(const std::string &path)
{
    const int fd = openRegularFile(path, nullptr);
    if (fd < 0)
        return false;
    std::string data;
    char chunk[65536];
    ssize_t got;
    while (data.size() < (64u << 20) && (got = ::read(fd, chunk, sizeof chunk)) > 0)
        data.append(chunk, size_t(got));
    ::close(fd);
    if (!hasDicomPreamble(data.data(), data.size()))
        return false;
    return data.find(std::string("\xe0\x7f\x10\x00", 4)) == std::string::npos
           && data.find(std::string("\x7f\xe0\x00\x10", 4)) == std::string::npos;
}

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

// The number of bytes a gzip stream unpacks to; false with zlib's words for a damaged or cut
// stream.
bool unpackedLength(const std::string &path, uint64_t &length, std::string &problem)
{
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz)
        return fail(problem, quoted(path) + " cannot be opened for unpacking.");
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
    if (got < 0 || (error != Z_OK && error != Z_STREAM_END))
        return fail(problem, quoted(path) + " is cut short or damaged: zlib reports \"" + words + "\".");
    return true;
}


bool isCompressedNifti(const std::string &path)
{
    return endsWith(lowerCase(path), ".nii.gz");
}

// NIfTI's library fills voxel data missing at the end of a file with zeros and reports success,
// so the data file must be seen to hold all of it: the bytes up to the end of the voxels read.
uint64_t niftiBytesNeeded(const itk::ImageIOBase &io, uint64_t pixels)
{
    const uint64_t offset = headerNumber(io, "vox_offset", 352);
    const uint64_t bits = headerNumber(io, "bitpix", 8 * io.GetComponentSize());
    return saturatingSum(offset, (saturatingProduct(pixels, bits) + 7) / 8);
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
    if (endsWith(lowerCase(path), ".hdr")) {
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

// MetaImage's reader names only the header when the data file it names is missing; the user
// needs to know which file to look for. A list or a numbered pattern of files is left to MetaIO.
bool metaImageDataFileThere(itk::ImageIOBase &io, const std::string &path, std::string &reason)
{
    const std::string name = static_cast<itk::MetaImageIO &>(io).GetMetaImagePointer()->ElementDataFileName();
    const std::string lower = lowerCase(name);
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

// Several ITK readers (MetaImage, TIFF, VTK) return without complaint when a file ends inside its
// voxel data and leave the rest of the buffer as it was. A pattern put into the end of the buffer
// that is still there after the read shows such a file. All bytes of one voxel are equal, so a
// reader that swaps the byte order of the whole buffer (VTK's big-endian data) keeps the pattern.
class TailMark
{
public:
    TailMark(char *block, uint64_t bytes, uint64_t componentSize)
        : end(block + bytes), length(std::min<uint64_t>(bytes, 64)), component(std::max<uint64_t>(componentSize, 1))
    {
        for (uint64_t i = 0; i < length; ++i)
            end[-1 - int64_t(i)] = pattern(i);
    }
    bool survived() const
    {
        for (uint64_t i = 0; i < length; ++i) {
            if (end[-1 - int64_t(i)] != pattern(i))
                return false;
        }
        return length > 0;
    }

private:
    char pattern(uint64_t i) const { return static_cast<char>(((i / component) * 167 + 0x5b) ^ 0xa6); }
    char *end;
    uint64_t length;
    uint64_t component;
};

// Our structural checks of the file, before the library sees it ("" or the reason). A .img is
// described by the .hdr beside it.
std::string formatProblem(ImageFormat format, const std::string &path)
{
    switch (format) {
    case ImageFormat::Tiff: return tiffProblem(path);
    case ImageFormat::MetaImage: return metaImageProblem(path);
    case ImageFormat::Dicom: return dicomProblem(path);
    case ImageFormat::Nifti:
        if (endsWith(lowerCase(path), ".img")) {
            const bool upper = path.compare(path.size() - 4, 4, ".IMG") == 0;
            return niftiProblem(path.substr(0, path.size() - 4) + (upper ? ".HDR" : ".hdr"));
        }
        return niftiProblem(path);
    default: return std::string();
    }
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

// A spacing that can size a box: positive and finite (files without one often say 0).
double usableSpacing(double s)
{
    s = std::fabs(s);
    return std::isfinite(s) && s > 0.0 ? s : 1.0;
}

void reportProgress(const Volume &volume, int percent)
{
    if (volume.progress)
        volume.progress(percent);
}

const char *truncatedText = " ends inside its voxel data.";

// Reads each slice of a DICOM series from its own file into the buffer, one after the other.
// The distance between the first and the last position, taken along the slices' normal, gives the
// spacing between slices (left as it is when the files have no positions).
bool readSeries(const Volume &volume, const std::vector<std::string> &files, itk::ImageIOBase &first, char *buffer,
                double &spacingZ, std::string &reason)
{
    const uint64_t width = first.GetDimensions(0), height = first.GetDimensions(1);
    const uint64_t componentSize = first.GetComponentSize();
    const uint64_t sliceBytes = width * height * componentSize;
    const std::vector<double> row = first.GetDirection(0), column = first.GetDirection(1);
    const double normal[3] = {row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2],
                              row[0] * column[1] - row[1] * column[0]};
    double firstPosition = 0.0, lastPosition = 0.0;
    for (size_t z = 0; z < files.size(); ++z) {
        itk::ImageIOBase::Pointer slice = makeImageIO(ImageFormat::Dicom);
        slice->SetFileName(files[z]);
        slice->ReadImageInformation();
        const unsigned dimensions = slice->GetNumberOfDimensions();
        if (slice->GetDimensions(0) != width || slice->GetDimensions(1) != height
            || (dimensions > 2 && slice->GetDimensions(2) != 1) || slice->GetComponentType() != first.GetComponentType()
            || slice->GetNumberOfComponents() != 1) {
            return fail(reason, quoted(files[z]) + " does not match the first file of its series (size or voxel type).");
        }
        itk::ImageIORegion whole(dimensions);
        for (unsigned i = 0; i < dimensions; ++i)
            whole.SetSize(i, slice->GetDimensions(i));
        char *block = buffer + z * sliceBytes;
        const TailMark mark(block, sliceBytes, componentSize);
        slice->SetIORegion(whole);
        slice->Read(block);
        if (mark.survived())
            return fail(reason, quoted(files[z]) + truncatedText);
        double position = 0.0;
        for (unsigned i = 0; i < 3 && i < dimensions; ++i)
            position += slice->GetOrigin(i) * normal[i];
        (z == 0 ? firstPosition : lastPosition) = position;
        reportProgress(volume, static_cast<int>(50 * (z + 1) / files.size()));
    }
    const double between = std::fabs(lastPosition - firstPosition) / double(files.size() - 1);
    if (between > 0.0)
        spacingZ = between;
    return true;
}

bool readImage(Volume &volume, const std::string &path, ImageFormat format, const SampleStore &store,
               SampleType &storedType, std::string &reason)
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
    if (files.size() > 1) {
        if (side[2] != 1 || volumes != 1)
            return fail(reason, quoted(path) + " belongs to a series of multi-frame DICOM files, which cannot be shown.");
        side[2] = files.size();
    }
    const std::string sizeText = std::to_string(side[0]) + " x " + std::to_string(side[1]) + " x " + std::to_string(side[2]);
    std::cout << "Dataset size: " << sizeText << std::endl;
    if (volumes > 1)
        std::cout << "- The file holds " << volumes << " volumes of this size; the first one is shown." << std::endl;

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
    const uint64_t maxSide = volume.maxSide > 0 ? uint64_t(volume.maxSide) : 0;
    if (maxSide > 0 && (side[0] > maxSide || side[1] > maxSide || side[2] > maxSide)) {
        return fail(reason, "the volume (" + sizeText + ") exceeds the largest 3D texture of this GL ("
                                + std::to_string(maxSide) + " per side).");
    }
    // The view keeps sizes in 16 bits, as the raw format has them.
    if (side[0] > 65535 || side[1] > 65535 || side[2] > 65535)
        return fail(reason, "the volume (" + sizeText + ") has a side longer than 65535 voxels, which cannot be shown.");
    const uint64_t n = saturatingProduct(saturatingProduct(side[0], side[1]), side[2]);
    const uint64_t int32Limit = uint64_t(std::numeric_limits<int32_t>::max());
    if (n > int32Limit) {
        return fail(reason, std::to_string(n) + " voxels are more than this viewer can hold (at most "
                                + std::to_string(int32Limit) + ").");
    }

    // What ITK will read of a single file: a reader that cannot read part of a file reads all
    // its volumes, the first of which comes first.
    itk::ImageIORegion region(dimensions);
    uint64_t readPixels = n;
    if (files.size() == 1) {
        itk::ImageIORegion wanted(dimensions);
        for (unsigned i = 0; i < dimensions; ++i) {
            wanted.SetIndex(i, 0);
            wanted.SetSize(i, i < 3 ? io->GetDimensions(i) : 1);
        }
        region = io->GenerateStreamableReadRegionFromRequestedRegion(wanted);
        readPixels = 1;
        for (unsigned i = 0; i < region.GetImageDimension(); ++i) {
            if (region.GetIndex(i) != 0 || (i < 3 && region.GetSize(i) != io->GetDimensions(i)))
                return fail(reason, quoted(path) + " cannot be read from its start as one block.");
            readPixels = saturatingProduct(readPixels, region.GetSize(i));
        }
    }
    const uint64_t componentSize = io->GetComponentSize();
    const uint64_t readBytes = saturatingProduct(readPixels, componentSize);
    // NIfTI's library loads the data into a buffer of its own and copies it into ours.
    const uint64_t itkBytes = format == ImageFormat::Nifti ? saturatingProduct(readBytes, 2) : readBytes;
    const uint64_t peak = saturatingSum(itkBytes, n * (sizeof(float) + textureBytesPerVoxel));
    const std::string shortage = memoryShortage(peak, "the volume (" + sizeText + ")");
    if (!shortage.empty())
        return fail(reason, shortage);
    // A .nii.gz is unpacked once more to be checked, beside ITK's read.
    const bool compressed = format == ImageFormat::Nifti && isCompressedNifti(path);
    const uint64_t needed = format == ImageFormat::Nifti ? niftiBytesNeeded(*io, readPixels) : 0;
    if (format == ImageFormat::Nifti && !compressed) {
        reason = niftiFileProblem(path, needed);
        if (!reason.empty())
            return false;
    }
    std::future<std::string> streamCheck;
    if (compressed) {
        try {
            streamCheck = std::async(std::launch::async, [path, needed] { return compressedNiftiProblem(path, needed); });
        } catch (const std::system_error &) {
            // No thread to spare: checked below, after the read.
        }
    }
    if (format == ImageFormat::MetaImage && !metaImageDataFileThere(*io, path, reason))
        return false;

    // The samples as the file has them go where the caller wants them (the reader process:
    // shared memory, which its parent maps onto 0..1), or into a buffer of this reader's.
    std::unique_ptr<char[]> buffer;
    char *raw = nullptr;
    if (store) {
        raw = store(readBytes);
        if (!raw)
            return fail(reason, "not enough memory to read " + quoted(path) + ".");
    } else {
        buffer.reset(new char[readBytes]);
        raw = buffer.get();
    }
    preferHugePages(raw, readBytes);
    reportProgress(volume, 0);
    double spacing[3] = {1.0, 1.0, 1.0};
    for (unsigned i = 0; i < dimensions && i < 3; ++i)
        spacing[i] = io->GetSpacing(i);

    if (files.size() == 1) {
        const TailMark mark(raw, readBytes, componentSize);
        io->SetIORegion(region);
        io->Read(raw);
        if (compressed) {
            const std::string problem = streamCheck.valid() ? streamCheck.get() : compressedNiftiProblem(path, needed);
            if (!problem.empty())
                return fail(reason, problem);
        }
        if (mark.survived())
            return fail(reason, quoted(path) + truncatedText);
    } else if (!readSeries(volume, files, *io, raw, spacing[2], reason)) {
        return false;
    }
    const itk::IOComponentEnum componentType = io->GetComponentType();
    io = nullptr;
    std::cout << "- File loaded." << std::endl;
    reportProgress(volume, 50);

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
    values.reserve(n);
    preferHugePages(values.data(), n * sizeof(float));
    values.resize(n);
    double lo = 0.0, hi = 0.0;
    normaliseSamples(volume, raw, sampleTypeOf(componentType), sliceSize, depth, values.data(), lo, hi);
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
    std::cout << std::endl << "- Data prepared." << std::endl;
    return true;
}

} // namespace

ImageFormat imageFormatForName(const std::string &path)
{
    const std::string name = lowerCase(path);
    for (const Ending &e : endings) {
        if (endsWith(name, e.ending))
            return e.format;
    }
    return ImageFormat::None;
}

bool hasDicomPreamble(const char *bytes, size_t size)
{
    return size >= 132 && std::memcmp(bytes + 128, "DICM", 4) == 0;
}

ImageFormat imageFormatOf(const std::string &path)
{
    const ImageFormat byName = imageFormatForName(path);
    if (byName != ImageFormat::None)
        return byName;
    const int fd = openRegularFile(path, nullptr);
    if (fd < 0)
        return ImageFormat::None;
    char head[132];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t r = ::read(fd, head + got, sizeof head - got);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    return hasDicomPreamble(head, got) ? ImageFormat::Dicom : ImageFormat::None;
}

const char *imageFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Nifti: return "NIfTI";
    case ImageFormat::Nrrd: return "NRRD";
    case ImageFormat::MetaImage: return "MetaImage";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Vtk: return "VTK";
    case ImageFormat::Dicom: return "DICOM";
    case ImageFormat::None: break;
    }
    return "raw";
}

bool readImageVolume(Volume &volume, const std::string &path, ImageFormat format, const SampleStore &store,
                     SampleType &storedType, bool quietLibraries, std::string &reason)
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
            loaded = readImage(volume, path, format, store, storedType, reason);
        } catch (const itk::ExceptionObject &e) {
            reason = what + plainWords(e.GetDescription(), path) + ".";
            // A damaged stream can break the header as well; zlib's words say more than ITK's then.
            uint64_t length;
            if (format == ImageFormat::Nifti && isCompressedNifti(path))
                unpackedLength(path, length, reason);
        } catch (const std::bad_alloc &) {
            reason = "not enough memory to read " + quoted(path) + ".";
        } catch (const std::exception &e) {
            reason = what + plainWords(e.what(), path) + ".";
        }
    }
    return loaded;
}

bool loadImageVolume(Volume &volume, const std::string &path, ImageFormat format)
{
    std::string reason;
    SampleType unused;
    return readImageVolume(volume, path, format, SampleStore(), unused, true, reason) || refuse(volume, reason);
}
