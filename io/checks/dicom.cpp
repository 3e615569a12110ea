// Structural checks of DICOM files before their library reads them.
#include "io/formatchecks.h"

#include "io/checks/common.h"

using namespace checks;

namespace {


// These carry two reserved bytes and a 4-byte length after the letters, a header of 12 bytes; the
// others have a 2-byte length and a header of 8. Two bytes are compared and no terminator is
// needed, so vr may point straight into a header.
bool longLengthVr(const char *vr)
{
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
    // Also the test for explicit against implicit encoding: in an implicit little endian element
    // these two bytes are the low half of the length.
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
    struct Known {
        unsigned group, element;
        const char *vr;
    };
    // Searched from front to back, so the order is free. An element missing here is not checked
    // for its value representation.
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
    // No expectation: walk then accepts whichever known representation the element has.
    return nullptr;
}

// Bytes per value of the binary value representations of fixed size; 0 for the others.
unsigned fixedVrSize(const char *vr)
{
    // walk refuses a length that is no multiple of the size. Text has no fixed size, and single
    // bytes (OB) or unknown values (UN) leave nothing to check, so they yield 0.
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

// Checks one file in one call of run. run finds where the data set starts and how it is encoded,
// walk and items descend through its elements and call each other for nested sequences, record
// collects the image description on the way, and pixelProblem compares it with the pixel data at
// the end. An empty string means no problem was found; otherwise it is the sentence to show. File
// and path are held by reference and have to outlive the object.
class DicomCheck
{
public:
    DicomCheck(FileBytes &file, const std::string &path) : file(file), path(path) {}

    // Whether the file was taken for DICOM (and so checked) rather than left to the library.
    bool recognised = false;
    // Its series instance UID, when the walk got that far.
    std::string seriesUid;

    // The order matters: the meta group gives the transfer syntax, the syntax gives the encoding
    // that walk needs, and pixelProblem needs what walk has collected.
    std::string run()
    {
        unsigned char head[132];
        uint64_t start = 0;
        if (file.read(0, head, 132) && std::memcmp(head + 128, "DICM", 4) == 0) {
            // 128 bytes of preamble and the four letters. Without them the data set is taken to
            // start at byte 0.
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
        // Set before the remaining checks, so a damaged DICOM file still counts as recognised; the
        // returns above leave it false.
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
        // Ends at the first element outside group 0002, or where no 8-byte header fits any more;
        // at then stands at the start of the data set.
        for (;;) {
            unsigned char e[12];
            if (!file.read(at, e, 8) || decode(e, 2, true) != 0x0002)
                break;
            // Group in the upper half, element in the lower, so comparing numbers compares file
            // order: (0002,0010) becomes 0x00020010.
            const uint32_t tag = uint32_t(decode(e, 2, true) << 16 | decode(e + 2, 2, true));
            // The first element has no predecessor. A repeated tag is refused like a falling one.
            if (haveMeta && tag <= previous)
                return outOfOrder(tag, previous, at);
            previous = tag;
            haveMeta = true;
            if (!letterVr(e + 4))
                return quoted(path) + " has a file meta element without a value representation at byte " + number(at) + ".";
            uint64_t length, header = 8;
            if (longLengthVr(reinterpret_cast<const char *>(e + 4))) {
                // Reads the header again from its start, now with the 4-byte length at offset 8.
                if (!file.read(at, e, 12))
                    return cut(at);
                length = decode(e + 8, 4, true);
                header = 12;
            } else {
                length = decode(e + 6, 2, true);
            }
            // Nothing in this group may have an undefined length. Once the value is known to fit,
            // the reads below stay inside the file and at cannot pass its end.
            if (length == 0xffffffffu || !file.holds(at + header, length))
                return beyond(0x0002, unsigned(decode(e + 2, 2, true)), length, at);
            // The group length counts the bytes that follow this element. It is only checked
            // against the file; the loop itself goes on element by element and does not rely on
            // it.
            if (decode(e + 2, 2, true) == 0x0000 && length == 4) {
                unsigned char v[4];
                file.read(at + header, v, 4);
                if (!file.holds(at + header + 4, decode(v, 4, true))) {
                    return quoted(path) + " gives its file meta information a length of " + number(decode(v, 4, true))
                           + " bytes, more than the file holds.";
                }
            }
            // The transfer syntax UID. The limit bounds the buffer; a longer value leaves syntax
            // empty, and the encoding is then guessed from the first element.
            if (decode(e + 2, 2, true) == 0x0010 && length < 256) {
                std::string value(size_t(length), '\0');
                file.read(at + header, &value[0], value.size());
                // UIDs are padded to an even length: the 17 characters of 1.2.840.10008.1.2 take
                // 18 bytes, and the comparison below would fail with the padding left on.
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
        // Explicit little endian holds for every announced syntax not singled out below, the
        // compressed ones included.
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
            // Group 0008 written big endian is the bytes 00 08: read as little endian that is
            // 0x0800, above 0x00ff, and read as big endian it is 0x0008, so the file is taken for
            // big endian.
            little = !(decode(e, 2, true) > 0x00ff && decode(e, 2, false) <= 0x0008);
        }
        {
            // Files whose data set is not in the syntax they announce exist; the library reads
            // them by what the first element shows.
            unsigned char e[6];
            // Works in both directions, explicit to implicit and back. The byte order is left as
            // determined above.
            if (file.read(at, e, 6) && explicitVr != letterVr(e + 4))
                explicitVr = letterVr(e + 4);
        }
        std::string problem;
        if (!walk(at, file.size(), 0, true, problem))
            return problem;
        // Waits for the whole walk, because the fields can only be judged against each other and
        // the pixel data once all have been seen.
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
        // The length is printed as stored, so an undefined length in the file meta group appears
        // as 4294967295.
        return quoted(path) + " has a DICOM element (" + hex4(group) + "," + hex4(element) + ") of " + number(length)
               + " bytes at byte " + number(at) + ", which runs past the end of the file (" + number(file.size()) + " bytes).";
    }

    // These two follow the data set's byte order, whereas the file meta group is decoded as little
    // endian whatever the syntax says.
    uint64_t u16(const unsigned char *p) const { return decode(p, 2, little); }
    uint64_t u32(const unsigned char *p) const { return decode(p, 4, little); }

    // Walks the elements in [at, end) of a data set (top level or a sequence item); with
    // untilDelimiter (an item of undefined length) it ends at the item delimiter, at is then
    // past it.
    bool walk(uint64_t &at, uint64_t end, int depth, bool topLevel, std::string &problem, bool untilDelimiter = false)
    {
        // Each nested item adds one level of recursion through items, so this bounds the stack a
        // file can use. The top level is 0; level 32 passes and 33 is refused.
        if (depth > 32) {
            problem = quoted(path) + " has DICOM sequences nested deeper than 32 levels.";
            return false;
        }
        // Local to each call: every item starts an ascending order of its own.
        uint32_t previous = 0;
        bool first = true;
        while (at < end) {
            unsigned char e[12];
            // Measured against end as well as the file, so an element in an item cannot take its
            // header from the bytes after that item.
            if (end - at < 8 || !file.read(at, e, 8)) {
                problem = cut(at);
                return false;
            }
            const unsigned group = unsigned(u16(e)), element = unsigned(u16(e + 2));
            uint64_t length, header = 8;
            bool sequence = false;
            // Item tags have no value representation even in explicit files, so they are sorted
            // out before the letters are looked at.
            if (group == 0xfffe) {
                // The delimiter is a tag and a 4-byte length, 8 bytes in all; stepping over it
                // leaves at where items reads the next item.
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
                    if (end - at < 12 || !file.read(at, e, 12)) {
                        problem = cut(at);
                        return false;
                    }
                    length = u32(e + 8);
                    header = 12;
                } else {
                    length = u16(e + 6);
                }
                // Known from the letters alone. In implicit data a sequence with a defined length
                // is therefore stepped over as a plain value, while one of undefined length is
                // still entered below.
                sequence = vr[0] == 'S' && vr[1] == 'Q';
                // Only top-level elements are compared with the table. UN passes for all of them,
                // since it says that the writer did not know the representation.
                const char *expected = topLevel ? dictionaryVr(group, element) : nullptr;
                if (expected && !(vr[0] == expected[0] && vr[1] == expected[1]) && !(vr[0] == 'U' && vr[1] == 'N')) {
                    problem = quoted(path) + " gives the DICOM element (" + hex4(group) + "," + hex4(element) + ") the value representation "
                              + std::string(vr, 2) + " instead of " + expected + ".";
                    return false;
                }
                const unsigned size = fixedVrSize(vr);
                // A US element of 6 bytes is three values, one of 3 bytes is refused. The
                // undefined length is left out because it is a marker and not a count.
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
                length = u32(e + 4);
            }
            const uint64_t value = at + header;
            const bool pixels = group == 0x7fe0 && element == 0x0010;
            if (length == 0xffffffffu) {
                // There is no length to skip by: items moves at forward until it has passed the
                // sequence delimiter.
                at = value;
                // Items of an unknown (UN) value are implicit little endian, fragments of pixel data raw bytes.
                const bool wasExplicit = explicitVr;
                // The letters are still in e after the longer header was read. The flag is a
                // member, so it holds for all items nested in this value.
                if (explicitVr && e[4] == 'U' && e[5] == 'N')
                    explicitVr = false;
                const bool itemsRead = items(at, end, depth, problem, true, pixels);
                // Put back before the result is looked at, so the elements after this value are
                // read in the file's own encoding again.
                explicitVr = wasExplicit;
                if (!itemsRead)
                    return false;
                // Compressed pixel data has no length that follows from the image size; the flag
                // makes pixelProblem leave out that comparison.
                if (pixels && topLevel) {
                    pixelFound = true;
                    encapsulated = true;
                }
                continue;
            }
            // Two limits: the value has to end within the enclosing item and within the file. In
            // an item ending at byte 200, a value at 190 may have 10 bytes, not 12. Subtracting
            // instead of adding avoids overflow.
            if (length > end - std::min(end, value) || !file.holds(value, length)) {
                problem = beyond(group, element, length, at);
                return false;
            }
            if (sequence) {
                // A copy, because at moves on by the declared length further down, wherever the
                // items stopped.
                uint64_t inner = value;
                if (!items(inner, value + length, depth, problem, false))
                    return false;
            }
            // The series instance UID, taken at the top level so that references inside sequences
            // do not replace it. c_str() cuts the text at the padding NUL.
            if (topLevel && group == 0x0020 && element == 0x000e && length < 128) {
                std::string uid(size_t(length), '\0');
                file.read(value, &uid[0], uid.size());
                seriesUid = trimmed(std::string(uid.c_str()));
            }
            if (topLevel) {
                if (pixels) {
                    pixelFound = true;
                    pixelLength = length;
                } else if (group == 0x0028) {
                    // Top level only: a sequence may hold a small icon image with rows and columns
                    // of its own, which would overwrite those of the main image.
                    record(element, value, length);
                }
            }
            at = value + length;
        }
        // The end was reached without the item delimiter. With a defined length, arriving here is
        // the normal end.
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
        while (at < end) {
            unsigned char e[8];
            if (end - at < 8 || !file.read(at, e, 8)) {
                problem = cut(at);
                return false;
            }
            const unsigned group = unsigned(u16(e)), element = unsigned(u16(e + 2));
            // Items have a 4-byte length right after the tag, in explicit files too.
            const uint64_t length = u32(e + 4);
            if (group != 0xfffe || (element != 0xe000 && element != 0xe0dd)) {
                problem = quoted(path) + " has a DICOM sequence with the element (" + hex4(group) + "," + hex4(element)
                          + ") where an item belongs, at byte " + number(at) + ".";
                return false;
            }
            at += 8;
            // In a sequence of defined length a delimiter is stepped over and the given length
            // decides the end.
            if (element == 0xe0dd) {
                if (delimited)
                    return true;
                continue;
            }
            if (length == 0xffffffffu) {
                // Fragments are raw bytes without elements, so there is no delimiter to find and
                // their end would stay unknown.
                if (fragments) {
                    problem = quoted(path) + " has a fragment of pixel data without a length at byte " + number(at - 8) + ".";
                    return false;
                }
                // walk gets at itself and leaves it behind the item's delimiter; the enclosing end
                // is the only other limit.
                if (!walk(at, end, depth + 1, false, problem, true))
                    return false;
                continue;
            }
            if (length > end - at || !file.holds(at, length)) {
                problem = beyond(group, element, length, at - 8);
                return false;
            }
            // The item is walked on a copy and limited to its own length, then at skips it as a
            // whole. Fragments are skipped unread.
            uint64_t inner = at;
            if (!fragments && !walk(inner, at + length, depth + 1, false, problem))
                return false;
            at += length;
        }
        // A sequence of undefined length has to end with its delimiter; running out of bytes first
        // means that the file was cut.
        if (delimited) {
            problem = cut(at);
            return false;
        }
        return true;
    }

    // Notes one element of group 0028. It reports nothing itself: what it finds wrong waits in the
    // members for pixelProblem.
    void record(unsigned element, uint64_t value, uint64_t length)
    {
        unsigned char v[2];
        if (element == 0x0004) {
            // 64 bytes are enough to tell the known names apart and keep a huge length from being
            // allocated.
            std::string text(size_t(std::min<uint64_t>(length, 64)), '\0');
            file.read(value, &text[0], text.size());
            photometric = trimmed(std::string(text.c_str()));
            havePhotometric = true;
            return;
        }
        // The descriptors of the red, green and blue palette are only counted, not read; a palette
        // image needs all three.
        if (element >= 0x1101 && element <= 0x1103)
            ++paletteDescriptors;
        if (element == 0x0008) {
            if (length > 0 && length < 32) {
                std::string text(size_t(length), '\0');
                file.read(value, &text[0], text.size());
                int64_t n;
                // The number is stored as text, so "12 " becomes 12. Text that is no whole number
                // counts as one frame, while a negative number is kept for pixelProblem to refuse.
                frames = wholeNumber(trimmed(std::string(text.c_str())), n) ? n : 1;
                haveFrames = true;
            }
            return;
        }
        const bool pixelFormat = element == 0x0002 || element == 0x0010 || element == 0x0011 || element == 0x0100
                                 || element == 0x0101 || element == 0x0102 || element == 0x0103;
        // Each of these is a single 16-bit number. 0 can mean "none" in badLength because no
        // element in the list has that number.
        if (pixelFormat && length != 2)
            badLength = element;
        // Other elements of the group may have any length; those that are not 2 bytes long are of
        // no interest here.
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

    // Goes from single fields to their combinations, then to completeness, and last to the size.
    // The early checks look only at fields that are present, since a file without pixel data need
    // not describe any.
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
        // Bits are counted from 0, so with 16 bits allocated the highest is 15.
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
            // One value for grey and palette, four for ARGB and CMYK, three for the rest. This
            // relies on the list above having refused unknown names, which would otherwise count
            // as three.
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
        // 0 passes here and is counted as one frame in the size below.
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
        // 12 stored bits need 11 as the high bit, so the values sit at the lower end of their
        // 16-bit words.
        if (haveStored && haveHigh && highBit + 1 != bitsStored) {
            return quoted(path) + " gives HighBit = " + number(highBit) + " for BitsStored = " + number(bitsStored)
                   + "; it must be one less.";
        }
        // From here on the data is uncompressed and has an extent, so its size in bytes can be
        // worked out.
        if (!pixelFound || encapsulated || rows == 0 || columns == 0)
            return std::string();
        const uint64_t frameCount = haveFrames && frames > 0 ? uint64_t(frames) : 1;
        // Chroma subsampled in rows (422) keeps two values per pixel, in rows and columns (420) one and a half.
        const bool half = photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422";
        const bool quarter = photometric == "YBR_PARTIAL_420";
        // The products stop at the largest 64-bit number. With ordinary multiplication huge sizes
        // could wrap round to a small need that the file seems to meet.
        const uint64_t pixels = product(product(rows, columns), frameCount);
        // For 512 x 512 pixels: 786432 values with three samples, 524288 for 422 and 393216 for
        // 420.
        const uint64_t values = half ? product(pixels, 2) : quarter ? product(pixels, 3) / 2 : product(pixels, samples);
        // Single bits are packed eight to a byte and rounded up, so 100 values need 13 bytes; 512
        // x 512 values of 16 bits need 524288.
        const uint64_t needed = bitsAllocated == 1 ? ceilDiv(values, 8) : product(values, bitsAllocated / 8);
        // More bytes than needed are accepted, as padding to an even length already adds one.
        if (pixelLength < needed) {
            return quoted(path) + " holds " + number(pixelLength) + " bytes of pixel data where its rows x columns x frames x samples x bytes ("
                   + number(rows) + " x " + number(columns) + " x " + number(frameCount) + " x " + number(samples) + " x "
                   + (bitsAllocated == 1 ? std::string("1/8") : number(bitsAllocated / 8)) + ") need " + number(needed) + ".";
        }
        return std::string();
    }

    FileBytes &file;
    const std::string &path;
    // explicitVr and little steer how walk, items, u16 and u32 read the data set. run sets them
    // before the walk, and walk changes explicitVr for the time of an unknown value.
    bool explicitVr = true;
    bool little = true;
    bool pixelFound = false, encapsulated = false;
    // Set for uncompressed pixel data; encapsulated data leaves it at 0.
    uint64_t pixelLength = 0;
    // A value counts only together with its flag below. samples starts at 1 so that the size can
    // be worked out for a file that does not give it.
    uint64_t rows = 0, columns = 0, samples = 1, bitsAllocated = 0, bitsStored = 0, highBit = 0;
    int64_t frames = 1;
    // The flags tell a missing element from one that holds 0.
    bool haveFrames = false, haveSamples = false, haveBits = false, haveStored = false, haveHigh = false;
    bool haveRows = false, haveColumns = false, havePhotometric = false, havePixelRepresentation = false;
    uint64_t pixelRepresentation = 0;
    std::string photometric;
    int paletteDescriptors = 0;
    unsigned badLength = 0;
};


} // namespace

std::string dicomProblem(const std::string &path, bool *recognised, std::string *seriesUid)
{
    // Both outputs are optional and reset first, so they are defined even when the file cannot be
    // opened.
    if (recognised)
        *recognised = false;
    if (seriesUid)
        seriesUid->clear();
    FileBytes file(path);
    if (!file.isOpen())
        return file.error();
    DicomCheck check(file, path);
    const std::string problem = check.run();
    // Set whether or not there is a problem: an empty result alone does not tell a sound DICOM
    // file from text left to the library.
    if (recognised)
        *recognised = check.recognised;
    if (seriesUid)
        *seriesUid = check.seriesUid;
    return problem;
}
