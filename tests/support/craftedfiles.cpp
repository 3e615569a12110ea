/*
 * Assembles TIFF, NIfTI, MetaImage, DICOM and MGH images as byte strings in memory; nothing here
 * touches the disk. A builder writes the header fields as its caller gave them, then appends
 * patterned or supplied pixel data, so the two may contradict each other. TIFF, NIfTI-1 and DICOM
 * go through the little-endian put16 and put32, while MGH and NIfTI-2 use putNumber, which takes
 * the byte order as an argument. Mostly fields are appended in file order, so moving one call
 * shifts what comes after it.
 */
#include "tests/support/craftedfiles.h"

#include <algorithm>
#include <cstring>

namespace {

// Low byte first, and bits above the sixteenth are dropped: 42 becomes 2A 00.
void put16(std::string &s, unsigned v)
{
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}

void put32(std::string &s, uint32_t v)
{
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and is written as 00
// 00 80 3F.
void putFloat(std::string &s, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(s, v);
}

// Overwrites four bytes that must already exist, as the index is not checked.
void set32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xff);
}

// One directory entry before layout. Type 2 takes its value from bytes, other types from values;
// count is written as given and never compared with either.
struct Entry {
    unsigned tag, type;
    uint32_t count;
    std::vector<uint32_t> values; // SHORT or LONG values
    std::string bytes;            // ASCII
    bool raw = false;             // values[0] is the value field as it stands
};

// A directory at `at` (its entries sorted by tag); values that do not fit the entry follow it.
std::string directory(std::vector<Entry> entries, uint32_t at, uint32_t next)
{
    // TIFF wants ascending tags, so callers may add entries in whatever order suits them. The
    // vector is a copy, and the caller's own order stays.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    std::string ifd, extra;
    // Offset of the first byte after the directory: two bytes of entry count, twelve per entry,
    // four for the next offset. Nine entries at 24 give 24 + 2 + 108 + 4 = 138.
    const uint32_t extraAt = at + 2 + 12 * uint32_t(entries.size()) + 4;
    put16(ifd, unsigned(entries.size()));
    for (const Entry &e : entries) {
        put16(ifd, e.tag);
        put16(ifd, e.type);
        put32(ifd, e.count);
        std::string value;
        // Nothing is stored outside the entry here, so its type and count can claim data that the
        // file does not hold.
        if (e.raw) {
            put32(ifd, e.values[0]);
            continue;
        }
        if (e.type == 2) {
            value = e.bytes;
        } else {
            for (uint32_t v : e.values) {
                if (e.type == 3)
                    put16(value, v);
                else
                    put32(value, v);
            }
        }
        // A value of up to four bytes stands in the entry itself, padded with zeros at its end; a
        // longer one is replaced by its offset.
        if (value.size() <= 4) {
            value.resize(4, '\0');
            ifd += value;
        } else {
            put32(ifd, extraAt + uint32_t(extra.size()));
            extra += value;
            // Keeps the following value, and the directory after this one, at an even offset.
            if (extra.size() % 2)
                extra += '\0';
        }
    }
    put32(ifd, next);
    return ifd + extra;
}

} // namespace

