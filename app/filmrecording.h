#ifndef QUARNEL_APP_FILMRECORDING_H
#define QUARNEL_APP_FILMRECORDING_H

#include "app/filmwriter.h"
#include "render/viewsettings.h"

#include <functional>
#include <string>
#include <vector>

class GLWidget;

// A film of the volume turned once about the view's vertical axis.
struct FilmRequest {
    std::string path;
    FilmFormat format = FilmFormat::Video;
    int frames = 120;
    int framesPerSecond = 30;
    // In pixels; a video needs both even.
    int width = 0;
    int height = 0;
};

struct FilmOutcome {
    enum Result { Written, Cancelled, Failed } result = Failed;
    // For Failed the line printed on standard error; for Cancelled what was left, if anything.
    std::string message;
    // The film's files once written (the video, or the frames).
    std::vector<std::string> files;
    std::string codec;
    bool codecFellBack = false;
};

// The settings of frame `frame` of a film of `frames` frames that starts at `start`: the volume
// view, turned by frame / frames of a full turn about the vertical axis the y drag turns about
// (the screen's vertical when the volume is not tilted about x), everything else as it was. The
// turn lands on whole sixteenths of a degree, so frame `frames` would be frame 0 again.
ViewSettings filmFrameSettings(const ViewSettings &start, int frame, int frames);

// Called after each frame with the frames done; returning false cancels the film.
using FilmProgress = std::function<bool(int done, int frames)>;

// Draws each frame offscreen at the film's size, fully refined, and writes it. The view's own
// settings and picture are never changed, so it shows what it showed before once the film is
// done. A cancelled or failed film removes what it wrote. Says what it does on standard output
// and why it failed on standard error.
FilmOutcome recordFilm(GLWidget &view, const FilmRequest &request, const FilmProgress &progress);

#endif
