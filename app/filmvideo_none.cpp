// Built without FFmpeg's libraries: films are PNG frames only.
#include "app/filmwriter.h"

bool filmVideoAvailable()
{
    return false;
}

std::unique_ptr<FilmWriter> startVideoFilm(const std::string &, int, int, int, std::string &reason)
{
    reason = "this build has no video encoder (FFmpeg's libraries were missing when it was configured)";
    return nullptr;
}
