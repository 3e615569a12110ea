/*
 * Turns a FixtureVolume into files on disk through ITK, and assembles one DICOM file byte by byte
 * without it. The single-file writers get an image with the volume's geometry from makeImage, fill
 * its buffer and pass it to write, where ITK picks the format by the file name. The two DICOM
 * series writers instead build a one-slice image per file, attach its tags and choose the GDCM
 * writer themselves. An ITK error while writing comes back as its description; an empty string
 * means success.
 */
#include "tests/support/imagefixtures.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMImageIOFactory.h>
#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkMINCImageIOFactory.h>
#include <itkHDF5ImageIOFactory.h>
#include <itkMetaDataObject.h>
#include <itkMetaImageIOFactory.h>
#include <itkNiftiImageIOFactory.h>
#include <itkNrrdImageIOFactory.h>
#include <itkRGBPixel.h>
#include <itkTIFFImageIOFactory.h>
#include <itkVTKImageIOFactory.h>

#include <cmath>
#include <cstdint>
#include <fstream>

namespace {

// The writers pick their format by the file name through ITK's factories.
void registerFactories()
{
    // The initialiser of a static local runs once, at the first call, so each writer can call this
    // without registering the factories again.
    static const bool done = [] {
        itk::NiftiImageIOFactory::RegisterOneFactory();
        itk::NrrdImageIOFactory::RegisterOneFactory();
        itk::MetaImageIOFactory::RegisterOneFactory();
        itk::TIFFImageIOFactory::RegisterOneFactory();
        itk::VTKImageIOFactory::RegisterOneFactory();
        itk::GDCMImageIOFactory::RegisterOneFactory();
        itk::MINCImageIOFactory::RegisterOneFactory();
        itk::HDF5ImageIOFactory::RegisterOneFactory();
        return true;
    }();
    (void)done;
}

// The side `count` takes effect only for Dim 4, and the loops stop at three axes for the geometry,
// so a time axis keeps spacing 1, origin 0 and its identity row and column.
template <class Pixel, unsigned Dim>
typename itk::Image<Pixel, Dim>::Pointer makeImage(const FixtureVolume &volume, int count = 1)
{
    using Image = itk::Image<Pixel, Dim>;
    typename Image::SizeType size;
    typename Image::SpacingType spacing;
    size.Fill(1);
    spacing.Fill(1.0);
    const int sides[4] = {volume.width, volume.height, volume.depth, count};
    for (unsigned i = 0; i < Dim; ++i) {
        size[i] = static_cast<itk::SizeValueType>(sides[i]);
        if (i < 3)
            spacing[i] = volume.spacing[i];
    }
    typename Image::Pointer image = Image::New();
    image->SetRegions(typename Image::RegionType(size));
    image->SetSpacing(spacing);
    typename Image::DirectionType direction;
    direction.SetIdentity();
    typename Image::PointType origin;
    origin.Fill(0.0);
    for (unsigned r = 0; r < Dim && r < 3; ++r) {
        origin[r] = volume.origin[r];
        for (unsigned c = 0; c < Dim && c < 3; ++c)
            direction[r][c] = volume.direction[r][c];
    }
    image->SetDirection(direction);
    image->SetOrigin(origin);
    // Allocate() does not clear the buffer when called like this, so a caller must fill every
    // voxel before writing.
    image->Allocate();
    return image;
}

// Setting the input does no work yet: Update() runs the pipeline and writes the file, so it has to
// stay inside the try for an ITK error to become the returned text.
template <class Image> std::string write(const std::string &path, Image *image)
{
    registerFactories();
    try {
        auto writer = itk::ImageFileWriter<Image>::New();
        writer->SetFileName(path);
        writer->SetInput(image);
        writer->Update();
    } catch (const itk::ExceptionObject &e) {
        return e.GetDescription();
    }
    return std::string();
}

// Copies the values in their own order, which is also ITK's: x fastest. There may be no more
// values than voxels, and each must fit Pixel, since converting a double beyond an integer type's
// range is undefined: -200 .. 578 fits int16_t and float but not uint8_t. Integer types drop the
// fraction.
template <class Pixel> std::string writeScalar(const std::string &path, const FixtureVolume &volume)
{
    auto image = makeImage<Pixel, 3>(volume);
    Pixel *p = image->GetBufferPointer();
    for (size_t i = 0; i < volume.values.size(); ++i)
        p[i] = static_cast<Pixel>(volume.values[i]);
    return write(path, image.GetPointer());
}

// Low byte first, whatever the host's byte order; bits above the lowest 16 are dropped. 0x0102
// becomes 02 01.
void put16(std::string &s, unsigned v)
{
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}

// Low half first, so 2 becomes 02 00 00 00.
void put32(std::string &s, uint32_t v)
{
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// Group and element are two separate 16-bit numbers, not one of 32 bits: (0008,0016) becomes 08 00
// 16 00.
std::string tag(unsigned group, unsigned element)
{
    std::string t;
    put16(t, group);
    put16(t, element);
    return t;
}

// One explicit-VR little-endian element with a short length field; values padded to even length.
std::string element(unsigned group, unsigned number, const char *vr, std::string value)
{
    // DICOM pads UIDs with a null byte and text with a space. The 25 characters of
    // "1.2.840.10008.5.1.4.1.1.7" thus become 26, while "OT" stays as it is.
    if (value.size() % 2)
        value += (std::string(vr) == "UI") ? '\0' : ' ';
    std::string e = tag(group, number) + vr;
    // Taken after the padding, so that the length counts the pad byte too. The field has 16 bits,
    // so a value must stay below 65536 bytes.
    put16(e, unsigned(value.size()));
    return e + value;
}

} // namespace

FixtureVolume asymmetricVolume()
{
    FixtureVolume v;
    v.width = 5;
    v.height = 4;
    v.depth = 3;
    v.spacing[0] = 2.0;
    v.spacing[1] = 1.0;
    v.spacing[2] = 3.0;
    // Each step is larger than all the smaller ones together: 7 x ends at 28, below 50, and 7 x +
    // 50 y at 178, below 300. That keeps the values distinct, so changed sides need the steps
    // checked again.
    for (int z = 0; z < v.depth; ++z)
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x)
                v.values.push_back(7 * x + 50 * y + 300 * z - 200);
    return v;
}

