// Structural checks of MetaImage files before their library reads them.
#include "io/formatchecks.h"

#include "io/checks/common.h"

using namespace checks;

namespace {


// Splits at whitespace of every kind, so a tab parts two values just as a space does. Empty or
// blank text gives an empty list, which the count check for DimSize and the vector fields then
// reports as 0 values.
std::vector<std::string> words(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Splits at ' ' alone: a tab stays inside its word, and runs of spaces give no empty words. The
// result has at least one element, an empty string if need be, because the ElementDataFile checks
// read list[0] without testing the size.
std::vector<std::string> spaceSeparated(const std::string &s)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        while (at < s.size() && s[at] == ' ')
            ++at;
        // The min turns npos, meaning no further space, into the end of the text, so the last word
        // is taken whole and the loop ends.
        const size_t end = std::min(s.find(' ', at), s.size());
        if (end > at)
            out.push_back(s.substr(at, end - at));
        at = end;
    }
    if (out.empty())
        out.push_back(std::string());
    return out;
}

// True only if the whole text is one finite number: "1.5" passes, "1.5mm" leaves characters unread
// and fails. The classic locale keeps '.' as the decimal point whatever locale the program runs
// under.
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
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < pattern.size() && (pattern[j] == '0' || pattern[j] == '-' || pattern[j] == '+' || pattern[j] == ' '))
            ++j;
        size_t digits = 0;
        // Takes at most three width digits, so "%1234d" stops at the '4' and is refused below.
        // Leading zeros were already consumed as flags and don't count.
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 3) {
            ++j;
            ++digits;
        }
        // Anything but 'd' here is refused, which covers "%s", "%ld" and also the escape "%%".
        if (j >= pattern.size() || pattern[j] != 'd')
            return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}


} // namespace

