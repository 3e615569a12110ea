#ifndef QUARNEL_IO_CHUNKSOURCE_H
#define QUARNEL_IO_CHUNKSOURCE_H

#include <cstdint>
#include <memory>
#include <string>

// Where the pieces of a chunked volume come from, by key ("0/.zarray", "0/1.0.3"): files of a
// directory here, an object store's requests some day. Each piece is bounded in size before it
// is read.
class ChunkSource
{
public:
    enum class Outcome { Read, Missing, Failed };
    virtual ~ChunkSource() = default;
    // Reads the piece at key into bytes. Missing when there is none (a chunk never written holds
    // the fill value); Failed with the reason when it cannot be read or is larger than maxBytes.
    virtual Outcome read(const std::string &key, uint64_t maxBytes, std::string &bytes, std::string &reason) const = 0;
    // Where the pieces are, for messages.
    virtual std::string where() const = 0;
};

// The pieces as files below a directory; keys with "..", absolute keys and keys through anything
// but directories are refused.
std::unique_ptr<ChunkSource> directoryChunkSource(const std::string &directory);

#endif
