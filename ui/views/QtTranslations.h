#pragma once
// Qt's own translations (standard buttons, file and colour dialogs) for the language in
// force. Window thread only: installs a translator on the application object.
#include <QString>

#include "base/UString.h"

/// The Qt locale name for a language name as LangCurrentName() gives it: "de" -> "de",
/// "zh-cn" -> "zh_CN", "pt-br.txt" -> "pt_BR"; empty for "-", an empty name and English.
QString QtLocaleForLang(UStringView langName);

/// Replaces the Qt translator installed by an earlier call with qtbase_<locale>.qm from
/// Qt's translations folder for the language in force. Nothing is installed for English or
/// when Qt has no file for the language. True when a translation was installed.
bool InstallQtTranslations();
