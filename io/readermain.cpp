// quarnel-reader: reads one medical image file for the viewer, in a process of its own, so that a
// library that crashes, aborts, loops or allocates without end on a crafted file takes only this
// process down. The viewer starts it ahead of need with the descriptors of io/readerprotocol.h in
// place, standard input the request, and the working directory a private temporary folder. The
// start-up of the libraries (GDCM builds its dictionaries) is over by the time the request comes:
//
//   PATH \0 ABSOLUTE-PATH \0 FORMAT \0 MAX-SIDE \0 MEMORY-BYTES \0 CPU-SECONDS \0 TEST-HOOK \0
//
// then the end of the input. PATH is the file's name as the user gave it, for the messages; the
// file is read by the absolute one, since the working directory is not the viewer's. The reader
// sets its own limits before it touches the file, reads it with the same lines on standard
// output as the viewer's own reader, and leaves the samples, as the file has them, in the shared
// memory, with their range in its answer.
#include "io/itkreader.h"
#include "io/memorybudget.h"
#include "io/parallelfor.h"
#include "io/readerprotocol.h"
#include "io/voxelblocks.h"
#include "io/volume.h"
#include "io/volumeload.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <linux/landlock.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUARNEL_READER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARNEL_READER_SANITIZED 1
#endif
#endif

