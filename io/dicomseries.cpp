// DICOM series: the files of a directory that make up one volume, and reading them slice by
// slice. GDCM's series scan parses every file it is given, so only files that pass our checks
// reach it.
#include "io/dicomseries.h"

#include "io/fileaccess.h"
#include "io/formatchecks.h"
#include "io/formats.h"
#include "io/loadmessages.h"
#include "io/reasons.h"
#include "io/tailmark.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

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

} // namespace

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
    // A bare data set (no preamble, no file meta information, as older exports write them)
    // counts when our check takes it for DICOM.
    bool recognised = false;
    if (!hasDicomPreamble(data.data(), data.size()) && (!dicomProblem(path, &recognised).empty() || !recognised))
        return false;
    return data.find(std::string("\xe0\x7f\x10\x00", 4)) == std::string::npos
           && data.find(std::string("\x7f\xe0\x00\x10", 4)) == std::string::npos;
}


namespace {

// One file's slice as doubles, whatever its type.
template <class T> void widen(const char *raw, uint64_t count, double *out)
{
    const T *samples = reinterpret_cast<const T *>(raw);
    for (uint64_t i = 0; i < count; ++i)
        out[i] = double(samples[i]);
}

bool widenSlice(itk::IOComponentEnum type, const char *raw, uint64_t count, double *out)
{
    using C = itk::IOComponentEnum;
    switch (type) {
    case C::UCHAR: widen<unsigned char>(raw, count, out); return true;
    case C::CHAR: widen<signed char>(raw, count, out); return true;
    case C::USHORT: widen<unsigned short>(raw, count, out); return true;
    case C::SHORT: widen<short>(raw, count, out); return true;
    case C::UINT: widen<unsigned int>(raw, count, out); return true;
    case C::INT: widen<int>(raw, count, out); return true;
    case C::ULONG: widen<unsigned long>(raw, count, out); return true;
    case C::LONG: widen<long>(raw, count, out); return true;
    case C::ULONGLONG: widen<unsigned long long>(raw, count, out); return true;
    case C::LONGLONG: widen<long long>(raw, count, out); return true;
    case C::FLOAT: widen<float>(raw, count, out); return true;
    case C::DOUBLE: widen<double>(raw, count, out); return true;
    default: return false;
    }
}

// Reads one file's pixels into block (bytes long), refusing a file that ends inside them.
bool readSlice(const std::string &file, char *block, uint64_t bytes, itk::IOComponentEnum &type, std::string &reason)
{
    itk::ImageIOBase::Pointer slice = itk::GDCMImageIO::New().GetPointer();
    slice->SetFileName(file);
    slice->ReadImageInformation();
    type = slice->GetComponentType();
    const unsigned dimensions = slice->GetNumberOfDimensions();
    if (bytes != uint64_t(slice->GetImageSizeInBytes()))
        return fail(reason, quoted(file) + " changed while its series was read.");
    itk::ImageIORegion whole(dimensions);
    for (unsigned i = 0; i < dimensions; ++i)
        whole.SetSize(i, slice->GetDimensions(i));
    const TailMark mark(block, bytes, slice->GetComponentSize());
    slice->SetIORegion(whole);
    slice->Read(block);
    if (mark.survived())
        return fail(reason, endsInsideVoxelData(file));
    return true;
}

} // namespace

uint64_t DicomSeriesPlan::sampleSize() const
{
    return asFloat ? sizeof(float) : componentSize;
}