std::string writeImageFixture(const std::string &path, const FixtureVolume &volume, FixtureType type)
{
    switch (type) {
    case FixtureType::UInt8: return writeScalar<uint8_t>(path, volume);
    case FixtureType::Int16: return writeScalar<int16_t>(path, volume);
    case FixtureType::Float32: return writeScalar<float>(path, volume);
    }
    // Reached only by a number cast to FixtureType outside its enumerators, as each case returns.
    return "unknown type";
}

std::string write4DFixture(const std::string &path, const FixtureVolume &volume, int count)
{
    auto image = makeImage<int16_t, 4>(volume, count);
    int16_t *p = image->GetBufferPointer();
    const size_t n = volume.values.size();
    // Time points follow each other in the buffer, n values apart, so n has to be width x height x
    // depth. For the 60 values of asymmetricVolume, time point 1 starts at index 60 with -200 +
    // 1000 = 800. The sums must fit int16_t: with 578 as the largest value that holds up to t = 32
    // (32578).
    for (int t = 0; t < count; ++t)
        for (size_t i = 0; i < n; ++i)
            p[t * n + i] = static_cast<int16_t>(volume.values[i] + 1000 * t);
    return write(path, image.GetPointer());
}

std::string writeRgbFixture(const std::string &path, const FixtureVolume &volume)
{
    auto image = makeImage<itk::RGBPixel<uint8_t>, 3>(volume);
    itk::RGBPixel<uint8_t> *p = image->GetBufferPointer();
    // Colours come from the voxel's index; of the values only their number counts. Each channel
    // wraps at 256, blue first, at i = 86 (258 becomes 2).
    for (size_t i = 0; i < volume.values.size(); ++i) {
        p[i].SetRed(uint8_t(i));
        p[i].SetGreen(uint8_t(2 * i));
        p[i].SetBlue(uint8_t(3 * i));
    }
    return write(path, image.GetPointer());
}

