#pragma once
// One entry of a menu as the menu builders produce it; the views turn entries into
// actions. Plain values, no thread contract beyond that of std containers.
#include <functional>
#include <vector>

#include "base/TextSource.h"
#include "base/UString.h"

enum class MenuKind { Item, Separator, Submenu };

/// A menu item, separator or submenu with its state.
struct MenuEntry {
    MenuKind kind = MenuKind::Item;
    int id = 0;    ///< command number; for submenus the number of its title text
    UString text;  ///< "&" marks the mnemonic, "\t" starts the key part
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    bool radio = false;
    std::vector<MenuEntry> children;

    static MenuEntry Item(int id, UString text) {
        return MenuEntry{MenuKind::Item, id, std::move(text), true, false, false, false, {}};
    }
    static MenuEntry Separator() {
        return MenuEntry{MenuKind::Separator, 0, {}, true, false, false, false, {}};
    }
    static MenuEntry Submenu(int id, UString text, std::vector<MenuEntry> children) {
        MenuEntry e{MenuKind::Submenu, id, std::move(text), true, false, false, false, {}};
        e.children = std::move(children);
        return e;
    }
};

/// Finds the entry with the id in a tree of entries (depth first); null when absent.
const MenuEntry* FindMenuEntry(const std::vector<MenuEntry>& entries, int id);
