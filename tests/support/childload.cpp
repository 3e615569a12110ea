/*
 * Loads a volume in a forked child whose address space is capped, so that running out of memory or
 * crashing ends the child and not the caller. The child sends its outcome and captured std::cerr
 * text through a pipe as one message. The parent reads that to the end, then reaps the child and
 * fills the result from both message and exit status.
 */
#include "tests/support/childload.h"

#include "io/volumeload.h"
#include "tests/support/testsupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

// The process's address space now, in bytes (first field of /proc/self/statm, in pages).
uint64_t addressSpace()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (f) {
        if (std::fscanf(f, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

bool writeAll(int fd, const std::string &s)
{
    size_t done = 0;
    // write may take only part of the bytes, so the loop resumes at done; an interrupted call is
    // repeated.
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

QString writeString(const QString &path, const std::string &bytes)
{
    return writeBytes(path, QByteArray::fromStdString(bytes));
}

ChildLoad loadInChild(const std::string &path, uint64_t room)
{
    ChildLoad result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;
    // fork copies unflushed buffers, and text left in them could then be printed by both
    // processes.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The limit counts what is already mapped, so room is only what the load may add.
        const rlimit limit{addressSpace() + room, addressSpace() + room};
        ::setrlimit(RLIMIT_AS, &limit);
        std::ostringstream out, err;
        std::streambuf *oldOut = std::cout.rdbuf(out.rdbuf());
        std::streambuf *oldErr = std::cerr.rdbuf(err.rdbuf());
        const LoadResult loaded = loadVolumeFile(path);
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
        // For example "0bad", NUL, "warn": the NUL is at index 4, so the reason is the 3
        // characters from index 1.
        const std::string message
            = std::string(loaded.ok() ? "1" : "0") + loaded.reason + std::string(1, '\0') + err.str();
        writeAll(fds[1], message);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char chunk[4096];
    ssize_t n;
    // Drained before waitpid, since a child blocked on a full pipe would never exit.
    while ((n = ::read(fds[0], chunk, sizeof chunk)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        message.append(chunk, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const size_t nul = message.find('\0');
    if (!message.empty() && nul != std::string::npos) {
        result.loaded = message[0] == '1';
        result.lastError = QString::fromStdString(message.substr(1, nul - 1));
        result.err = QString::fromStdString(message.substr(nul + 1));
    }
    return result;
}
