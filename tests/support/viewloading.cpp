#include "tests/support/viewloading.h"

#include "io/volumeload.h"
#include "render/glwidget.h"

#include <memory>

bool loadInto(GLWidget &view, const std::string &path, std::string *error)
{
    LoadOptions options;
    options.maxSide = view.maxTextureSide();
    LoadResult result = loadVolumeFile(path, options);
    if (!result.ok()) {
        if (error)
            *error = result.reason;
        view.showVolumeAgain();
        return false;
    }
    return view.loadVolume(std::move(result.volume), error);
}

bool showIn(GLWidget &view, Volume &&volume, std::string *error)
{
    return view.loadVolume(std::make_shared<const Volume>(std::move(volume)), error);
}
