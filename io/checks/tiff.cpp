// Structural checks of TIFF and BigTIFF files before their library reads them.
#include "io/formatchecks.h"

#include "io/checks/common.h"

using namespace checks;

namespace {


// Walks the chain of page directories in a TIFF or BigTIFF file and returns the first reason to
// refuse it, or an empty string. The header settles byte order and field widths, which must be
// known before any other number is decoded. Each directory is then turned into a list of entries,
// whose tags, value ranges and strips or tiles are compared with the file's real size. Pages that
// the reader does not skip must share one geometry. At the end the page counts are compared with
// the way the reader counts slices.
enum TiffTag : unsigned {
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

// Bytes per value of a TIFF field type. 0 marks an unknown type, which page() refuses before the
// entry's values are used.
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

// Only unsigned integer types and directory offsets pass, because value() returns the raw bits as
// an unsigned number. Signed, rational and floating types would be misread that way.
bool tiffIntegerType(unsigned type)
{
    return type == 1 || type == 3 || type == 4 || type == 16 || type == 13 || type == 18;
}

// One directory entry after decoding. run() resolves whether the values sit inside the entry or
// elsewhere, so later code reads both kinds through the same file position.
struct TiffEntry {
    unsigned tag = 0;
    unsigned type = 0;
    uint64_t count = 0;
    uint64_t values = 0; // where the values lie in the file
};

// The properties that must agree between the pages of a stack. Compression and the division into
// strips or tiles are not among them, so pages may differ there.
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

// Keeps references to the file and the path, so both must outlive the object. The header flags are
// set by run() and big is never cleared again, so use a new object for each file.
class TiffCheck
{
public:
    TiffCheck(FileBytes &file, const std::string &path) : file(file), path(path) {}

