/*
 * Finds run-time files by trying an ordered list of folders and taking the first that holds the
 * name. resourcePath asks resourceDirectories for the list at each call, which gives the override
 * if one is set and otherwise builds the defaults anew. A changed override therefore counts from
 * the next lookup on. The override is shared by the whole program and has no lock, so it is to be
 * set before other threads look anything up.
 */
#include "io/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iostream>

namespace {

QStringList &overridden()
{
    // Built on first use, so it is ready even for a call made while other static objects are still
    // being initialised.
    static QStringList directories;
    return directories;
}

} // namespace

QStringList defaultResourceDirectories(const QString &exeDirectory)
{
    QStringList candidates{QStringLiteral("res")};
    if (!exeDirectory.isEmpty()) {
        candidates << QDir(exeDirectory).filePath(QStringLiteral("res"));
        // An installed program (PREFIX/bin) has its files in PREFIX/share/quarnel/res; looked for
        // only where that folder is there, so a build tree is not sent to a stranger's share/.
        const QString installed = QDir::cleanPath(QDir(exeDirectory).filePath(QStringLiteral("../share/quarnel/res")));
        if (QFileInfo(installed).isDir())
            candidates << installed;
    }
    candidates << QStringLiteral(QUARNEL_SOURCE_RES_DIR);

    QStringList directories;
    QStringList seen;
    for (const QString &directory : candidates) {
        // Folders are compared by absolute path but kept as first spelled. Started from the
        // executable's own folder, "res" and <exeDirectory>/res are the same place, and only the
        // relative "res" stays.
        const QString absolute = QDir::cleanPath(QDir(directory).absolutePath());
        if (seen.contains(absolute))
            continue;
        seen << absolute;
        directories << directory;
    }
    return directories;
}

QStringList resourceDirectories()
{
    if (!overridden().isEmpty())
        return overridden();
    // applicationDirPath needs an application object. Without one the empty string leaves out both
    // folders derived from the executable.
    const QString exeDirectory = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return defaultResourceDirectories(exeDirectory);
}

void setResourceDirectories(const QStringList &directories)
{
    overridden() = directories;
}

QString findResource(const QString &name, const QStringList &directories)
{
    for (const QString &directory : directories) {
        const QString path = QDir(directory).filePath(name);
        // A folder that happens to have this name does not end the search.
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QString missingResourceMessage(const QString &name, const QStringList &directories)
{
    QStringList places;
    for (const QString &directory : directories)
        places << "'" + QDir::cleanPath(QDir(directory).absolutePath()) + "'";
    // Both texts go in with one arg call, so a "%2" within the name is not itself replaced.
    return QStringLiteral("+ Error: resource file '%1' not found in %2.").arg(name, places.join(QStringLiteral(", ")));
}

QString resourcePath(const QString &name)
{
    const QStringList directories = resourceDirectories();
    const QString path = findResource(name, directories);
    if (path.isEmpty())
        std::cerr << QFile::encodeName(missingResourceMessage(name, directories)).constData() << std::endl;
    return path;
}
