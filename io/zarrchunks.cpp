// The decompression of one Zarr chunk: raw, zlib, gzip, zstd or blosc, always into exactly the
// chunk's size, whatever a stored header claims.
#include "io/zarr.h"

#include <blosc.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>

// Each compressor case returns from inside the switch. On false, out already has the full chunk
// size but may hold old or half-written bytes, so a caller must not use it.
bool decodeChunk(const ZarrArray &array, const std::string &stored, std::vector<unsigned char> &out, std::string &reason)
{
    const uint64_t expected = array.chunkBytes();
    out.resize(expected);
    const auto *src = reinterpret_cast<const unsigned char *>(stored.data());
    switch (array.compressor) {
    case ZarrArray::Compressor::None:
        if (stored.size() != expected) {
            reason = "it holds " + std::to_string(stored.size()) + " bytes instead of " + std::to_string(expected);
            return false;
        }
        std::memcpy(out.data(), src, expected);
        return true;
    case ZarrArray::Compressor::Zlib:
    case ZarrArray::Compressor::Gzip: {
        z_stream z{};
        // Adding 16 to the window bits makes zlib expect a gzip wrapper; without it, it expects a
        // zlib header, and the wrong one fails in inflate.
        if (inflateInit2(&z, array.compressor == ZarrArray::Compressor::Gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) {
            reason = "zlib cannot start";
            return false;
        }
        z.next_in = const_cast<unsigned char *>(src);
        z.avail_in = uInt(stored.size());
        z.next_out = out.data();
        z.avail_out = uInt(expected);
        // One call with Z_FINISH is enough because the whole input and the whole output are at
        // hand. Z_BUF_ERROR then means that the input ran out or the output filled up before the
        // stream's end.
        const int result = inflate(&z, Z_FINISH);
        const uint64_t produced = z.total_out;
        // Copied before inflateEnd releases the stream's state.
        const std::string message = z.msg ? z.msg : "damaged data";
        inflateEnd(&z);
        // Reaching the end is not sufficient: a stream that ends properly after 4000 bytes of an
        // expected 4096 is refused too.
        if (result != Z_STREAM_END || produced != expected) {
            reason = result == Z_STREAM_END || result == Z_BUF_ERROR
                         ? "it does not decompress to " + std::to_string(expected) + " bytes"
                         : "zlib: " + message;
            return false;
        }
        return true;
    }
    case ZarrArray::Compressor::Zstd: {
        const unsigned long long content = ZSTD_getFrameContentSize(src, stored.size());
        // A zstd frame may leave out its content size. Such a frame passes here and is judged by
        // what it produces below, while a stated size that differs is refused before any
        // decompression.
        if (content == ZSTD_CONTENTSIZE_ERROR || (content != ZSTD_CONTENTSIZE_UNKNOWN && content != expected)) {
            reason = content == ZSTD_CONTENTSIZE_ERROR ? "zstd: no zstd frame"
                                                       : "it would decompress to " + std::to_string(content) + " bytes instead of "
                                                             + std::to_string(expected);
            return false;
        }
        // The result is either a byte count or an error code in the same size_t, so ZSTD_isError
        // has to be asked before the number means anything.
        const size_t produced = ZSTD_decompress(out.data(), expected, src, stored.size());
        if (ZSTD_isError(produced) || produced != expected) {
            reason = ZSTD_isError(produced) ? std::string("zstd: ") + ZSTD_getErrorName(produced)
                                            : "it does not decompress to " + std::to_string(expected) + " bytes";
            return false;
        }
        return true;
    }
    case ZarrArray::Compressor::Blosc: {
        size_t nbytes = 0, cbytes = 0, blocksize = 0;
        // blosc_cbuffer_sizes is not told how long the buffer is and reads the header regardless,
        // so this length test must come first.
        if (stored.size() < BLOSC_MIN_HEADER_LENGTH) {
            reason = "blosc: shorter than its header";
            return false;
        }
        blosc_cbuffer_sizes(src, &nbytes, &cbytes, &blocksize);
        if (cbytes != stored.size() || nbytes != expected) {
            reason = "blosc: its header gives " + std::to_string(nbytes) + " bytes in " + std::to_string(cbytes)
                     + ", not " + std::to_string(expected) + " in " + std::to_string(stored.size());
            return false;
        }
        // The _ctx call uses no global blosc state, so several threads may decompress at once; the
        // 1 is its own thread count. It takes no source length, hence the comparison of cbytes
        // above.
        const int produced = blosc_decompress_ctx(src, out.data(), expected, 1);
        if (produced < 0 || uint64_t(produced) != expected) {
            reason = "blosc: damaged data";
            return false;
        }
        return true;
    }
    }
    return false;
}