std::string writeDicomSeries(const std::string &dir, const std::vector<std::string> &fileNames,
                             const FixtureVolume &volume, const std::string &seriesUid)
{
    registerFactories();
    using Slice = itk::Image<int16_t, 3>;
    const size_t sliceSize = size_t(volume.width) * volume.height;
    // The shorter of depth and fileNames decides how many files are written. The first failure
    // ends the loop, and files already written stay.
    for (int z = 0; z < volume.depth && z < int(fileNames.size()); ++z) {
        FixtureVolume one = volume;
        one.depth = 1;
        Slice::Pointer image = makeImage<int16_t, 3>(one);
        // Replaces the origin makeImage took from the volume: slices stack along the third patient
        // axis from 0, whatever the volume's origin and direction are.
        Slice::PointType origin;
        origin[0] = 0.0;
        origin[1] = 0.0;
        origin[2] = z * volume.spacing[2];
        image->SetOrigin(origin);
        int16_t *p = image->GetBufferPointer();
        for (size_t i = 0; i < sliceSize; ++i)
            p[i] = static_cast<int16_t>(volume.values[z * sliceSize + i]);

        // Kept UIDs tie the files into one series; MR storage carries position and orientation.
        itk::MetaDataDictionary &tags = image->GetMetaDataDictionary();
        itk::EncapsulateMetaData<std::string>(tags, "0008|0016", "1.2.840.10008.5.1.4.1.1.4");
        // Each file needs an instance UID of its own, so the slice number, from 1, is appended to
        // the series UID.
        itk::EncapsulateMetaData<std::string>(tags, "0008|0018", seriesUid + "." + std::to_string(z + 1));
        itk::EncapsulateMetaData<std::string>(tags, "0008|0060", "MR");
        itk::EncapsulateMetaData<std::string>(tags, "0028|0004", "MONOCHROME2");
        itk::EncapsulateMetaData<std::string>(tags, "0020|000d", "1.2.826.0.1.3680043.2.1125.1");
        itk::EncapsulateMetaData<std::string>(tags, "0020|000e", seriesUid);
        itk::EncapsulateMetaData<std::string>(tags, "0020|0013", std::to_string(z + 1));
        itk::EncapsulateMetaData<std::string>(tags, "0018|0050", std::to_string(volume.spacing[2]));

        auto io = itk::GDCMImageIO::New();
        // Without this the GDCM writer makes up new UIDs, and the ones set above would not reach
        // the files.
        io->KeepOriginalUIDOn();
        try {
            auto writer = itk::ImageFileWriter<Slice>::New();
            writer->SetImageIO(io);
            writer->SetFileName(dir + "/" + fileNames[z]);
            writer->SetInput(image);
            writer->Update();
        } catch (const itk::ExceptionObject &e) {
            return e.GetDescription();
        }
    }
    return std::string();
}

