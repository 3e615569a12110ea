// Structural checks of TIFF, NIfTI, MetaImage and DICOM files before their libraries read them.
// Only the file's bytes are read here, through a small window so a long walk over many elements
// costs few system calls; no format library is involved.
#include "io/formatchecks.h"

#include "io/fileaccess.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Stands for a result too large to hold. A file's length comes from a signed size and so stays
// below it, which makes holds() refuse a byte count that has reached this value.
const uint64_t maxU64 = std::numeric_limits<uint64_t>::max();

// Saturates instead of wrapping. 2^40 times 2^40 would wrap to 0 and pass as a tiny size; here it
// becomes maxU64, so later comparisons of needed against available bytes still refuse it. Sizes
// taken from a header go through here before they are compared.
uint64_t product(uint64_t a, uint64_t b)
{
    uint64_t p;
    return __builtin_mul_overflow(a, b, &p) ? maxU64 : p;
}

// Saturates like product(), so a running total cannot wrap back below the limit it is tested
// against.
uint64_t sum(uint64_t a, uint64_t b)
{
    uint64_t s;
    return __builtin_add_overflow(a, b, &s) ? maxU64 : s;
}

// Rounds up without forming a + b - 1, which could overflow when a is already saturated: 10 bits
// in bytes give 10 / 8 = 1 plus 1 for the remainder, 2. A divisor of 0 gives 0 instead of
// trapping.
uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return b == 0 ? 0 : a / b + (a % b != 0);
}

std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

std::string number(uint64_t v)
{
    return std::to_string(v);
}

// Fills the four digits from the last to the first, so 0x7fe0 becomes "7FE0" and 8 becomes "0008".
// Bits above the lowest 16 are dropped; callers split a 32-bit tag into its halves first.
std::string hex4(unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4)
        s[size_t(i)] = digits[v & 15];
    return s;
}

// A regular file read at any offset through a cached window.
class FileBytes
{
public:
    // Leaves the object usable after a failure: with no descriptor, isOpen() is false and error()
    // has the reason; if only the size cannot be had, length stays 0 and holds() refuses
    // everything but an empty range at 0.
    explicit FileBytes(const std::string &path)
    {
        fd = openRegularFile(path, &openError);
        struct stat info;
        if (fd >= 0 && ::fstat(fd, &info) == 0)
            length = uint64_t(info.st_size);
    }
    ~FileBytes()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
    // the number had been given to another file.
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    bool isOpen() const { return fd >= 0; }
    const std::string &error() const { return openError; }
    uint64_t size() const { return length; }
    // True when [offset, offset + count) lies inside the file.
    bool holds(uint64_t offset, uint64_t count) const { return offset <= length && count <= length - offset; }

    // Copies the range piece by piece out of the window, refilling it where the range leaves it.
    // With the window at bytes 0 to 65535, 12 bytes at 65530 take 6 from it, then fill(65536) and
    // 6 more. False when the range is not inside the file or a read fails; the target may then be
    // partly written. A count of 0 reads nothing.
    bool read(uint64_t offset, void *to, size_t count)
    {
        if (!holds(offset, count))
            return false;
        unsigned char *out = static_cast<unsigned char *>(to);
        while (count > 0) {
            // An empty window fails this test for any offset, because its start and its end
            // coincide, so the first read and the read after a failed fill both go to the file.
            if (offset < windowStart || offset >= windowStart + window.size()) {
                if (!fill(offset))
                    return false;
            }
            const size_t inWindow = size_t(windowStart + window.size() - offset);
            const size_t take = std::min(count, inWindow);
            std::memcpy(out, window.data() + (offset - windowStart), take);
            out += take;
            offset += take;
            count -= take;
        }
        return true;
    }

private:
    // Starts the window exactly at the offset asked for, which suits walks that go forward; a step
    // back before the window's start costs a new read. A short read is kept as a smaller window,
    // and read() comes back for the rest.
    bool fill(uint64_t offset)
    {
        window.resize(65536);
        ssize_t got;
        do
            got = ::pread(fd, window.data(), window.size(), off_t(offset));
        while (got < 0 && errno == EINTR);
        // Reading 0 bytes is a failure too: it happens when the file has shrunk since its size was
        // taken, and read() would otherwise loop without progress. Clearing the window keeps stale
        // bytes from being served for a later offset.
        if (got <= 0) {
            window.clear();
            return false;
        }
        window.resize(size_t(got));
        windowStart = offset;
        return true;
    }

    int fd = -1;
    // Taken once at opening. Range checks go by this value and not by the file's present size.
    uint64_t length = 0;
    std::string openError;
    std::vector<unsigned char> window;
    // File offset of window[0]; it means something only while the window is not empty.
    uint64_t windowStart = 0;
};

// Puts count bytes together, the lowest first, whichever end of the field that is: the bytes 01 02
// give 0x0201 as little endian and 0x0102 as big endian. count must not exceed 8, the width of the
// result.
uint64_t decode(const unsigned char *p, int count, bool little)
{
    uint64_t v = 0;
    for (int i = 0; i < count; ++i)
        v |= uint64_t(p[little ? i : count - 1 - i]) << (8 * i);
    return v;
}

// ---------------------------------------------------------------------------------------------
// TIFF

enum TiffTag : unsigned {
    // A set of bits, not a plain number: run() tests bits 1 and 4 of it to find the pages the
    // reader skips, and takes the value 0 as a page of the stack.
    NewSubfileType = 254,
    ImageWidth = 256,
    ImageLength = 257,
    BitsPerSample = 258,
    Compression = 259,
    StripOffsets = 273,
    SamplesPerPixel = 277,
    RowsPerStrip = 278,
    StripByteCounts = 279,
    PlanarConfiguration = 284,
    TileWidth = 322,
    TileLength = 323,
    TileOffsets = 324,
    TileByteCounts = 325,
    SampleFormat = 339,
};

// Bytes per value by the type codes of TIFF and BigTIFF. The 0 for an unknown code is relied on:
// page() refuses such a tag by it, before its values are used.
unsigned tiffTypeSize(unsigned type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
    }
}

// The unsigned whole-number types, among them the two directory-offset types 13 and 18. Signed,
// text, rational and floating types are left out because value() hands on the decoded bytes as an
// unsigned number.
bool tiffIntegerType(unsigned type)
{
    return type == 1 || type == 3 || type == 4 || type == 16 || type == 13 || type == 18;
}

// One directory entry in a form common to both TIFF kinds. count is a number of values, not of
// bytes, and comes unchecked from the file until page() has compared it with the file's length.
struct TiffEntry {
    unsigned tag = 0;
    unsigned type = 0;
    uint64_t count = 0;
    uint64_t values = 0; // where the values lie in the file
};

// What has to agree between the pages the reader takes, since they become slices of one volume.
// The defaults are those TIFF gives absent tags; a width or height left at 0 is refused by page().
struct TiffGeometry {
    uint64_t width = 0, height = 0, bits = 1, samples = 1, format = 1;
    bool operator==(const TiffGeometry &o) const
    {
        return width == o.width && height == o.height && bits == o.bits && samples == o.samples && format == o.format;
    }
    std::string text() const
    {
        return number(width) + " x " + number(height) + " pixels of " + number(samples) + " x " + number(bits)
               + " bits (sample format " + number(format) + ")";
    }
};

// Keeps references to the file and the path, so both must outlive it. run() settles the byte order
// and the offset width from the header before anything else is decoded, and the other methods
// depend on those two settings.
class TiffCheck
{
public:
    TiffCheck(FileBytes &file, const std::string &path) : file(file), path(path) {}