std::string craftedTiff(const std::vector<CraftedTiffPage> &pages)
{
    uint64_t block = 0;
    // The shared data block is as large as the biggest page needs; depths below 8 bits count as
    // one byte per pixel.
    for (const CraftedTiffPage &p : pages)
        block = std::max<uint64_t>(block, uint64_t(p.width) * p.height * (p.bits / 8 ? p.bits / 8 : 1));
    // The header takes 8 bytes, so an even block puts the first directory at an even offset.
    block += block % 2;
    std::string file = "II";
    put16(file, 42);
    put32(file, 0); // first directory, set below
    for (uint64_t i = 0; i < block; ++i)
        file += char(i & 0xff);
    set32(file, 4, uint32_t(file.size()));
    for (size_t n = 0; n < pages.size(); ++n) {
        const CraftedTiffPage &p = pages[n];
        const uint32_t rowBytes = p.width * std::max(1, p.bits / 8);
        // A huge rowsPerStrip is limited to the height for this arithmetic only; its tag still
        // carries the given number. With strips at -1, both height and rowsPerStrip must be above
        // 0 because the next line divides by rows.
        const uint32_t rows = std::min(p.rowsPerStrip, p.height);
        const int strips = p.strips >= 0 ? p.strips : int((p.height + rows - 1) / rows);
        std::vector<uint32_t> offsets, counts;
        for (int s = 0; s < strips; ++s) {
            // Strips lie one after another from offset 8. The default 4 x 4 page of 8 bits has two
            // strips of 8 bytes, at 8 and 16; firstOffset moves only the first.
            offsets.push_back(p.firstOffset >= 0 && s == 0 ? uint32_t(p.firstOffset) : 8 + uint32_t(s) * rows * rowBytes);
            counts.push_back(p.stripBytes >= 0 ? uint32_t(p.stripBytes) : rows * rowBytes);
        }
        std::vector<Entry> entries = {
            {256, 4, 1, {p.width}, {}},
            {257, 4, 1, {p.height}, {}},
            {258, 3, 1, {p.bits}, {}},
            {259, 3, 1, {1}, {}},
            {262, 3, 1, {1}, {}},
            {273, 4, uint32_t(strips), offsets, {}},
            {277, 3, 1, {1}, {}},
            {278, 4, 1, {p.rowsPerStrip}, {}},
            {279, 4, uint32_t(strips), counts, {}},
        };
        if (!p.dateTime.empty())
            entries.push_back({306, 2, uint32_t(p.dateTime.size() + 1), {}, p.dateTime + std::string(1, '\0')});
        if (p.subfileType >= 0)
            entries.push_back({254, 4, 1, {uint32_t(p.subfileType)}, {}});
        if (p.sampleFormat != 1)
            entries.push_back({339, 3, 1, {p.sampleFormat}, {}});
        if (p.secondSampleFormat)
            entries.push_back({339, 3, 1, {1}, {}});
        if (p.rawTag[0] != 0)
            entries.push_back({p.rawTag[0], p.rawTag[1], p.rawTag[2], {p.rawTag[3]}, {}, true});
        // The count follows the text as written, so an unterminated description has no NUL inside
        // its count either.
        if (!p.description.empty()) {
            const std::string text = p.description + (p.terminated ? std::string(1, '\0') : std::string());
            entries.push_back({270, 2, uint32_t(text.size()), {}, text});
        }
        const uint32_t at = uint32_t(file.size());
        // Laid out once just to learn its length, which does not depend on the next offset, then
        // again with that offset. A default page at 24 takes 114 + 16 = 130 bytes, so the next one
        // starts at 154.
        std::string ifd = directory(entries, at, 0);
        const uint32_t next = p.pointsToItself ? at : n + 1 < pages.size() ? at + uint32_t(ifd.size()) : 0;
        ifd = directory(entries, at, next);
        file += ifd;
    }
    return file;
}

std::string craftedTiffPages(int count)
{
    std::string file = "II";
    put16(file, 42);
    // The header's 8 bytes and the 4 bytes of the strip come before the first directory.
    put32(file, 12);
    put32(file, 0x04030201); // the one strip of every page
    // Holds only while there are five entries whose values all fit in place: 66 bytes each, so
    // page n starts at 12 + 66n.
    const unsigned entrySize = 2 + 5 * 12 + 4;
    for (int n = 0; n < count; ++n) {
        const uint32_t at = uint32_t(file.size());
        std::vector<Entry> entries = {{256, 4, 1, {2}, {}},
                                      {257, 4, 1, {2}, {}},
                                      {258, 3, 1, {8}, {}},
                                      {273, 4, 1, {8}, {}},
                                      {279, 4, 1, {4}, {}}};
        file += directory(entries, at, n + 1 < count ? at + entrySize : 0);
    }
    return file;
}

