// The one way into the ITK read: its exceptions and the libraries' own words on standard error
// turned into the one reason of a refusal.
#include "io/itkreader.h"

#include "io/formatchecks.h"
#include "io/formats.h"
#include "io/itkimageio.h"
#include "io/itkpatientframe.h"
#include "io/loadmessages.h"
#include "io/reasons.h"
#include "io/volume.h"
#include "io/volumeload.h"
#include "io/fileaccess.h"

#include <itkMacro.h>

#include <QLoggingCategory>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <regex>
#include <sstream>
#include <string>

namespace {

// ITK's description in plain words on one line: without the class name and object address that
// its error macro puts in front, of teem's chain of NRRD messages only the innermost, and the
// file's own path (which the caller names already) as "the file".
std::string plainWords(const std::string &description, const std::string &path)
{
    static const std::regex origin("(itk::|ITK )(ERROR|WARNING): *[A-Za-z0-9_:]*\\(0x[0-9a-fA-F]+\\): *");
    static const std::regex function("^ *[A-Za-z_][A-Za-z0-9_]*: *");
    std::string text = std::regex_replace(description, origin, "");
    const size_t nrrd = text.rfind("[nrrd] ");
    if (nrrd != std::string::npos)
        text = std::regex_replace(text.substr(nrrd + 7), function, "");
    for (size_t at; path.size() > 1 && (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), "the file");
    std::string line;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line.empty() ? std::string("ITK gives no reason") : line;
}

Q_LOGGING_CATEGORY(libraryLog, "quarnel.itk", QtInfoMsg)

// ITK, GDCM and MetaIO write warnings and notes of their own to std::cerr, the NIfTI library and
// libtiff to the standard error descriptor, with source files and lines. A failure reaches the
// user as the one error line of the load; the libraries' own words go to the developer's log
// instead (QT_LOGGING_RULES="quarnel.itk.debug=true" shows them).
class LibraryChatter
{
public:
    LibraryChatter() : previous(std::cerr.rdbuf(captured.rdbuf()))
    {
        std::fflush(stderr);
        file = std::tmpfile();
        savedError = file ? ::dup(2) : -1;
        if (savedError >= 0 && ::dup2(::fileno(file), 2) < 0) {
            ::close(savedError);
            savedError = -1;
        }
    }
    ~LibraryChatter()
    {
        std::fflush(stderr);
        if (savedError >= 0) {
            ::dup2(savedError, 2);
            ::close(savedError);
        }
        std::string text = captured.str();
        if (file) {
            std::rewind(file);
            char chunk[4096];
            size_t got;
            while (text.size() < (1u << 20) && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                text.append(chunk, got);
            std::fclose(file);
        }
        std::cerr.rdbuf(previous);
        if (!text.empty())
            qCDebug(libraryLog, "%s", text.c_str());
    }
    LibraryChatter(const LibraryChatter &) = delete;
    LibraryChatter &operator=(const LibraryChatter &) = delete;

private:
    std::ostringstream captured;
    std::streambuf *previous;
    std::FILE *file = nullptr;
    int savedError = -1;
};

} // namespace

bool readImageVolume(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
                     const SampleStore &store, SampleType &storedType, bool quietLibraries, std::string &reason,
                     FileVoxels *described, bool ownVoxelReads, uint64_t storeRoom)
{
    const int fd = openRegularFile(path, &reason);
    if (fd < 0)
        return false;
    struct stat info;
    const bool empty = ::fstat(fd, &info) == 0 && info.st_size == 0;
    ::close(fd);
    if (empty)
        return fail(reason, quoted(path) + " is empty.");

    bool loaded = false;
    {
        std::unique_ptr<LibraryChatter> chatter;
        if (quietLibraries)
            chatter = std::make_unique<LibraryChatter>();
        const std::string what = quoted(path) + " cannot be read as " + imageFormatName(format) + ": ";
        try {
            loaded = readImage(volume, path, format, options, store, storedType, described, ownVoxelReads, storeRoom,
                               reason);
        } catch (const itk::ExceptionObject &e) {
            reason = what + plainWords(e.GetDescription(), path) + ".";
            // GDCM's words for a file it cannot parse say nothing of why; without the file meta
            // information it is most often that.
            const std::string unreadable = "Cannot read requested file.";
            bool recognised = false;
            if (format == ImageFormat::Dicom && reason.size() > unreadable.size()
                && reason.compare(reason.size() - unreadable.size(), unreadable.size(), unreadable) == 0
                && !startsWithPreamble(path) && dicomProblem(path, &recognised).empty() && recognised) {
                reason = quoted(path) + " has no DICOM file meta information (no \"DICM\" at byte 128), and the rest of it "
                                        "is no DICOM data set that can be read.";
            }
            // A damaged stream can break the header as well; zlib's words say more than ITK's then.
            uint64_t length;
            if (format == ImageFormat::Nifti && isCompressedNifti(path))
                unpackedLength(path, length, reason);
        } catch (const std::bad_alloc &) {
            reason = "not enough memory to read " + quoted(path) + ".";
        } catch (const std::exception &e) {
            reason = what + plainWords(e.what(), path) + ".";
        } catch (...) {
            // HDF5's C++ layer throws exceptions of its own kind through ITK.
            reason = what + "its library stopped with an error of its own kind.";
        }
    }
    return loaded;
}

bool loadImageVolume(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
                     std::string &reason)
{
    SampleType unused;
    return readImageVolume(volume, path, format, options, SampleStore(), unused, true, reason)
           || refuseLoad(reason, reason);
}

bool imageFormatsReadable()
{
    return true;
}