    // Follows the chain of page directories from the header, has page() check every one, and last
    // compares the order of the pages with how the reader counts slices. The result is empty both
    // for a file that passes and for one without a TIFF header, so empty does not prove that the
    // file is a TIFF.
    std::string run()
    {
        unsigned char head[16];
        if (!file.read(0, head, 8) || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')))
            return std::string();
        little = head[0] == 'I';
        const uint64_t version = decode(head + 2, 2, little);
        uint64_t offset;
        if (version == 42) {
            // Classic TIFF: a 4-byte offset of the first directory at byte 4.
            offset = decode(head + 4, 4, little);
        } else if (version == 43 && file.read(0, head, 16) && decode(head + 4, 2, little) == 8) {
            // BigTIFF: version 43, the offset width 8 at byte 4, and the first directory's offset
            // in bytes 8 to 15, which is why 16 header bytes are read for it.
            big = true;
            offset = decode(head + 8, 8, little);
        } else {
            return std::string();
        }
        // A directory is an entry count, the entries and the offset of the next directory. A
        // classic one with 10 entries takes 2 + 10 x 12 + 4 = 126 bytes, a BigTIFF one 8 + 10 x 20
        // + 8 = 216.
        const unsigned countSize = big ? 8 : 2, entrySize = big ? 20 : 12, nextSize = big ? 8 : 4;
        // Offsets of the directories visited so far. Without it a chain that leads back to an
        // earlier page would keep the loop going.
        std::set<uint64_t> seen;
        uint64_t directoryBytes = 0;
        uint64_t pages = 0;
        TiffGeometry first;
        bool haveFirst = false;
        // The reader's count of slices: pages marked as pages of the stack (NewSubfileType 0),
        // else all pages but reduced-resolution and mask ones, which it skips.
        uint64_t stackPages = 0, skipped = 0, lastRead = 0, read = 0;
        while (offset != 0) {
            // Tested before the next directory is read, so exactly 65535 pages pass and the
            // refusal comes when the chain goes on after them.
            if (pages == 65535) {
                return quoted(path) + " has more than 65535 pages; a volume has at most 65535 slices.";
            }
            if (!seen.insert(offset).second) {
                return quoted(path) + " has page directories that loop: page " + number(pages)
                       + " points back to an earlier page.";
            }
            unsigned char field[8];
            uint64_t entries = 0;
            bool intact = file.read(offset, field, countSize);
            if (intact) {
                entries = decode(field, int(countSize), little);
                // The entry count is bounded before it is multiplied. That keeps the product from
                // overflowing and the buffer below to at most 65535 x 20 + 8 bytes, whatever count
                // the file claims.
                intact = entries <= 65535 && file.holds(offset + countSize, entries * entrySize + nextSize);
            }
            if (!intact) {
                return quoted(path) + " ends inside its page directories: the pages after page " + number(pages)
                       + " are missing.";
            }
            // Directories can overlap without sharing a start, which the set of seen offsets does
            // not notice. Adding up their lengths does: in a file of 1000 bytes, eight directories
            // of 126 bytes come to 1008 and are refused. This also bounds the work of the whole
            // walk by the file's size.
            directoryBytes = sum(directoryBytes, countSize + entries * entrySize + nextSize);
            if (directoryBytes > file.size())
                return quoted(path) + " has page directories that overlap: together they are longer than the file.";
            ++pages;
            std::vector<unsigned char> bytes(size_t(entries * entrySize + nextSize));
            file.read(offset + countSize, bytes.data(), bytes.size());
            std::vector<TiffEntry> list;
            for (uint64_t i = 0; i < entries; ++i) {
                const unsigned char *e = bytes.data() + i * entrySize;
                TiffEntry entry;
                entry.tag = unsigned(decode(e, 2, little));
                entry.type = unsigned(decode(e + 2, 2, little));
                entry.count = decode(e + 4, big ? 8 : 4, little);
                // Where the entry's own value field lies in the file, behind the tag, the type and
                // the count. It is kept as a file offset, so value() reads inline values and
                // distant ones in the same way.
                const uint64_t inlineAt = offset + countSize + i * entrySize + (big ? 12 : 8);
                const uint64_t size = product(entry.count, tiffTypeSize(entry.type));
                // Values that fit the field stand in the entry itself, otherwise the field holds
                // their offset. In a classic file two 2-byte numbers (4 bytes) are inline, three
                // (6 bytes) are elsewhere; BigTIFF has room for 8 bytes. An unknown type has size
                // 0 and counts as inline until page() refuses it.
                entry.values = size <= (big ? 8u : 4u) ? inlineAt : decode(e + (big ? 12 : 8), big ? 8 : 4, little);
                list.push_back(entry);
            }
            // Moves on to the next directory only after the entries are decoded, since their
            // inline positions are computed from this directory's offset. A value of 0 ends the
            // chain.
            offset = decode(bytes.data() + entries * entrySize, int(nextSize), little);
            std::string problem;
            TiffGeometry geometry;
            // The page is checked before its kind is looked at, so the subfile tags read below are
            // known to be single whole numbers whose bytes lie in the file. Skipped pages have to
            // pass as well.
            if (!page(list, pages, geometry, problem))
                return problem;
            uint64_t subfile = 0;
            const TiffEntry *kind = find(list, NewSubfileType);
            // marked tells a page that states its kind from one that says nothing: both have
            // subfile 0, but only the first is counted as a page of the stack. The old tag 255 is
            // consulted only where the new one is absent.
            bool marked = kind && value(*kind, 0, subfile);
            const TiffEntry *oldKind = find(list, 255);
            if (!kind && oldKind && value(*oldKind, 0, subfile)) {
                // libtiff turns the old SubfileType into the new one: 2 reduced resolution, 3 a page.
                subfile = subfile == 2 ? 1 : subfile == 3 ? 2 : 0;
                marked = true;
            }
            // The mask 5 is bit 1 (reduced resolution) plus bit 4 (mask). A page of kind 2 is thus
            // read but not counted in stackPages, which wants exactly 0.
            const bool skip = marked && (subfile & 5) != 0;
            stackPages += marked && subfile == 0;
            skipped += skip;
            if (!skip) {
                // lastRead is the position, from 1, of the last page the reader takes, and read is
                // how many it takes. They differ as soon as a skipped page stands before a taken
                // one.
                lastRead = pages;
                ++read;
                // The first page that is not skipped sets the geometry for those after it. Skipped
                // pages may differ, as a reduced-resolution page must.
                if (!haveFirst) {
                    first = geometry;
                    haveFirst = true;
                } else if (!(geometry == first)) {
                    return quoted(path) + " has pages of different geometry: page " + number(pages) + " has "
                           + geometry.text() + ", page 1 " + first.text() + ".";
                }
            }
        }
        if (pages > 1 && skipped == 0)
            read = lastRead = pages;
        // Pages marked as kind 0 decide the number if there are any, otherwise every page that is
        // not skipped counts.
        const uint64_t slices = stackPages > 0 ? stackPages : pages - skipped;
        // The reader takes the file as a stack when more than one page is left after the skipped ones.
        if (pages > 1 && pages - skipped > 1 && (read != slices || lastRead > slices)) {
            // For three pages in the order skipped, 0, 0 there are 2 slices, but the last page
            // read is page 3, so the file is refused; in the order 0, 0, skipped the last one read
            // is page 2 and it passes. Two pages marked 0 and one unmarked page give 2 slices
            // against 3 pages read, refused too.
            return quoted(path) + " mixes the pages of its stack with reduced-resolution or mask pages in an order the "
                   "reader cannot follow.";
        }
        return std::string();
    }

private:
    std::string pageText(uint64_t pageNumber) const { return " on page " + number(pageNumber); }

    // An entry with a count of 0 is treated as absent, so callers may read value 0 of what they
    // get. The pointer goes into list and is valid only as long as list is unchanged.
    const TiffEntry *find(const std::vector<TiffEntry> &list, unsigned tag) const
    {
        for (const TiffEntry &e : list) {
            if (e.tag == tag && e.count > 0)
                return &e;
        }
        return nullptr;
    }

    // Reads one number of a tag in the file's byte order. False, with v untouched, for a type that
    // is no unsigned whole number, an index past the count or a failed read. The buffer of 8 bytes
    // fits the largest type size.
    bool value(const TiffEntry &e, uint64_t index, uint64_t &v)
    {
        const unsigned size = tiffTypeSize(e.type);
        unsigned char bytes[8];
        if (!tiffIntegerType(e.type) || index >= e.count || !file.read(e.values + index * size, bytes, size))
            return false;
        v = decode(bytes, int(size), little);
        return true;
    }

    // The tag's first value, or fallback without the tag; false with the reason for a tag that
    // cannot be read.
    bool scalar(const std::vector<TiffEntry> &list, unsigned tag, uint64_t fallback, uint64_t &v, uint64_t pageNumber,
                std::string &problem)
    {
        const TiffEntry *e = find(list, tag);
        v = fallback;
        if (!e)
            return true;
        // A tag that is present but unreadable is an error, not a reason to take the fallback: the
        // reader might make something else of it than the checks here.
        if (!value(*e, 0, v)) {
            problem = quoted(path) + " has an unreadable tag " + number(tag) + pageText(pageNumber) + ".";
            return false;
        }
        return true;
    }

    // Checks one page in two passes and fills g. The first pass goes over the tags, so that the
    // second, which works out the strips or tiles, reads only values whose place in the file is
    // already tested. On false, problem holds the message and g may be incomplete.
    bool page(const std::vector<TiffEntry> &list, uint64_t pageNumber, TiffGeometry &g, std::string &problem)
    {
        for (const TiffEntry &e : list) {
            // A huge count saturates here and then fails holds(), instead of wrapping to a small
            // size that would pass.
            const uint64_t bytes = product(e.count, tiffTypeSize(e.type));
            // Selects the tags that get the stricter tests below: those used in the layout, those
            // with special trouble in the reader, and text tags of any number. Other tags have to
            // pass only the tests of their type and their place in the file.
            const bool matters = e.type == 2 || e.tag == 306 || e.tag == 321 || e.tag == 336 || e.tag == 530 || e.tag == NewSubfileType || e.tag == 255 || e.tag == ImageWidth || e.tag == ImageLength || e.tag == BitsPerSample
                                 || e.tag == Compression || e.tag == StripOffsets || e.tag == SamplesPerPixel
                                 || e.tag == RowsPerStrip || e.tag == StripByteCounts || e.tag == PlanarConfiguration
                                 || e.tag == TileWidth || e.tag == TileLength || e.tag == TileOffsets
                                 || e.tag == TileByteCounts || e.tag == SampleFormat;
            // Every tag goes into the reader's dictionary of tags: libtiff keeps a tag whose type it
            // does not know or whose values it cannot read in forms that the reader then copies
            // with the wrong length.
            if (tiffTypeSize(e.type) == 0) {
                problem = quoted(path) + " has a tag " + number(e.tag) + pageText(pageNumber) + " of the unknown type "
                          + number(e.type) + ".";
                return false;
            }
            if (!file.holds(e.values, bytes)) {
                problem = quoted(path) + " has a tag " + number(e.tag) + pageText(pageNumber)
                          + " whose values lie outside the file.";
                return false;
            }
            if (!matters)
                continue;
            // libtiff keeps one of two entries of a tag, the checks here the first: they must not differ.
            for (const TiffEntry &other : list) {
                // Stops at the entry itself, so it is compared with the ones before it and a pair
                // of equal tags is found once, at the later of the two.
                if (&other == &e)
                    break;
                if (other.tag == e.tag) {
                    problem = quoted(path) + " has the tag " + number(e.tag) + " twice" + pageText(pageNumber) + ".";
                    return false;
                }
            }
            // run() would treat a kind it cannot read as no kind at all and then count the page
            // differently from the reader, so anything but a single whole number is refused here.
            if ((e.tag == NewSubfileType || e.tag == 255) && (e.count != 1 || !tiffIntegerType(e.type))) {
                problem = quoted(path) + " has an unreadable tag " + number(e.tag) + pageText(pageNumber) + ".";
                return false;
            }
            if (tiffTypeSize(e.type) != 0 && !file.holds(e.values, bytes)) {
                problem = quoted(path) + " has a tag " + number(e.tag) + pageText(pageNumber)
                          + " whose values lie outside the file.";
                return false;
            }
            if (e.tag == 321 || e.tag == 336 || e.tag == 530) {
                // HalftoneHints, DotRange, YCbCrSubsampling: libtiff hands each out as two numbers
                // that the reader takes for one pointer (measured: a crash in TIFFGetField).
                problem = quoted(path) + " has the tag " + number(e.tag) + pageText(pageNumber)
                          + ", a pair of numbers the TIFF reader cannot take.";
                return false;
            }
            bool shortDate = false;
            if (e.tag == 306 && e.type == 2 && e.count >= 20) {
                // The reader copies 20 bytes of the text libtiff keeps up to its first NUL.
                char date[20];
                // A NUL among the first 19 characters means the kept text is shorter than the 20
                // bytes copied from it. The format itself is 10 characters for the date, a space
                // and 8 for the time, 19 in all, so the 20th byte may be the NUL.
                shortDate = !file.read(e.values, date, 20) || std::memchr(date, 0, 19) != nullptr;
            }
            if (e.tag == 306 && (e.type != 2 || e.count < 20 || shortDate)) {
                // The reader copies the 20 bytes the format gives a date and time.
                problem = quoted(path) + " has a DateTime tag" + pageText(pageNumber)
                          + " that is not the 20 characters of its format.";
                return false;
            }
            if (e.type == 2) {
                // libtiff hands text tags on as C strings.
                bool terminated = false;
                // The buffer is capped at 1048576 bytes. A longer text fails the length comparison
                // that follows and is refused as unterminated without being read, so a large count
                // cannot force a large allocation.
                std::vector<char> text(size_t(std::min<uint64_t>(bytes, 1 << 20)));
                // One NUL anywhere in the value is enough, since a C string ends there. An empty
                // text has none and is refused.
                if (bytes <= text.size() && file.read(e.values, text.data(), text.size()))
                    terminated = std::find(text.begin(), text.end(), '\0') != text.end();
                if (!terminated) {
                    problem = quoted(path) + " has a text tag " + number(e.tag) + pageText(pageNumber)
                              + " that does not end with a NUL byte.";
                    return false;
                }
            }
        }
        uint64_t compression, planar, rowsPerStrip;
        // Width and height fall back to 0 so that a missing tag is caught by the test below. The
        // other fallbacks are TIFF's defaults; the largest 32-bit number for RowsPerStrip means
        // that the whole page is one strip, and is cut to the height further down.
        if (!scalar(list, ImageWidth, 0, g.width, pageNumber, problem)
            || !scalar(list, ImageLength, 0, g.height, pageNumber, problem)
            || !scalar(list, BitsPerSample, 1, g.bits, pageNumber, problem)
            || !scalar(list, SamplesPerPixel, 1, g.samples, pageNumber, problem)
            || !scalar(list, SampleFormat, 1, g.format, pageNumber, problem)
            || !scalar(list, Compression, 1, compression, pageNumber, problem)
            || !scalar(list, PlanarConfiguration, 1, planar, pageNumber, problem)
            || !scalar(list, RowsPerStrip, 0xffffffffu, rowsPerStrip, pageNumber, problem))
            return false;
        if (g.width == 0 || g.height == 0) {
            problem = quoted(path) + " gives page " + number(pageNumber) + " no width or height.";
            return false;
        }
        // Beyond this test bits lies in 1 to 64 and samples is at least 1, so the row size worked
        // out below cannot come out as 0 for a page with a width.
        if (g.bits == 0 || g.bits > 64 || g.samples == 0) {
            problem = quoted(path) + " gives page " + number(pageNumber) + " " + number(g.samples) + " samples of "
                      + number(g.bits) + " bits, which no image has.";
            return false;
        }
        const TiffEntry *byteCounts = nullptr;
        const TiffEntry *offsets = nullptr;
        uint64_t pieces, rowsPerPiece, piecesPerPlane, rowBytes, what;
        // With separate planes each strip or tile holds one sample per pixel and the set of pieces
        // repeats for every sample: 3 samples of 10 strips need 30 strips, with rows as long as
        // those of a single sample.
        const bool separate = planar == 2;
        const uint64_t samplesInRow = separate ? 1 : g.samples;
        // Either tag makes the page a tiled one. If only the offsets are there, the missing sides
        // read as 0 and are refused just below, before anything is divided by them.
        if (find(list, TileWidth) || find(list, TileOffsets)) {
            uint64_t tileWidth, tileLength;
            if (!scalar(list, TileWidth, 0, tileWidth, pageNumber, problem)
                || !scalar(list, TileLength, 0, tileLength, pageNumber, problem))
                return false;
            if (tileWidth == 0 || tileLength == 0) {
                problem = quoted(path) + " gives page " + number(pageNumber) + " tiles without width or length.";
                return false;
            }
            offsets = find(list, TileOffsets);
            byteCounts = find(list, TileByteCounts);
            // Tiles at the right and lower edge count whole: 1000 x 600 pixels in tiles of 256 x
            // 256 need 4 x 3 = 12.
            piecesPerPlane = product(ceilDiv(g.width, tileWidth), ceilDiv(g.height, tileLength));
            rowsPerPiece = tileLength;
            // Uses the tile's width and not the page's, because edge tiles are stored padded to
            // full size. Rows end on a whole byte: 256 pixels of 12 bits are 3072 bits, 384 bytes.
            rowBytes = ceilDiv(product(product(tileWidth, samplesInRow), g.bits), 8);
            what = 1;
        } else {
            offsets = find(list, StripOffsets);
            byteCounts = find(list, StripByteCounts);
            if (rowsPerStrip == 0) {
                problem = quoted(path) + " gives page " + number(pageNumber) + " strips of 0 rows.";
                return false;
            }
            // Cuts the rows to the height, which also resolves the default of one strip for the
            // page. A height of 100 with 30 rows per strip gives 4 strips, the last with 10 rows.
            // Both numbers are above 0 here, so the division is defined.
            rowsPerPiece = std::min(rowsPerStrip, g.height);
            piecesPerPlane = ceilDiv(g.height, rowsPerPiece);
            rowBytes = ceilDiv(product(product(g.width, samplesInRow), g.bits), 8);
            what = 0;
        }
        const char *const kind = what ? "tile" : "strip";
        pieces = separate ? product(piecesPerPlane, g.samples) : piecesPerPlane;
        if (!offsets) {
            problem = quoted(path) + " has no " + kind + " offsets" + pageText(pageNumber) + ".";
            return false;
        }
        // More offsets than needed are accepted, fewer are not: the reader goes through the pieces
        // by number and would ask for entries the file does not give.
        if (offsets->count < pieces || (byteCounts && byteCounts->count < pieces)) {
            // The shorter of the two lists goes into the message. Absent byte counts enter as the
            // largest number, so they do not decide the minimum.
            const uint64_t given = std::min(offsets->count, byteCounts ? byteCounts->count : maxU64);
            problem = quoted(path) + " has " + number(given) + " " + kind + "s" + pageText(pageNumber) + " where its "
                      + number(g.width) + " x " + number(g.height) + " pixels need " + number(pieces) + ".";
            return false;
        }
        // Without compression a piece's size follows from its rows, so the byte counts may be
        // absent. For compressed data nothing else in the page tells how long a piece is.
        if (!byteCounts && compression != 1) {
            problem = quoted(path) + " has no " + kind + " byte counts" + pageText(pageNumber) + ".";
            return false;
        }
        // The number of turns is at most the count of the offsets tag, whose values were found to
        // lie inside the file. Enormous sides in a small file have therefore been refused before
        // this loop.
        for (uint64_t i = 0; i < pieces; ++i) {
            uint64_t at = 0, bytes = 0;
            // The row a strip begins at, counted anew in each plane. With 100 rows, 30 per strip
            // and 4 strips per plane, strip 3 begins at row 90 and has min(30, 10) = 10 rows, and
            // so has strip 7, the last of the second plane.
            const uint64_t first = what ? 0 : (i % piecesPerPlane) * rowsPerPiece;
            const uint64_t rows = what ? rowsPerPiece : std::min(rowsPerPiece, g.height - first);
            const uint64_t needed = product(rows, rowBytes);
            if (!value(*offsets, i, at) || (byteCounts && !value(*byteCounts, i, bytes))) {
                problem = quoted(path) + " has unreadable " + kind + " offsets or byte counts" + pageText(pageNumber) + ".";
                return false;
            }
            if (!byteCounts)
                bytes = needed;
            // Only uncompressed pieces can be held against the size their rows need. A compressed
            // piece is tested merely for its place in the file; its content is not decoded here.
            if (compression == 1 && bytes < needed) {
                problem = quoted(path) + " has an uncompressed " + kind + " of " + number(bytes) + " bytes"
                          + pageText(pageNumber) + " where its " + number(rows) + " rows need " + number(needed) + ".";
                return false;
            }
            if (!file.holds(at, bytes)) {
                problem = quoted(path) + " has a " + kind + pageText(pageNumber) + " that lies outside the file (" + number(bytes)
                          + " bytes at byte " + number(at) + " of " + number(file.size()) + ").";
                return false;
            }
        }
        return true;
    }

    FileBytes &file;
    const std::string &path;
    // Byte order and offset width of the file, set by run() from the header before page() or
    // value() is called.
    bool little = true;
    bool big = false;
};

// ---------------------------------------------------------------------------------------------
// NIfTI

bool endsWithLower(const std::string &path, const char *ending)
{
    // ending has to be given in lower case, since only the path's characters are folded. The
    // folding covers A to Z and does not depend on the locale.
    const size_t n = std::strlen(ending);
    if (path.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = path[path.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != ending[i])
            return false;
    }
    return true;
}

// A value the orientation arithmetic can work with: finite, not subnormal (iterations of the polar
// decomposition and the SVD never settle on those) and below 1e9 (a kilometre in millimetres:
// products of larger ones overflow the library's single precision).
bool usableNumber(float v)
{
    // Zero passes although it is below FLT_MIN, because unused header fields hold it; where a zero
    // does harm, the caller tests for it. 0.5 passes, 1e-40 is subnormal and fails, as do 2e9 and
    // NaN.
    return std::isfinite(v) && (v == 0.0f || (std::fabs(v) >= FLT_MIN && std::fabs(v) <= 1e9f));
}

// The classic locale keeps the point as decimal sign and leaves out digit grouping, whatever
// locale the program has set.
std::string floatText(float v)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// MetaImage

std::string trimmed(const std::string &s)
{
    // Strips spaces, tabs and carriage returns from both ends, so header lines ending in CR LF
    // lose their CR. A text of nothing else comes out empty, because the first loop stops at e. A
    // NUL or a line feed stays.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// Splits at white space of any kind, tabs included, and gives an empty list for a blank text.
// spaceSeparated() differs in both respects.
std::vector<std::string> words(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Splits at the space character alone, so a tab stays part of a name. The list has at least one
// entry, an empty string if need be, and metaImageProblem relies on that where it takes list[0]
// without a test.
std::vector<std::string> spaceSeparated(const std::string &s)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        while (at < s.size() && s[at] == ' ')
            ++at;
        const size_t end = std::min(s.find(' ', at), s.size());
        if (end > at)
            out.push_back(s.substr(at, end - at));
        at = end;
    }
    if (out.empty())
        out.push_back(std::string());
    return out;
}

// The text has to be used up completely: "12" is a number, "12x" and "" are not, and a value
// beyond 64 bits is refused. from_chars takes no leading plus sign, so it is stepped over first. v
// counts only when the result is true.
bool wholeNumber(const std::string &text, int64_t &v)
{
    const char *b = text.data(), *e = text.data() + text.size();
    if (b != e && *b == '+')
        ++b;
    const auto result = std::from_chars(b, e, v);
    return result.ec == std::errc() && result.ptr == e;
}

// Reads with the classic locale, so "1.5" means the same everywhere. White space may follow the
// number, other text may not: "1.5mm" fails. The end is tested with eof(), because skipping space
// at the end of the text can leave the stream itself in a failed state.
bool finiteNumber(const std::string &text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v;
    if (!(in >> v))
        return false;
    in >> std::ws;
    return in.eof() && std::isfinite(v);
}

// True for a file name pattern with exactly one conversion, a %d with optional flags and width
// (as "slice%03d.raw"), and no other '%'.
bool onePlainNumberConversion(const std::string &pattern)
{
    // "slice%03d.raw" passes with one conversion. "a%d_%d" has two, "a%s" and "a%%" have something
    // other than d after the percent sign, and a text without a percent sign has none; these fail.
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < pattern.size() && (pattern[j] == '0' || pattern[j] == '-' || pattern[j] == '+' || pattern[j] == ' '))
            ++j;
        size_t digits = 0;
        // At most three digits of width are taken. In "%1234d" the 4 is left standing where the d
        // should be and the pattern is refused, which keeps the width from growing without limit.
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 3) {
            ++j;
            ++digits;
        }
        if (j >= pattern.size() || pattern[j] != 'd')
            return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