namespace {

void send(reader::Kind kind, const void *data, uint32_t size)
{
    const std::string record = reader::encode(kind, data, size);
    size_t done = 0;
    while (done < record.size()) {
        const ssize_t w = ::write(reader::recordFd, record.data() + done, record.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            std::_Exit(3); // the viewer is gone
        done += size_t(w);
    }
}

uint64_t number(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' ? uint64_t(v) : 0;
}

#ifndef QUARNEL_READER_SANITIZED
// VmSize of this process now: the address space the limit below has to leave room for.
uint64_t addressSpaceInUse()
{
    std::ifstream file("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return parseStatusBytes(status, "VmSize").value_or(0);
}
#endif

void setLimit(int resource, uint64_t soft, uint64_t hard)
{
    struct rlimit limit;
    limit.rlim_cur = soft;
    limit.rlim_max = hard;
    ::setrlimit(resource, &limit);
}

// Room beside the data for stacks, the libraries' own tables and their small allocations.
const uint64_t addressSpaceSlack = uint64_t(512) << 20;

// Nothing may be written, made or removed outside the working directory (the private folder the
// viewer gave it), where the kernel offers Landlock; elsewhere the folder is all there is.
void keepWritesInFolder()
{
#ifdef SYS_landlock_create_ruleset
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return;
    uint64_t writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE
                      | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG
                      | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK
                      | LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
    if (abi >= 2)
        writes |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
    if (abi >= 3)
        writes |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
    struct landlock_ruleset_attr attributes = {};
    attributes.handled_access_fs = writes;
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0)
        return;
    const int folder = ::open(".", O_PATH | O_CLOEXEC);
    struct landlock_path_beneath_attr beneath = {};
    beneath.allowed_access = writes;
    beneath.parent_fd = folder;
    if (folder >= 0 && ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0
        && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        ::syscall(SYS_landlock_restrict_self, ruleset, 0);
    if (folder >= 0)
        ::close(folder);
    ::close(ruleset);
#endif
}

// Gives the shared memory its pages before the library writes there, several threads at once:
// each page of shared memory costs the kernel a few microseconds to allocate, and one at a time
// that is most of a load. False when the memory cannot be had (a write to it would then end the
// reader with SIGBUS).
bool allocatePages(char *base, uint64_t bytes)
{
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const unsigned threads = bytes < (uint64_t(4) << 20) ? 1u : std::min(8u, usableCores());
    std::vector<std::thread> pool;
    std::vector<char> failed(threads, 0);
    for (unsigned t = 0; t < threads; ++t) {
        auto touch = [=, &failed] {
            const uint64_t begin = bytes * t / threads / page * page, end = bytes * (t + 1) / threads;
#ifdef MADV_POPULATE_WRITE
            if (end > begin && ::madvise(base + begin, end - begin, MADV_POPULATE_WRITE) == 0)
                return;
            if (errno != EINVAL) {
                failed[t] = 1;
                return;
            }
#endif
            for (uint64_t i = begin; i < end; i += page)
                base[i] = 0;
        };
        try {
            pool.emplace_back(touch);
        } catch (const std::system_error &) {
            touch();
        }
    }
    for (std::thread &thread : pool)
        thread.join();
    return std::find(failed.begin(), failed.end(), 1) == failed.end();
}

// The pages of the shared memory taken on threads of their own, front first, while the reader
// already writes into it (MADV_POPULATE_WRITE leaves what is written alone), so that unpacking a
// file does not wait for them. Where the system has no such advice, false: the caller takes them
// before it hands the memory out.
class BackgroundPages
{
public:
    bool start(char *base, uint64_t bytes)
    {
        finish();
        failed_ = false;
#ifdef MADV_POPULATE_WRITE
        const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
        if (bytes < (uint64_t(4) << 20) || ::madvise(base, page, MADV_POPULATE_WRITE) != 0)
            return false;
        base_ = base;
        bytes_ = bytes;
        next_ = 0;
        const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
        for (unsigned t = 0; t < threads; ++t) {
            try {
                pool_.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                break;
            }
        }
        return !pool_.empty();
#else
        (void)base;
        (void)bytes;
        return false;
#endif
    }
    // Waits for them; false when any could not be taken.
    bool finish()
    {
        for (std::thread &thread : pool_)
            thread.join();
        pool_.clear();
        return !failed_;
    }
    ~BackgroundPages() { finish(); }

private:
    void work()
    {
#ifdef MADV_POPULATE_WRITE
        const uint64_t chunk = uint64_t(2) << 20;
        for (;;) {
            const uint64_t first = next_.fetch_add(chunk);
            if (first >= bytes_)
                return;
            if (::madvise(base_ + first, size_t(std::min(chunk, bytes_ - first)), MADV_POPULATE_WRITE) != 0)
                failed_ = true;
        }
#endif
    }
    char *base_ = nullptr;
    uint64_t bytes_ = 0;
    std::atomic<uint64_t> next_{0};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> pool_;
};

// The test hook (the viewer's QUARNEL_READER_TEST) makes the reader misbehave in one way, so that
// the viewer's handling of it can be tested: crash, abort, kill and hang at once, hog (asks for
// more memory than the budget allows, and aborts when it is refused), write:PATH (tries to make
// that file, and aborts saying whether it could), overflow (writes past a heap block: only for the
// sanitizer build, whose report must reach the viewer's standard error); slow:MS (reads
// after MS milliseconds, with progress meanwhile); size and type (its answer disagrees with the
// samples it wrote).

// The request on standard input, field by field; empty when the viewer went away without one.
std::vector<std::string> request()
{
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, size_t(got));
    }
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    return fields;
}

// The header checks and parsers read up to a MiB of a file at a time. While the reader waits for
// its request, heap pages for such buffers are taken from the kernel and kept (never given back to
// it, never a mapping of their own), so that the reads after the request fault in no new pages.
void takeHeapAhead()
{
    const size_t kept = size_t(4) << 20;
    ::mallopt(M_MMAP_THRESHOLD, int(2 * kept));
    ::mallopt(M_TRIM_THRESHOLD, int(8 * kept));
    if (void *block = std::malloc(kept)) {
        std::memset(block, 0, kept);
        std::free(block);
    }
}

// A reader whose viewer has died ends too, whatever it is doing (the viewer's thread that started
// it may have ended long ago, so the kernel's parent-death signal does not fit).
void endWithViewer()
{
    const pid_t viewer = ::getppid();
    std::thread([viewer] {
        while (::getppid() == viewer)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::_Exit(3);
    }).detach();
}

void misbehaveEarly(const std::string &hook, uint64_t memory)
{
    if (hook == "crash") {
        std::fprintf(stderr, "quarnel-reader: crashing as the test asks\n");
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    } else if (hook == "abort") {
        std::fprintf(stderr, "quarnel-reader: readermain.cpp:1: misbehaveEarly: Assertion `test hook' failed.\n");
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    } else if (hook == "kill") {
        std::raise(SIGKILL);
    } else if (hook == "hog") {
        // Asks for far more than the budget at once, as a library trusting a length in a file does.
        void *block = std::malloc(size_t(memory) + (size_t(2) << 30));
        if (!block) {
            std::fprintf(stderr, "quarnel-reader: out of memory\n");
            std::signal(SIGABRT, SIG_DFL);
            std::abort();
        }
        std::raise(SIGKILL); // the limit did not hold; nothing of the block was touched
    } else if (hook.compare(0, 6, "write:") == 0) {
        // Tries to leave a file where it must not.
        const std::string target = hook.substr(6);
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        std::fprintf(stderr, fd >= 0 ? "quarnel-reader: wrote %s\n" : "quarnel-reader: cannot write %s: %s\n",
                     target.c_str(), std::strerror(errno));
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    } else if (hook == "overflow") {
        // A write past the end of a heap block, for the sanitizer build to report.
        static char *volatile block;
        block = new char[8];
        volatile size_t length = 9;
        std::memset(block, 1, length);
        delete[] block;
        std::fprintf(stderr, "quarnel-reader: no sanitizer saw the overflow\n");
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    } else if (hook == "hang") {
        for (;;)
            ::pause();
    } else if (hook.compare(0, 5, "slow:") == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(hook.c_str() + 5));
        while (std::chrono::steady_clock::now() < until) {
            const int32_t percent = 0;
            send(reader::Kind::Progress, &percent, sizeof percent);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

} // namespace

int main()
{
    takeHeapAhead();
    const std::vector<std::string> fields = request();
    if (fields.empty()) {
        // A spare reader that was not needed: its folder goes with it.
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here) && ::chdir("/") == 0)
            ::rmdir(here);
        return 0;
    }
    // The last four (the time point and the series' range) may be left out, and the last one
    // (whether a volume too large may open at a level) after them.
    if (fields.size() != 7 && fields.size() != 11 && fields.size() != 12) {
        std::cerr << "quarnel-reader is started by the viewer, not by hand." << std::endl;
        return 2;
    }
    endWithViewer();
    // A first sign of life for the viewer's watchdog.
    const int32_t started = 0;
    send(reader::Kind::Progress, &started, sizeof started);
    const std::string &given = fields[0];
    const std::string &path = fields[1];
    const ImageFormat format = static_cast<ImageFormat>(number(fields[2].c_str()));
    const uint64_t maxSide = number(fields[3].c_str());
    const uint64_t memory = number(fields[4].c_str());
    const uint64_t cpuSeconds = number(fields[5].c_str());
    const std::string &hook = fields[6];
    const bool timed = fields.size() >= 11;
    const uint64_t timePoint = timed ? number(fields[7].c_str()) : 0;
    const bool rangeGiven = timed && fields[8] == "1";
    const bool wholeSeries = timed && fields[8] == "2";
    double givenRange[2] = {0.0, 0.0};
    for (int k = 0; k < 2 && timed; ++k) {
        const std::string &text = fields[9 + k];
        if (std::from_chars(text.data(), text.data() + text.size(), givenRange[k]).ec != std::errc())
            givenRange[k] = std::nan("");
    }