bool planDicomSeries(const std::vector<std::string> &files, itk::ImageIOBase &first, DicomSeriesPlan &plan,
                     std::string &reason)
{
    plan = DicomSeriesPlan();
    const uint64_t width = first.GetDimensions(0), height = first.GetDimensions(1);
    const std::vector<double> row = first.GetDirection(0), column = first.GetDirection(1);
    const double normal[3] = {row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2],
                              row[0] * column[1] - row[1] * column[0]};
    std::copy(normal, normal + 3, plan.normal);
    plan.componentType = first.GetComponentType();
    plan.componentSize = first.GetComponentSize();
    struct Slice {
        std::string file;
        double position;
        double origin[3];
    };
    std::vector<Slice> slices;
    bool positioned = true;
    for (size_t z = 0; z < files.size(); ++z) {
        itk::ImageIOBase::Pointer slice = itk::GDCMImageIO::New().GetPointer();
        slice->SetFileName(files[z]);
        slice->ReadImageInformation();
        const unsigned dimensions = slice->GetNumberOfDimensions();
        if (slice->GetDimensions(0) != width || slice->GetDimensions(1) != height
            || (dimensions > 2 && slice->GetDimensions(2) != 1) || slice->GetNumberOfComponents() != 1) {
            return fail(reason, quoted(files[z]) + " does not match the first file of its series (size or voxel type).");
        }
        // Each file's own rescale slope and intercept give its samples a type of their own.
        if (slice->GetComponentType() != plan.componentType)
            plan.asFloat = true;
        Slice s{files[z], 0.0, {0.0, 0.0, 0.0}};
        for (unsigned i = 0; i < 3 && i < dimensions; ++i) {
            s.origin[i] = slice->GetOrigin(i);
            s.position += s.origin[i] * normal[i];
        }
        positioned = positioned && std::isfinite(s.position);
        slices.push_back(s);
    }
    // ITK gives a file without ImagePositionPatient the origin 0: a series of such files keeps
    // its order and the spacing the first file gives.
    bool allAtZero = true;
    for (const Slice &s : slices)
        allAtZero = allAtZero && s.origin[0] == 0.0 && s.origin[1] == 0.0 && s.origin[2] == 0.0;
    plan.havePositions = positioned && !allAtZero;
    if (plan.havePositions) {
        std::stable_sort(slices.begin(), slices.end(), [](const Slice &a, const Slice &b) { return a.position < b.position; });
        for (const Slice &s : slices)
            plan.positions.push_back(s.position);
        if (!placeSlices(plan.positions, 65535, plan.placement, reason))
            return fail(reason, quoted(files.front()) + " belongs to a series that cannot be placed: " + reason + ".");
    } else {
        plan.placement.grid.resize(slices.size());
        for (size_t z = 0; z < slices.size(); ++z)
            plan.placement.grid[z].below = uint32_t(z);
    }
    if (plan.placement.uneven)
        plan.asFloat = true;
    for (const Slice &s : slices)
        plan.files.push_back(s.file);
    std::copy(slices.front().origin, slices.front().origin + 3, plan.origin);
    return true;
}

bool readDicomSeries(const DicomSeriesPlan &plan, const itk::ImageIOBase &first, char *buffer,
                     const std::function<void(int percent)> &progress, std::string &reason)
{
    const uint64_t pixels = first.GetDimensions(0) * first.GetDimensions(1);
    const size_t count = plan.depth();
    if (!plan.asFloat) {
        const uint64_t sliceBytes = pixels * plan.sampleSize();
        for (size_t z = 0; z < count; ++z) {
            itk::IOComponentEnum type;
            if (!readSlice(plan.files[z], buffer + z * sliceBytes, sliceBytes, type, reason))
                return false;
            if (progress)
                progress(static_cast<int>(50 * (z + 1) / count));
        }
        return true;
    }
    // Each file in its own type, widened to doubles; the two file slices around a grid slice are
    // kept, so each file is read once.
    std::vector<char> raw;
    std::vector<double> lower(pixels), upper(pixels);
    long haveLower = -1, haveUpper = -1;
    auto load = [&](uint32_t index, std::vector<double> &into) {
        itk::ImageIOBase::Pointer info = itk::GDCMImageIO::New().GetPointer();
        info->SetFileName(plan.files[index]);
        info->ReadImageInformation();
        const uint64_t bytes = info->GetImageSizeInBytes();
        if (bytes != pixels * uint64_t(info->GetComponentSize()))
            return fail(reason, quoted(plan.files[index]) + " changed while its series was read.");
        raw.resize(bytes);
        itk::IOComponentEnum type;
        if (!readSlice(plan.files[index], raw.data(), bytes, type, reason))
            return false;
        if (!widenSlice(type, raw.data(), pixels, into.data()))
            return fail(reason, quoted(plan.files[index]) + " holds voxels of a type that cannot be read.");
        return true;
    };
    float *out = reinterpret_cast<float *>(buffer);
    for (size_t k = 0; k < count; ++k) {
        const SliceSample &g = plan.placement.grid[k];
        const uint32_t next = std::min<uint32_t>(g.below + 1, uint32_t(plan.files.size() - 1));
        if (haveLower != long(g.below)) {
            if (haveUpper == long(g.below)) {
                lower.swap(upper);
                haveLower = haveUpper;
                haveUpper = -1;
            } else if (!load(g.below, lower)) {
                return false;
            }
            haveLower = g.below;
        }
        if (g.weight > 0.0 && haveUpper != long(next)) {
            if (!load(next, upper))
                return false;
            haveUpper = next;
        }
        float *slice = out + k * pixels;
        if (g.weight > 0.0) {
            const double w = g.weight;
            for (uint64_t i = 0; i < pixels; ++i)
                slice[i] = float((1.0 - w) * lower[i] + w * upper[i]);
        } else {
            for (uint64_t i = 0; i < pixels; ++i)
                slice[i] = float(lower[i]);
        }
        if (progress)
            progress(static_cast<int>(50 * (k + 1) / count));
    }
    return true;
}
