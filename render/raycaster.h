#ifndef QUARNEL_RENDER_RAYCASTER_H
#define QUARNEL_RENDER_RAYCASTER_H

#include "io/patientframe.h"
#include "render/rayprograms.h"
#include "render/raytargets.h"
#include "render/screenbounds.h"
#include "render/viewsettings.h"

#include <QString>

#include <cstdint>

class QGLShaderProgram;
class Volume;
class VolumeTextures;
class PagedVolume;
struct TileSpread;

// Everything one ray-cast frame is drawn from, handed over whole for each frame.
struct RayFrame {
    // Its sizes and spacing give the box's proportions.
    const Volume &volume;
    // The volume's dimensions as the textures hold them (0 after a refused upload).
    uint16_t dimX = 0, dimY = 0, dimZ = 0;
    const VolumeTextures &textures;
    RaySettings ray;
    Framing framing;
    // Empty-space skipping asked for and the brick textures ready for it.
    bool skipping = false;
    // A left or right drag is turning the volume.
    bool turning = false;
    // The view's size in device pixels, and device pixels per logical pixel (the pan is logical).
    int width = 0, height = 0;
    double pixelRatio = 1.0;
    // Counted up by every upload, so that a refined picture sees a new volume or table.
    unsigned int volumeVersion = 0, transferVersion = 0;
    // The voxel axes against the patient's for a volume with a patient frame (null for others,
    // which are drawn in index order): such a volume starts seen from the front, superior up.
    const PatientAxes *patient = nullptr;
    // Shading takes its differences from the volume even where the normal volume is stored.
    bool exactGradients = false;
    // The brick cache of a volume kept at a coarser level (null or off: the level alone is drawn),
    // and its page table's version.
    const PagedVolume *paged = nullptr;
    unsigned int pageVersion = 0;
};

// The ray-cast view of a volume: the clipped colour cube drawn into the entry and exit targets,
// then the ray program over the whole view. After a change the first frame goes straight into the
// view; a still view is then refined frame by frame in the refinement target, which a program of
// its own shows. While a drag turns the volume, frames are cast small and stretched over the view.
// Owns the targets, the ray programs and the refinement state; everything else comes with the frame.
class RayCaster
{
public:
    // Progressive refinement of a still view: while nothing changes, each repaint adds one more
    // frame with other sample offsets to the picture's running mean, up to this many. Each frame
    // after the first costs about 1.4 full ones (a third of the step, rays that mostly end early):
    // six bring the error of the picture to a fine step's below half a level, in about eight full
    // frames' time.
    static constexpr int refinementFrameCount = 6;
    // The refinement frames after the first march at this fraction of the step: averaging shifted
    // samples of one step removes the noise but keeps the step's own error at sharp edges.
    static constexpr int refinementStepDivisor = 3;
    // A frame that moves no colour of the refined picture by this much or more completes it early:
    // the 8-bit picture could change by a rounding step at most, and the frames left would not
    // change it by more.
    static constexpr float refinementSettledChange = 1.0f / 255.0f;
    // While a left or right drag turns the volume, rays are cast for a picture this many times
    // smaller per axis, stretched over the view with linear filtering, and with a step this many
    // times longer (opacities corrected to it), so each frame costs at most about a third of a full
    // one; the release of the button brings the full picture back. On llvmpipe (700 x 700 view, 15
    // cores) a frame has about 5 ms of passes whatever its size (the cube passes, the stretch, the
    // read-back, each ray's set-up): a quarter of the resolution brings a turning frame to about
    // 0.3 of a full one, a third only to about 0.35, and a longer step saves little, since
    // compositing rays mostly end early.
    static constexpr int turningDivisor = 4;
    static constexpr int turningStepFactor = 2;

    explicit RayCaster(UploadChecks &checks) : rayTargets(checks) {}
    ~RayCaster();
    RayCaster(const RayCaster &) = delete;
    RayCaster &operator=(const RayCaster &) = delete;

    // Makes a new general ray program from the vertex file (when `vertexCompiles`: a vertex
    // source that failed once fails the same way again, and has been named) and the ray file, links
    // it (`description` names its files) and builds the variants beside it on first use. A context
    // made anew gets its variants anew.
    void buildPrograms(bool vertexCompiles, const QString &vertexFile, const QString &rayFile,
                       const QString &description);
    // The volume's "valueScale": set on the general program now (left bound; the caller releases
    // it), and on the variants with every frame.
    void setValueScale(float scale);
    // Unbinds the general program, drops the variants and the targets' GL names.
    void destroy();