// ---------------------------------------------------------------------------------------------
// DICOM

bool longLengthVr(const char *vr)
{
    // In explicit files these representations have two reserved bytes and a 4-byte length, a
    // header of 12 bytes; the others have a 2-byte length and a header of 8. vr needs two
    // characters and no terminating NUL.
    static const char *const vrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char *v : vrs) {
        if (vr[0] == v[0] && vr[1] == v[1])
            return true;
    }
    return false;
}

// One of the value representations of the standard.
bool letterVr(const unsigned char *vr)
{
    // Compares the two bytes with the list, not just with the range of letters. It also decides
    // between explicit and implicit encoding: where the two bytes are a length instead, they
    // seldom match an entry.
    static const char *const vrs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                      "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                      "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    for (const char *v : vrs) {
        if (vr[0] == v[0] && vr[1] == v[1])
            return true;
    }
    return false;
}

// The value representations of the elements that the readers take the image's description from.
const char *dictionaryVr(unsigned group, unsigned element)
{
    // A null result means that nothing is expected of an element, so walk() accepts the
    // representation the file gives. It is asked for elements of the top level only.
    struct Known {
        unsigned group, element;
        const char *vr;
    };
    static const Known known[] = {
        {0x0008, 0x0016, "UI"}, {0x0008, 0x0018, "UI"}, {0x0008, 0x0060, "CS"}, {0x0018, 0x0050, "DS"},
        {0x0018, 0x0088, "DS"}, {0x0018, 0x1164, "DS"}, {0x0020, 0x000d, "UI"}, {0x0020, 0x000e, "UI"},
        {0x0020, 0x0013, "IS"}, {0x0020, 0x0032, "DS"}, {0x0020, 0x0037, "DS"}, {0x0028, 0x0002, "US"},
        {0x0028, 0x0004, "CS"}, {0x0028, 0x0006, "US"}, {0x0028, 0x0008, "IS"}, {0x0028, 0x0010, "US"},
        {0x0028, 0x0011, "US"}, {0x0028, 0x0030, "DS"}, {0x0028, 0x0034, "IS"}, {0x0028, 0x0100, "US"},
        {0x0028, 0x0101, "US"}, {0x0028, 0x0102, "US"}, {0x0028, 0x0103, "US"}, {0x0028, 0x1050, "DS"},
        {0x0028, 0x1051, "DS"}, {0x0028, 0x1052, "DS"}, {0x0028, 0x1053, "DS"}, {0x0054, 0x0081, "US"},
        {0x0028, 0x0009, "AT"}, {0x0018, 0x2010, "DS"}, {0x3002, 0x0011, "DS"}, {0x0018, 0x7022, "DS"},
        {0x3004, 0x000c, "DS"}, {0x0020, 0x0030, "DS"}, {0x0020, 0x0035, "DS"}, {0x0008, 0x0008, "CS"},
        {0x0028, 0x1054, "LO"}, {0x0002, 0x0010, "UI"}, {0x0018, 0x6011, "SQ"}, {0x0028, 0x0051, "CS"},
    };
    for (const Known &k : known) {
        if (k.group == group && k.element == element)
            return k.vr;
    }
    return nullptr;
}

