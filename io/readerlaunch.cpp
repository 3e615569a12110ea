#include "io/readerlaunch.h"

#include "io/readerprocess.h"
#include "io/readerprotocol.h"
#include "io/reasons.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

extern char **environ;

namespace {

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

// The environment a reader starts with, read on the thread that asks for the reader: the viewer's
// own thread may change the environment (setenv), which makes reading it from another thread a
// read of freed memory. Its TMPDIR too is read here, not where the reader is started.
std::vector<std::string> environmentNow()
{
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e)
        environment.emplace_back(*e);
    return environment;
}

// Takes TMPDIR out of an environment: temporary files of the libraries go into the reader's
// private folder, which startReader makes inside it and names as the reader's TMPDIR.
std::string takeTemporaryFolder(std::vector<std::string> &environment)
{
    std::string folder;
    bool seen = false; // the first one counts, as for getenv
    for (auto e = environment.begin(); e != environment.end();) {
        if (e->compare(0, 7, "TMPDIR=") == 0) {
            if (!seen)
                folder = e->substr(7);
            seen = true;
            e = environment.erase(e);
        } else {
            ++e;
        }
    }
    return folder.empty() ? "/tmp" : folder;
}

bool startReader(ReaderChild &reader, std::string &reason, std::vector<std::string> environment)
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
        std::string pattern = takeTemporaryFolder(environment) + "/quarnel-reader-XXXXXX";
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

// The reader started ahead of the next load. Its request socket closes with the viewer, which
// ends it (and it removes its folder then). Never destroyed: a reader may still be started while
// the program ends.
struct Spare {
    std::mutex mutex;
    ReaderChild reader;
};

Spare &spare()
{
    static Spare *s = new Spare;
    return *s;
}

} // namespace

void ReaderChild::close()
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

bool hasExited(pid_t pid)
{
    siginfo_t info;
    info.si_pid = 0;
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The spare if it is still there, otherwise one started now.
bool takeReader(ReaderChild &reader, std::string &reason)
{
    {
        std::lock_guard<std::mutex> lock(spare().mutex);
        reader = spare().reader;
        spare().reader = ReaderChild();
    }
    if (reader.pid > 0 && !hasExited(reader.pid))
        return true;
    if (reader.pid > 0) {
        int status;
        ::waitpid(reader.pid, &status, 0);
        reader.close();
    }
    reader = ReaderChild();
    return startReader(reader, reason, environmentNow());
}

std::vector<std::string> readerEnvironment()
{
    return environmentNow();
}

void startSpareReader()
{
    startSpareReaderWith(environmentNow());
}

void startSpareReaderWith(std::vector<std::string> environment)
{
    std::lock_guard<std::mutex> lock(spare().mutex);
    if (spare().reader.pid > 0)
        return;
    std::string reason;
    if (!startReader(spare().reader, reason, std::move(environment)))
        spare().reader = ReaderChild();
}
