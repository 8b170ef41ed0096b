#pragma once
// The menus that are rebuilt each time they open: File (from the selection), View (marks
// and the time submenu) and Favorites (bookmarks). Pure functions over a state record;
// safe from any thread.
#include <array>
#include <functional>
#include <vector>

#include "base/FileTime.h"
#include "shell/CommandIds.h"
#include "shell/MenuEntry.h"

/// What the File menu depends on.
struct FileMenuState {
    bool mainMenu = true;     ///< false for the item context menu (no Exit)
    bool largeScreen = true;  ///< disabled items are greyed; on a small screen omitted
    bool fsFolder = false;    ///< the focused panel shows a file system folder
    bool readOnlyFolder = false;
    bool hashFolder = false;  ///< a checksum listing folder
    int numOperated = 0;
    bool oneFile = false;         ///< exactly one operated item and it is a file
    bool canHaveStreams = true;   ///< the operated items can have alternate streams
    bool diffSet = false;         ///< a "Diff" program is set
    bool versionControl = false;  ///< "tnvc" set, file system folder, one file below 2 GiB
    bool versionFileReadOnly = false;
    /// Whether the command's feature exists and may run; empty means all may.
    std::function<bool(int id)> available;
};

/// The File menu (or item context menu) from the saved copy of the main File menu.
std::vector<MenuEntry> BuildFileMenu(const std::vector<MenuEntry>& fileMenuCopy,
                                     const FileMenuState& state, const ITextSource* texts);

/// What the View menu shows.
struct ViewMenuState {
    int listMode = 3;
    int sortId = 4;
    bool flatView = false;
    bool twoPanels = false;
    bool archiveToolbar = true;
    bool standardToolbar = true;
    bool largeButtons = true;
    bool buttonsText = false;
    bool autoRefresh = false;
    bool utc = false;
    int timeLevel = -1;  ///< level of the focused panel
    FileTime now;
    std::function<bool(int id)> available;
};

/// The time levels offered by the time submenu, in id order from 761.
constexpr std::array<int, 5> kTimeLevels = {-3, -1, 0, 7, 9};
constexpr int kFirstTimeLevelId = CommandId::FirstTimeLevel;
constexpr int kUtcId = CommandId::Utc;

/// Applies the marks and refills the time submenu of a View menu.
std::vector<MenuEntry> BuildViewMenu(const std::vector<MenuEntry>& viewMenu,
                                     const ViewMenuState& state);

/// The Favorites menu for bookmarks 0..9 (missing entries count as empty).
std::vector<MenuEntry> BuildFavoritesMenu(const std::vector<MenuEntry>& favoritesMenu,
                                          const std::vector<UString>& bookmarks,
                                          const ITextSource* texts);

/// A path as a Favorites entry shows it: more than 100 units become the first 50,
/// " ... " and the last 50.
UString ShortenBookmarkPath(const UString& path);

/// Doubles each "&" so that a path shows its ampersands instead of a mnemonic.
UString EscapeMenuText(const UString& text);