    // The GL names of the targets are made by the view, in its order among its other names.
    RayTargets &targets() { return rayTargets; }
    const RayTargets &targets() const { return rayTargets; }

    // A turning frame covers every pixel of the view with its stretched picture, so the view need
    // not clear it first.
    bool coversView(bool turning) const { return rayTargets.ready && turning && turningDivisor > 1; }
    // Draws the frame into the view (the GL framebuffer 0); with `refine`, a still picture that is
    // not complete gets one more refinement frame first. True when the still picture shown is not
    // complete yet, so a further refinement frame would change it.
    bool draw(const RayFrame &frame, bool refine);
    // Casts the next frame of the still picture into the refinement target, starting afresh when
    // the picture changed; false when it was complete already.
    bool refineStep(const RayFrame &frame);
    // Frames in the still picture this frame shows (0 when it must start afresh).
    int refinedFrames(const RayFrame &frame) const;
    // Frames cast into the current still picture so far (at most refinedFrames).
    int refinementFramesCast() const { return castFrameCount; }

    // Remakes the entry and exit targets when `width` x `height` is the view's size (in device
    // pixels) and they have another.
    void matchTargets(const RayFrame &frame, int width, int height);
    // The square viewport and the projection (zoomed and panned) for a picture of that size.
    static void applyProjection(const RayFrame &frame, int width, int height);
    // The same for a picture of the view's own size: `width` x `height` device pixels.
    static void applyViewProjection(const Framing &framing, bool perspective, int width, int height,
                                    double pixelRatio);
    // Multiplies the model-view matrix by the box's placement: the unit cube (the volume texture's
    // coordinates) turned as the settings say, with the proportions of `extent` (boxExtent).
    // A volume with a patient frame (patient not null) is turned into the patient's place after
    // the turn; true when that mirrors the box.
    static bool placeBox(const RaySettings &ray, const float extent[3], const PatientAxes *patient = nullptr);
    // The framebuffer the frames go into instead of the window's (0), for a picture drawn offscreen.
    void setViewFramebuffer(unsigned int name) { viewFramebuffer = name; }
    // The next frame starts its still picture afresh. Around a picture drawn offscreen: Mesa
    // (22.3, llvmpipe) keeps gl_FragCoord in the orientation of the framebuffer bound before when a
    // framebuffer is bound, cleared and then drawn into, so the presentation of a complete
    // picture right after such a switch came out upside down; a frame that casts first is right.
    void forgetRefinement()
    {
        refinedKey = RefinementKey{};
        refinedFrameCount = 0;
        castFrameCount = 0;
    }

private:
    // Everything a ray-cast picture depends on: a refined picture stays valid while this stays
    // equal. Compared as a whole, so a setting added to RaySettings or Framing is part of it at once.
    struct RefinementKey {
        RaySettings ray;
        // Zoom and pan move the cube on screen, so a refined picture of another zoom is stale.
        Framing framing;
        unsigned int volumeVersion = 0, transferVersion = 0;
        bool skipping = false;
        int width = 0, height = 0;
        bool exactGradients = false;
        unsigned int pageVersion = 0;
        bool operator==(const RefinementKey &) const = default;
    };
    static RefinementKey keyOf(const RayFrame &frame);
    // Where castRays puts its picture: straight into the view's frame, into the refinement target,
    // or (small) into the turning target.
    enum class CastTarget { View, Refinement, Turning };
    void castRays(const RayFrame &frame, int refinementFrame, CastTarget target);
    void drawTurning(const RayFrame &frame);
    void presentRefinement(const RayFrame &frame);
    static void drawColourCube(const RayFrame &frame);
    // The box the clip planes leave, in volume texture coordinates.
    static void clippedBox(const RaySettings &ray, float low[3], float high[3]);
    static PixelRect boxRect(const RayFrame &frame);
    static void drawViewQuad();
    QGLShaderProgram *programFor(const RayVariant &variant) { return programs.program(variant); }

    RayTargets rayTargets;
    // The general program (owned) and its variants, one for each kind of picture.
    QGLShaderProgram *general = nullptr;
    RayPrograms programs;
    float valueScale = 1.0f;
    unsigned int viewFramebuffer = 0;

    // The refinement target holds the running mean of the premultiplied colours of
    // refinedFrameCount frames cast for refinedKey, in device pixels.
    int refinedFrameCount = 0;
    int castFrameCount = 0;
    RefinementKey refinedKey{};
};

#endif
