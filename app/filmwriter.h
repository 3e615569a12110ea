#ifndef QUARNEL_APP_FILMWRITER_H
#define QUARNEL_APP_FILMWRITER_H

#include <memory>
#include <string>
#include <vector>

// How a film is stored: one video file (MP4 with H.264, through FFmpeg's libraries), or one PNG
// per frame.
enum class FilmFormat { Video, PngFrames };

// True when this build has FFmpeg's libraries, so a film can be a video file.
bool filmVideoAvailable();

// The file of frame `frame` of a PNG film written for path: "dir/turn.mp4" and "dir/turn" give
// "dir/turn_0000.png", ...
std::string pngFrameName(const std::string &path, int frame);

// Writes a film frame by frame. Until finish() nothing stands under the film's name: a video is
// written to a temporary file beside it and renamed at the end, and a film that is abandoned (or
// destroyed unfinished) removes everything it wrote. Reasons name no file unless it is one of the
// frames'; callers name the film.
class FilmWriter
{
public:
    virtual ~FilmWriter() = default;

    // A film of `frames` frames of width x height pixels at framesPerSecond; null with the reason
    // when it cannot be started (no video in this build, a size the codec cannot take, a folder
    // that takes no file, frame files of a PNG film that exist already).
    static std::unique_ptr<FilmWriter> start(FilmFormat format, const std::string &path, int width, int height,
                                             int frames, int framesPerSecond, std::string &reason);

    // The next frame: width x height RGBA bytes, bottom row first, as the view reads them.
    virtual bool addFrame(const unsigned char *rgba, std::string &reason) = 0;
    // Completes the film under its name.
    virtual bool finish(std::string &reason) = 0;
    // Removes what was written; returns the files it could not remove (empty when none are left).
    virtual std::vector<std::string> abandon() = 0;
    // The files the film consists of once finished.
    virtual std::vector<std::string> files() const = 0;
    // The codec of a video ("h264", or what stood in for it), empty for PNGs.
    virtual std::string codec() const { return {}; }
    // True when the video could not be H.264 and another codec was taken.
    virtual bool codecFellBack() const { return false; }
};

// The video half of FilmWriter::start, in the one unit that knows FFmpeg (null without it).
std::unique_ptr<FilmWriter> startVideoFilm(const std::string &path, int width, int height, int framesPerSecond,
                                           std::string &reason);

#endif
