#ifndef QUARNEL_IO_SAVEFILES_H
#define QUARNEL_IO_SAVEFILES_H

// The names and file helpers that the in-place save (io/savebackup.cpp) and the search for what
// interrupted saves left (io/backuprecords.cpp) share. Only those two include this.
#include <cstddef>
#include <string>
#include <vector>

namespace savefiles {

const char backupInfix[] = ".quarnel-backup-";
const char temporaryInfix[] = ".quarnel-tmp-";
const char recordPrefix[] = "save-";
const char recordSuffix[] = ".record";
const char recordMagic[] = "quarnel save record 1";
const char recordEnd[] = "end";
// The X's of mkostemp.
const size_t randomLength = 6;

std::string directoryOf(const std::string &path);

std::string shortNameOf(const std::string &path);

std::string absolute(const std::string &path);

bool endsWithRandomPart(const std::string &name, size_t from);

bool isRecordName(const std::string &name);

bool isCacheBackupName(const std::string &name);

std::vector<std::string> entriesOf(const std::string &folder);

int copyFile(int from, int to);

int openUnused(const std::string &path, bool *missing = nullptr);

int makeFolders(const std::string &folder);

} // namespace savefiles

#endif
