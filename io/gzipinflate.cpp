#include "io/gzipinflate.h"

#include "io/fileaccess.h"

#include <libdeflate.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

bool inflateGzipFile(const std::string &path, uint64_t needed, uint64_t most, std::unique_ptr<char[]> &out,
                     uint64_t &length)
{
    const int fd = openRegularFile(path, nullptr);
    if (fd < 0)
        return false;
    struct stat info;
    void *mapped = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && info.st_size >= 18)
        mapped = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return false;
    const size_t inBytes = size_t(info.st_size);
    const unsigned char *in = static_cast<const unsigned char *>(mapped);
    ::madvise(mapped, inBytes, MADV_SEQUENTIAL);
    // The trailer keeps the length modulo 2^32: the smallest length of at least `needed` that
    // agrees with it is the one to make room for; a longer stream does not fit and is refused.
    uint32_t trailer;
    std::memcpy(&trailer, in + inBytes - 4, 4);
    uint64_t room = (needed & ~uint64_t(0xffffffff)) | trailer;
    if (room < needed)
        room += uint64_t(1) << 32;
    bool done = false;
    if (room <= most) {
        libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
        try {
            if (inflater) {
                out.reset(new char[room ? room : 1]);
                preferHugePages(out.get(), room);
                size_t usedIn = 0, gotOut = 0;
                const libdeflate_result r
                    = libdeflate_gzip_decompress_ex(inflater, in, inBytes, out.get(), size_t(room), &usedIn, &gotOut);
                // One member that ends the file; anything after it is zlib's to judge.
                done = r == LIBDEFLATE_SUCCESS && usedIn == inBytes && gotOut >= needed;
                length = gotOut;
            }
        } catch (const std::bad_alloc &) {
            done = false;
        }
        if (inflater)
            libdeflate_free_decompressor(inflater);
    }
    ::munmap(mapped, inBytes);
    if (!done)
        out.reset();
    return done;
}
