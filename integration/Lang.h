#pragma once
// Numbered user-visible texts: the loaded language file first, then the built-in table.
// Thread contract: the language is chosen and loaded once, on first use, under a
// process-wide mutex; lookups are safe from any thread; LangReload runs on the window
// thread (texts already shown keep their old language until their window is rebuilt).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/UString.h"

/// The text of a number: the language file's text, else the built-in one, else empty.
UString LangText(uint32_t id);
/// The language file's text only (empty when no file is loaded or the file lacks it).
UString LangFileText(uint32_t id);
/// The built-in English text of a number (empty when there is none).
UString LangBuiltinText(uint32_t id);

/// Where the language choice comes from. Every field is injectable so that tests and the
/// language page can choose without touching the process environment.
struct LangSources {
    /// Folder holding "Lang/" (the program's folder, with or without a trailing "/").
    std::string programFolder;
    /// The "Lang" setting: empty = pick from the system language, "-" = built-in English,
    /// otherwise a file name in the language folder.
    UString langName;
    /// The user's locale (LC_ALL, LC_MESSAGES, LANG: the first one set), like "de_AT.UTF-8".
    std::string userLocale;
    /// The system's locale; when set, the automatic pick needs the user's primary language
    /// to agree with it. Empty = no such check.
    std::string systemLocale;
};

/// The sources of the running process: the folder of /proc/self/exe, the "Lang" value of
/// the shared settings and the user's locale from the environment (LC_ALL, LC_MESSAGES,
/// LANG), or from /etc/default/locale when the environment sets none. The system locale is
/// left empty: on this platform the session's locale is the user's choice.
LangSources LangProcessSources();

/// Loads the language once (with LangProcessSources) when nothing was chosen yet.
void LangEnsureLoaded();
/// Drops the loaded language and chooses again from the given sources.
void LangReload(const LangSources& sources);
/// Drops the loaded language and chooses again from the process sources.
void LangReload();
/// The name of the language in force: the file name chosen (without ".txt"), the code of
/// the automatic pick, "-" or empty when only the built-in texts are in force.
UString LangCurrentName();

/// The language folder below a program folder: programFolder + "/Lang/".
std::string LangFolder(const std::string& programFolder);

/// The language codes for a locale name ("ll_RR.codeset@modifier"), preferred first and
/// the primary language's first code second (one entry when they are the same); empty for
/// "C", "POSIX" and languages outside the code list.
std::vector<UString> LangCodesForLocale(std::string_view locale);
/// All codes of primary language number p (1 = "ar") of the system code list.
std::vector<UString> LangCodesForPrimary(unsigned p);

/// One control's text to set when a dialog is translated.
struct LangControlText {
    uint32_t controlId = 0;
    UString text;
};

/// The texts a dialog gets from the language file. `caption` is set when the file has the
/// dialog's number; `items` lists, for the controls that exist (the given pairs of control
/// number and current text), the standard buttons (1, 2, 6, 7, 8, 9, 11 take 401, 402,
/// 406, 407, 408, 409, 411) and every other control that the file has a text for; with
/// `withColon` a ":" is appended to the texts of the non-standard controls. Entries whose
/// text equals the current one are left out.
struct LangDialogTexts {
    std::optional<UString> caption;
    std::vector<LangControlText> items;
};
LangDialogTexts TranslateDialogTexts(uint32_t dialogId,
                                     const std::vector<std::pair<uint32_t, UString>>& controls,
                                     bool withColon = false);
