// The ITK reader of each format and the names of its sample types.
#include "io/itkimageio.h"

#include "io/formats.h"

#include <itkGDCMImageIO.h>
#include <itkHDF5ImageIO.h>
#include <itkMINCImageIO.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkTIFFImageIO.h>
#include <itkVTKImageIO.h>

#include <type_traits>

// Chooses the ITK reader object for a format and translates ITK's component types into SampleType.
// A reader made here knows no file yet: readImageHeader gives it the path and has it read the
// header, and only then does its component type mean anything to sampleTypeOf. A format or type
// without a match comes back as a null pointer or SampleType::None, which the callers turn into a
// refusal.
itk::ImageIOBase::Pointer makeImageIO(ImageFormat format)
{
    switch (format) {
    // The returned base-class Pointer takes its own reference before the temporary from New() lets
    // go, so the reader outlives this statement.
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

// Calls f with a null pointer of the C++ type of an ITK component type; false for a type
// without one.
template <class F> bool withComponentType(itk::IOComponentEnum type, F &&f)
{
    using C = itk::IOComponentEnum;
    switch (type) {
    case C::UCHAR: f(static_cast<const unsigned char *>(nullptr)); return true;
    // Named signed char because the signedness of plain char depends on the platform.
    case C::CHAR: f(static_cast<const signed char *>(nullptr)); return true;
    case C::USHORT: f(static_cast<const unsigned short *>(nullptr)); return true;
    case C::SHORT: f(static_cast<const short *>(nullptr)); return true;
    case C::UINT: f(static_cast<const unsigned int *>(nullptr)); return true;
    case C::INT: f(static_cast<const int *>(nullptr)); return true;
    // long and long long are distinct C++ types even where both have 64 bits, so each needs its
    // own case.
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
    // Stays None when withComponentType knows no C++ type and never calls the lambda.
    SampleType sample = SampleType::None;
    // The pointer is null and only its type is used; it must not be dereferenced.
    withComponentType(type, [&sample](auto pointer) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(pointer)>>;
        sample = sampleTypeFor<T>();
    });
    return sample;
}

bool isCompressedNifti(const std::string &path)
{
    // Judged by the name alone, in any case: "SCAN.NII.GZ" counts, a gzip file named "scan.nii"
    // does not.
    return nameEndsWith(lowerCaseName(path), ".nii.gz");
}
