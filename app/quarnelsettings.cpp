// The main window's side of what is remembered between runs: its geometry, the recent files in
// the file menu and, when the user asks for it, the render settings. Without settings
// (--no-settings, QUARNEL_NO_SETTINGS) the window is built exactly as it would be without this.
#include "app/quarnel.h"

#include "app/usersettings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QMenu>
#include <QRadioButton>
#include <QSlider>

namespace {

// The names under which the volume panel's controls are kept.
const QString lightKey = QStringLiteral("light");
const QString perspectiveKey = QStringLiteral("perspective");
const QString modeKey = QStringLiteral("mode");
const QString stepKey = QStringLiteral("step");
const QString frontToBackKey = QStringLiteral("frontToBack");
const QString planeKeys[3] = {QStringLiteral("xPlane"), QStringLiteral("yPlane"), QStringLiteral("zPlane")};

} // namespace

void Quarnel::createSettingsEntries()
{
    if (!settingsEnabled())
        return;
    // Both go above the separator that keeps "Beenden" apart.
    QAction *before = nullptr;
    for (QAction *action : fileMenu->actions())
        if (action->isSeparator())
            before = action;

    recentMenu = new QMenu(tr("&Zuletzt geöffnet"), fileMenu);
    recentMenu->setObjectName(QStringLiteral("recentMenu"));
    fileMenu->insertMenu(before, recentMenu);
    // Another window of the program may have opened files meanwhile.
    connect(recentMenu, &QMenu::aboutToShow, this, &Quarnel::fillRecentMenu);

    keepRenderSettingsAction = new QAction(tr("Darstellung beim Beenden &merken"), fileMenu);
    keepRenderSettingsAction->setObjectName(QStringLiteral("keepRenderSettingsAction"));
    keepRenderSettingsAction->setCheckable(true);
    keepRenderSettingsAction->setChecked(settings.keepRenderSettings());
    connect(keepRenderSettingsAction, &QAction::toggled, this,
            [this](bool keep) { settings.setKeepRenderSettings(keep); });
    fileMenu->insertAction(before, keepRenderSettingsAction);
    fillRecentMenu();
}

void Quarnel::fillRecentMenu()
{
    if (!recentMenu)
        return;
    // The entry that was picked may be the one asking for this: it goes once its signal is done.
    for (QAction *action : recentMenu->actions()) {
        recentMenu->removeAction(action);
        action->deleteLater();
    }
    const QStringList files = settings.recentFiles();
    for (int i = 0; i < files.size(); ++i) {
        // An ampersand in a file name is shown, not taken for a mnemonic.
        QString shown = QDir::toNativeSeparators(files[i]);
        shown.replace(QLatin1Char('&'), QLatin1String("&&"));
        const QString text = i < 9 ? QStringLiteral("&%1 %2").arg(i + 1).arg(shown) : QStringLiteral("%1 %2").arg(i + 1).arg(shown);
        QAction *entry = recentMenu->addAction(text);
        entry->setData(files[i]);
        const QString path = files[i];
        connect(entry, &QAction::triggered, this, [this, path] { openRecentFile(path); });
    }
    if (!files.isEmpty()) {
        recentMenu->addSeparator();
        QAction *clear = recentMenu->addAction(tr("Liste &leeren"));
        connect(clear, &QAction::triggered, this, [this] {
            for (const QString &file : settings.recentFiles())
                settings.removeRecentFile(file);
            fillRecentMenu();
        });
    }
    recentMenu->setEnabled(!files.isEmpty());
}

void Quarnel::rememberFile(const QString &path)
{
    if (!settingsEnabled())
        return;
    settings.addRecentFile(path);
    fillRecentMenu();
}

void Quarnel::openRecentFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        settings.removeRecentFile(path);
        fillRecentMenu();
        showStatus(tr("'%1' gibt es nicht mehr; die Datei wurde aus der Liste entfernt.").arg(path));
        return;
    }
    openFile(path);
}

void Quarnel::restoreSettings()
{
    if (!settingsEnabled())
        return;
    const QByteArray geometry = settings.windowGeometry();
    if (!geometry.isEmpty())
        windowGeometryRestored = restoreGeometry(geometry);
    if (settings.fourViews())
        fourViewsAction->trigger();
    if (!settings.keepRenderSettings())
        return;
    // Each control tells the view through its own signal, as if the user had set it.
    const QVariantMap values = settings.renderSettings();
    if (values.contains(lightKey))
        lightCheckBox->setChecked(values.value(lightKey).toBool());
    if (values.contains(perspectiveKey))
        projectionCheckBox->setChecked(values.value(perspectiveKey).toBool());
    if (values.contains(modeKey)) {
        const int mode = values.value(modeKey).toInt();
        if (mode >= 0 && mode < renderModeComboBox->count())
            renderModeComboBox->setCurrentIndex(mode);
    }
    if (values.contains(stepKey))
        stepSizeSpinBox->setValue(values.value(stepKey).toDouble());
    if (values.contains(frontToBackKey))
        (values.value(frontToBackKey).toBool() ? frontToBackRadioButton : backToFrontRadioButton)->setChecked(true);
    QSlider *planes[3] = {xPlaneSlider, yPlaneSlider, zPlaneSlider};
    for (int i = 0; i < 3; ++i)
        if (values.contains(planeKeys[i]))
            planes[i]->setValue(values.value(planeKeys[i]).toInt());
}

void Quarnel::saveSettings()
{
    if (!settingsEnabled())
        return;
    settings.setWindowGeometry(saveGeometry());
    settings.setFourViews(fourViewsAction->isChecked());
    if (!settings.keepRenderSettings())
        return;
    QVariantMap values;
    values.insert(lightKey, lightCheckBox->isChecked());
    values.insert(perspectiveKey, projectionCheckBox->isChecked());
    values.insert(modeKey, renderModeComboBox->currentIndex());
    values.insert(stepKey, stepSizeSpinBox->value());
    values.insert(frontToBackKey, frontToBackRadioButton->isChecked());
    QSlider *planes[3] = {xPlaneSlider, yPlaneSlider, zPlaneSlider};
    for (int i = 0; i < 3; ++i)
        values.insert(planeKeys[i], planes[i]->value());
    settings.setRenderSettings(values);
}

QString Quarnel::dialogFolder(const QString &dialog) const
{
    return settings.dialogFolder(dialog);
}

void Quarnel::rememberDialogFolder(const QString &dialog, const QString &chosenFile)
{
    settings.setDialogFolder(dialog, chosenFile);
}
