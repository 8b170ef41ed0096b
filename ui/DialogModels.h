#pragma once
// The decisions of the general dialogs (copy, list, edit, diagnostic messages, browse,
// temporary files) kept out of the widgets. Pure functions and small value models; the
// browse model reads folders through POSIX calls on the window thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/FileTime.h"
#include "base/HResult.h"
#include "base/UString.h"

/// Copy dialog info text: folder and file counts with sizes, the total, the source
/// folder and up to five names (folders with a trailing "/").
struct CopyInfoItem {
    UString name;
    bool isFolder = false;
};
UString CopyDialogInfoText(uint64_t folders, uint64_t files, std::optional<uint64_t> folderSize,
                           std::optional<uint64_t> fileSize, const UString& sourceFolder,
                           const std::vector<CopyInfoItem>& items);

/// The copy dialog's "..." result: a chosen folder with a trailing separator.
UString FolderWithSeparator(const UString& folder);

/// List dialog: a value as a row shows it (cut at 1024 + " ...", line breaks as blanks).
UString ListValueForRow(UStringView value);
/// The Edit dialog's text for a value: LF becomes CR LF unless the value has a CR.
UString EditTextForValue(UStringView value);
/// Clipboard text of list rows: name (": " value for two columns) and CR LF each.
UString ListCopyText(const std::vector<UString>& names, const std::vector<UString>* values,
                     const std::vector<size_t>& rows);

/// Diagnostic messages: every line of every message with its 0-based row number.
struct DiagRow {
    UString number;
    UString line;
};
std::vector<DiagRow> DiagnosticRows(const std::vector<UString>& messages);

/// Case-insensitive "*" and "?" mask matching; "*" and "*.*" match everything.
bool MatchMask(UStringView mask, UStringView name);
/// Splits "*.txt;*.log" or "*.txt *.log" into masks.
std::vector<UString> SplitMasks(UStringView masks);

struct BrowseFilter {
    UString name;
    UString masks;
};

struct BrowseEntry {
    UString name;
    bool isFolder = false;
    bool isParent = false;  // the ".." entry
    uint64_t size = 0;
    FILETIME modified{};
};

/// The Browse dialog's state: current folder, listing, sorting, name resolution.
class BrowseModel final {
  public:
    enum Column { kName = 0, kModified = 1, kSize = 2 };

    bool folderMode = false;
    bool showDots = false;
    std::vector<BrowseFilter> filters;
    int selectedFilter = 0;

    /// Opens the start path: its root stays, the last existing folder is listed, the
    /// rest becomes the name. Returns the name edit's text.
    UString Start(const UString& startPath);
    /// Lists a folder; false (with errno kept) when it cannot be read.
    [[nodiscard]] bool List(const UString& folder);
    [[nodiscard]] bool Reload() { return List(m_folder); }
    /// Up one level; the name of the folder that was left (to select it).
    std::optional<UString> GoUp();
    /// Enters a listed folder; false with errno when it cannot be listed.
    [[nodiscard]] bool Enter(const UString& name);
    /// Sorts by a column; a second click on the same column reverses the order.
    void SortBy(Column column);
    /// Creates a folder below the current one (errno on failure).
    [[nodiscard]] bool MakeFolder(const UString& name);
    /// The full path for the name edit's text, or nothing for an invalid name.
    std::optional<UString> Resolve(const UString& typed) const;

    const UString& Folder() const { return m_folder; }
    const std::vector<BrowseEntry>& Entries() const { return m_entries; }

  private:
    void Sort();
    bool Matches(const UString& name) const;

    UString m_folder;  // ends in "/"
    std::vector<BrowseEntry> m_entries;
    Column m_sortColumn = kName;
    bool m_sortReverse = false;
};

/// The temporary-files dialog's delete question (text and caption).
struct DeleteQuestion {
    UString text;
    UString caption;
};
DeleteQuestion TempDeleteQuestion(const std::vector<UString>& names, bool singleIsFolder);
/// The program's temporary items (names starting with "tn") in a folder.
std::vector<BrowseEntry> ListTempItems(const UString& folder);
/// Deletes a file or a folder with all its contents (links are removed, not followed);
/// errno on failure.
[[nodiscard]] bool DeleteTree(const UString& path);
/// The folder temporary items are made in (GetTempPath): $TMPDIR, else "/tmp/", with a
/// trailing "/".
UString TempFolderPath();