// Returns a message for the first problem met, or an empty string if it has none to report. It
// works in two passes: the first cuts the header into key and value pairs up to ElementDataFile,
// the second checks the values, which needs NDims whatever line it stood on.
std::string metaImageProblem(const std::string &path)
{
    const uint64_t maxHeader = 1 << 20;
    const size_t maxLine = 255;
    FileBytes file(path);
    if (!file.isOpen())
        return file.error();
    std::string text(size_t(std::min<uint64_t>(file.size(), maxHeader)), '\0');
    if (!text.empty() && !file.read(0, &text[0], text.size()))
        return std::string();
    // Stays -1 until an NDims line is read. The second pass relies on it being 1 to 4.
    int64_t ndims = -1;
    std::vector<std::pair<std::string, std::string>> fields;
    bool ended = false;
    size_t at = 0;
    while (at < text.size() && !ended) {
        size_t eol = text.find('\n', at);
        const bool last = eol == std::string::npos;
        if (last)
            eol = text.size();
        // The line excludes its '\n' but keeps the '\r' of a CRLF ending, which counts towards the
        // 255 characters.
        const std::string line = text.substr(at, eol - at);
        if (line.size() > maxLine) {
            return quoted(path) + " has a header line of " + number(line.size())
                   + " characters; MetaImage header lines have at most " + number(maxLine) + ".";
        }
        if (line.find('\0') != std::string::npos)
            return quoted(path) + " has a NUL byte in its header line '" + trimmed(line.substr(0, line.find('\0'))) + "'.";
        // From here on, at is the start of the next line. After ElementDataFile it marks where a
        // LIST's file names begin, and after an unterminated last line it is text.size() + 1, so
        // later uses must compare it with the size first.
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
        // Keys are unique after this, so DimSize is multiplied into elements only once and NDims
        // can't change after its check. Lines with an empty key are exempt.
        for (const auto &field : fields) {
            if (field.first == key && !key.empty())
                return quoted(path) + " gives " + key + " twice in its header.";
        }
        fields.emplace_back(key, value);
        if (key == "NDims" && !(wholeNumber(value, ndims) && ndims >= 1 && ndims <= 4)) {
            return quoted(path) + " gives NDims = " + value + "; a MetaImage volume has 1 to 4 dimensions.";
        }
        ended = key == "ElementDataFile";
        if (last && !ended)
            break;
    }
    if (!ended) {
        if (file.size() > maxHeader)
            return quoted(path) + " has no ElementDataFile line in its first " + number(maxHeader) + " bytes.";
        return quoted(path) + " has no ElementDataFile line, with which a MetaImage header ends.";
    }
    // Without this check a missing NDims would leave ndims at -1, and the second pass would want
    // size_t(-1) values in each vector and one in each matrix.
    for (const char *required : {"NDims", "DimSize", "ElementType"}) {
        bool given = false;
        for (const auto &field : fields)
            given = given || field.first == required;
        if (!given)
            return quoted(path) + " has no " + required + " line before its ElementDataFile line.";
    }
    uint64_t elements = 1;
    int64_t lastSize = 0;
    std::vector<int64_t> sizeList;
    // ElementDataFile is the last field, since the first pass stops there. DimSize has therefore
    // been handled by then, and lastSize and sizeList are filled.
    for (const auto &[key, value] : fields) {
        // MetaIO splits the data-file name at spaces only; the numbers it reads as streams do.
        const std::vector<std::string> list = key == "ElementDataFile" ? spaceSeparated(value) : words(value);
        const bool sizes = key == "DimSize";
        const bool vectors = key == "ElementSpacing" || key == "ElementSize" || key == "Offset" || key == "Position"
                             || key == "Origin" || key == "CenterOfRotation";
        const bool matrix = key == "TransformMatrix" || key == "Rotation" || key == "Orientation";
        if (sizes || vectors || matrix) {
            // For NDims = 3, DimSize and the vectors need 3 values and the matrices 9.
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
                // A bare '*' could wrap: four sizes near 2^31 multiply to almost 2^124. For scale,
                // 2097152 in each of three dimensions is 2^63 elements, which the limit after this
                // loop refuses.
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
        // MetaIO takes -1 to mean that the data fill the end of the file, so it is the one
        // negative value allowed.
        if (key == "HeaderSize" && !(wholeNumber(value, n) && n >= -1))
            return quoted(path) + " gives HeaderSize = " + value + ", which no file has.";
        std::string lower = value;
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // Tests only the first four letters, in any case, so "listing.raw" enters too and is
        // refused by the length test on list[0].
        if (key == "ElementDataFile" && lower.compare(0, 4, "list") == 0) {
            // "LIST" or "LIST 2D": the names of the data files follow, each holding this many dimensions.
            int64_t fileDims = 0;
            std::string count = list.size() == 2 ? list[1] : std::string();
            if (!count.empty() && (count.back() == 'D' || count.back() == 'd'))
                count.pop_back();
            if (list[0].size() != 4 || list.size() > 2
                || (list.size() == 2 && !(wholeNumber(count, fileDims) && fileDims >= 1 && fileDims <= ndims)))
                return quoted(path) + " gives ElementDataFile = " + value + ", which is neither 'LIST' nor 'LIST' and a dimension.";
            if (fileDims == 0 || fileDims == ndims)
                fileDims = ndims - 1;
            // MetaIO reads one name a line, as many as the sizes beyond the files' own dimensions
            // multiply to, and walks back from a name's end before looking at it: an empty line
            // makes it read before the line.
            uint64_t files = 1;
            // With DimSize = 64 64 20 5, "LIST 2D" gives 20 * 5 = 100 files, while plain "LIST"
            // takes files of 3 dimensions and gives 5.
            for (size_t d = size_t(fileDims); d < sizeList.size(); ++d)
                files = product(files, uint64_t(sizeList[d]));
            size_t line = at;
            // The second condition ends the walk with the text, however large the sizes make the
            // file count.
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
            // Min, max and step, with the defaults for a pattern given alone. The array hides the
            // number() helper in this block, so the messages below use std::to_string.
            int64_t number[3] = {1, lastSize, 1};
            for (size_t k = 1; k < list.size(); ++k) {
                // Testing k > 3 first keeps a fourth number from being written past the array. The
                // range keeps the differences below well within 64 bits.
                if (k > 3 || !wholeNumber(list[k], number[k - 1]) || number[k - 1] < -2147483647
                    || number[k - 1] > 2147483647)
                    return bad + ", which is not 'name min max step'.";
            }
            // With min alone the numbers run on for one file a slice: min 5 and 20 slices give 5
            // to 24.
            if (list.size() == 2)
                number[1] = number[0] + lastSize - 1;
            if (list.size() == 3)
                number[2] = lastSize > 0 ? (number[1] - number[0]) / lastSize : 0;
            const int64_t lo = number[0], hi = number[1], step = number[2];
            // The zero test must come first, as it guards the division. A falling range is fine
            // with a negative step: 10 to 1 by -1.
            if (step == 0 || (hi - lo) / step < 0) {
                return bad + ", whose step " + std::to_string(step) + " does not lead from " + std::to_string(lo) + " to "
                       + std::to_string(hi) + ".";
            }
            // Both ends count, hence the + 1: 1 to 20 by 5 gives 19 / 5 + 1 = 4 files, numbered 1,
            // 6, 11 and 16. Fewer files than slices pass; more would put slices beyond the image.
            const int64_t files = (hi - lo) / step + 1;
            if (files > lastSize) {
                return bad + ", which gives " + std::to_string(files) + " files for its " + std::to_string(lastSize)
                       + " slices.";
            }
        }
    }
    return std::string();
}