// Bytes per value of the binary value representations of fixed size; 0 for the others.
unsigned fixedVrSize(const char *vr)
{
    // walk() uses the size to refuse a length that is not a whole number of values. AT counts as 4
    // because one value is a pair of 16-bit numbers, a group and an element.
    static const struct {
        const char *vr;
        unsigned size;
    } sizes[] = {{"US", 2}, {"SS", 2}, {"OW", 2}, {"UL", 4}, {"SL", 4}, {"FL", 4}, {"OF", 4}, {"AT", 4},
                 {"OL", 4}, {"FD", 8}, {"OD", 8}, {"SV", 8}, {"UV", 8}, {"OV", 8}};
    for (const auto &s : sizes) {
        if (vr[0] == s.vr[0] && vr[1] == s.vr[1])
            return s.size;
    }
    return 0;
}

// run() settles how the data set is encoded, walk() and items() then call each other through the
// nested sequences, record() notes the image description on the way, and pixelProblem() judges it
// once everything is known. An object is good for one run, since the notes are not reset. It
// refers to the file and the path and must not outlive them.
class DicomCheck
{
public:
    DicomCheck(FileBytes &file, const std::string &path) : file(file), path(path) {}

    // Whether the file was taken for DICOM (and so checked) rather than left to the library.
    bool recognised = false;
    // Its series instance UID, when the walk got that far.
    std::string seriesUid;

