#ifndef QUARNEL_TESTS_CRAFTEDFILES_H
#define QUARNEL_TESTS_CRAFTEDFILES_H

#include <cstdint>
#include <string>
#include <vector>

// Files of the medical formats built byte by byte, so a header can say what no writer would:
// lengths, offsets and counts that disagree with the file. Used by the tests of the refusals and
// as seeds of the fuzz targets. No library involved.

// One page of a classic little-endian TIFF file, uncompressed, one sample per pixel.
struct CraftedTiffPage {
    uint32_t width = 4;
    uint32_t height = 4;
    uint16_t bits = 8;
    uint16_t sampleFormat = 1; // 1 unsigned, 2 signed, 3 floating point
    uint32_t rowsPerStrip = 2;
    int strips = -1;           // strip entries written; -1: as many as the height needs
    int64_t stripBytes = -1;   // byte count of every strip; -1: what its rows need
    int64_t firstOffset = -1;  // offset of the first strip; -1: inside the file's data block
    std::string description;   // an ImageDescription tag when not empty
    bool terminated = true;    // the description ends with its NUL byte
    bool pointsToItself = false; // the page's next-directory offset names the page itself
    std::string dateTime;      // a DateTime tag of these characters (and its NUL) when not empty
    int subfileType = -1;      // a NewSubfileType tag when 0 or more (1 reduced resolution, 2 page, 4 mask)
    bool secondSampleFormat = false; // the SampleFormat tag once more, saying unsigned
    uint32_t rawTag[4] = {0, 0, 0, 0}; // tag, type, count, value field of one more entry when the tag is not 0
};

// The pages in one file, pixel values 0, 1, 2, ... in a data block that every page's strips share.
std::string craftedTiff(const std::vector<CraftedTiffPage> &pages);

// `count` pages of 2 x 2 bytes whose directories (five tags each) share one strip.
std::string craftedTiffPages(int count);

// A single-file NIfTI-1 volume of 16-bit voxels, the header fields as given.
struct CraftedNifti {
    int16_t dim[8] = {3, 5, 4, 3, 1, 1, 1, 1};
    float pixdim[8] = {1, 2, 1, 3, 0, 0, 0, 0};
    float voxOffset = 352;
    int16_t qformCode = 1;
    int16_t sformCode = 1;
    float quatern[3] = {0, 0, 0};
    float qoffset[3] = {0, 0, 0};
    float srow[12] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0};
    int64_t dataBytes = -1; // voxel bytes written after the offset; -1: dim[1] x dim[2] x dim[3] x 2
};
std::string craftedNifti(const CraftedNifti &header);

// A MetaImage file: the header lines as given, then `dataBytes` bytes of data.
std::string craftedMetaImage(const std::string &header, int dataBytes);

// A DICOM Part 10 file, explicit VR little endian, of one 16-bit monochrome frame or more.
struct CraftedDicom {
    uint16_t rows = 4;
    uint16_t columns = 5;
    uint16_t bitsAllocated = 16;
    uint16_t samples = 1;
    int frames = 0;               // a NumberOfFrames element when above 0
    int64_t pixelLength = -1;     // the pixel data element's length field; -1: the bytes written
    int64_t pixelBytes = -1;      // bytes of pixel data written; -1: what rows x columns x frames need
    std::string extra;            // elements (as bytes, see dicomElement) put before the pixel data
    std::string seriesUid = "1.2.826.0.1.3680043.2.1125.77";
    int instance = 1;
    double position = 0.0;        // ImagePositionPatient's z
    bool wideColumns = false;     // Columns written in four bytes instead of two
    std::string photometric;      // PhotometricInterpretation; "": as the samples say
    int highBit = -1;             // HighBit; -1: one less than the bits
    bool pixelRepresentation = true; // a PixelRepresentation element
    unsigned pixelRepresentationValue = 0;
    // The SOP class (Secondary Capture unless given), and whether the plane's position and
    // orientation stand at the top level (an Enhanced CT or MR file has them in its functional
    // groups, given in `extra`).
    std::string sopClass = "1.2.840.10008.5.1.4.1.1.7";
    bool planeAtTopLevel = true;
};
std::string craftedDicom(const CraftedDicom &file);

// One explicit little-endian element; VRs with a 32-bit length (OB, OW, SQ, UN, UT, ...) get it.
// lengthField overrides the length written (0xFFFFFFFF: undefined).
std::string dicomElement(unsigned group, unsigned element, const char *vr, const std::string &value,
                         int64_t lengthField = -1);
// A sequence item (FFFE,E000) of the given length field around the bytes.
std::string dicomItem(const std::string &content, int64_t lengthField = -1);

// A FreeSurfer MGH volume: the 284-byte big-endian header, then the voxels of its type
// (0 uint8, 1 int32, 3 float32, 4 int16), x fastest. directions holds x_r, x_a, x_s, y_r, ... (RAS).
struct CraftedMgh {
    int32_t version = 1;
    int32_t sides[3] = {5, 4, 3};
    int32_t frames = 1;
    int32_t type = 4;
    int16_t goodRas = 1;
    float spacing[3] = {2.0f, 1.0f, 3.0f};
    float directions[9] = {-1, 0, 0, 0, 0, -1, 0, 1, 0}; // FreeSurfer's conformed LIA
    float centre[3] = {10.0f, -20.0f, 30.0f};
    std::vector<double> values; // every frame's; fewer are written as zeros
    int64_t dataBytes = -1;     // bytes of voxel data written; -1: all the header announces
};
std::string craftedMgh(const CraftedMgh &file);

// A single-file NIfTI-2 volume (540-byte header, voxel data at voxOffset), little endian unless
// bigEndian. srow holds the sform's three rows (RAS), used when sformCode > 0.
struct CraftedNifti2 {
    int64_t dims[8] = {3, 5, 4, 3, 1, 1, 1, 1};
    int16_t datatype = 4; // int16
    int16_t bitpix = 16;
    double pixdim[8] = {1, 2, 1, 3, 1, 1, 1, 1};
    int64_t voxOffset = 544;
    double slope = 0.0, intercept = 0.0;
    int32_t qformCode = 0, sformCode = 1;
    double quatern[3] = {0, 0, 0}, qoffset[3] = {0, 0, 0};
    double srow[3][4] = {{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 3, 0}};
    std::string magic = std::string("n+2\0\r\n\032\n", 8);
    bool bigEndian = false;
    std::vector<double> values; // stored as the data type says
    int64_t dataBytes = -1;     // bytes of voxel data written; -1: all the header announces
};
std::string craftedNifti2(const CraftedNifti2 &file);

#endif
