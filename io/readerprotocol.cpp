/*
 * Frames messages between two processes as length-prefixed records, words a child's death as one
 * sentence, and checks a result header before its numbers are used. Bytes of any split go in
 * through feed, and next hands them out again as whole records. endedText builds its sentence from
 * signalText and lastWords. The only state kept between calls is the buffer inside a RecordReader,
 * so the other functions depend on their arguments alone.
 */
#include "io/readerprotocol.h"

#include "io/samples.h"

#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

namespace reader {

// The header is copied in the machine's own byte order, so both ends must share it. A payload of 3
// bytes gives a record of 11. With a size of 0 the data pointer is not touched and may be null.
std::string encode(Kind kind, const void *data, uint32_t size)
{
    std::string record(8 + size_t(size), '\0');
    const uint32_t head[2] = {static_cast<uint32_t>(kind), size};
    std::memcpy(&record[0], head, 8);
    if (size > 0)
        std::memcpy(&record[8], data, size);
    return record;
}

// One feed can complete several records, so this is to be called until it answers false. On false
// the buffer, kind and payload are unchanged, and the header is read anew next time.
bool RecordReader::next(Kind &kind, std::string &payload)
{
    if (buffer.size() < 8)
        return false;
    uint32_t head[2];
    std::memcpy(head, buffer.data(), 8);
    // Subtracting the 8 here cannot wrap, as at least 8 bytes are present, while adding 8 to a
    // 32-bit length could. With 20 bytes buffered and a length of 16, 12 is less than 16 and the
    // record waits.
    if (buffer.size() - 8 < head[1])
        return false;
    kind = static_cast<Kind>(head[0]);
    payload.assign(buffer, 8, head[1]);
    buffer.erase(0, 8 + size_t(head[1]));
    return true;
}

std::string signalText(int signal)
{
    const char *words = nullptr;
    switch (signal) {
    case SIGSEGV: words = "segmentation fault"; break;
    case SIGABRT: words = "abort"; break;
    case SIGKILL: words = "killed, perhaps for want of memory"; break;
    case SIGFPE: words = "arithmetic error"; break;
    case SIGBUS: words = "bus error"; break;
    case SIGILL: words = "illegal instruction"; break;
    case SIGXCPU: words = "processor time used up"; break;
    case SIGXFSZ: words = "file size limit reached"; break;
    case SIGTERM: words = "terminated"; break;
    case SIGTRAP: words = "trap"; break;
    case SIGSYS: words = "forbidden system call"; break;
    case SIGPIPE: words = "broken pipe"; break;
    default: break;
    }
    std::string text = "signal " + std::to_string(signal);
    if (words)
        text += std::string(" (") + words + ")";
    return text;
}

namespace {

// Runs of white space become one space, with none at either end, and other control bytes are
// dropped. Bytes from 0x80 up are kept so that UTF-8 text survives: "a\t\n b\r\n" gives "a b".
std::string oneLine(const std::string &text)
{
    std::string line;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '\t' || u == '\r' || u == '\n' || u == ' ') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else if (u >= 0x20 && u != 0x7f) {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

} // namespace

std::string lastWords(const std::string &chatter)
{
    std::string chosen;
    // A sanitizer's report ends in lines that say nothing ("==123==ABORTING"); its summary says it.
    const size_t summary = chatter.rfind("SUMMARY: ");
    // The word counts only at the start of a line, so a mention of it in mid-sentence is not taken
    // for a report's summary. rfind picks the last one where there are several.
    if (summary != std::string::npos && (summary == 0 || chatter[summary - 1] == '\n')) {
        // Without a closing newline find gives npos, and the count, still huge after the
        // subtraction, takes the text to its end.
        chosen = oneLine(chatter.substr(summary, chatter.find('\n', summary) - summary));
    } else {
        size_t end = chatter.size();
        // Goes back line by line until one has visible text. For "bad tag\n\n" end moves from 9 to
        // 8 to 7, two empty lines are passed over, and "bad tag" is chosen. Each round makes end
        // smaller, so the loop ends even when every line is blank.
        while (end > 0 && chosen.empty()) {
            const size_t start = chatter.rfind('\n', end - 1);
            const size_t from = start == std::string::npos ? 0 : start + 1;
            chosen = oneLine(chatter.substr(from, end - from));
            end = start == std::string::npos ? 0 : start;
        }
    }
    const size_t most = 300;
    if (chosen.size() > most) {
        size_t cut = most;
        // chosen[cut] is the first byte to be dropped. If it continues a character, the cut moves
        // back to that character's first byte: with a two-byte character at 299 and 300, 299 bytes
        // are kept.
        while (cut > 0 && (static_cast<unsigned char>(chosen[cut]) & 0xc0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        chosen = chosen.substr(0, cut) + "...";
    }
    return chosen;
}

std::string endedText(const std::string &path, int waitStatus, const std::string &chatter)
{
    std::string how;
    if (WIFSIGNALED(waitStatus))
        how = "ended with " + signalText(WTERMSIG(waitStatus));
    else if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0)
        how = "ended with exit code " + std::to_string(WEXITSTATUS(waitStatus));
    else
        how = "ended without an answer";
    std::string text = "the reader for '" + path + "' " + how + " while reading it";
    const std::string words = lastWords(chatter);
    if (!words.empty())
        text += ": \"" + words + "\"";
    return text + ".";
}

// The order of the checks matters: the sides are bounded before their product is used. With each
// at most 65535 the voxel count stays below 2^48 and its bytes below 2^51, so no multiplication
// here wraps.
std::string resultProblem(const Result &r, uint64_t storeBytes, int maxSide, bool atLevel)
{
    if (r.magic != Result::resultMagic)
        return "its answer is not one of this viewer's";
    const int32_t sides[3] = {r.width, r.height, r.depth};
    uint64_t n = 1;
    for (int32_t side : sides) {
        // The view keeps sizes in 16 bits.
        if (side < 1 || side > 65535)
            return "a side of " + std::to_string(side) + " voxels";
        if (maxSide > 0 && side > maxSide)
            return "a side of " + std::to_string(side) + " voxels beyond the largest 3D texture";
        n *= uint64_t(side);
    }
    if (n > uint64_t(std::numeric_limits<int32_t>::max()) && !atLevel)
        return std::to_string(n) + " voxels";
    // SampleType::None and numbers that have no case in sampleBytes give 0, so the type is settled
    // before the byte count is compared.
    const size_t size = sampleBytes(static_cast<SampleType>(r.sampleType));
    if (size == 0)
        return "samples of an unknown type";
    // More bytes than needed are accepted, fewer are not: 512 x 512 x 100 voxels of 2 bytes need
    // 52428800.
    if (storeBytes < n * size)
        return std::to_string(storeBytes) + " bytes of samples for " + std::to_string(n) + " voxels of "
               + std::to_string(size) + " bytes";
    if (r.timePoints < 1 || r.timePoint < 0 || r.timePoint >= r.timePoints)
        return "volume " + std::to_string(r.timePoint) + " of " + std::to_string(r.timePoints);
    for (double s : r.spacing) {
        if (!std::isfinite(s) || !(s > 0.0))
            return "a voxel size that is not a positive number";
    }
    for (const auto &row : r.direction) {
        for (double d : row) {
            // The small allowance is for rounding, since a component of a computed unit vector can
            // come out slightly above 1.
            if (!std::isfinite(d) || std::fabs(d) > 1.0 + 1e-6)
                return "a direction that is not one";
        }
    }
    for (double o : r.origin) {
        if (!std::isfinite(o))
            return "an origin that is not a number";
    }
    if (!std::isfinite(r.sliceDistances[0]) || !std::isfinite(r.sliceDistances[1]) || r.missingSlices < 0)
        return "slice distances that are none";
    if (r.patientFrame > 1)
        return "a patient frame that is neither there nor not";
    // Equal ends are allowed: a constant image has such a range.
    if (!std::isfinite(r.lowest) || !std::isfinite(r.highest) || r.lowest > r.highest)
        return "a value range that is none";
    return std::string();
}

} // namespace reader
