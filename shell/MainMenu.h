#pragma once
// The main menu as data: every top-level menu with its items, numbers and built-in
// texts. Pure data and functions; safe from any thread.
#include <vector>

#include "shell/MenuEntry.h"

/// Numbers of the top-level menus and of the submenus' title texts.
enum MenuTitleId : int {
    kMenuFile = 500,
    kMenuEdit = 501,
    kMenuView = 502,
    kMenuFavorites = 503,
    kMenuTools = 504,
    kMenuHelp = 505,
    kMenuAddFavorite = 506,
    kMenuHash = 507,
    kMenuTime = 760,
};

/// Top-level position of the menus that are prepared when they open.
constexpr int kFileMenuPos = 0;
constexpr int kViewMenuPos = 2;
constexpr int kFavoritesMenuPos = 3;

/// The whole main menu with its texts translated by number from the language file of
/// `texts` (an entry keeps its built-in text when the file has none; null: built-in).
std::vector<MenuEntry> BuildMainMenu(const ITextSource* texts);

/// The built-in text of a menu number; empty when the number is not in the menu.
UString BuiltinMenuText(int id);

/// Every number and built-in text of the menu, in menu order (for the string table).
struct MenuTextRecord {
    int id;
    const char* text;
};
const std::vector<MenuTextRecord>& MenuTexts();