std::string writeDicomSeriesAt(const std::string &dir, const FixtureVolume &volume, const std::string &seriesUid,
                               const std::vector<double> &positions, const std::vector<double> &slopes, double intercept)
{
    registerFactories();
    using Slice = itk::Image<int16_t, 3>;
    const size_t sliceSize = size_t(volume.width) * volume.height;
    // When slopes is not empty it needs an entry for each slice written here, because slopes[z] is
    // read unchecked.
    for (int z = 0; z < volume.depth && z < int(positions.size()); ++z) {
        FixtureVolume one = volume;
        one.depth = 1;
        Slice::Pointer image = makeImage<int16_t, 3>(one);
        Slice::PointType origin;
        for (int r = 0; r < 3; ++r)
            origin[r] = volume.origin[r] + positions[z] * volume.direction[r][2];
        image->SetOrigin(origin);
        const double slope = slopes.empty() ? 1.0 : slopes[z];
        int16_t *p = image->GetBufferPointer();
        // The inverse of slope x stored + intercept: value 100 with slope 2 and intercept -200 is
        // stored as 150. Rounding can shift the restored value by up to half a slope. Slopes must
        // not be 0, and the stored number must fit int16_t.
        for (size_t i = 0; i < sliceSize; ++i)
            p[i] = static_cast<int16_t>(std::lround((volume.values[z * sliceSize + i] - intercept) / slope));

        itk::MetaDataDictionary &tags = image->GetMetaDataDictionary();
        // Rescale slope and intercept belong to the CT image module, not the classic MR one, so
        // the storage class changes with slopes, and the modality below must agree with it.
        itk::EncapsulateMetaData<std::string>(tags, "0008|0016", slopes.empty() ? "1.2.840.10008.5.1.4.1.1.4"
                                                                                : "1.2.840.10008.5.1.4.1.1.2");
        itk::EncapsulateMetaData<std::string>(tags, "0008|0018", seriesUid + "." + std::to_string(z + 1));
        itk::EncapsulateMetaData<std::string>(tags, "0008|0060", slopes.empty() ? "MR" : "CT");
        itk::EncapsulateMetaData<std::string>(tags, "0028|0004", "MONOCHROME2");
        itk::EncapsulateMetaData<std::string>(tags, "0020|000d", "1.2.826.0.1.3680043.2.1125.1");
        itk::EncapsulateMetaData<std::string>(tags, "0020|000e", seriesUid);
        itk::EncapsulateMetaData<std::string>(tags, "0020|0013", std::to_string(z + 1));
        if (!slopes.empty()) {
            // std::to_string keeps six decimals, so a slope that needs more is written differently
            // from the one used for the stored values.
            itk::EncapsulateMetaData<std::string>(tags, "0028|1053", std::to_string(slope));
            itk::EncapsulateMetaData<std::string>(tags, "0028|1052", std::to_string(intercept));
        }
        auto io = itk::GDCMImageIO::New();
        io->KeepOriginalUIDOn();
        try {
            auto writer = itk::ImageFileWriter<Slice>::New();
            writer->SetImageIO(io);
            writer->SetFileName(dir + "/" + std::to_string(z) + ".dcm");
            writer->SetInput(image);
            writer->Update();
        } catch (const itk::ExceptionObject &e) {
            return e.GetDescription();
        }
    }
    return std::string();
}

// The meta group is built first because the group length that precedes it in the file counts its
// bytes.
std::string dicomWithoutPixelData()
{
    std::string meta;
    // OB has the long form: two reserved bytes, then a 32-bit length.
    meta += tag(0x0002, 0x0001) + std::string("OB\0\0", 4);
    put32(meta, 2);
    meta += std::string("\0\1", 2);
    meta += element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
    meta += element(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.2.1125.9");
    // Explicit VR little endian, the encoding that element() produces; the two must change
    // together.
    meta += element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    std::string group = tag(0x0002, 0x0000) + "UL";
    put16(group, 4);
    // Counts what follows this element up to the data set: 14 + 34 + 36 + 28 = 112 bytes.
    put32(group, uint32_t(meta.size()));

    std::string data = std::string(128, '\0') + "DICM" + group + meta;
    // Data set tags must ascend. The class and instance UIDs repeat those of the meta group.
    data += element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    data += element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1125.9");
    data += element(0x0008, 0x0060, "CS", "OT");
    data += element(0x0010, 0x0010, "PN", "Ohne^Bild");
    data += element(0x0020, 0x000e, "UI", "1.2.826.0.1.3680043.2.1125.8");
    return data;
}
