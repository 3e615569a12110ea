#include "io/gzipinflate.h"

#include "io/fileaccess.h"

#include <libdeflate.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace {

// The gzip file mapped for reading, or nothing (too short to be one, or not to be opened).
struct MappedFile {
    const unsigned char *bytes = nullptr;
    size_t size = 0;
    explicit MappedFile(const std::string &path)
    {
        const int fd = openRegularFile(path, nullptr);
        if (fd < 0)
            return;
        struct stat info;
        void *mapped = MAP_FAILED;
        if (::fstat(fd, &info) == 0 && info.st_size >= 18)
            mapped = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED)
            return;
        bytes = static_cast<const unsigned char *>(mapped);
        size = size_t(info.st_size);
        ::madvise(mapped, size, MADV_SEQUENTIAL);
    }
    ~MappedFile()
    {
        if (bytes)
            ::munmap(const_cast<unsigned char *>(bytes), size);
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
};

// Unpacks the one member of `in` into out (capacity bytes): true when it ends the file and gives
// at least `needed` bytes.
bool inflateMember(const MappedFile &in, uint64_t needed, char *out, uint64_t capacity, uint64_t &length)
{
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    if (!inflater)
        return false;
    size_t usedIn = 0, gotOut = 0;
    const libdeflate_result r
        = libdeflate_gzip_decompress_ex(inflater, in.bytes, in.size, out, size_t(capacity), &usedIn, &gotOut);
    libdeflate_free_decompressor(inflater);
    length = gotOut;
    // One member that ends the file; anything after it is zlib's to judge.
    return r == LIBDEFLATE_SUCCESS && usedIn == in.size && gotOut >= needed;
}

} // namespace

bool inflateGzipFile(const std::string &path, uint64_t needed, uint64_t most, std::unique_ptr<char[]> &out,
                     uint64_t &length)
{
    const MappedFile in(path);
    if (!in.bytes)
        return false;
    // The trailer keeps the length modulo 2^32: the smallest length of at least `needed` that
    // agrees with it is the one to make room for; a longer stream does not fit and is refused.
    uint32_t trailer;
    std::memcpy(&trailer, in.bytes + in.size - 4, 4);
    uint64_t room = (needed & ~uint64_t(0xffffffff)) | trailer;
    if (room < needed)
        room += uint64_t(1) << 32;
    bool done = false;
    if (room <= most) {
        try {
            out.reset(new char[room ? room : 1]);
            preferHugePages(out.get(), room);
            done = inflateMember(in, needed, out.get(), room, length);
        } catch (const std::bad_alloc &) {
            done = false;
        }
    }
    if (!done)
        out.reset();
    return done;
}

bool inflateGzipInto(const std::string &path, uint64_t needed, char *out, uint64_t capacity, uint64_t &length)
{
    const MappedFile in(path);
    return in.bytes && inflateMember(in, needed, out, capacity, length);
}
