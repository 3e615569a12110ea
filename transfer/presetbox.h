#ifndef QUARNEL_TRANSFER_PRESETBOX_H
#define QUARNEL_TRANSFER_PRESETBOX_H

#include "transfer/presets.h"

#include <QWidget>

#include <vector>

class QComboBox;
class TransferWidget;

// The combo box "Vorlage" beside the editor: its first entry brings back the editor's start ramp,
// the others are the presets. Choosing one replaces the editor's points as opening a transfer
// file does (one undo step), placed for the value range the editor's axis shows. A preset drawn
// for one ray-casting mode asks for that mode too (renderModeChosen), which the window gives the
// mode control, so the control shows it.
class PresetBox : public QWidget
{
    Q_OBJECT

public:
    PresetBox(TransferWidget *editor, std::vector<TransferPreset> presets, QWidget *parent = nullptr);

    // The entries' names, the ramp first.
    QStringList names() const;
    // Applies entry `index` as choosing it does.
    void choose(int index);

signals:
    // The chosen preset is meant for this volume render mode.
    void renderModeChosen(int mode);

private:
    TransferWidget *editor;
    std::vector<TransferPreset> presets;
    QComboBox *comboBox;
};

// The presets of res/presets (see io/resources.h for where res/ is found); a file that does not
// parse is named on standard error and left out.
std::vector<TransferPreset> installedPresets();

#endif
