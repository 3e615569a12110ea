#include "io/readerprocess.h"
#include "io/fileaccess.h"

#include "io/memorybudget.h"
#include "io/readerprotocol.h"
#include "io/samples.h"
#include "io/volume.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

extern char **environ;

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

bool refuse(Volume &volume, const std::string &reason)
{
    std::cerr << "+ Error loading file: " << reason << std::endl << std::endl;
    volume.lastError = reason;
    return false;
}

std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

std::string readerProgram()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "quarnel-reader";
    std::string dir(self, size_t(n));
    const size_t slash = dir.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/quarnel-reader";
}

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

// Descriptors closed on every way out.
struct Fds {
    std::vector<int> fds;
    ~Fds()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    int add(int fd)
    {
        fds.push_back(fd);
        return fd;
    }
};

// A copy of a descriptor at 10 or above, so that the child's dup2 onto 1..4 never meets one of
// its sources.
int highCopy(Fds &fds, int fd)
{
    return fds.add(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
}

void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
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
};

// Maps the samples the reader left in the shared memory onto 0..1 into a new array, as the reader
// in the process does, over the range the reader found.
// The memory is sealed against shrinking first, so that no reader can pull it from under the
// mapping.
bool takeSamples(const Volume &volume, int memfd, const reader::Result &r, std::vector<float> &values, double &lo,
                 double &hi, void *&mapping, size_t &mappedBytes, std::string &problem)
{
    ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    if ((::fcntl(memfd, F_GET_SEALS) & F_SEAL_SHRINK) == 0) {
        problem = "its samples cannot be sealed";
        return false;
    }
    struct stat info;
    const uint64_t storeBytes = ::fstat(memfd, &info) == 0 ? uint64_t(info.st_size) : 0;
    problem = reader::resultProblem(r, storeBytes, volume.maxSide);
    if (!problem.empty())
        return false;
    void *mapped = ::mmap(nullptr, size_t(storeBytes), PROT_READ, MAP_SHARED, memfd, 0);
    if (mapped == MAP_FAILED) {
        problem = std::string("its samples cannot be mapped: ") + std::strerror(errno);
        return false;
    }
    const uint64_t sliceSize = uint64_t(r.width) * uint64_t(r.height);
    const uint64_t n = sliceSize * uint64_t(r.depth);
    try {
        values.reserve(n);
        preferHugePages(values.data(), size_t(n) * sizeof(float));
        values.resize(n);
    } catch (const std::bad_alloc &) {
        ::munmap(mapped, size_t(storeBytes));
        problem = "not enough memory for " + std::to_string(n) + " voxels";
        return false;
    }
    lo = r.lowest;
    hi = r.highest;
    mapSamples(volume, mapped, static_cast<SampleType>(r.sampleType), sliceSize, r.depth, values.data(), lo, hi);
    // Unmapped by the caller, later.
    mapping = mapped;
    mappedBytes = size_t(storeBytes);
    return true;
}

// One started reader and this side's ends of its descriptors. It waits for its request on the
// other end of `request` (made at the start, so that its start-up is over when a file comes).
struct Reader {
    pid_t pid = -1;
    int request = -1, memfd = -1, console = -1, chatter = -1, records = -1;
    std::string folder;

    void close()
    {
        for (int *fd : {&request, &memfd, &console, &chatter, &records}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            folder.clear();
        }
    }
};

bool startReader(Reader &reader, std::string &reason)
{
    const std::string program = readerProgram();
    if (::access(program.c_str(), X_OK) != 0) {
        reason = "the reader program " + quoted(program) + " cannot be started: " + std::strerror(errno) + ".";
        return false;
    }
    Fds childFds;
    auto failed = [&](const char *what) {
        reason = std::string("the reader cannot be started: ") + what + ": " + std::strerror(errno) + ".";
        reader.close();
        return false;
    };
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnel-reader-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            return failed("no private folder");
        reader.folder = pattern;
    }
    // The request goes through a socket, which a write to a reader that has died does not end
    // with SIGPIPE; the rest through pipes that the child writes.
    int pipes[4][2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipes[0]) != 0)
        return failed("no socket");
    reader.request = pipes[0][1];
    childFds.add(pipes[0][0]);
    for (int i = 1; i < 4; ++i) {
        if (::pipe2(pipes[i], O_CLOEXEC) != 0)
            return failed("no pipe");
        childFds.add(pipes[i][1]);
    }
    reader.console = pipes[1][0];
    reader.chatter = pipes[2][0];
    reader.records = pipes[3][0];
    reader.memfd = ::memfd_create("quarnel-samples", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (reader.memfd < 0)
        return failed("no shared memory");
    const int childEnds[5] = {highCopy(childFds, pipes[0][0]), highCopy(childFds, pipes[1][1]),
                              highCopy(childFds, pipes[2][1]), highCopy(childFds, reader.memfd),
                              highCopy(childFds, pipes[3][1])};
    const int targets[5] = {0, reader::consoleFd, reader::chatterFd, reader::sampleFd, reader::recordFd};
    for (int fd : childEnds) {
        if (fd < 0)
            return failed("no descriptor");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 5; ++i)
        posix_spawn_file_actions_adddup2(&actions, childEnds[i], targets[i]);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawn_file_actions_addchdir_np(&actions, reader.folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that whatever it starts ends with it; every signal at its default
    // (the viewer ignores some), none blocked.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    // Temporary files of the libraries go into the private folder too.
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            environment.emplace_back(*e);
    }
    environment.push_back("TMPDIR=" + reader.folder);
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&reader.pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        reason = "the reader program " + quoted(program) + " cannot be started: " + std::strerror(spawned) + ".";
        reader.pid = -1;
        reader.close();
        return false;
    }
    nonBlocking(reader.console);
    nonBlocking(reader.chatter);
    nonBlocking(reader.records);
    return true;
}

