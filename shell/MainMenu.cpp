/*
 * Holds the main menu as one flat table in display order and derives from it the menu tree, the
 * lookup of a built-in text and the list of numbers with their texts. The depth of the rows and
 * their order give the nesting: BuildLevel walks the table with one shared position and calls
 * itself at each submenu row. A text comes from the language file by number when there is one,
 * else from the table. Each BuildMainMenu call returns a new tree that the caller owns and may
 * change.
 */
#include "shell/MainMenu.h"

#include "shell/CommandIds.h"

namespace {

// The rows form a tree written parent first. A row may be deeper than the one before it only by
// one level, and only when that one has submenu set; otherwise BuildLevel stops there at every
// level and the rest of the table is missing from the menu. The depth 0 rows must keep their order
// too, since kFileMenuPos, kViewMenuPos and kFavoritesMenuPos count them: File 0, Edit 1, View 2,
// Favorites 3.
struct Row {
    int depth;  // 0 top-level menu, 1 its entries, 2 submenu entries
    int id;     // 0 for a separator
    // Null in separator rows, so code that reads it must test it or skip id 0 first.
    const char* text;
    // May be true with no deeper rows after it: the time and "Add folder to Favorites as" submenus
    // come out of BuildLevel without children.
    bool submenu;
};

// clang-format off
const Row kRows[] = {
    {0, kMenuFile, "&File", true},
    {1, CommandId::Open, "&Open\tEnter", false},
    {1, CommandId::OpenInside, "Open &Inside\tCtrl+PgDn", false},
    {1, CommandId::OpenInsideAny, "Open Inside *", false},
    {1, CommandId::OpenInsideParser, "Open Inside #", false},
    {1, CommandId::OpenOutside, "Open O&utside\tShift+Enter", false},
    {1, CommandId::View, "&View\tF3", false},
    {1, CommandId::Edit, "&Edit\tF4", false},
    {1, 0, nullptr, false},
    {1, CommandId::Rename, "Rena&me\tF2", false},
    {1, CommandId::CopyTo, "&Copy To...\tF5", false},
    {1, CommandId::MoveTo, "&Move To...\tF6", false},
    {1, CommandId::Delete, "&Delete\tDel", false},
    {1, 0, nullptr, false},
    {1, CommandId::Split, "&Split file...", false},
    {1, CommandId::Combine, "Com&bine files...", false},
    {1, 0, nullptr, false},
    {1, CommandId::Properties, "P&roperties\tAlt+Enter", false},
    {1, CommandId::Comment, "Comme&nt...\tCtrl+Z", false},
    {1, kMenuHash, "CRC", true},
    {2, CommandId::HashCrc32, "CRC-32", false},
    {2, CommandId::HashCrc64, "CRC-64", false},
    {2, CommandId::HashSha1, "SHA-1", false},
    {2, CommandId::HashSha256, "SHA-256", false},
    {2, CommandId::HashSha384, "SHA-384", false},
    {2, CommandId::HashSha512, "SHA-512", false},
    {2, CommandId::HashSha3_256, "SHA3-256", false},
    {2, CommandId::HashXxh64, "XXH64", false},
    {2, CommandId::HashBlake2sp, "BLAKE2sp", false},
    {2, CommandId::HashMd5, "MD5", false},
    {2, CommandId::HashAll, "*", false},
    {1, CommandId::Diff, "Di&ff", false},
    {1, 0, nullptr, false},
    {1, CommandId::CreateFolder, "Create Folder\tF7", false},
    {1, CommandId::CreateFile, "Create File\tCtrl+N", false},
    {1, 0, nullptr, false},
    {1, CommandId::Find, "&Find...\tAlt+F7", false},
    {1, CommandId::Link, "&Link...", false},
    {1, CommandId::AltStreams, "&Alternate streams", false},
    {1, 0, nullptr, false},
    {1, CommandId::Exit, "E&xit\tAlt+F4", false},

    {0, kMenuEdit, "&Edit", true},
    {1, CommandId::SelectAll, "Select &All", false},
    {1, CommandId::DeselectAll, "Deselect All", false},
    {1, CommandId::InvertSelection, "&Invert Selection", false},
    {1, CommandId::SelectByMask, "Select...", false},
    {1, CommandId::DeselectByMask, "Deselect...", false},
    {1, CommandId::SelectByType, "Select by Type", false},
    {1, CommandId::DeselectByType, "Deselect by Type", false},

    {0, kMenuView, "&View", true},
    {1, CommandId::LargeIcons, "Lar&ge Icons", false},
    {1, CommandId::SmallIcons, "S&mall Icons", false},
    {1, CommandId::List, "&List", false},
    {1, CommandId::Details, "&Details", false},
    {1, 0, nullptr, false},
    {1, CommandId::SortByName, "Name", false},
    {1, CommandId::SortByType, "Type", false},
    {1, CommandId::SortByDate, "Date", false},
    {1, CommandId::SortBySize, "Size", false},
    {1, CommandId::Unsorted, "Unsorted", false},
    {1, 0, nullptr, false},
    {1, CommandId::FlatView, "Flat View", false},
    {1, CommandId::TwoPanels, "&2 Panels\tF9", false},
    {1, kMenuTime, "2026", true},
    {1, 0, nullptr, false},
    {1, CommandId::ArchiveToolbar, "Archive Toolbar", false},
    {1, CommandId::StandardToolbar, "Standard Toolbar", false},
    {1, CommandId::LargeButtons, "Large Buttons", false},
    {1, CommandId::ButtonsText, "Show Buttons Text", false},
    {1, 0, nullptr, false},
    {1, CommandId::OpenRoot, "Open Root Folder\t\\", false},
    {1, CommandId::UpOneLevel, "Up One Level\tBackspace", false},
    {1, CommandId::FoldersHistory, "Folders History...\tAlt+F12", false},
    {1, CommandId::Refresh, "&Refresh\tCtrl+R", false},
    {1, CommandId::AutoRefresh, "Auto Refresh", false},

    {0, kMenuFavorites, "F&avorites", true},
    {1, kMenuAddFavorite, "&Add folder to Favorites as", true},
    {1, 0, nullptr, false},

    {0, kMenuTools, "&Tools", true},
    {1, CommandId::Options, "&Options...", false},
    {1, CommandId::Benchmark, "&Benchmark", false},
    {1, 0, nullptr, false},
    {1, CommandId::DeleteTempFiles, "Delete Temporary Files...", false},

    {0, kMenuHelp, "&Help", true},
    {1, CommandId::HelpContents, "&Contents...\tF1", false},
    {1, 0, nullptr, false},
    {1, CommandId::About, "&About Velmora...", false},
};
// clang-format on

UString Text(const Row& row, const ITextSource* texts) {
    // The title of the time submenu keeps its built-in text even if the language file has one for
    // its number.
    if (texts && row.id != kMenuTime) {
        // An empty result counts as no translation. A text that is found replaces the built-in one
        // whole, including the key part after the tab; nothing is merged from the table.
        UString t = texts->FileText(static_cast<uint32_t>(row.id));
        if (!t.empty())
            return t;
    }
    // BuildLevel asks for texts only of rows with a number, so the null text of a separator does
    // not get here.
    return U(row.text);
}

// Builds the children of the row at `pos` (whose depth is depth - 1) and advances pos.
std::vector<MenuEntry> BuildLevel(size_t& pos, int depth, const ITextSource* texts) {
    std::vector<MenuEntry> out;
    const size_t n = sizeof(kRows) / sizeof(kRows[0]);
    // A row of another depth ends the level and stays at pos for the caller. At the "CRC" row, for
    // example, the call for depth 2 takes the eleven hash rows and stops at "Diff", which has
    // depth 1, and the loop for depth 1 goes on from there.
    while (pos < n && kRows[pos].depth == depth) {
        // The position moves on before the recursion, so the nested call starts at the first child
        // row. The reference points into the static table and still names the parent after pos has
        // moved.
        const Row& row = kRows[pos++];
        if (row.id == 0) {
            out.push_back(MenuEntry::Separator());
        } else if (row.submenu) {
            auto children = BuildLevel(pos, depth + 1, texts);
            out.push_back(MenuEntry::Submenu(row.id, Text(row, texts), std::move(children)));
        } else {
            out.push_back(MenuEntry::Item(row.id, Text(row, texts)));
        }
    }
    return out;
}

}  // namespace

