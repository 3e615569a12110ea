#ifndef QUARNEL_RENDER_RAYTARGETS_H
#define QUARNEL_RENDER_RAYTARGETS_H

#include "render/tilespread.h"
#include "render/volumetextures.h"

#include <vector>

// The pictures a ray cast draws into besides the view: the entry and exit points of the rays
// (16 bits per channel, the view's size in device pixels), the refinement target (float RGBA, the
// running mean of a still view's frames) and the turning target (8-bit RGBA, the small picture of
// a turning frame spread over tiles, see render/tilespread.h).
class RayTargets
{
public:
    explicit RayTargets(UploadChecks &checks) : checks(checks) {}

    // The GL names, made in the order the view has always made them among its others.
    void create();
    void createPictures();
    void createRefinement();
    void destroy();

    // The entry and exit targets at this size; false (and said why on standard error) when the GL
    // could not make them: they would hold an older frame's entry and exit points.
    bool resize(int width, int height);
    // The refinement target at this size, reallocated only when it changes.
    void fitRefinement(int width, int height);
    // Reads the refinement target back and tells whether no colour of it moved by `least` or more
    // since the last call (false at the first call after start, which has nothing to compare).
    // start: the target holds the first frame of a new picture. Leaves the refinement
    // framebuffer bound.
    bool refinementSettled(bool start, float least);
    // The turning target for a small picture of this size, and the framebuffer that draws both
    // cube passes of a turning frame at once (made at the first turning frame).
    void fitTurning(int castWidth, int castHeight);

    unsigned int entryTexture = 0;
    unsigned int exitTexture = 0;
    unsigned int entryFramebuffer = 0;
    unsigned int exitFramebuffer = 0;
    // Size of the entry and exit targets, so a resize can tell when to reallocate them.
    int targetWidth = 0;
    int targetHeight = 0;
    // False while the GL could not make the entry and exit targets: nothing is drawn from them.
    bool ready = false;

    unsigned int refinementTexture = 0;
    unsigned int refinementFramebuffer = 0;
    int refinementWidth = 0;
    int refinementHeight = 0;

    unsigned int turningTexture = 0;
    unsigned int turningFramebuffer = 0;
    // The entry and exit textures together, as two draw buffers.
    unsigned int turningCubeFramebuffer = 0;
    // The small picture's size, and where its pixels lie in the turning target.
    int turningWidth = 0;
    int turningHeight = 0;
    TileSpread turningSpread;

private:
    UploadChecks &checks;
    // The refinement target as it was read last, RGBA per pixel.
    std::vector<float> lastRefined;
    std::vector<float> readRefined;
};

#endif