    // A file whose header is not recognised gives an empty string too, so an empty result does not
    // prove that the file is a TIFF.
    std::string run()
    {
        unsigned char head[16];
        if (!file.read(0, head, 8) || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')))
            return std::string();
        little = head[0] == 'I';
        const uint64_t version = decode(head + 2, 2, little);
        uint64_t offset;
        if (version == 42) {
            // The classic header ends after this 4-byte offset, so the first 8 bytes suffice.
            // BigTIFF needs 16, which are read only once version 43 is seen.
            offset = decode(head + 4, 4, little);
        } else if (version == 43 && file.read(0, head, 16) && decode(head + 4, 2, little) == 8) {
            big = true;
            offset = decode(head + 8, 8, little);
        } else {
            return std::string();
        }
        // A directory is a count, the entries and the offset of the next directory. With 3 entries
        // that is 2 + 36 + 4 = 42 bytes in classic TIFF and 8 + 60 + 8 = 76 in BigTIFF.
        const unsigned countSize = big ? 8 : 2, entrySize = big ? 20 : 12, nextSize = big ? 8 : 4;
        std::set<uint64_t> seen;
        uint64_t directoryBytes = 0;
        uint64_t pages = 0;
        TiffGeometry first;
        bool haveFirst = false;
        // The reader's count of slices: pages marked as pages of the stack (NewSubfileType 0),
        // else all pages but reduced-resolution and mask ones, which it skips.
        uint64_t stackPages = 0, skipped = 0, lastRead = 0, read = 0;
        while (offset != 0) {
            // Tested before the next directory is read: a file of exactly 65535 pages passes if
            // its last offset is 0, and one more page is refused.
            if (pages == 65535) {
                return quoted(path) + " has more than 65535 pages; a volume has at most 65535 slices.";
            }
            // An offset seen before means the chain would never reach its closing 0.
            if (!seen.insert(offset).second) {
                return quoted(path) + " has page directories that loop: page " + number(pages)
                       + " points back to an earlier page.";
            }
            unsigned char field[8];
            uint64_t entries = 0;
            bool intact = file.read(offset, field, countSize);
            if (intact) {
                entries = decode(field, int(countSize), little);
                // The limit on entries comes first because a BigTIFF count has 64 bits. Afterwards
                // the product is at most 65535 * 20 = 1310700, which also bounds the buffer
                // allocated below.
                intact = entries <= 65535 && file.holds(offset + countSize, entries * entrySize + nextSize);
            }
            if (!intact) {
                return quoted(path) + " ends inside its page directories: the pages after page " + number(pages)
                       + " are missing.";
            }
            // Directories at different offsets can still share bytes, which the set of seen
            // offsets does not notice. Limiting their total to the file size keeps the work in
            // proportion to the file.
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
                const uint64_t inlineAt = offset + countSize + i * entrySize + (big ? 12 : 8);
                const uint64_t size = product(entry.count, tiffTypeSize(entry.type));
                // Values that fit the entry's last field are stored there, otherwise the field
                // holds their offset. In classic TIFF two 2-byte values take 4 bytes and are
                // inline; three take 6 and lie elsewhere.
                entry.values = size <= (big ? 8u : 4u) ? inlineAt : decode(e + (big ? 12 : 8), big ? 8 : 4, little);
                list.push_back(entry);
            }
            // Must follow the loop, since inlineAt is computed from the offset of the current
            // directory.
            offset = decode(bytes.data() + entries * entrySize, int(nextSize), little);
            std::string problem;
            TiffGeometry geometry;
            if (!page(list, pages, geometry, problem))
                return problem;
            uint64_t subfile = 0;
            const TiffEntry *kind = find(list, NewSubfileType);
            // When the new tag is present it decides alone; the old tag 255 is consulted only
            // without it.
            bool marked = kind && value(*kind, 0, subfile);
            const TiffEntry *oldKind = find(list, 255);
            if (!kind && oldKind && value(*oldKind, 0, subfile)) {
                // libtiff turns the old SubfileType into the new one: 2 reduced resolution, 3 a page.
                subfile = subfile == 2 ? 1 : subfile == 3 ? 2 : 0;
                marked = true;
            }
            // 5 combines bit 1, reduced resolution, with bit 4, a mask. A value of 2, a page of a
            // multi-page document, is not skipped, but it does not count as a stack page either.
            const bool skip = marked && (subfile & 5) != 0;
            stackPages += marked && subfile == 0;
            skipped += skip;
            if (!skip) {
                lastRead = pages;
                ++read;
                // The first page that is not skipped sets the geometry for the rest. A thumbnail
                // or mask may therefore have its own size.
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
        // Subfile values 0, 1, 0 give 2 slices, but the last page to read is page 3, beyond that
        // count, so the file is refused. The order 0, 0, 1 has its last page to read at 2 and
        // passes.
        const uint64_t slices = stackPages > 0 ? stackPages : pages - skipped;
        // The reader takes the file as a stack when more than one page is left after the skipped ones.
        if (pages > 1 && pages - skipped > 1 && (read != slices || lastRead > slices)) {
            return quoted(path) + " mixes the pages of its stack with reduced-resolution or mask pages in an order the "
                   "reader cannot follow.";
        }
        return std::string();
    }

private:
    std::string pageText(uint64_t pageNumber) const { return " on page " + number(pageNumber); }

    // An entry with a count of 0 is treated as absent. The returned pointer points into list and
    // is valid only as long as the list is unchanged.
    const TiffEntry *find(const std::vector<TiffEntry> &list, unsigned tag) const
    {
        for (const TiffEntry &e : list) {
            if (e.tag == tag && e.count > 0)
                return &e;
        }
        return nullptr;
    }

    // Reads one value by index. The type test comes before the read, so size is between 1 and 8
    // and fits the buffer. On failure v keeps its old content.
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
        // Only the first value is looked at: a BitsPerSample of 8, 8, 8 yields 8.
        const TiffEntry *e = find(list, tag);
        v = fallback;
        if (!e)
            return true;
        if (!value(*e, 0, v)) {
            problem = quoted(path) + " has an unreadable tag " + number(tag) + pageText(pageNumber) + ".";
            return false;
        }
        return true;
    }

    // Works in two passes: first every entry on its own, then the layout of strips or tiles built
    // from them. On failure g may be only partly filled, so the caller must not use it.
    bool page(const std::vector<TiffEntry> &list, uint64_t pageNumber, TiffGeometry &g, std::string &problem)
    {
        for (const TiffEntry &e : list) {
            const uint64_t bytes = product(e.count, tiffTypeSize(e.type));
            // Tags outside this list still need a known type and values inside the file, but
            // nothing more is asked of them. Text entries are included whatever their tag.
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
                // Stopping at the entry itself compares it only with earlier ones, so each pair is
                // looked at once and no entry is taken for its own duplicate.
                if (&other == &e)
                    break;
                if (other.tag == e.tag) {
                    problem = quoted(path) + " has the tag " + number(e.tag) + " twice" + pageText(pageNumber) + ".";
                    return false;
                }
            }
            // run() reads these two tags with value() and treats a failed read as an unmarked
            // page, so an odd type or count has to be refused here.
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
                // The 20 bytes are 19 characters and a closing NUL. A NUL among the first 19 means
                // the kept text is shorter than the copy. A failed read counts as too short.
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
                // At most 1 MiB is examined, and a longer text is refused as unterminated. A NUL
                // anywhere in the text is enough; an empty text has none and is refused.
                std::vector<char> text(size_t(std::min<uint64_t>(bytes, 1 << 20)));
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
        // Absent tags take the defaults of the TIFF format, but width and height have none and
        // fall back to 0, which is refused below. The chain stops at the first failure, so problem
        // describes that tag.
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
        if (g.bits == 0 || g.bits > 64 || g.samples == 0) {
            problem = quoted(path) + " gives page " + number(pageNumber) + " " + number(g.samples) + " samples of "
                      + number(g.bits) + " bits, which no image has.";
            return false;
        }
        const TiffEntry *byteCounts = nullptr;
        const TiffEntry *offsets = nullptr;
        uint64_t pieces, rowsPerPiece, piecesPerPlane, rowBytes, what;
        const bool separate = planar == 2;
        // With separate planes a row holds one sample per pixel, and the number of pieces is
        // multiplied by the samples further down instead.
        const uint64_t samplesInRow = separate ? 1 : g.samples;
        // Either tag selects the tiled layout. A page with tile offsets but no tile width gets the
        // width 0 and is refused.
        if (find(list, TileWidth) || find(list, TileOffsets)) {
            uint64_t tileWidth, tileLength;
            if (!scalar(list, TileWidth, 0, tileWidth, pageNumber, problem)
                || !scalar(list, TileLength, 0, tileLength, pageNumber, problem))
                return false;
            // Must precede the divisions below, which use both values as divisors.
            if (tileWidth == 0 || tileLength == 0) {
                problem = quoted(path) + " gives page " + number(pageNumber) + " tiles without width or length.";
                return false;
            }
            offsets = find(list, TileOffsets);
            byteCounts = find(list, TileByteCounts);
            // Partly covered tiles count as whole ones: 1000 x 600 pixels in tiles of 256 x 256
            // need 4 * 3 = 12.
            piecesPerPlane = product(ceilDiv(g.width, tileWidth), ceilDiv(g.height, tileLength));
            rowsPerPiece = tileLength;
            // Uses the tile's width, not the image's, because tiles at the edge are stored at full
            // size.
            rowBytes = ceilDiv(product(product(tileWidth, samplesInRow), g.bits), 8);
            what = 1;
        } else {
            offsets = find(list, StripOffsets);
            byteCounts = find(list, StripByteCounts);
            if (rowsPerStrip == 0) {
                problem = quoted(path) + " gives page " + number(pageNumber) + " strips of 0 rows.";
                return false;
            }
            // Without the tag the fallback is far above any usual height, and the minimum turns it
            // into one strip for the whole page. The height is at least 1 here, so the next
            // division has a nonzero divisor.
            rowsPerPiece = std::min(rowsPerStrip, g.height);
            piecesPerPlane = ceilDiv(g.height, rowsPerPiece);
            // Each row is filled up to a whole byte: 10 pixels of 3 samples of 1 bit are 30 bits
            // and take 4 bytes.
            rowBytes = ceilDiv(product(product(g.width, samplesInRow), g.bits), 8);
            what = 0;
        }
        const char *const kind = what ? "tile" : "strip";
        pieces = separate ? product(piecesPerPlane, g.samples) : piecesPerPlane;
        if (!offsets) {
            problem = quoted(path) + " has no " + kind + " offsets" + pageText(pageNumber) + ".";
            return false;
        }
        // Surplus entries are tolerated and never looked at. Too few are refused before the loop,
        // which keeps its length within a count whose values lie in the file.
        if (offsets->count < pieces || (byteCounts && byteCounts->count < pieces)) {
            // maxU64 lets the minimum fall on the offsets when there are no byte counts.
            const uint64_t given = std::min(offsets->count, byteCounts ? byteCounts->count : maxU64);
            problem = quoted(path) + " has " + number(given) + " " + kind + "s" + pageText(pageNumber) + " where its "
                      + number(g.width) + " x " + number(g.height) + " pixels need " + number(pieces) + ".";
            return false;
        }
        // The size of an uncompressed piece follows from the geometry, so its byte counts may be
        // absent. For compressed data nothing else tells the length.
        if (!byteCounts && compression != 1) {
            problem = quoted(path) + " has no " + kind + " byte counts" + pageText(pageNumber) + ".";
            return false;
        }
        for (uint64_t i = 0; i < pieces; ++i) {
            uint64_t at = 0, bytes = 0;
            // The last strip of a plane may be shorter: at a height of 100 with 32 rows per strip,
            // strip 3 starts at row 96 and has 4 rows. The remainder restarts the rows for each
            // separate plane.
            const uint64_t first = what ? 0 : (i % piecesPerPlane) * rowsPerPiece;
            const uint64_t rows = what ? rowsPerPiece : std::min(rowsPerPiece, g.height - first);
            const uint64_t needed = product(rows, rowBytes);
            if (!value(*offsets, i, at) || (byteCounts && !value(*byteCounts, i, bytes))) {
                problem = quoted(path) + " has unreadable " + kind + " offsets or byte counts" + pageText(pageNumber) + ".";
                return false;
            }
            if (!byteCounts)
                bytes = needed;
            // Compressed pieces have no minimum length that the geometry could give, so only their
            // position is tested.
            if (compression == 1 && bytes < needed) {
                problem = quoted(path) + " has an uncompressed " + kind + " of " + number(bytes) + " bytes"
                          + pageText(pageNumber) + " where its " + number(rows) + " rows need " + number(needed) + ".";
                return false;
            }
            // Comes after bytes has its final value, whether read from the file or computed from
            // the rows.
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
    bool little = true;
    bool big = false;
};


} // namespace

// The file stays open in this function for the whole run, as TiffCheck only refers to it. A file
// that cannot be opened returns its own error text.
std::string tiffProblem(const std::string &path)
{
    FileBytes file(path);
    if (!file.isOpen())
        return file.error();
    return TiffCheck(file, path).run();
}

