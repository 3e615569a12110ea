#ifndef QUARNEL_TESTS_USERSETTINGS_H
#define QUARNEL_TESTS_USERSETTINGS_H

#include "app/usersettings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

// Every test runs without the user's settings (QUARNEL_NO_SETTINGS, set by the test runner); a
// test of the settings turns them on while one of these lives, in a folder of its own that goes
// with it, so no test sees what another one or the user left.
class TemporarySettings
{
public:
    TemporarySettings()
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
        setSettingsEnabled(true);
    }
    ~TemporarySettings() { setSettingsEnabled(false); }
    // The file the program writes them to.
    QString file() const { return QDir(folder.path()).filePath("quarnel/quarnel.ini"); }
    QString path() const { return folder.path(); }

private:
    QTemporaryDir folder;
};

#endif
