#ifndef QUARNEL_TESTS_VIEWLOADING_H
#define QUARNEL_TESTS_VIEWLOADING_H

#include <string>
#include <utility>

class GLWidget;
class Volume;

// Reads a volume file as the window does (refused above the view's largest texture side) and hands
// it to the view; false when the file was refused (the view then shows its volume again, where the
// user left it) or the view could not take it. *error: the reason, in the words printed.
bool loadInto(GLWidget &view, const std::string &path, std::string *error = nullptr);
inline bool loadInto(GLWidget *view, const std::string &path, std::string *error = nullptr)
{
    return loadInto(*view, path, error);
}
// Shows a volume made in memory exactly as a loaded one.
bool showIn(GLWidget &view, Volume &&volume, std::string *error = nullptr);
inline bool showIn(GLWidget *view, Volume &&volume, std::string *error = nullptr)
{
    return showIn(*view, std::move(volume), error);
}

#endif
