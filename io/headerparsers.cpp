// The headers of MGH and NIfTI-2 files, parsed from their bytes alone.
#include "io/headerimage.h"
#include "io/formats.h"
#include "io/reasons.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Whole values below 1e15 fit a long long, so the cast cannot overflow, and the isfinite test
// keeps NaN and infinity away from it. So 3.0 prints as "3", while 0.5 and NaN go through %g.
std::string number(double v)
{
    // Header numbers in messages: integers as such, the rest as C prints them.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A view of header bytes read in one fixed byte order. It neither owns the bytes nor checks
// offsets, so a parser must test the header's size before it reads fields through it.
class Bytes
{
public:
    Bytes(const unsigned char *data, bool big) : data(data), big(big) {}
    // Each byte is shifted to its place by its rank, so the host's own byte order plays no part.
    // The big-endian bytes 00 00 02 1C give 0x200 + 0x1C = 540; a little-endian file stores the
    // same number as 1C 02 00 00.
    uint64_t unsignedAt(size_t at, unsigned size) const
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v |= uint64_t(data[at + i]) << (8 * (big ? size - 1 - i : i));
        return v;
    }
    // The narrowing casts bring the sign back: the bytes FF FF are 65535 as unsigned and become -1
    // here, which lets the parsers refuse negative sizes.
    int16_t i16(size_t at) const { return int16_t(unsignedAt(at, 2)); }
    int32_t i32(size_t at) const { return int32_t(unsignedAt(at, 4)); }
    int64_t i64(size_t at) const { return int64_t(unsignedAt(at, 8)); }
    float f32(size_t at) const
    {
        // The bits are copied, not read through a cast pointer, since header fields need not be
        // aligned for a float (MGH's voxel sizes start at byte 30).
        const uint32_t bits = uint32_t(unsignedAt(at, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    double f64(size_t at) const
    {
        const uint64_t bits = unsignedAt(at, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }

private:
    const unsigned char *data;
    bool big;
};

// RAS (the formats' own frame) to LPS (ITK's, and this viewer's): x and y turn round.
void rasToLps(double direction[3][3], double origin[3])
{
    // Rows 0 and 1 are x and y; z stays. The change is made in place, so a second call would undo
    // it. An origin of (10, -20, 30) becomes (-10, 20, 30).
    for (int r = 0; r < 2; ++r) {
        origin[r] = -origin[r];
        for (int c = 0; c < 3; ++c)
            direction[r][c] = -direction[r][c];
    }
}

// Columns scaled to unit length; false when one is too short or not finite.
bool normaliseColumns(double d[3][3], double length[3])
{
    // Column c is the direction of voxel axis c. A column (0, 3, 4) gives length 5 and becomes (0,
    // 0.6, 0.8). On failure the earlier columns are already scaled, so d must not be used then.
    for (int c = 0; c < 3; ++c) {
        length[c] = std::sqrt(d[0][c] * d[0][c] + d[1][c] * d[1][c] + d[2][c] * d[2][c]);
        // The isfinite test is needed beside the comparison, because NaN < 1e-9 is false and would
        // pass.
        if (!std::isfinite(length[c]) || length[c] < 1e-9)
            return false;
        for (int r = 0; r < 3; ++r)
            d[r][c] /= length[c];
    }
    return true;
}

// NaN, zero and negative sizes fail. The callers treat a failure differently: the MGH parser
// refuses the file, the NIfTI-2 parser falls back to 1.
bool usableSize(double s)
{
    return std::isfinite(s) && s > 0.0 && s < 1e9;
}

} // namespace

// The image is reset first and filled as the fields pass their checks, so after a refusal it is
// partly filled and must not be used.
std::string parseMghHeader(const unsigned char *bytes, size_t size, const std::string &path, HeaderImage &image)
{
    image = HeaderImage();
    image.formatName = "MGH";
    if (size < mghHeaderBytes)
        return quoted(path) + " is too short for an MGH header: " + std::to_string(size) + " of 284 bytes.";
    const Bytes b(bytes, true);
    const int32_t version = b.i32(0);
    if (version != 1)
        return quoted(path) + " is no MGH file: its version is " + std::to_string(version) + ", not 1.";
    const int32_t frames = b.i32(16);
    for (int i = 0; i < 3; ++i) {
        // Width, height and depth lie at bytes 4, 8 and 12. They are checked while still signed,
        // since a negative side cast to uint64_t would become a huge one.
        const int32_t side = b.i32(4 + 4 * i);
        if (side < 1)
            return quoted(path) + " gives a size of " + std::to_string(side) + " voxels along its axis " + std::to_string(i + 1) + ".";
        image.side[i] = uint64_t(side);
    }
    if (frames < 1)
        return quoted(path) + " gives " + std::to_string(frames) + " frames; an image has at least one.";
    image.volumes = uint64_t(frames);
    const int32_t type = b.i32(20);
    switch (type) {
    case 0: image.type = SampleType::UInt8; break;
    case 1: image.type = SampleType::Int32; break;
    case 3: image.type = SampleType::Float32; break;
    case 4: image.type = SampleType::Int16; break;
    default:
        return quoted(path) + " holds voxels of the MGH type " + std::to_string(type)
               + "; only 0 (uint8), 1 (int32), 3 (float32) and 4 (int16) can be read.";
    }
    image.bigEndian = true;
    image.dataOffset = mghHeaderBytes;
    // The flag takes two bytes, so the floats after it start at byte 30. They are looked at only
    // when it is positive; otherwise whatever they hold cannot make the file fail.
    const int16_t goodRas = b.i16(28);
    if (goodRas <= 0)
        return std::string(); // no voxel sizes or orientation: 1 x 1 x 1, no patient frame
    double d[3][3], centre[3];
    for (int i = 0; i < 3; ++i) {
        image.spacing[i] = b.f32(30 + 4 * i);
        if (!usableSize(image.spacing[i]))
            return quoted(path) + " gives a voxel size of " + number(image.spacing[i]) + " mm along its axis "
                   + std::to_string(i + 1) + ".";
        // The file stores the three components of one axis together, so the axis becomes the
        // column: i = 1, r = 2 reads byte 42 + 12 + 8 = 62 into d[2][1].
        for (int r = 0; r < 3; ++r)
            d[r][i] = b.f32(42 + 12 * i + 4 * r); // x_r, x_a, x_s, then y_..., z_...
        centre[i] = b.f32(78 + 4 * i);
        if (!std::isfinite(centre[i]))
            return quoted(path) + " gives a centre that is not a number.";
    }
    double length[3];
    if (!normaliseColumns(d, length))
        return quoted(path) + " gives a direction of its voxel axes that is no direction.";
    // FreeSurfer writes unit directions; where a file's are longer, the affine (direction times
    // voxel size, as nibabel and FreeSurfer build it) stretches the voxels by their length.
    for (int c = 0; c < 3; ++c)
        image.spacing[c] *= length[c];
    // The centre is that of voxel (width/2, height/2, depth/2), as FreeSurfer places it.
    for (int r = 0; r < 3; ++r) {
        // Steps back from the centre by half the extent of each axis, with unit directions and the
        // spacing already stretched above. With 256 voxels of 1 mm along +x and a centre at 0, the
        // x origin is 0 - 1 * 1 * 128 = -128.
        double o = centre[r];
        for (int c = 0; c < 3; ++c)
            o -= d[r][c] * image.spacing[c] * (double(image.side[c]) / 2.0);
        image.origin[r] = o;
        for (int c = 0; c < 3; ++c)
            image.direction[r][c] = d[r][c];
    }
    // The turn comes last because the centre and the directions used for the origin are both RAS;
    // that -128 ends as +128.
    rasToLps(image.direction, image.origin);
    image.patientFrame = true;
    return std::string();
}

bool isNifti2Header(const unsigned char *bytes, size_t size)
{
    if (size < 4)
        return false;
    // The byte order is not known yet, so both are tried. A big-endian 540 read as little-endian
    // is 469893120, so one header cannot match both ways.
    return Bytes(bytes, false).i32(0) == 540 || Bytes(bytes, true).i32(0) == 540;
}

std::string parseNifti2Header(const unsigned char *bytes, size_t size, const std::string &path, HeaderImage &image)
{
    image = HeaderImage();
    image.formatName = "NIfTI-2";
    if (size < nifti2HeaderBytes || !isNifti2Header(bytes, size))
        return quoted(path) + " is no NIfTI-2 file.";
    // The check above found 540 in one of the two orders, so a header that is not little-endian
    // must be big-endian.
    const bool big = Bytes(bytes, false).i32(0) != 540;
    const Bytes b(bytes, big);
    image.bigEndian = big;
    const std::string lowerPath = lowerCaseName(path);
    // memcmp is used because the signature contains a zero byte, where a string comparison would
    // stop. The .hdr ending is required too, since the loader finds the voxel file by swapping
    // that ending.
    image.pair = std::memcmp(bytes + 4, "ni2\0\r\n\032\n", 8) == 0 && nameEndsWith(lowerPath, ".hdr");
    if (!image.pair && std::memcmp(bytes + 4, "n+2\0\r\n\032\n", 8) != 0) {
        if (std::memcmp(bytes + 4, "ni2\0\r\n\032\n", 8) == 0)
            return quoted(path) + " is the header of a NIfTI-2 pair (.hdr and .img); only single .nii files of NIfTI-2 can be read.";
        return quoted(path) + " has a NIfTI-2 header without its signature (\"n+2\").";
    }
    const int64_t dims = b.i64(16);
    if (dims < 1 || dims > 7)
        return quoted(path) + " gives " + std::to_string(dims) + " dimensions; NIfTI has 1 to 7.";
    // The sides follow the dimension count, from byte 24 on. Those past dims are not read, so a
    // two-dimensional image keeps a depth of 1.
    for (int64_t i = 1; i <= dims; ++i) {
        const int64_t side = b.i64(16 + 8 * size_t(i));
        if (side < 1 || side > (int64_t(1) << 40))
            return quoted(path) + " gives a size of " + std::to_string(side) + " voxels along its axis " + std::to_string(i) + ".";
        // Dimensions from the fourth on multiply into the volume count: sides of 10 and 3 give 30.
        // Two sides at the limit of 2^40 would already overflow 64 bits, hence the checked
        // product.
        if (i <= 3)
            image.side[i - 1] = uint64_t(side);
        else if (__builtin_mul_overflow(image.volumes, uint64_t(side), &image.volumes))
            return quoted(path) + " gives more volumes than can be counted.";
    }
    const int16_t datatype = b.i16(12);
    switch (datatype) {
    case 2: image.type = SampleType::UInt8; break;
    case 4: image.type = SampleType::Int16; break;
    case 8: image.type = SampleType::Int32; break;
    case 16: image.type = SampleType::Float32; break;
    case 64: image.type = SampleType::Float64; break;
    case 256: image.type = SampleType::Int8; break;
    case 512: image.type = SampleType::UInt16; break;
    case 768: image.type = SampleType::UInt32; break;
    case 1024: image.type = SampleType::Int64; break;
    case 1280: image.type = SampleType::UInt64; break;
    default:
        return quoted(path) + " holds voxels of the NIfTI data type " + std::to_string(datatype)
               + "; only images with one scalar value per voxel can be shown, not complex, colour or vector images.";
    }
    // The offset stays signed until both checks are done. Zero is valid for a pair, whose .img
    // need not begin with a header.
    const int64_t offset = b.i64(168);
    if (image.pair && offset < 0)
        return quoted(path) + " places its voxel data at byte " + std::to_string(offset) + " of its .img file.";
    if (!image.pair && offset < int64_t(nifti2HeaderBytes))
        return quoted(path) + " places its voxel data at byte " + std::to_string(offset) + ", inside its 540-byte header.";
    image.dataOffset = uint64_t(offset);
    const double slope = b.f64(176), intercept = b.f64(184);
    // Slope and intercept are taken together or not at all. A slope of 0 means no scaling in
    // NIfTI; applied as it is, it would turn every voxel into the intercept.
    if (std::isfinite(slope) && slope != 0.0 && std::isfinite(intercept)) {
        image.slope = slope;
        image.intercept = intercept;
    }
    for (int i = 0; i < 3; ++i) {
        // The sizes start at byte 112, because the slot at 104 holds the sign used for the qform
        // below. An unusable size becomes 1 instead of a refusal; an sform replaces these values
        // anyway.
        const double s = i < dims ? std::fabs(b.f64(112 + 8 * i)) : 1.0;
        image.spacing[i] = usableSize(s) ? s : 1.0;
    }
    const int32_t qformCode = b.i32(344), sformCode = b.i32(348);
    double d[3][3], origin[3];
    // The sform wins when both forms are set. Its rows start at bytes 400, 432 and 464, each with
    // three matrix entries and then the shift, so row 1 has its origin at byte 456.
    if (sformCode > 0) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                d[r][c] = b.f64(400 + 32 * r + 8 * c);
            origin[r] = b.f64(400 + 32 * r + 24);
        }
        double length[3];
        if (!normaliseColumns(d, length))
            return quoted(path) + " gives an sform whose axes are no directions.";
        // The column lengths are the voxel sizes of the sform, so direction times spacing gives
        // back the stored matrix.
        for (int c = 0; c < 3; ++c)
            image.spacing[c] = length[c];
    } else if (qformCode > 0) {
        const double qb = b.f64(352), qc = b.f64(360), qd = b.f64(368);
        const double sum = qb * qb + qc * qc + qd * qd;
        if (!std::isfinite(sum))
            return quoted(path) + " gives a qform quaternion that is not a number.";
        // The file stores three parts of a unit quaternion and the fourth follows from its length:
        // zeros give qa = 1 and the identity matrix. Rounding can push the sum just over 1, where
        // the square root would be NaN, so qa is 0 there.
        const double qa = sum < 1.0 ? std::sqrt(1.0 - sum) : 0.0;
        // A negative sign turns the third axis round, which a rotation alone cannot express. Zero
        // counts as positive.
        const double qfac = b.f64(104) < 0.0 ? -1.0 : 1.0;
        const double m[3][3] = {{qa * qa + qb * qb - qc * qc - qd * qd, 2 * (qb * qc - qa * qd), 2 * (qb * qd + qa * qc)},
                                {2 * (qb * qc + qa * qd), qa * qa + qc * qc - qb * qb - qd * qd, 2 * (qc * qd - qa * qb)},
                                {2 * (qb * qd - qa * qc), 2 * (qc * qd + qa * qb), qa * qa + qd * qd - qc * qc - qb * qb}};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                d[r][c] = m[r][c] * (c == 2 ? qfac : 1.0);
            origin[r] = b.f64(376 + 8 * r);
        }
        // These lengths are dropped: the columns of a rotation carry no voxel size, so the spacing
        // read above stands.
        double length[3];
        if (!normaliseColumns(d, length))
            return quoted(path) + " gives a qform quaternion that is no rotation.";
    } else {
        return std::string(); // neither form: voxel sizes only, no patient frame
    }
    // Both forms meet here, so the shift of either is checked before it is stored.
    for (int r = 0; r < 3; ++r) {
        if (!std::isfinite(origin[r]))
            return quoted(path) + " gives an origin that is not a number.";
        image.origin[r] = origin[r];
        for (int c = 0; c < 3; ++c)
            image.direction[r][c] = d[r][c];
    }
    rasToLps(image.direction, image.origin);
    // Set last, so an early return leaves the image without a patient frame.
    image.patientFrame = true;
    return std::string();
}
