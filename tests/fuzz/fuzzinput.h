#ifndef QUARNEL_TESTS_FUZZ_FUZZINPUT_H
#define QUARNEL_TESTS_FUZZ_FUZZINPUT_H

// What the fuzz targets that read files share: a silent console (one input runs in microseconds,
// printing every line would take longer than the load), a private folder for the input file,
// removed with everything in it at exit, and the way they end on a fault.

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

namespace fuzzinput {

inline const char *&targetName()
{
    static const char *name = "fuzz";
    return name;
}

inline std::string &folder()
{
    static std::string path;
    return path;
}

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "%s: %s\n", targetName(), what);
    std::abort();
}

inline void removeFolder()
{
    if (DIR *dir = opendir(folder().c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                std::remove((folder() + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(folder().c_str());
}

// Silences the console and makes the folder; for LLVMFuzzerInitialize.
inline void start(const char *target)
{
    struct NullBuffer : std::streambuf {
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
    };
    static NullBuffer nullBuffer;
    targetName() = target;
    std::cout.rdbuf(&nullBuffer);
    std::cerr.rdbuf(&nullBuffer);
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnel-" + target + "-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        fail("cannot create a temporary directory");
    folder() = pattern;
    std::atexit(removeFolder);
}

// Writes all but the first input byte (which picked the ending) as "input" plus the ending in the
// folder, so a detached header can name a data file beside it; returns the path.
inline std::string writeInput(const char *ending, const uint8_t *data, size_t size)
{
    const std::string path = folder() + "/input" + ending;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        fail("cannot write the input file");
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1)
        fail("cannot write the input file");
    std::fclose(file);
    return path;
}

} // namespace fuzzinput

#endif
