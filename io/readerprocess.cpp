#include "io/readerprocess.h"
#include "io/fileaccess.h"
#include "io/filelevels.h"

#include "io/memorybudget.h"
#include "io/readerprotocol.h"
#include "io/reasons.h"
#include "io/samples.h"
#include "io/brickreader.h"
#include "io/slicesource.h"
#include "io/loadmessages.h"
#include "io/readerlaunch.h"
#include "io/volumeload.h"
#include "io/voxelarray.h"
#include "io/voxelblocks.h"

#include <QLoggingCategory>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// A double as text that reads back as the same double, whatever the locale.
std::string exactNumber(double value)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

} // namespace

namespace {

// The libraries' words on success and on a refusal, as the reader in the process logs them.
Q_LOGGING_CATEGORY(chatterLog, "quarnel.itk", QtInfoMsg)

using Clock = std::chrono::steady_clock;

// A reader that shows no sign of work for this long is ended: no progress report, no output, no
// byte read from any file. A loop inside a library shows none of these; a slow disk or a large
// compressed file keeps reading.
double stallSeconds()
{
    if (const char *text = std::getenv("QUARNEL_READER_STALL_SECONDS")) {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        double s = 0;
        if (in >> s && s > 0)
            return s;
    }
    return 30.0;
}

// Processor time for one file; far beyond any real one, a last stop for work that reads on and on.
const uint64_t cpuSeconds = 900;


std::string secondsText(double s)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << s << (s == 1.0 ? " second" : " seconds");
    return out.str();
}

// Bytes the process has read so far (rchar of /proc/PID/io); 0 where the kernel does not say.
uint64_t bytesRead(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}



// What one run of the reader left.
struct Outcome {
    int status = 0;
    bool cancelled = false;
    bool stalled = false;
    bool refused = false;
    bool done = false;
    bool garbled = false;
    std::string refusal;
    reader::Result result;
    std::string chatter;
    bool sampleFileGiven = false;
    std::string sampleFile;
};

// The viewer's floats made ready on a thread of their own while the reader reads, for the voxel
// count it announced; taken only when its answer agrees, so a reader cannot make the viewer take
// more than its own limits allow.
struct EarlyFloats : FloatsAhead {
    std::vector<float> values;
    uint64_t count = 0;
    std::thread maker;
    // Set once the pages are taken (or could not be).
    std::mutex mutex;
    std::condition_variable pagesDone;
    bool pagesOver = false, pagesThere = false;

    void start(uint64_t n, const LoadOptions &options)
    {
        // Small volumes are made ready sooner than a thread starts.
        if (count != 0 || n < (uint64_t(1) << 22) || n > Volume::maxVoxelCount()
            || !memoryShortage(n * sizeof(float), "", options.memoryBudget).empty())
            return;
        try {
            maker = std::thread([this, n] {
                bool there = false;
                try {
                    takeVoxelPages(values, n);
                    there = true;
                } catch (const std::bad_alloc &) {
                    values = std::vector<float>();
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    pagesOver = true;
                    pagesThere = there;
                }
                pagesDone.notify_all();
                if (there)
                    values.resize(n);
            });
            count = n;
        } catch (const std::system_error &) {
        }
    }
    bool pagesTaken(uint64_t n) override
    {
        if (count != n || !maker.joinable())
            return false;
        std::unique_lock<std::mutex> lock(mutex);
        pagesDone.wait(lock, [this] { return pagesOver; });
        return pagesThere;
    }
    // Moves the floats into out when they are for n voxels; false leaves out as it was.
    bool take(uint64_t n, std::vector<float> &out) override
    {
        finish();
        if (count != n || values.size() != n) {
            values = std::vector<float>();
            return false;
        }
        out.swap(values);
        values = std::vector<float>();
        return true;
    }
    void finish()
    {
        if (maker.joinable())
            maker.join();
    }
    ~EarlyFloats() override { finish(); }
};