bool hasExited(pid_t pid)
{
    siginfo_t info;
    info.si_pid = 0;
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The reader started ahead of the next load. Its request socket closes with the viewer, which
// ends it (and it removes its folder then). Never destroyed: a reader may still be started while
// the program ends.
struct Spare {
    std::mutex mutex;
    Reader reader;
};

Spare &spare()
{
    static Spare *s = new Spare;
    return *s;
}

// The spare if it is still there, otherwise one started now.
bool takeReader(Reader &reader, std::string &reason)
{
    {
        std::lock_guard<std::mutex> lock(spare().mutex);
        reader = spare().reader;
        spare().reader = Reader();
    }
    if (reader.pid > 0 && !hasExited(reader.pid))
        return true;
    if (reader.pid > 0) {
        int status;
        ::waitpid(reader.pid, &status, 0);
        reader.close();
    }
    reader = Reader();
    return startReader(reader, reason);
}

// Sends the request and closes the socket, which marks its end. A reader that died before it
// could read it shows as such afterwards.
void sendRequest(Reader &reader, const std::string &text)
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

void startSpareReader()
{
    std::lock_guard<std::mutex> lock(spare().mutex);
    if (spare().reader.pid > 0)
        return;
    std::string reason;
    if (!startReader(spare().reader, reason))
        spare().reader = Reader();
}

bool loadInReaderProcess(Volume &volume, const std::string &path, ImageFormat format)
{
    // Whatever happens, the next load finds a reader waiting, started behind the caller's back.
    struct NextSpare {
        ~NextSpare()
        {
            try {
                std::thread(startSpareReader).detach();
            } catch (const std::system_error &) {
                startSpareReader();
            }
        }
    } next;
    Reader reader;
    std::string startProblem;
    if (!takeReader(reader, startProblem))
        return refuse(volume, startProblem);
    // Closed, and its folder removed, on every way out; behind the caller's back, since giving the
    // kernel back many pages of shared memory takes a while and nobody waits for it.
    struct Closer {
        Reader &r;
        void *mapping = nullptr;
        size_t mappedBytes = 0;
        ~Closer()
        {
            auto release = [reader = r, at = mapping, bytes = mappedBytes]() mutable {
                if (at)
                    ::munmap(at, bytes);
                reader.close();
            };
            r = Reader();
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
                                  std::to_string(std::max(0, volume.maxSide)),
                                  std::to_string(availableMemoryBytes()),
                                  std::to_string(cpuSeconds),
                                  hook ? hook : ""};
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
                        if (volume.progress && !outcome.done)
                            volume.progress(std::clamp<int32_t>(percent, 0, 50));
                    } else if (kind == reader::Kind::Refused && !outcome.done && !outcome.refused) {
                        outcome.refused = true;
                        outcome.refusal = payload;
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
            taken = takeSamples(volume, reader.memfd, outcome.result, values, lo, hi, closer.mapping, closer.mappedBytes, problem);
        }
        // Exited yet? Looked at without reaping, so the group can still be ended by its number.
        exited = hasExited(pid);
        if (exited || killed)
            continue;
        const Clock::time_point now = Clock::now();
        if (volume.cancel && volume.cancel->load()) {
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
        return refuse(volume, "loading " + quoted(path) + " was cancelled.");
    if (outcome.stalled) {
        if (!outcome.chatter.empty())
            qCDebug(chatterLog, "%s", outcome.chatter.c_str());
        return refuse(volume, "the reader for " + quoted(path) + " made no progress for " + secondsText(stallLimit)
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
        return refuse(volume, reader::endedText(path, status, outcome.chatter));
    }
    if (!outcome.chatter.empty())
        qCDebug(chatterLog, "%s", outcome.chatter.c_str());
    if (outcome.refused)
        return refuse(volume, outcome.refusal);
    if (!mapped)
        taken = takeSamples(volume, reader.memfd, outcome.result, values, lo, hi, closer.mapping, closer.mappedBytes, problem);
    if (!taken)
        return refuse(volume, "the reader for " + quoted(path) + " gave an answer that does not hold together ("
                                  + problem + ").");

    const reader::Result &r = outcome.result;
    volume.width = r.width;
    volume.height = r.height;
    volume.depth = r.depth;
    volume.voxels.swap(values);
    for (int i = 0; i < 3; ++i)
        volume.spacing[i] = r.spacing[i];
    volume.valueAtZero = lo;
    volume.valueAtOne = hi;
    volume.twelveBit = false;
    std::cout << std::endl << "- Data prepared." << std::endl;
    return true;
}
