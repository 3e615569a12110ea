#ifndef QUARNEL_APP_USERSETTINGS_H
#define QUARNEL_APP_USERSETTINGS_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What the program remembers of its user between runs, in an ini file of the user's config
// folder (~/.config/quarnel/quarnel.ini): the window's geometry, the last folder of each file
// dialog, the files opened last and, when asked for, the render settings.

// Whether this run reads and writes them. Not with the option --no-settings (disableSettings) or
// with QUARNEL_NO_SETTINGS set to anything but empty or "0"; a run without them starts as a fresh
// installation does and leaves nothing behind.
bool settingsEnabled();
// What a value of QUARNEL_NO_SETTINGS says: settings stay on for none, an empty one and "0".
bool settingsAllowedBy(const QByteArray &noSettingsValue);
// Overrides the option and the environment for the rest of the run (the option, and tests that
// look at the settings themselves).
void setSettingsEnabled(bool enabled);

// The list of recent files after `path` was opened: it comes first, an earlier mention goes, and
// at most `keep` remain.
QStringList withRecentFile(QStringList files, const QString &path, int keep);

class UserSettings
{
public:
    static constexpr int recentFileCount = 10;

    // Every getter answers "nothing remembered" and every setter does nothing while settings are
    // disabled, so callers need not ask.
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray &geometry);
    // Whether the window showed the four-view layout when it was closed.
    bool fourViews() const;
    void setFourViews(bool four);

    // The folder a dialog (named by a short key such as "volume") starts in: the one its last
    // chosen file lay in; empty before the first choice, and when that folder is gone.
    QString dialogFolder(const QString &dialog) const;
    // Remembers the folder of `chosenFile` for the dialog.
    void setDialogFolder(const QString &dialog, const QString &chosenFile);

    // Volumes and projects, the latest first.
    QStringList recentFiles() const;
    void addRecentFile(const QString &path);
    void removeRecentFile(const QString &path);

    // Whether the render settings of the last run come back at the start.
    bool keepRenderSettings() const;
    void setKeepRenderSettings(bool keep);
    // The render settings by name (empty when none were kept).
    QVariantMap renderSettings() const;
    void setRenderSettings(const QVariantMap &values);
};

#endif