// Maps the samples the reader left in the shared memory onto 0..1 into a new array, as the reader
// in the process does, over the range the reader found.
// The memory is sealed against shrinking first, so that no reader can pull it from under the
// mapping.
bool takeSamples(const LoadOptions &options, int memfd, const reader::Result &r, EarlyFloats &early,
                 std::vector<float> &values, double &lo, double &hi, void *&mapping, size_t &mappedBytes,
                 std::string &problem)
{
    ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    if ((::fcntl(memfd, F_GET_SEALS) & F_SEAL_SHRINK) == 0) {
        problem = "its samples cannot be sealed";
        return false;
    }
    struct stat info;
    const uint64_t storeBytes = ::fstat(memfd, &info) == 0 ? uint64_t(info.st_size) : 0;
    problem = reader::resultProblem(r, storeBytes, options.maxSide);
    if (!problem.empty())
        return false;
    // Not populated at once: the threads of the mapping pass take the pages in parallel, sooner
    // than one thread populates them all.
    void *mapped = ::mmap(nullptr, size_t(storeBytes), PROT_READ, MAP_SHARED, memfd, 0);
    if (mapped == MAP_FAILED) {
        problem = std::string("its samples cannot be mapped: ") + std::strerror(errno);
        return false;
    }
    const uint64_t sliceSize = uint64_t(r.width) * uint64_t(r.height);
    const uint64_t n = sliceSize * uint64_t(r.depth);
    try {
        if (!early.take(n, values))
            prepareVoxels(values, n);
    } catch (const std::bad_alloc &) {
        ::munmap(mapped, size_t(storeBytes));
        problem = "not enough memory for " + std::to_string(n) + " voxels";
        return false;
    }
    lo = r.lowest;
    hi = r.highest;
    mapSamples(options, mapped, static_cast<SampleType>(r.sampleType), sliceSize, r.depth, values.data(), lo, hi);
    // Unmapped by the caller, later.
    mapping = mapped;
    mappedBytes = size_t(storeBytes);
    return true;
}

// The samples of a plain uncompressed file, which the reader left where they are: read here in
// parallel blocks, as the raw format's are, and mapped onto 0..1 over their own range. Nothing the
// reader said is trusted: the file must be a regular one that holds every sample from the offset.
bool takeFileSamples(const LoadOptions &options, const std::string &shownPath, const std::string &file,
                     const reader::Result &r, EarlyFloats &early, std::vector<float> &values, double &lo, double &hi,
                     bool &cancelled, bool &readFailed, std::string &problem, FileLevel &level)
{
    // The reader has seen the file hold them all; a file that does not is its answer not holding
    // together, as shared memory too small for its sizes would be. Sides beyond the texture limit
    // are a level's business where levels are wanted.
    struct stat info;
    const uint64_t fileBytes = !file.empty() && ::stat(file.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
    problem = reader::resultProblem(r, fileBytes >= r.fileOffset ? fileBytes - r.fileOffset : 0,
                                    options.levels ? 0 : options.maxSide, options.levels);
    if (!problem.empty())
        return false;
    if (r.samplesInFile != 1 || r.swapBytes > 1 || r.zeroNonFinite > 1) {
        problem = "samples in the file that are neither there nor not";
        return false;
    }
    const uint64_t sliceSize = uint64_t(r.width) * uint64_t(r.height);
    FileVoxels voxels;
    voxels.file = file;
    voxels.offset = r.fileOffset;
    voxels.count = sliceSize * uint64_t(r.depth);
    voxels.type = static_cast<SampleType>(r.sampleType);
    voxels.swapBytes = r.swapBytes != 0;
    voxels.zeroNonFinite = r.zeroNonFinite != 0;
    const uint64_t side[3] = {uint64_t(r.width), uint64_t(r.height), uint64_t(r.depth)};
    const std::string whole = options.levels ? wholeVolumeProblem(side, options) : std::string();
    try {
        if (!whole.empty()) {
            // Too large to be held or shown whole: the finest level that fits, and the data's slices.
            if (!loadFileLevel(voxels, side, options, whole, shownPath, level, problem)) {
                cancelled = options.cancel && options.cancel->load();
                readFailed = true;
                return false;
            }
            values.swap(level.voxels);
            lo = level.lo;
            hi = level.hi;
            return true;
        }
        std::cout << "- File loaded." << std::endl;
        if (!loadFileVoxels(voxels, sliceSize, r.depth, options, values, lo, hi, shownPath, problem, {}, &early)) {
            cancelled = options.cancel && options.cancel->load();
            readFailed = true;
            return false;
        }
    } catch (const std::bad_alloc &) {
        problem = "not enough memory for " + std::to_string(voxels.count) + " voxels";
        return false;
    }
    // Kept for a level made from this one later (the GL may refuse it whole).
    PlainSlices where{file, voxels.offset, voxels.type, voxels.swapBytes, voxels.zeroNonFinite, lo, hi};
    level.slices = plainSliceSource(where, side);
    level.bricks = plainBrickReader(where, side);
    return true;
}

// Sends the request and closes the socket, which marks its end. A reader that died before it
// could read it shows as such afterwards.
void sendRequest(ReaderChild &reader, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::send(reader.request, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += size_t(w);
    }
    ::close(reader.request);
    reader.request = -1;
}

} // namespace


