#ifndef QUARNEL_APP_TRANSLATION_H
#define QUARNEL_APP_TRANSLATION_H

#include <QString>

class QCoreApplication;

// The program speaks German; the toolkit's own dialogs and buttons ("Open", "Cancel", "Select
// Color") come from Qt's translation of that language, which Debian ships in
// qttranslations5-l10n. Installs it on the application; false, with the reason in `error`, when
// the translation is not there (the dialogs then stay English, and nothing else changes).
bool installToolkitTranslation(QCoreApplication &app, QString *error = nullptr);

// The folder the toolkit's translations are looked for in.
QString toolkitTranslationFolder();

#endif