// An entry is compared before its children, so with a repeated id the first one in menu order
// wins. The pointer leads into the caller's vectors and is valid only as long as they are not
// changed or destroyed.
const MenuEntry* FindMenuEntry(const std::vector<MenuEntry>& entries, int id) {
    for (const MenuEntry& e : entries) {
        // Separators carry id 0; without the kind test a search for 0 would return one.
        if (e.kind != MenuKind::Separator && e.id == id)
            return &e;
        if (const MenuEntry* c = FindMenuEntry(e.children, id))
            return c;
    }
    return nullptr;
}

std::vector<MenuEntry> BuildMainMenu(const ITextSource* texts) {
    size_t pos = 0;
    return BuildLevel(pos, 0, texts);
}

UString BuiltinMenuText(int id) {
    // The text test passes over separators, so id 0 gives an empty string instead of converting a
    // null pointer.
    for (const Row& row : kRows)
        if (row.id == id && row.text)
            return U(row.text);
    return {};
}

const std::vector<MenuTextRecord>& MenuTexts() {
    // Filled once, on the first call; C++ guards this initialisation against concurrent callers.
    // The records point to string literals, so their texts stay valid for the whole run.
    static const std::vector<MenuTextRecord> texts = [] {
        std::vector<MenuTextRecord> v;
        // Separators have neither number nor text, and the time row is left out just as Text
        // leaves it out of the translation.
        for (const Row& row : kRows)
            if (row.id != 0 && row.id != kMenuTime)
                v.push_back({row.id, row.text});
        return v;
    }();
    return texts;
}