    // One malloc arena: every further one reserves 64 MiB of address space.
    ::mallopt(M_ARENA_MAX, 1);
    // The viewer's budget, so the reader's refusal of a volume that does not fit is the one the
    // viewer would give.
    setMemoryCeiling(memory);
#ifndef QUARNEL_READER_SANITIZED
    // AddressSanitizer reserves terabytes of address space for its shadow: no such limit there.
    const uint64_t space = addressSpaceInUse() + memory + addressSpaceSlack;
    setLimit(RLIMIT_AS, space, space);
    setLimit(RLIMIT_DATA, space, space);
#endif
    if (cpuSeconds > 0)
        setLimit(RLIMIT_CPU, cpuSeconds, cpuSeconds + 5);
    setLimit(RLIMIT_CORE, 0, 0);

    keepWritesInFolder();
    misbehaveEarly(hook, memory);

    Volume volume;
    LoadOptions options;
    options.maxSide = static_cast<int>(maxSide > 65535 ? 65535 : maxSide);
    options.timePoint = static_cast<int>(timePoint > 65535 ? 65535 : timePoint);
    options.levels = fields.size() == 12 && fields[11] == "1";
    options.progress = [](int percent) {
        const int32_t p = percent;
        send(reader::Kind::Progress, &p, sizeof p);
    };
    options.voxelsKnown = [](uint64_t voxels) { send(reader::Kind::Voxels, &voxels, sizeof voxels); };
    char *samples = nullptr;
    // The shared memory is mapped between two runs of private pages, where an unpacker leaves the
    // file's header and tail around the samples.
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t storeRoom = (uint64_t(64) << 10) / page * page;
    BackgroundPages pages;
    const SampleStore store = [&samples, &pages, page, storeRoom](uint64_t bytes) -> char * {
        if (::ftruncate(reader::sampleFd, off_t(bytes)) != 0)
            return nullptr;
        const uint64_t shared = (bytes + page - 1) / page * page;
        void *region = ::mmap(nullptr, size_t(storeRoom + shared + storeRoom), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED)
            return nullptr;
        void *at = ::mmap(static_cast<char *>(region) + storeRoom, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                          reader::sampleFd, 0);
        if (at == MAP_FAILED)
            return nullptr;
        samples = static_cast<char *>(at);
#ifdef MADV_HUGEPAGE
        // Where the system lets shared memory have huge pages ("advise" in
        // /sys/kernel/mm/transparent_hugepage/shmem_enabled), most of the cost of the pages goes.
        ::madvise(samples, bytes, MADV_HUGEPAGE);
#endif
        if (!pages.start(samples, bytes) && !allocatePages(samples, bytes))
            return nullptr;
        return samples;
    };

