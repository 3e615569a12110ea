// DICOM series: the files of a directory that make up one volume, and reading them slice by
// slice. GDCM's series scan parses every file it is given, so only files that pass our checks
// reach it.
#include "io/dicomseries.h"

#include "io/fileaccess.h"
#include "io/formatchecks.h"
#include "io/formats.h"
#include "io/loadmessages.h"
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

std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

bool fail(std::string &reason, const std::string &text)
{
    reason = text;
    return false;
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
    if (!hasDicomPreamble(data.data(), data.size()))
        return false;
    return data.find(std::string("\xe0\x7f\x10\x00", 4)) == std::string::npos
           && data.find(std::string("\x7f\xe0\x00\x10", 4)) == std::string::npos;
}


// Reads each slice of a DICOM series from its own file into the buffer, one after the other.
// The distance between the first and the last position, taken along the slices' normal, gives the
// spacing between slices (left as it is when the files have no positions).
bool readDicomSeries(const std::vector<std::string> &files, itk::ImageIOBase &first, char *buffer, double &spacingZ,
                     const std::function<void(int percent)> &progress, std::string &reason)
{
    const uint64_t width = first.GetDimensions(0), height = first.GetDimensions(1);
    const uint64_t componentSize = first.GetComponentSize();
    const uint64_t sliceBytes = width * height * componentSize;
    const std::vector<double> row = first.GetDirection(0), column = first.GetDirection(1);
    const double normal[3] = {row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2],
                              row[0] * column[1] - row[1] * column[0]};
    double firstPosition = 0.0, lastPosition = 0.0;
    for (size_t z = 0; z < files.size(); ++z) {
        itk::ImageIOBase::Pointer slice = itk::GDCMImageIO::New().GetPointer();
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
            return fail(reason, endsInsideVoxelData(files[z]));
        double position = 0.0;
        for (unsigned i = 0; i < 3 && i < dimensions; ++i)
            position += slice->GetOrigin(i) * normal[i];
        (z == 0 ? firstPosition : lastPosition) = position;
        if (progress)
            progress(static_cast<int>(50 * (z + 1) / files.size()));
    }
    const double between = std::fabs(lastPosition - firstPosition) / double(files.size() - 1);
    if (between > 0.0)
        spacingZ = between;
    return true;
}

