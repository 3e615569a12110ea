/*
 * Serves the pieces of a volume from files below one directory, turning a key into a path by
 * appending it to the directory's name. Keys are checked as text before the file system is
 * touched, so a name like "a..b" is refused too.
 */
#include "io/chunksource.h"

#include "io/fileaccess.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

class DirectoryChunks : public ChunkSource
{
public:
    explicit DirectoryChunks(std::string directory) : directory(std::move(directory)) {}

    Outcome read(const std::string &key, uint64_t maxBytes, std::string &bytes, std::string &reason) const override
    {
        // A key names a file below the directory, never one beside or above it.
        if (key.empty() || key[0] == '/' || key.find("..") != std::string::npos || key.find('\0') != std::string::npos) {
            reason = "the key '" + key + "' does not name a file inside '" + directory + "'.";
            return Outcome::Failed;
        }
        const std::string path = directory + "/" + key;
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) {
            // ENOTDIR means a plain file stands where the key needs a directory, so no piece can
            // exist there. Other errors, such as EACCES, must not pass for a chunk never written.
            if (errno == ENOENT || errno == ENOTDIR)
                return Outcome::Missing;
            reason = "'" + path + "' cannot be read: " + std::strerror(errno) + ".";
            return Outcome::Failed;
        }
        if (!readRegularFile(path, maxBytes, bytes, &reason))
            return Outcome::Failed;
        return Outcome::Read;
    }

    std::string where() const override { return directory; }

private:
    std::string directory;
};

} // namespace

std::unique_ptr<ChunkSource> directoryChunkSource(const std::string &directory)
{
    return std::make_unique<DirectoryChunks>(directory);
}