std::string craftedNifti(const CraftedNifti &h)
{
    std::string s;
    put32(s, 348);
    // Each resize fills with zeros up to the offset of the next field, here dim at 40. It works
    // only while the string is still shorter than that offset.
    s.resize(40, '\0');
    for (int16_t d : h.dim)
        put16(s, uint16_t(d));
    s.resize(70, '\0');
    put16(s, 4);  // datatype: signed 16-bit
    put16(s, 16); // bitpix
    put16(s, 0);  // slice_start
    for (float p : h.pixdim)
        putFloat(s, p);
    putFloat(s, h.voxOffset);
    putFloat(s, 1.0f); // scl_slope
    s.resize(252, '\0');
    put16(s, uint16_t(h.qformCode));
    put16(s, uint16_t(h.sformCode));
    for (float q : h.quatern)
        putFloat(s, q);
    for (float q : h.qoffset)
        putFloat(s, q);
    for (float r : h.srow)
        putFloat(s, r);
    s.resize(344, '\0');
    // The explicit length keeps the NUL, at which a plain literal would end.
    s += std::string("n+1\0", 4);
    s += std::string(4, '\0'); // no extensions
    // Negative sides count as 0, and the 64-bit product cannot overflow with three 16-bit sides.
    // Dimensions beyond the third add no voxels.
    const int64_t voxels = int64_t(std::max<int16_t>(h.dim[1], 0)) * std::max<int16_t>(h.dim[2], 0)
                           * std::max<int16_t>(h.dim[3], 0);
    const int64_t bytes = h.dataBytes >= 0 ? h.dataBytes : 2 * voxels;
    // For an offset outside this range, or NaN, no gap is written: the voxels follow at 352 while
    // the header keeps its claim.
    if (h.voxOffset >= 352 && h.voxOffset < 1e6f)
        s.resize(size_t(h.voxOffset), '\0');
    for (int64_t i = 0; i < bytes; ++i)
        s += char((i * 37) & 0xff);
    return s;
}

// Nothing is put between header and data, so the header text must bring its own final line break.
std::string craftedMetaImage(const std::string &header, int dataBytes)
{
    std::string s = header;
    for (int i = 0; i < dataBytes; ++i)
        s += char((i * 13) & 0xff);
    return s;
}

// Pads odd values to an even length, with NUL for UI and OB and a space otherwise: a UID of 19
// characters takes 20 bytes. lengthField changes only the number written, not the bytes that
// follow. vr must have exactly two characters, since it is appended unchecked.
std::string dicomElement(unsigned group, unsigned element, const char *vr, const std::string &value, int64_t lengthField)
{
    std::string v = value;
    if (v.size() % 2)
        v += (std::strcmp(vr, "UI") == 0 || std::strcmp(vr, "OB") == 0) ? '\0' : ' ';
    std::string e;
    put16(e, group);
    put16(e, element);
    e += vr;
    const uint32_t length = lengthField >= 0 ? uint32_t(lengthField) : uint32_t(v.size());
    static const char *const longVrs[] = {"OB", "OD", "OF", "OL", "OW", "SQ", "UC", "UN", "UR", "UT"};
    bool isLong = false;
    for (const char *l : longVrs)
        isLong = isLong || std::strcmp(vr, l) == 0;
    // The long form has two reserved zero bytes before a 32-bit length; the short form keeps only
    // the low 16 bits of the length.
    if (isLong) {
        put16(e, 0);
        put32(e, length);
    } else {
        put16(e, length & 0xffff);
    }
    return e + v;
}

// Items have no VR and always a 32-bit length. No padding or delimiter is added, so content for an
// undefined length must bring its own end marker.
std::string dicomItem(const std::string &content, int64_t lengthField)
{
    std::string e;
    put16(e, 0xfffe);
    put16(e, 0xe000);
    put32(e, lengthField >= 0 ? uint32_t(lengthField) : uint32_t(content.size()));
    return e + content;
}

