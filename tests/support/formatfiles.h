#ifndef QUARNEL_TESTS_FORMATFILES_H
#define QUARNEL_TESTS_FORMATFILES_H

#include "tests/support/imagefixtures.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

// What the tests of the medical formats share: the name a path has on disk, and a fixture volume
// written by ITK into a file of the test's folder.

inline std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

inline QString writeFixtureFile(const QTemporaryDir &dir, const QString &name, const FixtureVolume &volume,
                                FixtureType type = FixtureType::Int16)
{
    const QString path = dir.filePath(name);
    const std::string problem = writeImageFixture(local(path), volume, type);
    if (!problem.empty())
        qFatal("cannot write %s: %s", qPrintable(name), problem.c_str());
    return path;
}

#endif
