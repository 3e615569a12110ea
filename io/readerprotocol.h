#ifndef QUARNEL_IO_READERPROTOCOL_H
#define QUARNEL_IO_READERPROTOCOL_H

// What the reader process (quarnel-reader) and the viewer say to each other, and how the viewer
// judges what comes back. Plain logic, no process: the parts of the reader process that can be
// tested on their own.

#include <cstddef>
#include <cstdint>
#include <string>

namespace reader {

// The descriptors of the reader process: its console output, its standard error (the libraries'
// chatter and its last words), the shared memory that takes the samples and the records below; standard input is the request.
constexpr int consoleFd = 1;
constexpr int chatterFd = 2;
constexpr int sampleFd = 3;
constexpr int recordFd = 4;

// Records on recordFd: a 4-byte kind and a 4-byte length, then that many bytes.
enum class Kind : uint32_t { Progress = 1, Refused = 2, Done = 3, SampleFile = 4, Voxels = 5 };
// Voxels (a uint64_t, before Done) says how many voxels the reader is about to read into the shared
// memory, so that the viewer makes its floats ready while it reads them.
// SampleFile (before Done) names the file that holds the samples where the reader leaves them
// there for the viewer to read itself (Result::samplesInFile).

// The payload of Done: what the viewer needs beside the samples, which lie at the start of the
// shared memory as the file has them (of sampleType), for the viewer to map onto 0..1.
struct Result {
    uint32_t magic = resultMagic;
    int32_t width = 0, height = 0, depth = 0;
    double spacing[3] = {1.0, 1.0, 1.0};
    uint32_t sampleType = 0; // a SampleType
    // The samples' finite range, found by the reader while they are still in its cache's reach.
    double lowest = 0.0, highest = 0.0;
    // The patient frame (io/volume.h): direction[r][c], column c the direction of voxel axis c.
    double direction[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    double origin[3] = {0.0, 0.0, 0.0};
    uint32_t patientFrame = 0;
    double sliceDistances[2] = {0.0, 0.0};
    int32_t missingSlices = 0;
    // The volumes of the file and the one read.
    int32_t timePoints = 1, timePoint = 0;
    // 1: the samples are not in the shared memory but in the SampleFile as one plain block from
    // fileOffset on (io/voxelblocks.h), to be swapped and cleared of NaN as these say; the range
    // above is then the viewer's to find.
    uint32_t samplesInFile = 0;
    uint32_t swapBytes = 0;
    uint32_t zeroNonFinite = 0;
    uint64_t fileOffset = 0;
    static constexpr uint32_t resultMagic = 0x51524436; // "QRD6"
};

std::string encode(Kind kind, const void *data, uint32_t size);

// Collects bytes as they come and hands out whole records.
class RecordReader
{
public:
    void feed(const char *data, size_t size) { buffer.append(data, size); }
    // The next whole record; false when none is complete yet.
    bool next(Kind &kind, std::string &payload);
    // Bytes of a record that never was completed (the reader died while writing it).
    bool pending() const { return !buffer.empty(); }

private:
    std::string buffer;
};

// "signal 6 (abort)": the number and its meaning in words a user understands.
std::string signalText(int signal);

// The last words of a reader that died, from what it wrote to standard error: a sanitizer's
// summary line where there is one, otherwise the last line that says something; at most about
// 300 characters, on one line. Empty when it said nothing.
std::string lastWords(const std::string &chatter);

// How a reader ended that gave no answer, as a refusal: "the reader for 'p' ended with signal 6
// (abort) while reading it: "last words"." waitStatus is waitpid's status.
std::string endedText(const std::string &path, int waitStatus, const std::string &chatter);

// Empty when the result holds together with shared memory of storeBytes bytes and a largest side of
// maxSide (0: no limit); otherwise what is wrong with it. The viewer trusts nothing the reader
// says: the samples must fill the sizes it gives, in a type there is, and the range be one (a
// range that is not the samples' own only changes the picture, as a file's own values would:
// every value is held within 0..1 anyway). With atLevel the samples are read into a coarser level
// where they are too many to be held whole, so their count is not limited.
std::string resultProblem(const Result &result, uint64_t storeBytes, int maxSide, bool atLevel = false);

} // namespace reader

#endif