    std::string reason;
    SampleType type = SampleType::None;
    FileVoxels plain;
    if (!readImageVolume(volume, path, format, options, store, type, false, reason, &plain, true, storeRoom)) {
        if (path != given) {
            for (size_t at = 0; (at = reason.find(path, at)) != std::string::npos; at += given.size())
                reason.replace(at, path.size(), given);
        }
        std::cout.flush();
        send(reader::Kind::Refused, reason.data(), uint32_t(reason.size()));
        return 0;
    }
    if (!pages.finish()) {
        reason = "not enough memory to read '" + given + "'.";
        std::cout.flush();
        send(reader::Kind::Refused, reason.data(), uint32_t(reason.size()));
        return 0;
    }
    reader::Result result;
    result.width = volume.width;
    result.height = volume.height;
    result.depth = volume.depth;
    for (int i = 0; i < 3; ++i)
        result.spacing[i] = volume.spacing[i];
    for (int r = 0; r < 3; ++r) {
        result.origin[r] = volume.origin[r];
        for (int c = 0; c < 3; ++c)
            result.direction[r][c] = volume.direction[r][c];
    }
    result.patientFrame = volume.patientFrame ? 1 : 0;
    result.sliceDistances[0] = volume.sliceDistances[0];
    result.sliceDistances[1] = volume.sliceDistances[1];
    result.missingSlices = volume.missingSlices;
    result.timePoints = volume.timePoints;
    result.timePoint = volume.timePoint;
    result.sampleType = static_cast<uint32_t>(type);
    const uint64_t n = uint64_t(volume.width) * uint64_t(volume.height) * uint64_t(volume.depth);
    if (plain.count > 0) {
        // Plain samples in the file: the viewer reads them itself, straight into its own memory.
        result.samplesInFile = 1;
        result.swapBytes = plain.swapBytes ? 1 : 0;
        result.zeroNonFinite = plain.zeroNonFinite ? 1 : 0;
        result.fileOffset = plain.offset;
        send(reader::Kind::SampleFile, plain.file.data(), uint32_t(plain.file.size()));
    } else {
        sampleRange(samples, type, n, result.lowest, result.highest);
        // Every volume of a series is shown through one range, so that a table fits them all.
        if (rangeGiven && std::isfinite(givenRange[0]) && std::isfinite(givenRange[1]) && givenRange[0] <= givenRange[1]) {
            result.lowest = givenRange[0];
            result.highest = givenRange[1];
        } else if (wholeSeries && volume.timePoints > 1) {
            // The volume read is whole and sound; where the others cannot be read once more (a reader
            // that reads the whole file again, with too little memory left; a later volume cut), it is
            // shown through its own range, as a file of one volume would be.
            double lowest = result.lowest, highest = result.highest;
            std::string why;
            if (seriesRange(path, format, volume, lowest, highest, why)) {
                result.lowest = lowest;
                result.highest = highest;
            } else {
                if (!why.empty() && why.back() == '.')
                    why.pop_back();
                std::cout << "- The range of the file's other volumes is not known (" << why
                          << "); this one is shown through its own." << std::endl;
            }
        }
    }
    if (hook == "size")
        result.width += 1;
    if (hook == "type")
        result.sampleType = 77;
    std::cout.flush();
    send(reader::Kind::Done, &result, sizeof result);
#ifdef QUARNEL_READER_SANITIZED
    return 0; // through the leak check
#else
    // The libraries' dictionaries take a while to tear down, and the viewer waits for the end.
    std::_Exit(0);
#endif
}