bool loadInReaderProcess(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
                         std::string &reason)
{
    // Whatever happens, the next load finds a reader waiting, started behind the caller's back.
    struct NextSpare {
        ~NextSpare()
        {
            std::vector<std::string> environment = readerEnvironment();
            try {
                std::thread([environment]() mutable { startSpareReaderWith(std::move(environment)); }).detach();
            } catch (const std::system_error &) {
                startSpareReaderWith(std::move(environment));
            }
        }
    } next;
    ReaderChild reader;
    std::string startProblem;
    if (!takeReader(reader, startProblem))
        return refuseLoad(reason, startProblem);
    // Closed, and its folder removed, on every way out; behind the caller's back, since giving the
    // kernel back many pages of shared memory takes a while and nobody waits for it.
    struct Closer {
        ReaderChild &r;
        void *mapping = nullptr;
        size_t mappedBytes = 0;
        ~Closer()
        {
            auto release = [reader = r, at = mapping, bytes = mappedBytes]() mutable {
                if (at)
                    ::munmap(at, bytes);
                reader.close();
            };
            r = ReaderChild();
            try {
                std::thread(std::move(release)).detach();
            } catch (const std::system_error &) {
                release();
            }
        }
    } closer{reader};
    const pid_t pid = reader.pid;

    // The reader works in its own folder: a relative name is taken from here.
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here))
            absolute = std::string(here) + "/" + path;
    }
    const char *hook = std::getenv("QUARNEL_READER_TEST");
    const std::string fields[] = {path,
                                  absolute,
                                  std::to_string(static_cast<int>(format)),
                                  std::to_string(std::max(0, options.maxSide)),
                                  std::to_string(options.memoryBudget ? options.memoryBudget : availableMemoryBytes()),
                                  std::to_string(cpuSeconds),
                                  hook ? hook : "",
                                  std::to_string(std::max(0, options.timePoint)),
                                  options.rangeGiven ? "1" : options.seriesRange ? "2" : "0",
                                  exactNumber(options.range[0]),
                                  exactNumber(options.range[1]),
                                  options.levels ? "1" : "0"};
    std::string request;
    for (const std::string &f : fields)
        request += f + '\0';
    sendRequest(reader, request);

    Outcome outcome;
    reader::RecordReader recordReader;
    const double stallLimit = stallSeconds();
    Clock::time_point lastSign = Clock::now(), lastRcharCheck = lastSign;
    uint64_t lastRchar = 0;
    int openFds[3] = {reader.console, reader.chatter, reader.records};
    const size_t chatterKept = size_t(1) << 20;
    bool exited = false;
    bool killed = false;
    bool mapped = false, taken = false;
    std::vector<float> values;
    EarlyFloats early;
    bool voxelsAnnounced = false;
    double lo = 0.0, hi = 0.0;
    std::string problem;
    auto endGroup = [&] {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        killed = true;
    };
    // Reads what is there; true when anything came.
    auto drain = [&](int index) {
        char chunk[65536];
        bool any = false;
        while (openFds[index] >= 0) {
            const ssize_t got = ::read(openFds[index], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0) {
                openFds[index] = -1; // closed by the child
                return any;
            }
            if (got < 0)
                return any;
            any = true;
            if (index == 0) {
                std::cout.write(chunk, got);
                std::cout.flush();
            } else if (index == 1) {
                outcome.chatter.append(chunk, size_t(got));
                // The start and the end are kept; the end holds the last words.
                if (outcome.chatter.size() > 2 * chatterKept)
                    outcome.chatter.erase(chatterKept, outcome.chatter.size() - chatterKept - chatterKept / 2);
            } else {
                recordReader.feed(chunk, size_t(got));
                reader::Kind kind;
                std::string payload;
                while (recordReader.next(kind, payload)) {
                    if (kind == reader::Kind::Progress && payload.size() == sizeof(int32_t)) {
                        int32_t percent;
                        std::memcpy(&percent, payload.data(), sizeof percent);
                        if (options.progress && !outcome.done)
                            options.progress(std::clamp<int32_t>(percent, 0, 50));
                    } else if (kind == reader::Kind::Refused && !outcome.done && !outcome.refused) {
                        outcome.refused = true;
                        outcome.refusal = payload;
                    } else if (kind == reader::Kind::SampleFile && !outcome.done && !outcome.sampleFileGiven
                               && payload.size() < 65536) {
                        outcome.sampleFileGiven = true;
                        outcome.sampleFile = payload;
                    } else if (kind == reader::Kind::Voxels && payload.size() == sizeof(uint64_t) && !outcome.done
                               && !voxelsAnnounced) {
                        voxelsAnnounced = true;
                        uint64_t voxels;
                        std::memcpy(&voxels, payload.data(), sizeof voxels);
                        early.start(voxels, options);
                    } else if (kind == reader::Kind::Done && payload.size() == sizeof(reader::Result) && !outcome.refused
                               && !outcome.done) {
                        outcome.done = true;
                        std::memcpy(&outcome.result, payload.data(), sizeof outcome.result);
                    } else {
                        outcome.garbled = true;
                    }
                }
            }
        }
        return any;
    };

    bool readFailed = false;
    FileLevel level;
    auto take = [&] {
        if (outcome.result.samplesInFile != 0 || outcome.sampleFileGiven)
            return takeFileSamples(options, path, outcome.sampleFile, outcome.result, early, values, lo, hi,
                                   outcome.cancelled, readFailed, problem, level);
        return takeSamples(options, reader.memfd, outcome.result, early, values, lo, hi, closer.mapping, closer.mappedBytes, problem);
    };

    while (!exited) {
        pollfd polls[3];
        int count = 0;
        int indexOf[3];
        for (int i = 0; i < 3; ++i) {
            if (openFds[i] >= 0) {
                polls[count] = {openFds[i], POLLIN, 0};
                indexOf[count++] = i;
            }
        }
        const int ready = ::poll(polls, nfds_t(count), 50);
        bool sign = false;
        for (int k = 0; ready > 0 && k < count; ++k) {
            if (polls[k].revents != 0)
                sign = drain(indexOf[k]) || sign;
        }
        // The samples are mapped as soon as the reader has said what they are, while it ends.
        if (outcome.done && !mapped && !killed && !outcome.garbled) {
            mapped = true;
            drain(0);
            taken = take();
            if (outcome.cancelled)
                endGroup();
        }
        // Exited yet? Looked at without reaping, so the group can still be ended by its number.
        exited = hasExited(pid);
        if (exited || killed)
            continue;
        const Clock::time_point now = Clock::now();
        if (options.cancel && options.cancel->load()) {
            outcome.cancelled = true;
            endGroup();
            continue;
        }
        if (now - lastRcharCheck > std::chrono::milliseconds(200)) {
            lastRcharCheck = now;
            const uint64_t r = bytesRead(pid);
            sign = sign || r != lastRchar;
            lastRchar = r;
        }
        if (sign) {
            lastSign = now;
        } else if (std::chrono::duration<double>(now - lastSign).count() > stallLimit) {
            outcome.stalled = true;
            endGroup();
        }
    }
    // Whatever the reader started goes with it; then its last output is collected.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (int i = 0; i < 3; ++i)
        drain(i);
    if (recordReader.pending())
        outcome.garbled = true;

    const bool normalEnd = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (outcome.cancelled)
        return refuseLoad(reason, "loading " + quoted(path) + " was cancelled.");
    if (outcome.stalled) {
        if (!outcome.chatter.empty())
            qCDebug(chatterLog, "%s", outcome.chatter.c_str());
        return refuseLoad(reason, "the reader for " + quoted(path) + " made no progress for " + secondsText(stallLimit)
                                  + " and was ended.");
    }
    if (!normalEnd || outcome.garbled || (!outcome.done && !outcome.refused)) {
        // Its last output (an assertion's text, a sanitizer's report) is not the libraries'
        // everyday chatter: it goes straight to the standard error descriptor, where the user sees
        // it and no capture of std::cerr can hide it, before the refusal.
        std::string words = outcome.chatter;
        if (!words.empty()) {
            if (words.back() != '\n')
                words += '\n';
            std::cerr.flush();
            std::fflush(stderr);
            for (size_t done = 0; done < words.size();) {
                const ssize_t w = ::write(2, words.data() + done, words.size() - done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    break;
                done += size_t(w);
            }
        }
        return refuseLoad(reason, reader::endedText(path, status, outcome.chatter));
    }
    if (!outcome.chatter.empty())
        qCDebug(chatterLog, "%s", outcome.chatter.c_str());
    if (outcome.refused)
        return refuseLoad(reason, outcome.refusal);
    if (!mapped)
        taken = take();
    if (outcome.cancelled)
        return refuseLoad(reason, "loading " + quoted(path) + " was cancelled.");
    if (!taken && readFailed)
        return refuseLoad(reason, problem);
    if (!taken)
        return refuseLoad(reason, "the reader for " + quoted(path) + " gave an answer that does not hold together ("
                                  + problem + ").");

    const reader::Result &r = outcome.result;
    volume.width = r.width;
    volume.height = r.height;
    volume.depth = r.depth;
    volume.voxels.swap(values);
    for (int i = 0; i < 3; ++i)
        volume.spacing[i] = r.spacing[i];
    for (int i = 0; i < 3; ++i) {
        volume.origin[i] = r.origin[i];
        for (int c = 0; c < 3; ++c)
            volume.direction[i][c] = r.direction[i][c];
    }
    volume.patientFrame = r.patientFrame != 0;
    volume.sliceDistances[0] = r.sliceDistances[0];
    volume.sliceDistances[1] = r.sliceDistances[1];
    volume.missingSlices = r.missingSlices;
    volume.timePoints = r.timePoints;
    volume.timePoint = r.timePoint;
    volume.valueAtZero = lo;
    volume.valueAtOne = hi;
    volume.twelveBit = false;
    placeFileLevel(volume, level.level, level.slices, level.bricks);
    std::cout << std::endl << "- Data prepared." << std::endl;
    return true;
}


