// The view's side of the brick cache of a volume kept at a coarser level (render/pagedvolume.h):
// a round after each still frame, and the rounds a test or benchmark asks for.
// GLEW before any GL header.
#include <GL/glew.h>

#include "io/volume.h"
#include "render/glwidget.h"

#include <algorithm>

bool GLWidget::pageBricks()
{
    PagedVolume &bricks = cache();
    if (!bricks.active() || !caster.targets().ready)
        return false;
    const PagingQuiet now{settings.ray, settings.framing, pixelWidth(), pixelHeight(), transferVersion, bricks.version()};
    if (now == pagingQuiet)
        return false;
    const double size[3] = {volume->width * volume->spacing[0], volume->height * volume->spacing[1],
                            volume->depth * volume->spacing[2]};
    const double longest = std::max({size[0], size[1], size[2]});
    if (!(longest > 0))
        return false;
    const double extent[3] = {size[0] / longest, size[1] / longest, size[2] / longest};
    PagingQuiet view = now;
    view.pageVersion = 0;
    const bool sameView = view == pagingEstimated;
    pagingEstimated = view;
    const bool changed = sameView ? bricks.refineSameView()
                                  : bricks.refine(caster.targets().entryFramebuffer, caster.targets().exitFramebuffer,
                                                 pixelWidth(), pixelHeight(), extent, RaySettings::defaultStepSize,
                                                 int(settings.ray.mode));
    if (!changed)
        pagingQuiet = now;
    return changed;
}

int GLWidget::pageStill(int rounds)
{
    if (!glReady || settings.renderMode != RenderMode::Volume || !caster.targets().ready)
        return 0;
    makeCurrent();
    int stored = 0;
    for (int i = 0; i < rounds; ++i) {
        caster.draw(rayFrame(), true);
        if (!pageBricks())
            break;
        ++stored;
    }
    return stored;
}
