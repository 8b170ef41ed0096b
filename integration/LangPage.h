#pragma once
// The data the language page of the options shows: the built-in English entry and every
// language file of the language folder, each counted against the reference file en.ttt.
// Pure file reading; runs on the caller's thread and touches no global state.
#include <optional>
#include <string>
#include <vector>

#include "base/UString.h"

/// The system language codes that mark entries: every code of the primary language and
/// the preferred one among them.
struct LangSystemCodes {
    std::vector<UString> codes;
    UString preferred;
};
/// The codes for a locale name like "zh_TW.UTF-8" (empty for "C" and unknown languages).
LangSystemCodes SystemCodesForLocale(std::string_view locale);

struct LangPageEntry {
    /// "-" for the built-in English, else the file name without ".txt".
    UString name;
    /// Text 1, " : ", text 2 (each when present).
    UString shownText;
    /// "---" (built-in), "***", "+++" or empty.
    UString mark;
    /// Matched plus extra lines (the file's text count when there is no reference).
    size_t count = 0;
    std::vector<UString> comments;
    /// "id : English text" for numbers only in the reference file.
    std::vector<UString> missing;
    /// "id : text" for numbers only in this file.
    std::vector<UString> extra;

    /// The list text: the shown text, and two blanks and the mark when there is one.
    UString ListText() const;
};

struct LangPageData {
    /// The built-in entry first, then the files by name ignoring case.
    std::vector<LangPageEntry> entries;
    /// The entry of the current language name, else 0 (the built-in one).
    size_t selected = 0;
    /// The number of texts in en.ttt; empty when it does not load (443 is then shown).
    std::optional<size_t> referenceCount;
    /// Names of ".txt" files that failed to load; the page shows them in one message box
    /// captioned "Error in Lang file".
    std::vector<UString> failedFiles;
};

constexpr size_t kLangFallbackReferenceCount = 443;

/// Scans `langFolder` (with a trailing "/") and builds the page data.
LangPageData BuildLangPageData(const std::string& langFolder, const UString& currentName,
                               const LangSystemCodes& systemCodes);

/// The information text of one entry: counts, comments, missing and extra lines, with
/// line feeds between lines.
UString LangPageInfoText(const LangPageData& data, size_t index);
