#ifndef QUARNEL_IO_RESOURCES_H
#define QUARNEL_IO_RESOURCES_H

#include <QString>
#include <QStringList>

// The files the program reads at run time (the shader sources and the editor's background
// picture, the transfer presets) live in a folder "res". It is looked for, file by file, in the
// working directory first, then beside the executable, then where an installation puts it, and
// last in the source tree the program was built from, so a build runs from any directory.

// The folders to look in, in that order: "res" (relative, the working directory's), then
// <exeDirectory>/res when exeDirectory is not empty, then <exeDirectory>/../share/quarnel/res
// where that folder exists (the installed program), then the source tree's res. A folder that
// is the same as an earlier one is left out.
QStringList defaultResourceDirectories(const QString &exeDirectory);

// The folders resourcePath() looks in: those set with setResourceDirectories, otherwise the
// defaults for the running executable.
QStringList resourceDirectories();
// Makes resourcePath() look only in these folders; an empty list brings back the defaults.
void setResourceDirectories(const QStringList &directories);

// The path of name in the first of directories that holds it as a file; empty when none does.
QString findResource(const QString &name, const QStringList &directories);

// The one line that says a resource is missing and where it was looked for.
QString missingResourceMessage(const QString &name, const QStringList &directories);

// findResource over resourceDirectories(). When no folder has the file, its missing-resource
// line goes to standard error and the result is empty.
QString resourcePath(const QString &name);

#endif
