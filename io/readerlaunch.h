#ifndef QUARNEL_IO_READERLAUNCH_H
#define QUARNEL_IO_READERLAUNCH_H

// Starting the reader program for io/readerprocess.cpp: its descriptors, its private folder,
// its signals and process group, and the spare one started ahead of the next load.
#include <sys/types.h>

#include <string>

// One started reader and this side's ends of its descriptors. It waits for its request on the
// other end of `request` (made at the start, so that its start-up is over when a file comes).
struct ReaderChild {
    pid_t pid = -1;
    int request = -1, memfd = -1, console = -1, chatter = -1, records = -1;
    std::string folder;

    // Closes this side's descriptors and removes the folder.
    void close();
};


// The spare reader if it is still there, otherwise one started now; false with the reason when
// none can be started.
bool takeReader(ReaderChild &reader, std::string &reason);

// True once the process has ended (it is left to be waited for).
bool hasExited(pid_t pid);

#endif