    std::string run()
    {
        unsigned char head[132];
        uint64_t start = 0;
        // The preamble is 128 free bytes and then the four letters, so the elements begin at byte
        // 132. Files without it begin with their first element at byte 0.
        if (file.read(0, head, 132) && std::memcmp(head + 128, "DICM", 4) == 0) {
            start = 132;
        } else if (file.size() < 132) {
            // Shorter than a preamble: no image, and the library's reader asserts on many such.
            return quoted(path) + " is too short for a DICOM file (" + number(file.size()) + " bytes).";
        } else if (decode(head, 2, true) > 0x0008 && !letterVr(head + 4) && !file.holds(8, decode(head + 4, 4, true))
                   && decode(head + 4, 4, true) != 0xffffffffu) {
            // Neither an explicit nor an implicit first element that fits: not DICOM at all. Text
            // the library refuses in its own words; of anything else it would take the first
            // length as it stands and allocate that much.
            if (std::all_of(head, head + 128, [](unsigned char c) { return (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t'; }))
                return std::string();
            return quoted(path) + " is not a DICOM file: its first element (" + hex4(unsigned(decode(head, 2, true))) + ","
                   + hex4(unsigned(decode(head + 2, 2, true))) + ") claims " + number(decode(head + 4, 4, true))
                   + " bytes of a file of " + number(file.size()) + ".";
        }
        // Set after the returns above, so a file that is too short or is no DICOM at all is
        // reported as not recognised, even where a problem is returned for it.
        recognised = true;
        if (start == 132) {
            // Part 10 puts the file meta group right after the preamble; the library misreads
            // what else stands there (measured: groups like 0102 and FF02 make it allocate gigabytes).
            unsigned char first[2];
            if (!file.read(132, first, 2) || decode(first, 2, true) != 0x0002)
                return quoted(path) + " has the DICOM preamble but no file meta information after it.";
        }
        // The file meta group is always explicit little endian.
        uint64_t at = start;
        std::string syntax;
        bool haveMeta = false;
        uint32_t previous = 0;
        // Reads elements as long as their group is 0002 and stops at the first of another group or
        // at the end of the file. at is then where the data set begins, which for a file without
        // meta group is still the start.
        for (;;) {
            unsigned char e[12];
            if (!file.read(at, e, 8) || decode(e, 2, true) != 0x0002)
                break;
            // Group in the upper half, element in the lower, (0002,0010) being 0x00020010, so that
            // comparing two numbers compares their order in the file.
            const uint32_t tag = uint32_t(decode(e, 2, true) << 16 | decode(e + 2, 2, true));
            // The order must rise strictly, so a repeated element is refused like one that steps
            // back.
            if (haveMeta && tag <= previous)
                return outOfOrder(tag, previous, at);
            previous = tag;
            haveMeta = true;
            if (!letterVr(e + 4))
                return quoted(path) + " has a file meta element without a value representation at byte " + number(at) + ".";
            uint64_t length, header = 8;
            if (longLengthVr(reinterpret_cast<const char *>(e + 4))) {
                if (!file.read(at, e, 12))
                    return cut(at);
                length = decode(e + 8, 4, true);
                header = 12;
            } else {
                length = decode(e + 6, 2, true);
            }
            // The mark for an undefined length is refused outright: no element of this group is a
            // sequence whose delimiter could end it.
            if (length == 0xffffffffu || !file.holds(at + header, length))
                return beyond(0x0002, unsigned(decode(e + 2, 2, true)), length, at);
            // The group length is tested only for running past the end of the file. The loop goes
            // by the group number and not by this length, so a wrong but smaller one does not
            // change where the data set is taken to begin.
            if (decode(e + 2, 2, true) == 0x0000 && length == 4) {
                unsigned char v[4];
                file.read(at + header, v, 4);
                if (!file.holds(at + header + 4, decode(v, 4, true))) {
                    return quoted(path) + " gives its file meta information a length of " + number(decode(v, 4, true))
                           + " bytes, more than the file holds.";
                }
            }
            if (decode(e + 2, 2, true) == 0x0010 && length < 256) {
                std::string value(size_t(length), '\0');
                file.read(at + header, &value[0], value.size());
                // Values are padded to an even length, with a NUL or a space. Without removing the
                // padding the comparisons with the transfer syntaxes below would fail.
                while (!value.empty() && (value.back() == '\0' || value.back() == ' '))
                    value.pop_back();
                syntax = value;
            }
            at += header + length;
        }
        if (at >= file.size()) {
            return quoted(path) + (haveMeta ? " holds only its file meta information, no data set."
                                            : " holds nothing after its DICOM preamble.");
        }
        // Explicit little endian is the starting point and holds for every syntax not named below,
        // among them those with compressed pixel data, whose other elements are encoded that way.
        explicitVr = true;
        little = true;
        if (haveMeta && !syntax.empty()) {
            if (syntax == "1.2.840.10008.1.2")
                explicitVr = false;
            else if (syntax == "1.2.840.10008.1.2.2")
                little = false;
            else if (syntax == "1.2.840.10008.1.2.1.99")
                return std::string(); // deflated: the data set is a zlib stream
        } else {
            // Without a transfer syntax the first element tells, as the library guesses it too:
            // the byte order by its group, the VR by its letters.
            unsigned char e[6];
            explicitVr = file.read(at, e, 6) && letterVr(e + 4);
            // The first group of a data set is a small number. The bytes 00 08 read as 0x0800 in
            // little endian and 0x0008 in big endian, so the file is big endian; 08 00 reads as
            // 0x0008 at once and stays little endian.
            little = !(decode(e, 2, true) > 0x00ff && decode(e, 2, false) <= 0x0008);
        }
        {
            // Files whose data set is not in the syntax they announce exist; the library reads
            // them by what the first element shows.
            unsigned char e[6];
            if (file.read(at, e, 6) && explicitVr != letterVr(e + 4))
                explicitVr = letterVr(e + 4);
        }
        std::string problem;
        // Has to come before pixelProblem(), which only looks at what this walk has noted. A fault
        // in the structure is therefore reported ahead of one in the image description.
        if (!walk(at, file.size(), 0, true, problem))
            return problem;
        return pixelProblem();
    }

private:
    std::string outOfOrder(uint32_t tag, uint32_t previous, uint64_t at) const
    {
        return quoted(path) + " has DICOM elements out of order: (" + hex4(tag >> 16) + "," + hex4(tag & 0xffff)
               + ") follows (" + hex4(previous >> 16) + "," + hex4(previous & 0xffff) + ") at byte " + number(at) + ".";
    }

    std::string cut(uint64_t at) const
    {
        return quoted(path) + " ends inside a DICOM element at byte " + number(at) + ".";
    }

    std::string beyond(unsigned group, unsigned element, uint64_t length, uint64_t at) const
    {
        return quoted(path) + " has a DICOM element (" + hex4(group) + "," + hex4(element) + ") of " + number(length)
               + " bytes at byte " + number(at) + ", which runs past the end of the file (" + number(file.size()) + " bytes).";
    }

    // These follow the byte order of the data set. The meta group does not go through them,
    // because it is little endian even in a big endian file.
    uint64_t u16(const unsigned char *p) const { return decode(p, 2, little); }
    uint64_t u32(const unsigned char *p) const { return decode(p, 4, little); }

    // Walks the elements in [at, end) of a data set (top level or a sequence item); with
    // untilDelimiter (an item of undefined length) it ends at the item delimiter, at is then
    // past it.
    bool walk(uint64_t &at, uint64_t end, int depth, bool topLevel, std::string &problem, bool untilDelimiter = false)
    {
        // walk() and items() call each other once per level, so the limit keeps a file of nested
        // sequences from using up the stack. The top level has depth 0 and an item one more than
        // its sequence; depth 33 is refused.
        if (depth > 32) {
            problem = quoted(path) + " has DICOM sequences nested deeper than 32 levels.";
            return false;
        }
        // Local to the call, so the order starts anew in every item. first is needed because a
        // previous of 0 would refuse a data set that begins with the tag 0.
        uint32_t previous = 0;
        bool first = true;
        while (at < end) {
            unsigned char e[12];
            // Measured against end, not only against the file: within an item of known length a
            // header may not reach over into what follows the item.
            if (end - at < 8 || !file.read(at, e, 8)) {
                problem = cut(at);
                return false;
            }
            const unsigned group = unsigned(u16(e)), element = unsigned(u16(e + 2));
            uint64_t length, header = 8;
            bool sequence = false;
            if (group == 0xfffe) {
                // Only an item of undefined length ends this way. The delimiter is passed with its
                // 8 bytes of header, and at, which the caller shares, stands behind it.
                if (element == 0xe00d && untilDelimiter) {
                    at += 8;
                    return true;
                }
                problem = quoted(path) + " has a DICOM item tag (FFFE," + hex4(element) + ") outside any sequence at byte "
                          + number(at) + ".";
                return false;
            }
            // Above the pixel data's groups the standard has only the signature and padding
            // groups; the library misreads others there.
            if (group > 0x7fff && group != 0xfffa && group != 0xfffc) {
                problem = quoted(path) + " has a DICOM element (" + hex4(group) + "," + hex4(element)
                          + ") in a group the standard does not have, at byte " + number(at) + ".";
                return false;
            }
            const uint32_t tag = uint32_t(group) << 16 | element;
            if (!first && tag <= previous) {
                problem = outOfOrder(tag, previous, at);
                return false;
            }
            previous = tag;
            first = false;
            if (explicitVr) {
                if (!letterVr(e + 4)) {
                    problem = quoted(path) + " has a DICOM element (" + hex4(group) + "," + hex4(element)
                              + ") without a value representation at byte " + number(at) + ".";
                    return false;
                }
                const char vr[2] = {char(e[4]), char(e[5])};
                if (longLengthVr(vr)) {
                    // Reads the same element again with 4 more bytes; the first 8 stay as they
                    // were, so the tag and representation decoded from them still hold.
                    if (end - at < 12 || !file.read(at, e, 12)) {
                        problem = cut(at);
                        return false;
                    }
                    length = u32(e + 8);
                    header = 12;
                } else {
                    length = u16(e + 6);
                }
                // Known for explicit files alone. In an implicit one a sequence with a defined
                // length is passed over as a plain value, while one of undefined length is entered
                // further down because of its length.
                sequence = vr[0] == 'S' && vr[1] == 'Q';
                const char *expected = topLevel ? dictionaryVr(group, element) : nullptr;
                // UN is let through beside the expected representation, since a writer may store
                // an element it does not know as unknown. A different representation would make
                // the readers misread the number or text.
                if (expected && !(vr[0] == expected[0] && vr[1] == expected[1]) && !(vr[0] == 'U' && vr[1] == 'N')) {
                    problem = quoted(path) + " gives the DICOM element (" + hex4(group) + "," + hex4(element) + ") the value representation "
                              + std::string(vr, 2) + " instead of " + expected + ".";
                    return false;
                }
                const unsigned size = fixedVrSize(vr);
                // An US element of 4 bytes holds two numbers and passes; one of 3 bytes does not.
                // Undefined lengths are left to the next test.
                if (size > 1 && length != 0xffffffffu && length % size != 0) {
                    problem = quoted(path) + " gives the DICOM element (" + hex4(group) + "," + hex4(element) + ") of value representation "
                              + std::string(vr, 2) + " " + number(length) + " bytes, not a multiple of " + number(size) + ".";
                    return false;
                }
                if (length == 0xffffffffu && !sequence && !(vr[0] == 'U' && vr[1] == 'N')
                    && !(group == 0x7fe0 && element == 0x0010)) {
                    problem = quoted(path) + " gives the DICOM element (" + hex4(group) + "," + hex4(element)
                              + ") an undefined length, which only sequences and pixel data may have.";
                    return false;
                }
            } else {
                // Implicit elements have the 4-byte length right after the tag, so the header
                // stays at 8 bytes, and nothing tells their representation.
                length = u32(e + 4);
            }
            const uint64_t value = at + header;
            const bool pixels = group == 0x7fe0 && element == 0x0010;
            if (length == 0xffffffffu) {
                at = value;
                // Items of an unknown (UN) value are implicit little endian, fragments of pixel data raw bytes.
                const bool wasExplicit = explicitVr;
                // The switch lasts for the items of this value and is undone before the result is
                // looked at, so the elements after it are read as before, however deep the nesting
                // was.
                if (explicitVr && e[4] == 'U' && e[5] == 'N')
                    explicitVr = false;
                const bool itemsRead = items(at, end, depth, problem, true, pixels);
                explicitVr = wasExplicit;
                if (!itemsRead)
                    return false;
                // pixelLength stays 0 for encapsulated data; the flag keeps pixelProblem() from
                // holding that 0 against the size of the image.
                if (pixels && topLevel) {
                    pixelFound = true;
                    encapsulated = true;
                }
                continue;
            }
            // value is cut to end before the subtraction so that it cannot wrap. With end at 100
            // and the value at 96, a length of 8 is more than the 4 bytes left and is refused,
            // even if the file itself goes on.
            if (length > end - std::min(end, value) || !file.holds(value, length)) {
                problem = beyond(group, element, length, at);
                return false;
            }
            if (sequence) {
                // Walks the items with a position of its own. The outer one then moves on by the
                // stated length, so both ways of ending a sequence lead to the next element.
                uint64_t inner = value;
                if (!items(inner, value + length, depth, problem, false))
                    return false;
            }
            // Taken on the way, so it is available even if a later element has a problem. The text
            // is cut at its first NUL and stripped of spaces, as padding would make equal
            // identifiers look different.
            if (topLevel && group == 0x0020 && element == 0x000e && length < 128) {
                std::string uid(size_t(length), '\0');
                file.read(value, &uid[0], uid.size());
                seriesUid = trimmed(std::string(uid.c_str()));
            }
            // Nested items can have rows, columns and pixel data of their own, as icon images do.
            // Only elements of the top level describe the image that is read.
            if (topLevel) {
                if (pixels) {
                    pixelFound = true;
                    pixelLength = length;
                } else if (group == 0x0028) {
                    record(element, value, length);
                }
            }
            at = value + length;
        }
        // The end was reached while the item's delimiter was still awaited, so its data is cut
        // short.
        if (untilDelimiter) {
            problem = cut(at);
            return false;
        }
        return true;
    }

    // The items of a sequence or of encapsulated pixel data, from at: up to the sequence
    // delimiter for an undefined length (delimited), or to end.
    bool items(uint64_t &at, uint64_t end, int depth, std::string &problem, bool delimited = true,
               bool fragments = false)
    {
        // Each turn takes one item header of 8 bytes, tag and length, with no representation even
        // in explicit files. Nested items go to walk(); fragments of pixel data are passed over by
        // their length.
        while (at < end) {
            unsigned char e[8];
            if (end - at < 8 || !file.read(at, e, 8)) {
                problem = cut(at);
                return false;
            }
            const unsigned group = unsigned(u16(e)), element = unsigned(u16(e + 2));
            const uint64_t length = u32(e + 4);
            if (group != 0xfffe || (element != 0xe000 && element != 0xe0dd)) {
                problem = quoted(path) + " has a DICOM sequence with the element (" + hex4(group) + "," + hex4(element)
                          + ") where an item belongs, at byte " + number(at) + ".";
                return false;
            }
            // at now stands behind the header, which is why the messages below give at - 8 as the
            // item's position.
            at += 8;
            // Ends a sequence of undefined length. In one whose length is known a stray delimiter
            // is stepped over, and the length decides where the sequence ends.
            if (element == 0xe0dd) {
                if (delimited)
                    return true;
                continue;
            }
            if (length == 0xffffffffu) {
                if (fragments) {
                    problem = quoted(path) + " has a fragment of pixel data without a length at byte " + number(at - 8) + ".";
                    return false;
                }
                // The item's length is unknown, so the walk may run up to the enclosing end and
                // moves at itself, to just behind the item's delimiter.
                if (!walk(at, end, depth + 1, false, problem, true))
                    return false;
                continue;
            }
            if (length > end - at || !file.holds(at, length)) {
                problem = beyond(group, element, length, at - 8);
                return false;
            }
            uint64_t inner = at;
            // Bounded by the item's own length, so an element inside cannot reach into the next
            // item. The position is a copy, since at goes on by that length in any case.
            if (!fragments && !walk(inner, at + length, depth + 1, false, problem))
                return false;
            at += length;
        }
        // A sequence of undefined length that runs out without its delimiter is incomplete. With a
        // known length, arriving at end is the regular way out.
        if (delimited) {
            problem = cut(at);
            return false;
        }
        return true;
    }

    // Notes the elements of group 0028 as they pass and refuses nothing itself. A have flag
    // separates an element that is absent from one with the value 0, which pixelProblem() treats
    // differently.
    void record(unsigned element, uint64_t value, uint64_t length)
    {
        unsigned char v[2];
        if (element == 0x0004) {
            // Reads at most 64 bytes, enough to tell the known names apart without allocating for
            // whatever length the file states.
            std::string text(size_t(std::min<uint64_t>(length, 64)), '\0');
            file.read(value, &text[0], text.size());
            photometric = trimmed(std::string(text.c_str()));
            havePhotometric = true;
            return;
        }
        if (element >= 0x1101 && element <= 0x1103)
            ++paletteDescriptors;
        if (element == 0x0008) {
            // The number of frames is a text. One that is no whole number counts as 1; a negative
            // one is kept so that pixelProblem() can refuse it. An empty or overlong value leaves
            // the element as if absent.
            if (length > 0 && length < 32) {
                std::string text(size_t(length), '\0');
                file.read(value, &text[0], text.size());
                int64_t n;
                frames = wholeNumber(trimmed(std::string(text.c_str())), n) ? n : 1;
                haveFrames = true;
            }
            return;
        }
        const bool pixelFormat = element == 0x0002 || element == 0x0010 || element == 0x0011 || element == 0x0100
                                 || element == 0x0101 || element == 0x0102 || element == 0x0103;
        // Remembered for pixelProblem(), the last one winning. 0 can serve as "none" because
        // element 0000 is not among those tested. The value itself is not taken over.
        if (pixelFormat && length != 2)
            badLength = element;
        if (length != 2 || !file.read(value, v, 2))
            return;
        const uint64_t n = u16(v);
        switch (element) {
        case 0x0002: samples = n; haveSamples = true; break;
        case 0x0010: rows = n; haveRows = true; break;
        case 0x0011: columns = n; haveColumns = true; break;
        case 0x0100: bitsAllocated = n; haveBits = true; break;
        case 0x0101: bitsStored = n; haveStored = true; break;
        case 0x0102: highBit = n; haveHigh = true; break;
        case 0x0103: havePixelRepresentation = true; pixelRepresentation = n; break;
        default: break;
        }
    }

    // Looks at single values first, then at pairs that must agree, then at what is missing, and
    // computes the size of the pixel data last. That computation relies on the earlier tests, for
    // instance on BitsAllocated being 1 or a whole number of bytes.
    std::string pixelProblem() const
    {
        if (badLength) {
            return quoted(path) + " gives the DICOM element (0028," + hex4(badLength)
                   + ") a length other than the 2 bytes of its 16-bit number.";
        }
        if (haveBits && bitsAllocated != 1 && bitsAllocated != 8 && bitsAllocated != 16 && bitsAllocated != 32
            && bitsAllocated != 64) {
            return quoted(path) + " gives BitsAllocated = " + number(bitsAllocated) + ", which no pixel format has.";
        }
        if (haveSamples && (samples < 1 || samples > 4))
            return quoted(path) + " gives SamplesPerPixel = " + number(samples) + ", which no pixel format has.";
        if (haveBits && haveStored && (bitsStored == 0 || bitsStored > bitsAllocated)) {
            return quoted(path) + " gives BitsStored = " + number(bitsStored) + " for BitsAllocated = "
                   + number(bitsAllocated) + ".";
        }
        if (haveBits && haveHigh && highBit >= bitsAllocated)
            return quoted(path) + " gives HighBit = " + number(highBit) + " for BitsAllocated = " + number(bitsAllocated) + ".";
        if (havePhotometric) {
            static const char *const known[] = {"MONOCHROME1", "MONOCHROME2", "PALETTE COLOR", "RGB", "YBR_FULL",
                                                "YBR_FULL_422", "YBR_PARTIAL_422", "YBR_PARTIAL_420", "YBR_ICT",
                                                "YBR_RCT", "ARGB", "CMYK", "HSV"};
            bool isKnown = false;
            for (const char *k : known)
                isKnown = isKnown || photometric == k;
            if (!isKnown)
                return quoted(path) + " gives the photometric interpretation '" + photometric + "', which the standard does not know.";
            // Comparing the first 10 characters covers both monochrome kinds. Together with the
            // palette they have 1 sample, ARGB and CMYK have 4, and the rest of the known list 3.
            const uint64_t wanted = photometric.compare(0, 10, "MONOCHROME") == 0 || photometric == "PALETTE COLOR" ? 1
                                    : photometric == "ARGB" || photometric == "CMYK"                         ? 4
                                                                                                            : 3;
            if (haveSamples && samples != wanted) {
                return quoted(path) + " gives " + number(samples) + " samples per pixel to the photometric interpretation "
                       + photometric + ", which has " + number(wanted) + ".";
            }
            if (photometric == "PALETTE COLOR" && paletteDescriptors < 3)
                return quoted(path) + " is a palette colour image without its three palette descriptors.";
        }
        if (haveFrames && frames < 0)
            return quoted(path) + " gives NumberOfFrames = " + std::to_string(frames) + ".";
        if (pixelFound && (!haveBits || !haveRows || !haveColumns))
            return quoted(path) + " holds pixel data without the Rows, Columns and BitsAllocated that describe it.";
        // The rest of the image pixel description, required by the standard wherever pixel data
        // is: the library's image reader asserts without it.
        if (pixelFound && (!haveStored || !haveHigh || !havePixelRepresentation || !havePhotometric)) {
            return quoted(path) + " holds pixel data without the BitsStored, HighBit, PixelRepresentation and "
                   "PhotometricInterpretation that describe it.";
        }
        if (havePixelRepresentation && pixelRepresentation > 1) {
            return quoted(path) + " gives PixelRepresentation = " + number(pixelRepresentation)
                   + "; it is 0 (unsigned) or 1 (signed).";
        }
        // Stored bits are counted from bit 0, so 12 stored bits have their highest at 11.
        if (haveStored && haveHigh && highBit + 1 != bitsStored) {
            return quoted(path) + " gives HighBit = " + number(highBit) + " for BitsStored = " + number(bitsStored)
                   + "; it must be one less.";
        }
        // The length of compressed fragments says nothing about the size of the image, and an
        // image without rows or columns needs no bytes.
        if (!pixelFound || encapsulated || rows == 0 || columns == 0)
            return std::string();
        // An absent or zero number of frames counts as one image, so the length is still tested.
        const uint64_t frameCount = haveFrames && frames > 0 ? uint64_t(frames) : 1;
        // Chroma subsampled in rows (422) keeps two values per pixel, in rows and columns (420) one and a half.
        const bool half = photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422";
        const bool quarter = photometric == "YBR_PARTIAL_420";
        const uint64_t pixels = product(product(rows, columns), frameCount);
        // For 512 x 512 pixels in one frame: RGB has 262144 x 3 = 786432 values, 422 has 262144 x
        // 2 = 524288 and 420 has 262144 x 3 / 2 = 393216.
        const uint64_t values = half ? product(pixels, 2) : quarter ? product(pixels, 3) / 2 : product(pixels, samples);
        // Single bits are packed eight to a byte, so 100 pixels of 1 bit need 13 bytes.
        const uint64_t needed = bitsAllocated == 1 ? ceilDiv(values, 8) : product(values, bitsAllocated / 8);
        // Only too few bytes are a problem. More than needed is accepted, since a value may be
        // padded.
        if (pixelLength < needed) {
            return quoted(path) + " holds " + number(pixelLength) + " bytes of pixel data where its rows x columns x frames x samples x bytes ("
                   + number(rows) + " x " + number(columns) + " x " + number(frameCount) + " x " + number(samples) + " x "
                   + (bitsAllocated == 1 ? std::string("1/8") : number(bitsAllocated / 8)) + ") need " + number(needed) + ".";
        }
        return std::string();
    }

    FileBytes &file;
    const std::string &path;
    // Encoding of the part being walked. Set by run() for the data set; walk() changes explicitVr
    // for a time inside unknown values.
    bool explicitVr = true;
    bool little = true;
    bool pixelFound = false, encapsulated = false;
    uint64_t pixelLength = 0;
    // The value 1 for samples stands in the size computation when the element is absent. The zeros
    // are not taken as values from the file, since the have flags below tell whether they were
    // read.
    uint64_t rows = 0, columns = 0, samples = 1, bitsAllocated = 0, bitsStored = 0, highBit = 0;
    int64_t frames = 1;
    bool haveFrames = false, haveSamples = false, haveBits = false, haveStored = false, haveHigh = false;
    bool haveRows = false, haveColumns = false, havePhotometric = false, havePixelRepresentation = false;
    uint64_t pixelRepresentation = 0;
    std::string photometric;
    int paletteDescriptors = 0;
    unsigned badLength = 0;
};

} // namespace

// An empty result means no objection. A file that cannot be opened gives the reason for that as
// its problem, so callers have one string to look at.
std::string tiffProblem(const std::string &path)
{
    FileBytes file(path);
    if (!file.isOpen())
        return file.error();
    return TiffCheck(file, path).run();
}

// Judges the 348-byte header alone, compressed or not; no voxel is read. A file too short for the
// header or with no recognisable byte order gives an empty result and is left to the library.
std::string niftiProblem(const std::string &path)
{
    unsigned char h[348];
    // Goes by the name. It also decides whether the data offset can be held against the file's
    // size, which is unknown for compressed data without unpacking it all.
    const bool compressed = endsWithLower(path, ".nii.gz");
    uint64_t fileSize = 0;
    if (compressed) {
        gzFile gz = gzopen(path.c_str(), "rb");
        if (!gz)
            return std::string();
        // Unpacks just the header's bytes. Fewer of them, or the -1 of a damaged stream, leave the
        // file unjudged.
        const int got = gzread(gz, h, sizeof h);
        gzclose_r(gz);
        if (got != int(sizeof h))
            return std::string();
    } else {
        FileBytes file(path);
        if (!file.isOpen())
            return file.error();
        if (!file.read(0, h, sizeof h))
            return std::string();
        fileSize = file.size();
    }
    // The NIfTI library tells the byte order by dim[0], which lies within 1..7 in the file's own
    // order; sizeof_hdr decides only when dim[0] fits neither.
    const int16_t dimLittle = int16_t(uint16_t(decode(h + 40, 2, true)));
    // Three dimensions in a big endian file are the bytes 00 03: read as little endian they give
    // 768, outside 1 to 7, and read as big endian 3, so the file is taken as big endian.
    const int16_t dimBig = int16_t(uint16_t(decode(h + 40, 2, false)));
    bool little;
    if (dimLittle >= 1 && dimLittle <= 7)
        little = true;
    else if (dimBig >= 1 && dimBig <= 7)
        little = false;
    else if ((decode(h, 4, true) & 0xffff) == 348 || (decode(h, 4, false) >> 16) == 348)
        little = (decode(h, 4, true) & 0xffff) == 348;
    else
        return std::string();
    auto i16 = [&](int at) { return int16_t(uint16_t(decode(h + at, 2, little))); };
    // Copies the bits into the float, since reading them through a pointer of another type is not
    // allowed by the language.
    auto f32 = [&](int at) {
        const uint32_t bits = uint32_t(decode(h + at, 4, little));
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    };
    const int dims = i16(40);
    // Reached with a bad number only when the byte order came from sizeof_hdr. The bound matters
    // below, where dims sets how many sizes are read from the header.
    if (dims < 1 || dims > 7)
        return quoted(path) + " gives " + std::to_string(dims) + " dimensions in its header; NIfTI has 1 to 7.";
    for (int i = 1; i <= dims; ++i) {
        // A size of 0 passes here; only sizes that come out negative as signed 16-bit numbers are
        // refused.
        if (i16(40 + 2 * i) < 0) {
            return quoted(path) + " gives dimension " + std::to_string(i) + " the size " + std::to_string(i16(40 + 2 * i))
                   + ".";
        }
    }
    // The library's own test of a NIfTI magic ("n+1", "ni1", or another version digit); anything
    // else is read as an Analyze header.
    const unsigned char *magic = h + 344;
    const bool nifti = magic[0] == 'n' && (magic[1] == '+' || magic[1] == 'i') && magic[2] >= '1' && magic[2] <= '9'
                       && magic[3] == 0;
    // "n+1" means the voxels follow in the same file, "ni1" that they are in a file of their own.
    // Only in the first case can the offset be compared with this file's length.
    const bool singleFile = nifti && magic[1] == '+';
    struct Field {
        const char *name;
        int at;
        int count;
    };
    // Analyze headers keep other things where NIfTI has its orientation; only the voxel sizes count.
    const Field fields[] = {{"pixdim", 76, dims + 1}, {"quatern_b", 256, 1}, {"quatern_c", 260, 1},
                            {"quatern_d", 264, 1},   {"qoffset_x", 268, 1}, {"qoffset_y", 272, 1},
                            {"qoffset_z", 276, 1},   {"srow_x", 280, 4},    {"srow_y", 296, 4},
                            {"srow_z", 312, 4}};
    for (const Field &f : fields) {
        // Relies on pixdim being the first row of the table: for an Analyze header the loop ends
        // right after it, so a new row must not go before it.
        if (!nifti && f.at != 76)
            break;
        for (int k = 0; k < f.count; ++k) {
            const float v = f32(f.at + 4 * k);
            if (!usableNumber(v)) {
                return quoted(path) + " holds " + floatText(v) + " in its header field " + f.name
                       + (f.count > 1 ? "[" + std::to_string(k) + "]" : std::string())
                       + ", where a finite number of usable size belongs.";
            }
        }
    }
    if (nifti) {
        // A flat mapping leaves the orientation without a direction to normalise.
        const int16_t qform = i16(252), sform = i16(254);
        // Takes the 3 x 3 part of the affine: rows 16 bytes apart, columns 4, the fourth column
        // being the shift. If two rows are equal, the determinant is 0 and the volume would be
        // squeezed into a plane.
        if (sform > 0) {
            double m[3][3];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m[r][c] = f32(280 + 16 * r + 4 * c);
            const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                               - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                               + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            // Written as a negated comparison so that a result that is not a number is refused
            // too. The entries are at most 1e9 by the test above, so the products fit a double
            // easily.
            if (!(std::fabs(det) > 1e-30))
                return quoted(path) + " gives an affine (srow_x, srow_y, srow_z) that maps its volume flat.";
        }
        if (qform > 0) {
            // Looks at no more than the three spatial sizes, and at fewer where the header has
            // fewer dimensions. pixdim[i] stands at 76 + 4 x i; pixdim[0] is not a size and may be
            // 0.
            for (int i = 1; i <= std::min(dims, 3); ++i) {
                if (f32(76 + 4 * i) == 0.0f)
                    return quoted(path) + " gives dimension " + std::to_string(i) + " the voxel size 0 in its orientation.";
            }
        }
    }
    const float offset = f32(108);
    // The negated form catches NaN, and the upper limit keeps the conversion to a 64-bit integer
    // below within its range.
    if (!(offset >= 0.0f && offset < 9.0e15f))
        return quoted(path) + " gives its voxel data the offset " + floatText(offset) + ", which no file has.";
    if (!compressed && singleFile && uint64_t(offset) > fileSize) {
        return quoted(path) + " puts its voxel data at byte " + number(uint64_t(offset)) + ", beyond its end ("
               + number(fileSize) + " bytes).";
    }
    return std::string();
}

// Works in two passes over the text header. The first splits it into fields up to the
// ElementDataFile line, the second judges each value. Only the header and the names after it are
// read; whether the data files exist is not tested.
std::string metaImageProblem(const std::string &path)
{
    // No more than 1048576 bytes are looked at, so a large file with header and voxels in one is
    // not read into memory whole.
    const uint64_t maxHeader = 1 << 20;
    const size_t maxLine = 255;
    FileBytes file(path);
    if (!file.isOpen())
        return file.error();
    std::string text(size_t(std::min<uint64_t>(file.size(), maxHeader)), '\0');
    if (!text.empty() && !file.read(0, &text[0], text.size()))
        return std::string();
    int64_t ndims = -1;
    // Kept in the order of the file. ElementDataFile ends the first pass, so it is the last field
    // and the second pass has seen the sizes when it gets there.
    std::vector<std::pair<std::string, std::string>> fields;
    bool ended = false;
    size_t at = 0;
    while (at < text.size() && !ended) {
        size_t eol = text.find('\n', at);
        const bool last = eol == std::string::npos;
        if (last)
            eol = text.size();
        const std::string line = text.substr(at, eol - at);
        if (line.size() > maxLine) {
            return quoted(path) + " has a header line of " + number(line.size())
                   + " characters; MetaImage header lines have at most " + number(maxLine) + ".";
        }
        if (line.find('\0') != std::string::npos)
            return quoted(path) + " has a NUL byte in its header line '" + trimmed(line.substr(0, line.find('\0'))) + "'.";
        // Moves past the line end before the line is judged. After the loop at therefore points
        // just behind the ElementDataFile line, where the names of a LIST begin.
        at = eol + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            // MetaIO reads a key up to its '=' across line ends, so such a line runs into the
            // next key and hides it.
            if (trimmed(line).empty())
                continue;
            return quoted(path) + " has a header line without '=': '" + trimmed(line) + "'.";
        }
        const std::string key = trimmed(line.substr(0, equals)), value = trimmed(line.substr(equals + 1));
        // A key given twice is refused because the checks here and the reader could each go by a
        // different one of the two values.
        for (const auto &field : fields) {
            if (field.first == key && !key.empty())
                return quoted(path) + " gives " + key + " twice in its header.";
        }
        fields.emplace_back(key, value);
        // Tested at once, because the second pass computes with ndims. As the field is also
        // required below, ndims lies in 1 to 4 from there on.
        if (key == "NDims" && !(wholeNumber(value, ndims) && ndims >= 1 && ndims <= 4)) {
            return quoted(path) + " gives NDims = " + value + "; a MetaImage volume has 1 to 4 dimensions.";
        }
        ended = key == "ElementDataFile";
        if (last && !ended)
            break;
    }
    if (!ended) {
        // Tells a header that goes on beyond the part read from one that simply lacks its last
        // line.
        if (file.size() > maxHeader)
            return quoted(path) + " has no ElementDataFile line in its first " + number(maxHeader) + " bytes.";
        return quoted(path) + " has no ElementDataFile line, with which a MetaImage header ends.";
    }
    for (const char *required : {"NDims", "DimSize", "ElementType"}) {
        bool given = false;
        for (const auto &field : fields)
            given = given || field.first == required;
        if (!given)
            return quoted(path) + " has no " + required + " line before its ElementDataFile line.";
    }
    // Filled when the second pass meets DimSize: the product of the sizes, the last of them, and
    // the list. The LIST and pattern tests use them, which works because those belong to the last
    // field.
    uint64_t elements = 1;
    int64_t lastSize = 0;
    std::vector<int64_t> sizeList;
    for (const auto &[key, value] : fields) {
        // MetaIO splits the data-file name at spaces only; the numbers it reads as streams do.
        const std::vector<std::string> list = key == "ElementDataFile" ? spaceSeparated(value) : words(value);
        const bool sizes = key == "DimSize";
        const bool vectors = key == "ElementSpacing" || key == "ElementSize" || key == "Offset" || key == "Position"
                             || key == "Origin" || key == "CenterOfRotation";
        const bool matrix = key == "TransformMatrix" || key == "Rotation" || key == "Orientation";
        if (sizes || vectors || matrix) {
            // A matrix has a value for each pair of dimensions, so NDims = 3 asks for 9 numbers
            // there and 3 in the others.
            const size_t wanted = size_t(matrix ? ndims * ndims : ndims);
            if (list.size() != wanted) {
                return quoted(path) + " gives " + number(list.size()) + " values in " + key + " for NDims = "
                       + number(uint64_t(ndims)) + ".";
            }
        }
        for (const std::string &w : list) {
            int64_t n;
            if (sizes && !(wholeNumber(w, n) && n >= 0 && n <= std::numeric_limits<int32_t>::max()))
                return quoted(path) + " gives the size '" + w + "' in DimSize, which no image has.";
            if (sizes) {
                // Saturates, so three sizes of 2147483647 end at the largest number and are
                // refused below instead of wrapping to a small count.
                elements = product(elements, uint64_t(n));
                lastSize = n;
                sizeList.push_back(n);
            }
            if ((vectors || matrix) && !finiteNumber(w))
                return quoted(path) + " gives '" + w + "' in " + key + ", where a finite number belongs.";
        }
        if (sizes && elements > (uint64_t(1) << 62))
            return quoted(path) + " gives DimSize = " + value + ", more elements than any file holds.";
        int64_t n;
        if (key == "ElementNumberOfChannels" && !(wholeNumber(value, n) && n >= 1 && n <= 4096))
            return quoted(path) + " gives ElementNumberOfChannels = " + value + ", which no image has.";
        // -1 is a valid entry: MetaIO then finds the start of the data by counting back from the
        // end of the file.
        if (key == "HeaderSize" && !(wholeNumber(value, n) && n >= -1))
            return quoted(path) + " gives HeaderSize = " + value + ", which no file has.";
        std::string lower = value;
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (key == "ElementDataFile" && lower.compare(0, 4, "list") == 0) {
            // "LIST" or "LIST 2D": the names of the data files follow, each holding this many dimensions.
            int64_t fileDims = 0;
            std::string count = list.size() == 2 ? list[1] : std::string();
            if (!count.empty() && (count.back() == 'D' || count.back() == 'd'))
                count.pop_back();
            // Lets through "LIST", "LIST 2" and "LIST 2D". The number has to lie between 1 and
            // NDims.
            if (list[0].size() != 4 || list.size() > 2
                || (list.size() == 2 && !(wholeNumber(count, fileDims) && fileDims >= 1 && fileDims <= ndims)))
                return quoted(path) + " gives ElementDataFile = " + value + ", which is neither 'LIST' nor 'LIST' and a dimension.";
            // Without a number, or with all dimensions in one file, the names stand for files of
            // one dimension less, so a volume is listed slice by slice.
            if (fileDims == 0 || fileDims == ndims)
                fileDims = ndims - 1;
            // MetaIO reads one name a line, as many as the sizes beyond the files' own dimensions
            // multiply to, and walks back from a name's end before looking at it: an empty line
            // makes it read before the line.
            uint64_t files = 1;
            // Multiplies the sizes the files do not cover themselves: 256 x 256 x 40 in files of 2
            // dimensions makes 40 names, 64 x 64 x 20 x 5 makes 100.
            for (size_t d = size_t(fileDims); d < sizeList.size(); ++d)
                files = product(files, uint64_t(sizeList[d]));
            size_t line = at;
            // Looks at as many lines as there are files, so empty lines after the last name do no
            // harm. A line holding just a CR counts as empty.
            for (uint64_t i = 0; i < files && line < text.size(); ++i) {
                size_t eol = text.find('\n', line);
                if (eol == std::string::npos)
                    eol = text.size();
                if (eol == line || (eol == line + 1 && text[line] == '\r'))
                    return quoted(path) + " lists an empty line among the names of its data files.";
                line = eol + 1;
            }
        }
        if (key == "ElementDataFile" && value.find('%') != std::string::npos) {
            // MetaIO fills the pattern in with sprintf and one number, in a buffer of 255 bytes, from
            // min to max by step (or as many as the last size from 1, or from min), and puts one
            // slice from each file into the image, without counting them against its size.
            const std::string bad = quoted(path) + " names its data files by the pattern '" + value + "'";
            if (!onePlainNumberConversion(list[0]))
                return bad + ", which is not a file name with one %d in it.";
            // MetaIO splits the value into words of at most 79 characters (measured: one more
            // overruns its buffer).
            if (list[0].size() > 79)
                return bad + ", whose file name is longer than the 79 characters MetaIO takes.";
            // The defaults count from 1 to the last size by 1; the words after the file name
            // replace them in the order min, max, step. Within this block the name hides the
            // function number(), hence std::to_string in the messages.
            int64_t number[3] = {1, lastSize, 1};
            for (size_t k = 1; k < list.size(); ++k) {
                // The index is tested before it is used, so a fourth number is refused without
                // being stored. The limits are those of a 32-bit int and keep the differences
                // below from overflowing 64 bits.
                if (k > 3 || !wholeNumber(list[k], number[k - 1]) || number[k - 1] < -2147483647
                    || number[k - 1] > 2147483647)
                    return bad + ", which is not 'name min max step'.";
            }
            // With min alone the range covers one file per slice: min 10 and 40 slices give 10 to
            // 49.
            if (list.size() == 2)
                number[1] = number[0] + lastSize - 1;
            if (list.size() == 3)
                number[2] = lastSize > 0 ? (number[1] - number[0]) / lastSize : 0;
            const int64_t lo = number[0], hi = number[1], step = number[2];
            // A step of 0 is caught before the division. From 5 to 1 by 1 the quotient is -4 and
            // the range would not be reached; from 5 to 1 by -1 it is 4 and passes.
            if (step == 0 || (hi - lo) / step < 0) {
                return bad + ", whose step " + std::to_string(step) + " does not lead from " + std::to_string(lo) + " to "
                       + std::to_string(hi) + ".";
            }
            // Both ends count: 1 to 40 by 1 gives 39 + 1 = 40 files, by 2 it gives 19 + 1 = 20.
            // Fewer files than slices pass, more are refused, since each one puts a slice into the
            // image.
            const int64_t files = (hi - lo) / step + 1;
            if (files > lastSize) {
                return bad + ", which gives " + std::to_string(files) + " files for its " + std::to_string(lastSize)
                       + " slices.";
            }
        }
    }
    return std::string();
}

// Both output pointers may be null. They are reset before the file is opened, so after a failed
// open they do not keep values from an earlier file.
std::string dicomProblem(const std::string &path, bool *recognised, std::string *seriesUid)
{
    if (recognised)
        *recognised = false;
    if (seriesUid)
        seriesUid->clear();
    FileBytes file(path);
    if (!file.isOpen())
        return file.error();
    DicomCheck check(file, path);
    const std::string problem = check.run();
    // Handed out whether or not a problem was found, so a caller can still tell that a damaged
    // file is DICOM and which series it belongs to, if the walk got that far.
    if (recognised)
        *recognised = check.recognised;
    if (seriesUid)
        *seriesUid = check.seriesUid;
    return problem;
}
