/*
 * Records a turntable film. A FilmWriter is started first, then the view draws frame after frame
 * offscreen, each with the starting settings turned a little further, and the pixels go straight
 * to the writer. The film counts as written only once finish() has succeeded; a failure or a
 * cancel before that goes through abandon(), so the message can name files that could not be
 * removed. The view's own redraws are off from the start of the drawing until the function
 * returns.
 */
#include "app/filmrecording.h"

#include "render/glwidget.h"

#include <cmath>
#include <iostream>

ViewSettings filmFrameSettings(const ViewSettings &start, int frame, int frames)
{
    ViewSettings turned = start;
    turned.renderMode = RenderMode::Volume;
    const int fullTurn = 360 * 16;
    // Each frame's turn is worked out from the start, so rounding errors never add up: with 7
    // frames, frame 4 is 3291.43, rounded to 3291, where four steps of 823 would give 3292. Zero
    // frames mean no turn instead of a division by zero.
    const int step = frames > 0 ? int(std::lround(double(frame) * fullTurn / frames)) : 0;
    turned.ray.yRot = GLWidget::wrapAngle(start.ray.yRot + step);
    return turned;
}

namespace {

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "'" : ", '") + name + "'";
    return text;
}

} // namespace

FilmOutcome recordFilm(GLWidget &view, const FilmRequest &request, const FilmProgress &progress)
{
    FilmOutcome outcome;
    std::cout << "- Saving film to '" << request.path << "' (" << request.frames << " frames of " << request.width
              << " x " << request.height << ", " << request.framesPerSecond << " per second) ..." << std::endl;
    // Fills the shared outcome and returns a copy of it, so a failure path can return the call
    // directly. A codec already noted stays in it.
    auto failed = [&](const std::string &reason) {
        outcome.result = FilmOutcome::Failed;
        outcome.message = "Unable to save film '" + request.path + "': " + reason;
        std::cerr << outcome.message << std::endl;
        return outcome;
    };
    std::string reason;
    std::unique_ptr<FilmWriter> film = FilmWriter::start(request.format, request.path, request.width, request.height,
                                                         request.frames, request.framesPerSecond, reason);
    if (!film)
        return failed(reason);
    outcome.codec = film->codec();
    outcome.codecFellBack = film->codecFellBack();
    if (outcome.codecFellBack)
        std::cout << "- FFmpeg's libraries have no H.264 encoder here; the film is encoded as " << outcome.codec << "."
                  << std::endl;

    // Copied once before the loop, so that all frames turn from the same settings.
    const ViewSettings start = view.viewSettings();
    // The window would redraw its own picture between the frames, and take the targets back to
    // its size each time; it shows its picture again once the film is done.
    const bool updates = view.updatesEnabled();
    view.setUpdatesEnabled(false);
    // Its destructor runs on each return below. It puts back the earlier state, not simply true,
    // in case updates were off already.
    struct Restore {
        GLWidget &view;
        bool updates;
        ~Restore()
        {
            view.setUpdatesEnabled(updates);
            view.update();
        }
    } restore{view, updates};
    std::vector<unsigned char> pixels;
    // The files are removed before the outcome is filled, as the message lists what abandon()
    // could not delete.
    auto abandoned = [&](FilmOutcome::Result result, const std::string &why) {
        const std::vector<std::string> left = film->abandon();
        if (result == FilmOutcome::Failed) {
            std::string message = why;
            if (!left.empty())
                message += "; left behind: " + joined(left);
            return failed(message);
        }
        outcome.result = result;
        outcome.message = left.empty() ? std::string() : "left behind: " + joined(left);
        std::cout << "- Film cancelled; " << (left.empty() ? std::string("nothing was left.") : outcome.message + ".")
                  << std::endl;
        return outcome;
    };
    for (int frame = 0; frame < request.frames; ++frame) {
        if (!view.drawOffscreen(request.width, request.height, filmFrameSettings(start, frame, request.frames), pixels,
                                reason))
            return abandoned(FilmOutcome::Failed, reason);
        if (!film->addFrame(pixels.data(), reason))
            return abandoned(FilmOutcome::Failed, reason);
        // Asked after the frame is written, so the count includes it. A false after the last frame
        // still cancels, as finish() has not run yet.
        if (progress && !progress(frame + 1, request.frames))
            return abandoned(FilmOutcome::Cancelled, std::string());
    }
    if (!film->finish(reason))
        return abandoned(FilmOutcome::Failed, reason);
    // A large film's target need not stay in memory.
    view.releaseOffscreen();
    outcome.result = FilmOutcome::Written;
    outcome.files = film->files();
    std::cout << "- Film saved." << std::endl;
    return outcome;
}
