#include "shell/MainMenu.h"

namespace {

struct Row {
    int depth;  // 0 top-level menu, 1 its entries, 2 submenu entries
    int id;     // 0 for a separator
    const char* text;
    bool submenu;
};

// clang-format off
const Row kRows[] = {
    {0, kMenuFile, "&File", true},
    {1, 540, "&Open\tEnter", false},
    {1, 541, "Open &Inside\tCtrl+PgDn", false},
    {1, 590, "Open Inside *", false},
    {1, 591, "Open Inside #", false},
    {1, 542, "Open O&utside\tShift+Enter", false},
    {1, 543, "&View\tF3", false},
    {1, 544, "&Edit\tF4", false},
    {1, 0, nullptr, false},
    {1, 545, "Rena&me\tF2", false},
    {1, 546, "&Copy To...\tF5", false},
    {1, 547, "&Move To...\tF6", false},
    {1, 548, "&Delete\tDel", false},
    {1, 0, nullptr, false},
    {1, 549, "&Split file...", false},
    {1, 550, "Com&bine files...", false},
    {1, 0, nullptr, false},
    {1, 551, "P&roperties\tAlt+Enter", false},
    {1, 552, "Comme&nt...\tCtrl+Z", false},
    {1, kMenuHash, "CRC", true},
    {2, 102, "CRC-32", false},
    {2, 103, "CRC-64", false},
    {2, 104, "SHA-1", false},
    {2, 105, "SHA-256", false},
    {2, 106, "SHA-384", false},
    {2, 107, "SHA-512", false},
    {2, 108, "SHA3-256", false},
    {2, 120, "XXH64", false},
    {2, 121, "BLAKE2sp", false},
    {2, 122, "MD5", false},
    {2, 101, "*", false},
    {1, 554, "Di&ff", false},
    {1, 0, nullptr, false},
    {1, 555, "Create Folder\tF7", false},
    {1, 556, "Create File\tCtrl+N", false},
    {1, 0, nullptr, false},
    {1, 558, "&Link...", false},
    {1, 559, "&Alternate streams", false},
    {1, 0, nullptr, false},
    {1, 8, "E&xit\tAlt+F4", false},

    {0, kMenuEdit, "&Edit", true},
    {1, 600, "Select &All", false},
    {1, 601, "Deselect All", false},
    {1, 602, "&Invert Selection", false},
    {1, 603, "Select...", false},
    {1, 604, "Deselect...", false},
    {1, 605, "Select by Type", false},
    {1, 606, "Deselect by Type", false},

    {0, kMenuView, "&View", true},
    {1, 700, "Lar&ge Icons", false},
    {1, 701, "S&mall Icons", false},
    {1, 702, "&List", false},
    {1, 703, "&Details", false},
    {1, 0, nullptr, false},
    {1, 710, "Name", false},
    {1, 711, "Type", false},
    {1, 712, "Date", false},
    {1, 713, "Size", false},
    {1, 730, "Unsorted", false},
    {1, 0, nullptr, false},
    {1, 731, "Flat View", false},
    {1, 732, "&2 Panels\tF9", false},
    {1, kMenuTime, "2026", true},
    {1, 0, nullptr, false},
    {1, 750, "Archive Toolbar", false},
    {1, 751, "Standard Toolbar", false},
    {1, 752, "Large Buttons", false},
    {1, 753, "Show Buttons Text", false},
    {1, 0, nullptr, false},
    {1, 734, "Open Root Folder\t\\", false},
    {1, 735, "Up One Level\tBackspace", false},
    {1, 736, "Folders History...\tAlt+F12", false},
    {1, 737, "&Refresh\tCtrl+R", false},
    {1, 738, "Auto Refresh", false},

    {0, kMenuFavorites, "F&avorites", true},
    {1, kMenuAddFavorite, "&Add folder to Favorites as", true},
    {1, 0, nullptr, false},

    {0, kMenuTools, "&Tools", true},
    {1, 900, "&Options...", false},
    {1, 901, "&Benchmark", false},
    {1, 0, nullptr, false},
    {1, 910, "Delete Temporary Files...", false},

    {0, kMenuHelp, "&Help", true},
    {1, 960, "&Contents...\tF1", false},
    {1, 0, nullptr, false},
    {1, 961, "&About Velmora...", false},
};
// clang-format on

UString Text(const Row& row, const TextLookup& lookup) {
    if (lookup && row.id != kMenuTime) {
        UString t = lookup(row.id);
        if (!t.empty())
            return t;
    }
    return U(row.text);
}

// Builds the children of the row at `pos` (whose depth is depth - 1) and advances pos.
std::vector<MenuEntry> BuildLevel(size_t& pos, int depth, const TextLookup& lookup) {
    std::vector<MenuEntry> out;
    const size_t n = sizeof(kRows) / sizeof(kRows[0]);
    while (pos < n && kRows[pos].depth == depth) {
        const Row& row = kRows[pos++];
        if (row.id == 0) {
            out.push_back(MenuEntry::Separator());
        } else if (row.submenu) {
            auto children = BuildLevel(pos, depth + 1, lookup);
            out.push_back(MenuEntry::Submenu(row.id, Text(row, lookup), std::move(children)));
        } else {
            out.push_back(MenuEntry::Item(row.id, Text(row, lookup)));
        }
    }
    return out;
}

}  // namespace

const MenuEntry* FindMenuEntry(const std::vector<MenuEntry>& entries, int id) {
    for (const MenuEntry& e : entries) {
        if (e.kind != MenuKind::Separator && e.id == id)
            return &e;
        if (const MenuEntry* c = FindMenuEntry(e.children, id))
            return c;
    }
    return nullptr;
}

std::vector<MenuEntry> BuildMainMenu(const TextLookup& lookup) {
    size_t pos = 0;
    return BuildLevel(pos, 0, lookup);
}

UString BuiltinMenuText(int id) {
    for (const Row& row : kRows)
        if (row.id == id && row.text)
            return U(row.text);
    return {};
}

const std::vector<MenuTextRecord>& MenuTexts() {
    static const std::vector<MenuTextRecord> texts = [] {
        std::vector<MenuTextRecord> v;
        for (const Row& row : kRows)
            if (row.id != 0 && row.id != kMenuTime)
                v.push_back({row.id, row.text});
        return v;
    }();
    return texts;
}