std::string craftedDicom(const CraftedDicom &f)
{
    auto us = [](unsigned v) {
        std::string s;
        put16(s, v);
        return s;
    };
    // Used in both the file meta group and the data set so that they agree, and different for each
    // instance number of a series.
    const std::string instanceUid = f.seriesUid + "." + std::to_string(f.instance);
    std::string meta = dicomElement(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    meta += dicomElement(0x0002, 0x0002, "UI", f.sopClass);
    meta += dicomElement(0x0002, 0x0003, "UI", instanceUid);
    meta += dicomElement(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    std::string group;
    put16(group, 0x0002);
    put16(group, 0x0000);
    group += "UL";
    put16(group, 4);
    // The group length counts the bytes after this element, so meta has to be complete by now.
    put32(group, uint32_t(meta.size()));

    std::string s = std::string(128, '\0') + "DICM" + group + meta;
    // Data elements must ascend by tag, so a new one belongs at its place in this sequence.
    s += dicomElement(0x0008, 0x0016, "UI", f.sopClass);
    s += dicomElement(0x0008, 0x0018, "UI", instanceUid);
    s += dicomElement(0x0008, 0x0060, "CS", "OT");
    s += dicomElement(0x0010, 0x0010, "PN", "Gebaut^Von Hand");
    s += dicomElement(0x0020, 0x000d, "UI", "1.2.826.0.1.3680043.2.1125.76");
    s += dicomElement(0x0020, 0x000e, "UI", f.seriesUid);
    s += dicomElement(0x0020, 0x0013, "IS", std::to_string(f.instance));
    if (f.planeAtTopLevel) {
        s += dicomElement(0x0020, 0x0032, "DS", "0\\0\\" + std::to_string(int(f.position)));
        s += dicomElement(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    }
    s += dicomElement(0x0028, 0x0002, "US", us(f.samples));
    s += dicomElement(0x0028, 0x0004, "CS", !f.photometric.empty() ? f.photometric : f.samples == 3 ? "RGB" : "MONOCHROME2");
    if (f.frames > 0)
        s += dicomElement(0x0028, 0x0008, "IS", std::to_string(f.frames));
    s += dicomElement(0x0028, 0x0010, "US", us(f.rows));
    // The second zero value makes the element four bytes long, with the column count in the low
    // half.
    s += f.wideColumns ? dicomElement(0x0028, 0x0011, "US", us(f.columns) + us(0)) : dicomElement(0x0028, 0x0011, "US", us(f.columns));
    s += dicomElement(0x0028, 0x0100, "US", us(f.bitsAllocated));
    s += dicomElement(0x0028, 0x0101, "US", us(f.bitsAllocated));
    s += dicomElement(0x0028, 0x0102, "US", us(f.highBit >= 0 ? unsigned(f.highBit) : f.bitsAllocated - 1u));
    if (f.pixelRepresentation)
        s += dicomElement(0x0028, 0x0103, "US", us(f.pixelRepresentationValue));
    // Stands between group 0028 and the pixel data; the tags given must fall in that range to keep
    // the order.
    s += f.extra;
    // The defaults need 4 x 5 x 1 x 1 x 2 = 40 bytes; a frame count of 0 is taken as one frame.
    const int64_t needed =
        int64_t(f.rows) * f.columns * std::max(f.frames, 1) * f.samples * std::max(1, f.bitsAllocated / 8);
    const int64_t bytes = f.pixelBytes >= 0 ? f.pixelBytes : needed;
    std::string pixels;
    for (int64_t i = 0; i < bytes; ++i)
        pixels += char((i * 11) & 0xff);
    // The default length includes the padding byte that dicomElement adds: 15 bytes of pixels
    // announce 16.
    std::string element = dicomElement(0x7fe0, 0x0010, f.bitsAllocated == 8 ? "OB" : "OW", pixels,
                                       f.pixelLength >= 0 ? f.pixelLength : int64_t(pixels.size() + pixels.size() % 2));
    return s + element;
}

namespace {

// Bytes of a number in either byte order.
// Values are cast through int64_t: a fixture's value outside the type wraps, as a file's bytes would.
template <class T> void putNumber(std::string &s, T value, bool big)
{
    // Starts from the host's own byte order and reverses it for big endian, which relies on a
    // little-endian host.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (big)
        std::reverse(bytes, bytes + sizeof(T));
    s.append(bytes, sizeof(T));
}

// Replaces bytes in place, so the string must already reach past at + sizeof(T); otherwise it
// would grow.
template <class T> void putAt(std::string &s, size_t at, T value, bool big)
{
    std::string bytes;
    putNumber(bytes, value, big);
    s.replace(at, sizeof(T), bytes);
}

} // namespace

std::string craftedMgh(const CraftedMgh &f)
{
    std::string s;
    putNumber<int32_t>(s, f.version, true);
    for (int32_t side : f.sides)
        putNumber<int32_t>(s, side, true);
    putNumber<int32_t>(s, f.frames, true);
    putNumber<int32_t>(s, f.type, true);
    putNumber<int32_t>(s, 0, true); // dof
    putNumber<int16_t>(s, f.goodRas, true);
    for (float v : f.spacing)
        putNumber<float>(s, v, true);
    for (float v : f.directions)
        putNumber<float>(s, v, true);
    for (float v : f.centre)
        putNumber<float>(s, v, true);
    // The fields so far take 28 + 2 + 60 = 90 bytes; zeros fill the rest of the header.
    s.resize(284, '\0');
    const int64_t count = int64_t(std::max(f.sides[0], 0)) * std::max(f.sides[1], 0) * std::max(f.sides[2], 0)
                          * std::max(f.frames, 0);
    std::string data;
    // The cap of 2^24 voxels keeps a header with enormous sides from filling the test's memory;
    // the header still claims them all.
    for (int64_t i = 0; i < count && i < (int64_t(1) << 24); ++i) {
        const double v = size_t(i) < f.values.size() ? f.values[size_t(i)] : 0.0;
        switch (f.type) {
        // Fractions are cut and large values wrap: 300 is stored as 44.
        case 0: putNumber<uint8_t>(data, uint8_t(int64_t(v)), true); break;
        case 1: putNumber<int32_t>(data, int32_t(int64_t(v)), true); break;
        case 3: putNumber<float>(data, float(v), true); break;
        default: putNumber<int16_t>(data, int16_t(int64_t(v)), true); break;
        }
    }
    // Cuts the voxels short or extends them with zeros. The default volume has 120 bytes, so 50
    // would leave 25 of its 60 voxels.
    if (f.dataBytes >= 0)
        data.resize(size_t(f.dataBytes), '\0');
    return s + data;
}

std::string craftedNifti2(const CraftedNifti2 &f)
{
    const bool big = f.bigEndian;
    // The header exists in full from the start and putAt fills it by offset, so unlike in
    // craftedNifti the order of these calls does not matter.
    std::string s(540, '\0');
    putAt<int32_t>(s, 0, 540, big);
    // The magic needs at least 8 characters: a shorter one would shrink the header and shift every
    // later field.
    s.replace(4, 8, f.magic.substr(0, 8));
    putAt<int16_t>(s, 12, f.datatype, big);
    putAt<int16_t>(s, 14, f.bitpix, big);
    for (int i = 0; i < 8; ++i) {
        putAt<int64_t>(s, 16 + 8 * i, f.dims[i], big);
        putAt<double>(s, 104 + 8 * i, f.pixdim[i], big);
    }
    putAt<int64_t>(s, 168, f.voxOffset, big);
    putAt<double>(s, 176, f.slope, big);
    putAt<double>(s, 184, f.intercept, big);
    putAt<int32_t>(s, 344, f.qformCode, big);
    putAt<int32_t>(s, 348, f.sformCode, big);
    for (int i = 0; i < 3; ++i) {
        putAt<double>(s, 352 + 8 * i, f.quatern[i], big);
        putAt<double>(s, 376 + 8 * i, f.qoffset[i], big);
        for (int c = 0; c < 4; ++c)
            putAt<double>(s, 400 + 32 * i + 8 * c, f.srow[i][c], big);
    }
    // An offset below 540 never cuts the header; the voxels then start at 540 whatever the field
    // says.
    s.resize(size_t(std::max<int64_t>(f.voxOffset, 540)), '\0');
    int64_t count = 1;
    // dims[0] says how many sides count, and i < 8 keeps a false number from reading past the
    // array. The defaults give 5 x 4 x 3 = 60.
    for (int i = 1; i <= f.dims[0] && i < 8; ++i)
        count *= std::max<int64_t>(f.dims[i], 0);
    std::string data;
    for (int64_t i = 0; i < count && i < (int64_t(1) << 24); ++i) {
        const double v = size_t(i) < f.values.size() ? f.values[size_t(i)] : 0.0;
        // The data type alone sets the voxel size, not bitpix; types not listed are written as
        // int16.
        switch (f.datatype) {
        case 2: putNumber<uint8_t>(data, uint8_t(int64_t(v)), big); break;
        case 16: putNumber<float>(data, float(v), big); break;
        case 64: putNumber<double>(data, v, big); break;
        case 512: putNumber<uint16_t>(data, uint16_t(int64_t(v)), big); break;
        default: putNumber<int16_t>(data, int16_t(int64_t(v)), big); break;
        }
    }
    if (f.dataBytes >= 0)
        data.resize(size_t(f.dataBytes), '\0');
    return s + data;
}
