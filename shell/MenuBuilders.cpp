/*
 * Prepares the File, View and Favorites menus for display from a template and the current state.
 * Each builder works on its own copy, so the template can be used again for the next opening. The
 * File menu is built in steps that depend on their order: states are set, version control items
 * are appended, and only then are disabled entries greyed or dropped and the separators tidied.
 * The View menu gets its check marks and time formats, while the Favorites menu gets its bookmark
 * slots.
 */
#include "shell/MenuBuilders.h"

#include <algorithm>

#include "archive/PropText.h"
#include "integration/TextIds.h"
#include "shell/CommandIds.h"
#include "shell/MainMenu.h"

namespace {

bool In(int id, std::initializer_list<int> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Drops separators that lead, trail or follow another separator once items were omitted.
void TidySeparators(std::vector<MenuEntry>& entries) {
    // With S for a separator, the list S A S S B S becomes A S B: the first S finds nothing before
    // it, the third follows another, and the last is popped after the loop.
    std::vector<MenuEntry> out;
    for (MenuEntry& e : entries) {
        if (e.kind == MenuKind::Separator &&
            (out.empty() || out.back().kind == MenuKind::Separator))
            continue;
        out.push_back(std::move(e));
    }
    while (!out.empty() && out.back().kind == MenuKind::Separator) out.pop_back();
    entries = std::move(out);
}

// Greys or omits the disabled entries, recursively; an emptied submenu goes too.
void ApplyDisabled(std::vector<MenuEntry>& entries, bool largeScreen) {
    std::vector<MenuEntry> out;
    for (MenuEntry& e : entries) {
        if (e.kind == MenuKind::Submenu) {
            // Children go first because the state of the submenu depends on what is left of them.
            ApplyDisabled(e.children, largeScreen);
            const bool anyEnabled = std::any_of(
                e.children.begin(), e.children.end(),
                [](const MenuEntry& c) { return c.kind != MenuKind::Separator && c.enabled; });
            // Applies to a submenu without children as well. On a large screen it stays visible
            // but grey; otherwise the next test drops it.
            if (!anyEnabled)
                e.enabled = false;
            if (!largeScreen && (!e.enabled || e.children.empty()))
                continue;
        } else if (e.kind == MenuKind::Item && !e.enabled && !largeScreen) {
            continue;
        }
        out.push_back(std::move(e));
    }
    entries = std::move(out);
    // Needed on a large screen too, although nothing is dropped there: without Exit, which
    // SetFileStates leaves out of a menu that is not the main one, its separator would trail or
    // meet the one before the version control items.
    TidySeparators(entries);
}

// Each test can only refuse, so an item has to pass all of them and their order does not affect
// the result. The `available` callback has the last word; when it is empty, nothing more is
// refused.
bool FileItemEnabled(int id, const FileMenuState& s) {
    if ((id == CommandId::Split || id == CommandId::Combine) && !(s.oneFile && s.fsFolder))
        return false;
    if (s.readOnlyFolder &&
        In(id, {CommandId::Rename, CommandId::MoveTo, CommandId::Delete, CommandId::Comment,
                CommandId::CreateFolder, CommandId::CreateFile}))
        return false;
    if (s.hashFolder &&
        In(id, {CommandId::Open, CommandId::OpenInside, CommandId::OpenInsideAny,
                CommandId::OpenInsideParser, CommandId::OpenOutside, CommandId::View,
                CommandId::Edit, CommandId::CopyTo, CommandId::MoveTo, CommandId::Comment,
                CommandId::Diff, CommandId::CreateFolder, CommandId::CreateFile, CommandId::Link}))
        return false;
    // Needs exactly one operated item, so an empty selection disables it just as a multiple one
    // does.
    if (id == CommandId::Link && s.numOperated != 1)
        return false;
    if (id == CommandId::AltStreams && !s.canHaveStreams)
        return false;
    if (s.available && !s.available(id))
        return false;
    return true;
}

void SetFileStates(std::vector<MenuEntry>& entries, const FileMenuState& s) {
    std::vector<MenuEntry> out;
    for (MenuEntry& e : entries) {
        if (e.kind == MenuKind::Item) {
            // Diff and Exit are removed here rather than disabled, so they do not appear greyed
            // even on a large screen.
            if (e.id == CommandId::Diff && !s.diffSet)
                continue;
            if (e.id == CommandId::Exit && !s.mainMenu)
                continue;
            // Overwrites the state the template brought along. Submenus get theirs later, in
            // ApplyDisabled.
            e.enabled = FileItemEnabled(e.id, s);
        } else if (e.kind == MenuKind::Submenu) {
            SetFileStates(e.children, s);
        }
        out.push_back(std::move(e));
    }
    entries = std::move(out);
}

MenuEntry LookedUp(int id, const char* builtin, const ITextSource* texts) {
    UString t = texts ? texts->FileText(static_cast<uint32_t>(id)) : UString();
    return MenuEntry::Item(id, t.empty() ? U(builtin) : t);
}

// An id without a case of its own marks the Name item, so the menu still shows a sort order.
int SortMarkId(int sortId) {
    switch (sortId) {
        case 5:
            return CommandId::SortByType;
        case 12:
            return CommandId::SortByDate;
        case 7:
            return CommandId::SortBySize;
        case 0:
            return CommandId::Unsorted;
        default:
            return CommandId::SortByName;
    }
}

}  // namespace

std::vector<MenuEntry> BuildFileMenu(const std::vector<MenuEntry>& fileMenuCopy,
                                     const FileMenuState& state, const ITextSource* texts) {
    std::vector<MenuEntry> entries = fileMenuCopy;
    SetFileStates(entries, state);
    // These items are appended after SetFileStates has run, so the loop below has to ask
    // `available` for them separately.
    if (state.versionControl) {
        entries.push_back(MenuEntry::Separator());
        if (state.versionFileReadOnly) {
            entries.push_back(LookedUp(CommandId::VerEdit, "Ver Edit (&1)", texts));
        } else {
            entries.push_back(LookedUp(CommandId::VerCommit, "Ver Commit", texts));
            entries.push_back(LookedUp(CommandId::VerRevert, "Ver Revert", texts));
            entries.push_back(LookedUp(CommandId::VerDiff, "Ver Diff (&0)", texts));
        }
        // The range test relies on the numbers of VerCommit and VerRevert lying between those of
        // VerEdit and VerDiff.
        for (MenuEntry& e : entries)
            if (e.id >= CommandId::VerEdit && e.id <= CommandId::VerDiff && state.available &&
                !state.available(e.id))
                e.enabled = false;
    }
    // Has to come last, because it removes entries by the states set above.
    ApplyDisabled(entries, state.largeScreen);
    return entries;
}

std::vector<MenuEntry> BuildViewMenu(const std::vector<MenuEntry>& viewMenu,
                                     const ViewMenuState& s) {
    std::vector<MenuEntry> entries = viewMenu;
    const int sortMark = SortMarkId(s.sortId);
    for (MenuEntry& e : entries) {
        const int id = e.id;
        // The submenu is recognised by its number or by a title that begins like a year, such as
        // the built-in "2026".
        if (e.kind == MenuKind::Submenu && (id == kMenuTime || e.text.rfind(u"20", 0) == 0)) {
            e.text = FileTimeToText(s.now, -3, s.utc);
            // Clearing first keeps the levels from appearing twice when the given menu was already
            // filled.
            e.children.clear();
            for (size_t i = 0; i < kTimeLevels.size(); i++) {
                // The number carries the position in kTimeLevels, not the level itself, so
                // reordering that table changes which level a number stands for.
                MenuEntry t = MenuEntry::Item(kFirstTimeLevelId + static_cast<int>(i),
                                              FileTimeToText(s.now, kTimeLevels[i], s.utc));
                t.checkable = t.radio = true;
                t.checked = kTimeLevels[i] == s.timeLevel;
                e.children.push_back(std::move(t));
            }
            e.children.push_back(MenuEntry::Separator());
            MenuEntry utc = MenuEntry::Item(kUtcId, u"UTC");
            // Checkable but not radio, since UTC is switched independently of the chosen level.
            utc.checkable = true;
            utc.checked = s.utc;
            e.children.push_back(std::move(utc));
            // Skips the `available` test at the end of the loop, which therefore does not apply to
            // the time submenu.
            continue;
        }
        if (e.kind != MenuKind::Item)
            continue;
        // listMode counts from 0 at LargeIcons, so the numbers up to Details must be consecutive:
        // mode 2 marks LargeIcons + 2, the item that Ctrl+3 selects in KeyMap.
        if (id >= CommandId::LargeIcons && id <= CommandId::Details) {
            e.checkable = e.radio = true;
            e.checked = id - CommandId::LargeIcons == s.listMode;
        } else if (In(id, {CommandId::SortByName, CommandId::SortByType, CommandId::SortByDate,
                           CommandId::SortBySize, CommandId::Unsorted})) {
            e.checkable = e.radio = true;
            e.checked = id == sortMark;
        } else if (In(id, {CommandId::FlatView, CommandId::TwoPanels, CommandId::AutoRefresh,
                           CommandId::ArchiveToolbar, CommandId::StandardToolbar,
                           CommandId::LargeButtons, CommandId::ButtonsText})) {
            e.checkable = true;
            e.checked = (id == CommandId::FlatView && s.flatView) ||
                        (id == CommandId::TwoPanels && s.twoPanels) ||
                        (id == CommandId::AutoRefresh && s.autoRefresh) ||
                        (id == CommandId::ArchiveToolbar && s.archiveToolbar) ||
                        (id == CommandId::StandardToolbar && s.standardToolbar) ||
                        (id == CommandId::LargeButtons && s.largeButtons) ||
                        (id == CommandId::ButtonsText && s.buttonsText);
        }
        // Only greys the item. Its check mark is kept, and unlike in the File menu nothing is
        // removed.
        if (s.available && !s.available(id))
            e.enabled = false;
    }
    return entries;
}

UString ShortenBookmarkPath(const UString& path) {
    // A path of exactly 100 characters stays whole. A longer one keeps 50 from each end around a
    // five-character gap, so 300 characters become 105.
    if (path.size() <= 100)
        return path;
    return path.substr(0, 50) + u" ... " + path.substr(path.size() - 50);
}

UString EscapeMenuText(const UString& text) {
    UString out;
    for (char16_t c : text) {
        out.push_back(c);
        // A single "&" would mark an access key in the menu; doubled, it shows as itself, so "R&D"
        // becomes "R&&D".
        if (c == u'&')
            out.push_back(u'&');
    }
    return out;
}

std::vector<MenuEntry> BuildFavoritesMenu(const std::vector<MenuEntry>& favoritesMenu,
                                          const std::vector<UString>& bookmarks,
                                          const ITextSource* texts) {
    std::vector<MenuEntry> entries;
    UString word = texts ? texts->FileText(TextId::Bookmark) : UString();
    if (word.empty())
        word = u"Bookmark";
    for (const MenuEntry& e : favoritesMenu) {
        // Only the entries before the first separator are taken over, so bookmark items from an
        // earlier build are not carried along.
        if (e.kind == MenuKind::Separator)
            break;
        MenuEntry copy = e;
        // `entries` is still empty only for the first entry, so no later submenu gets the ten
        // slots.
        if (copy.kind == MenuKind::Submenu && entries.empty()) {
            copy.children.clear();
            for (int i = 0; i < 10; i++) {
                const char16_t digit = static_cast<char16_t>(u'0' + i);
                // Slot 3 reads "Bookmark 3" with Alt+Shift+3 beside it, the key that AltKey maps
                // to the same command.
                copy.children.push_back(MenuEntry::Item(
                    CommandId::SetBookmark0 + i, word + u' ' + digit + u"\tAlt+Shift+" + digit));
            }
        }
        entries.push_back(std::move(copy));
    }
    entries.push_back(MenuEntry::Separator());
    for (int i = 0; i < 10; i++) {
        const char16_t digit = static_cast<char16_t>(u'0' + i);
        // The list may hold fewer than ten paths. A missing one counts as empty and shows "-", so
        // the slot numbers do not shift.
        const UString path = i < static_cast<int>(bookmarks.size()) ? bookmarks[i] : UString();
        // Shortening comes before escaping, so the limit counts the characters of the path itself
        // and the cut cannot split a doubled "&".
        const UString shown =
            path.empty() ? UString(u"-") : EscapeMenuText(ShortenBookmarkPath(path));
        entries.push_back(MenuEntry::Item(CommandId::OpenBookmark0 + i, shown + u"\tAlt+" + digit));
    }
    return entries;
}
