/*
 * Starts films of both kinds and stores those made of PNG frames. start() checks the numbers and
 * passes a video on; for PNGs it looks at each frame's name before a single file is written. After
 * that each picture becomes a file of its own under its final name. The list of names written so
 * far serves three ends: its length numbers the next frame, it is what the finished film reports,
 * and it is what abandon() deletes.
 */
#include "app/filmwriter.h"

#include "io/filewrite.h"
#include "render/pngencoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

std::string pngFrameName(const std::string &path, int frame)
{
    QString base = QFile::decodeName(path.c_str());
    const QFileInfo info(base);
    // Only these two endings are dropped, in any case: frame 12 of "turn.MP4" is "turn_0012.png",
    // while "scan.v2" keeps its dot and gives "scan.v2_0012.png".
    if (info.suffix().compare(QLatin1String("mp4"), Qt::CaseInsensitive) == 0
        || info.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
        base.chop(info.suffix().size() + 1);
    return QFile::encodeName(base + QString::asprintf("_%04d.png", frame)).toStdString();
}

namespace {

class PngFilm : public FilmWriter
{
public:
    PngFilm(const std::string &path, int width, int height) : path(path), width(width), height(height) {}
    ~PngFilm() override
    {
        if (!finished)
            abandon();
    }

    bool addFrame(const unsigned char *rgba, std::string &reason) override
    {
        const std::string name = pngFrameName(path, int(written.size()));
        std::string png, problem;
        if (encodePng(rgba, width, height, png, problem) != PngEncoding::Encoded) {
            reason = problem;
            return false;
        }
        if (writeNewFile(name, png, &problem) != WriteResult::Written) {
            reason = "'" + name + "': " + problem;
            return false;
        }
        // Listed only once written, so abandon() never deletes a file that stood in the way of a
        // frame.
        written.push_back(name);
        return true;
    }

    bool finish(std::string &) override
    {
        // The frames have their final names already; the flag only keeps the destructor from
        // deleting them.
        finished = true;
        return true;
    }

    std::vector<std::string> abandon() override
    {
        std::vector<std::string> left;
        for (const std::string &name : written)
            if (std::remove(name.c_str()) != 0)
                left.push_back(name);
        // From here files() names just what could not be removed.
        written = left;
        finished = true;
        return left;
    }

    std::vector<std::string> files() const override { return written; }

private:
    std::string path;
    int width, height;
    std::vector<std::string> written;
    bool finished = false;
};

} // namespace

std::unique_ptr<FilmWriter> FilmWriter::start(FilmFormat format, const std::string &path, int width, int height,
                                              int frames, int framesPerSecond, std::string &reason)
{
    if (width < 1 || height < 1 || frames < 1 || framesPerSecond < 1) {
        reason = "a film needs a size, frames and a frame rate above 0";
        return nullptr;
    }
    if (format == FilmFormat::Video)
        return startVideoFilm(path, width, height, framesPerSecond, reason);
    // A film is never written over files that are there: better to refuse at the start than to
    // stop half-way.
    if (frames > 10000) {
        reason = "a film of PNG frames has at most 10000 of them";
        return nullptr;
    }
    for (int frame = 0; frame < frames; ++frame) {
        const std::string name = pngFrameName(path, frame);
        const QFileInfo info(QFile::decodeName(name.c_str()));
        // exists() follows links and is false for one whose target is gone, so links are asked for
        // separately.
        if (info.exists() || info.isSymLink()) {
            reason = "the frame file '" + name + "' exists already";
            return nullptr;
        }
    }
    // A path without a folder gives the current directory here.
    const QString folder = QFileInfo(QFile::decodeName(path.c_str())).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        reason = "the folder '" + QFile::encodeName(folder).toStdString() + "' does not exist";
        return nullptr;
    }
    return std::make_unique<PngFilm>(path, width, height);
}
