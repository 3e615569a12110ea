// Where the uncompressed formats keep their samples, from ITK's reading of the header and our own
// look at it; part of the ITK reader.
#include "io/itkplainvoxels.h"

#include "io/formats.h"
#include "io/voxelblocks.h"

#include <itkMetaImageIO.h>

#include <sys/stat.h>

namespace {

bool plainVoxelsWhere(itk::ImageIOBase &io, ImageFormat format, const std::string &path, uint64_t n, SampleType type,
                      FileVoxels &voxels)
{
    const uint64_t size = sampleBytes(type);
    if (type == SampleType::None || size != io.GetComponentSize())
        return false;
    voxels.file = path;
    voxels.count = n;
    voxels.type = type;
    const std::string lower = lowerCaseName(path);
    switch (format) {
    case ImageFormat::Nifti:
        voxels.zeroNonFinite = type == SampleType::Float32 || type == SampleType::Float64;
        return nameEndsWith(lower, ".nii") && niftiPlainVoxels(path, size, voxels.offset, voxels.swapBytes);
    case ImageFormat::Nrrd: {
        bool big = false, given = false;
        if (!nameEndsWith(lower, ".nrrd") || !nrrdRawDataOffset(path, voxels.offset, big, given) || (size > 1 && !given))
            return false;
        voxels.swapBytes = size > 1 && big;
        return true;
    }
    case ImageFormat::MetaImage: {
        const MetaImage *meta = static_cast<itk::MetaImageIO &>(io).GetMetaImagePointer();
        // Text samples, and samples that MetaIO maps through an intensity function, are its own.
        if (meta->CompressedData() || !meta->BinaryData() || meta->ElementToIntensityFunctionSlope() != 1.0
            || meta->ElementToIntensityFunctionOffset() != 0.0)
            return false;
        voxels.swapBytes = size > 1 && meta->BinaryDataByteOrderMSB();
        const std::string name = meta->ElementDataFileName();
        const std::string lowerName = lowerCaseName(name);
        if (lowerName == "local")
            return meta->HeaderSize() == 0 && metaImageLocalDataOffset(path, voxels.offset);
        if (name.empty() || lowerName.compare(0, 4, "list") == 0 || name.find('%') != std::string::npos
            || name.find(' ') != std::string::npos)
            return false;
        const size_t slash = path.find_last_of('/');
        voxels.file = name[0] == '/' || slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
        if (meta->HeaderSize() >= 0) {
            voxels.offset = uint64_t(meta->HeaderSize());
            return true;
        }
        // -1: the samples are the file's last bytes.
        struct stat info;
        if (meta->HeaderSize() != -1 || ::stat(voxels.file.c_str(), &info) != 0 || uint64_t(info.st_size) < n * size)
            return false;
        voxels.offset = uint64_t(info.st_size) - n * size;
        return true;
    }
    default: return false;
    }
}

} // namespace

// Only a file that holds all of them: the library's read says what is wrong with one that does not.
bool plainVoxelsOf(itk::ImageIOBase &io, ImageFormat format, const std::string &path, uint64_t n, SampleType type,
                   FileVoxels &voxels)
{
    if (!plainVoxelsWhere(io, format, path, n, type, voxels))
        return false;
    struct stat info;
    return ::stat(voxels.file.c_str(), &info) == 0 && S_ISREG(info.st_mode)
           && uint64_t(info.st_size) >= voxels.offset && (uint64_t(info.st_size) - voxels.offset) / sampleBytes(voxels.type) >= n;
}

