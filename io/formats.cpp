// The formats in one table, in the manner of an image-IO factory: each row says how its files
// are recognised and checked, so adding a format is adding a row.
#include "io/formats.h"

#include "io/fileaccess.h"
#include "io/formatchecks.h"

#include <unistd.h>

#include <cstring>

namespace {

// A .img is described by the .hdr beside it, in the same letter case.
std::string niftiCheck(const std::string &path)
{
    if (nameEndsWith(lowerCaseName(path), ".img")) {
        const bool upper = path.compare(path.size() - 4, 4, ".IMG") == 0;
        return niftiProblem(path.substr(0, path.size() - 4) + (upper ? ".HDR" : ".hdr"));
    }
    return niftiProblem(path);
}

std::string dicomCheck(const std::string &path)
{
    return dicomProblem(path);
}

const FormatEntry *entryOf(ImageFormat format)
{
    for (const FormatEntry &e : imageFormats()) {
        if (e.format == format)
            return &e;
    }
    return nullptr;
}

// The most bytes any sniffer looks at.
constexpr size_t sniffBytes = 132;

} // namespace

const std::vector<FormatEntry> &imageFormats()
{
    static const std::vector<FormatEntry> table = {
        {ImageFormat::Nifti, "NIfTI", {".nii.gz", ".nii", ".hdr", ".img"}, nullptr, niftiCheck},
        {ImageFormat::Nrrd, "NRRD", {".nrrd", ".nhdr"}, nullptr, nullptr},
        {ImageFormat::MetaImage, "MetaImage", {".mha", ".mhd"}, nullptr, metaImageProblem},
        {ImageFormat::Tiff, "TIFF", {".tif", ".tiff"}, nullptr, tiffProblem},
        {ImageFormat::Vtk, "VTK", {".vtk"}, nullptr, nullptr},
        {ImageFormat::Dicom, "DICOM", {".dcm", ".ima"}, hasDicomPreamble, dicomCheck},
        {ImageFormat::Minc, "MINC", {".mnc"}, nullptr, mincProblem},
        // Read by our own reader, which makes its checks as it goes.
        {ImageFormat::Mgh, "MGH", {".mgh", ".mgz"}, nullptr, nullptr},
        // Images as ITK writes them into HDF5.
        {ImageFormat::Hdf5, "HDF5", {".h5", ".hdf5"}, nullptr, hdf5ImageProblem},
    };
    return table;
}

std::string lowerCaseName(std::string name)
{
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

bool nameEndsWith(const std::string &lowerName, const char *ending)
{
    const size_t length = std::strlen(ending);
    return lowerName.size() >= length && lowerName.compare(lowerName.size() - length, length, ending) == 0;
}

ImageFormat imageFormatForName(const std::string &path)
{
    const std::string name = lowerCaseName(path);
    for (const FormatEntry &e : imageFormats()) {
        for (const char *ending : e.endings) {
            if (nameEndsWith(name, ending))
                return e.format;
        }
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
    char head[sniffBytes];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t r = ::read(fd, head + got, sizeof head - got);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    for (const FormatEntry &e : imageFormats()) {
        if (e.sniff && e.sniff(head, got))
            return e.format;
    }
    return ImageFormat::None;
}

const char *imageFormatName(ImageFormat format)
{
    const FormatEntry *e = entryOf(format);
    return e ? e->name : "raw";
}

std::string formatProblem(ImageFormat format, const std::string &path)
{
    const FormatEntry *e = entryOf(format);
    return e && e->check ? e->check(path) : std::string();
}
