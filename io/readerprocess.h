#ifndef QUARNEL_IO_READERPROCESS_H
#define QUARNEL_IO_READERPROCESS_H

#include "io/formats.h"

#include <string>
#include <vector>

class Volume;
struct LoadOptions;

// Reads a medical image file as loadImageVolume does, but in a child process, the reader program
// quarnel-reader beside the running executable: the libraries behind those formats trust their
// files, and a crash, abort, endless loop or endless allocation of theirs must cost only the
// child. The child runs under limits (address space from the memory budget, processor time), in a
// private temporary folder, and is ended when it makes no progress for a while or when
// options.cancel turns true. Its voxels come back through shared memory; what it says about them
// is checked again here before the volume takes them. Console lines, progress and refusals are
// those of the reader in the process, plus one refusal for a reader that dies ("the reader for
// '...' ended with signal 6 (abort) while reading it: ..."), whose whole last output (a
// sanitizer's report, say) then also goes to the standard error descriptor itself.
bool loadInReaderProcess(Volume &volume, const std::string &path, ImageFormat format, const LoadOptions &options,
                         std::string &reason);

// Starts a reader ahead of the next load (each load starts the next one itself), so that its
// start-up, some tens of milliseconds in which GDCM builds its dictionaries, is not part of the
// load. A reader left waiting ends with the viewer.
void startSpareReader();
// The same on another thread, with the environment the asking thread read (readerEnvironment).
void startSpareReaderWith(std::vector<std::string> environment);
std::vector<std::string> readerEnvironment();

#endif
