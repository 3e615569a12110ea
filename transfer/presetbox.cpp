/*
 * Offers the start ramp and the loaded presets in a combo box and hands the chosen curve to the
 * editor. The combo box entries run parallel to the preset list, shifted by one for the ramp, and
 * that shift ties the constructor to the handling of a choice. The presets themselves are read
 * from the first resource folder that has them.
 */
#include "transfer/presetbox.h"

#include "io/resources.h"
#include "transfer/transferwidget.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

#include <iostream>

// The editor is neither owned nor checked here, so it must be non-null and outlive any choice made
// in the box.
PresetBox::PresetBox(TransferWidget *_editor, std::vector<TransferPreset> _presets, QWidget *parent)
    : QWidget(parent), editor(_editor), presets(std::move(_presets))
{
    QVBoxLayout *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Vorlage:")));
    comboBox = new QComboBox;
    comboBox->setObjectName(QStringLiteral("presetComboBox"));
    comboBox->addItem(tr("Rampe"));
    // Reads the member, as _presets has been moved from. Entry i + 1 is presets[i], so sorting or
    // inserting entries would make choose() apply the wrong preset.
    for (const TransferPreset &preset : presets)
        comboBox->addItem(preset.name);
    // Only a choice of the user applies one, the same entry again too (after an edit).
    connect(comboBox, QOverload<int>::of(&QComboBox::activated), this, &PresetBox::choose);
    layout->addWidget(comboBox);
    layout->addStretch(1);
    setLayout(layout);
}

QStringList PresetBox::names() const
{
    QStringList list;
    for (int i = 0; i < comboBox->count(); ++i)
        list << comboBox->itemText(i);
    return list;
}

void PresetBox::choose(int index)
{
    // With three presets the valid entries are 0 to 3, hence > and not >=.
    if (index < 0 || index > int(presets.size()))
        return;
    // Needed when code calls this directly; setCurrentIndex does not emit activated, so choose()
    // is not entered again.
    comboBox->setCurrentIndex(index);
    if (index == 0)
        editor->setFunction(TransferFunction::defaultFunction());
    else
        editor->setFunction(presetFunction(presets[size_t(index - 1)], editor->lowerValue(), editor->upperValue()));
    if (index > 0 && presets[size_t(index - 1)].renderMode >= 0)
        emit renderModeChosen(presets[size_t(index - 1)].renderMode);
}

std::vector<TransferPreset> installedPresets()
{
    // The first res/ that has a presets folder, as every other resource is found.
    const QStringList folders = resourceDirectories();
    for (const QString &folder : folders) {
        const QString presetFolder = QDir(folder).filePath(QStringLiteral("presets"));
        if (!QFileInfo(presetFolder).isDir())
            continue;
        QStringList errors;
        std::vector<TransferPreset> presets = loadPresets(presetFolder, &errors);
        for (const QString &error : errors)
            std::cerr << "+ Error reading the transfer preset " << QFile::encodeName(error).constData() << std::endl;
        // The search ends at the first presets folder, even if no file in it could be parsed.
        return presets;
    }
    std::cerr << QFile::encodeName(missingResourceMessage(QStringLiteral("presets"), folders)).constData() << std::endl;
    return {};
}
