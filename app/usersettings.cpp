/*
 * Keeps the user's settings in an ini file through short-lived QSettings objects, each opened by
 * store() for one call. Every getter and setter first asks settingsEnabled(), where a value set
 * for the run wins over the environment, so a disabled run neither reads nor writes the file.
 * UserSettings holds no state of its own; what one object stores, another can read.
 */
#include "app/usersettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// -1: as the environment says; 0 or 1: set for the run.
int &enabledOverride()
{
    static int value = -1;
    return value;
}

// An ini file on every platform, so tests can point QSettings::setPath at a folder of their own.
QSettings store()
{
    // QSettings cannot be copied; returning the fresh object directly works because no copy is
    // made.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("quarnel"), QStringLiteral("quarnel"));
}

const QString geometryKey = QStringLiteral("window/geometry");
const QString fourViewsKey = QStringLiteral("window/fourViews");
const QString recentKey = QStringLiteral("files/recent");
const QString keepKey = QStringLiteral("render/keep");
const QString renderGroup = QStringLiteral("render/values");

QString folderKey(const QString &dialog)
{
    return QStringLiteral("folders/") + dialog;
}

} // namespace

bool settingsEnabled()
{
    if (enabledOverride() >= 0)
        return enabledOverride() == 1;
    return settingsAllowedBy(qgetenv("QUARNEL_NO_SETTINGS"));
}

bool settingsAllowedBy(const QByteArray &noSettingsValue)
{
    // Blanks around the value do not count, so " 0 " leaves settings on, while "false" or "no"
    // turns them off.
    const QByteArray value = noSettingsValue.trimmed();
    return value.isEmpty() || value == "0";
}

void setSettingsEnabled(bool enabled)
{
    enabledOverride() = enabled ? 1 : 0;
}

QStringList withRecentFile(QStringList files, const QString &path, int keep)
{
    // Taking the old mention out first keeps a reopened file from pushing out another: with keep
    // 3, a, b, c becomes c, a, b after opening c, but d, a, b after opening d.
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > keep)
        files.removeLast();
    return files;
}

QByteArray UserSettings::windowGeometry() const
{
    return settingsEnabled() ? store().value(geometryKey).toByteArray() : QByteArray();
}

void UserSettings::setWindowGeometry(const QByteArray &geometry)
{
    if (settingsEnabled())
        store().setValue(geometryKey, geometry);
}

bool UserSettings::fourViews() const
{
    return settingsEnabled() && store().value(fourViewsKey, false).toBool();
}

void UserSettings::setFourViews(bool four)
{
    if (settingsEnabled())
        store().setValue(fourViewsKey, four);
}

QString UserSettings::dialogFolder(const QString &dialog) const
{
    if (!settingsEnabled())
        return QString();
    const QString folder = store().value(folderKey(dialog)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void UserSettings::setDialogFolder(const QString &dialog, const QString &chosenFile)
{
    // An empty name, as a cancelled Qt file dialog returns, leaves the remembered folder alone;
    // "/data/scans/a.raw" stores "/data/scans".
    if (settingsEnabled() && !chosenFile.isEmpty())
        store().setValue(folderKey(dialog), QFileInfo(chosenFile).absolutePath());
}

QStringList UserSettings::recentFiles() const
{
    return settingsEnabled() ? store().value(recentKey).toStringList() : QStringList();
}

void UserSettings::addRecentFile(const QString &path)
{
    if (!settingsEnabled() || path.isEmpty())
        return;
    // The list compares paths as plain text, so the path is made absolute to let one file match
    // itself however it was opened.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    store().setValue(recentKey, withRecentFile(recentFiles(), absolute, recentFileCount));
}

void UserSettings::removeRecentFile(const QString &path)
{
    if (!settingsEnabled())
        return;
    QStringList files = recentFiles();
    files.removeAll(path);
    store().setValue(recentKey, files);
}

bool UserSettings::keepRenderSettings() const
{
    return settingsEnabled() && store().value(keepKey, false).toBool();
}

void UserSettings::setKeepRenderSettings(bool keep)
{
    if (settingsEnabled())
        store().setValue(keepKey, keep);
}

QVariantMap UserSettings::renderSettings() const
{
    QVariantMap values;
    if (!settingsEnabled())
        return values;
    // The group belongs to this one object, so the keys and values must be read through it and not
    // through another store(). Only names directly in the group are listed; one containing a slash
    // would lie in a subgroup and not come back.
    QSettings settings = store();
    settings.beginGroup(renderGroup);
    for (const QString &key : settings.childKeys())
        values.insert(key, settings.value(key));
    return values;
}

void UserSettings::setRenderSettings(const QVariantMap &values)
{
    if (!settingsEnabled())
        return;
    QSettings settings = store();
    // Clears the old group first, so a name missing from the new values does not linger. This has
    // to come before beginGroup, after which the key would be taken relative to the group.
    settings.remove(renderGroup);
    settings.beginGroup(renderGroup);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}
