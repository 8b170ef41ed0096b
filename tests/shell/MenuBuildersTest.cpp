/*
 * Checks how the menus are made from fixed data plus a state. BuildMainMenu gives the whole tree,
 * and the builders for File, View and Favorites each take the entries of one top menu and return a
 * new list with entries dropped, greyed, marked or added to suit the state. The tests find entries
 * by id with FindMenuEntry, which gives null for an absent id, and compare order through Ids. The
 * same ids select the translated texts, so the last test ties the menu data to the built-in string
 * table.
 */
#include "shell/MenuBuilders.h"

#include <gtest/gtest.h>

#include "integration/Lang.h"
#include "shell/MainMenu.h"

namespace {

// Hands out the entries of one top menu as the template for a builder. The tree is static and
// const, so the returned reference stays valid and one test cannot change what the next one starts
// from. A position outside the menu throws from at().
const std::vector<MenuEntry>& TopMenu(int pos) {
    static const std::vector<MenuEntry> menu = BuildMainMenu({});
    return menu.at(pos).children;
}

// Flattens one level to its ids, writing 0 for a separator so that a single comparison covers both
// the order and the grouping.
std::vector<int> Ids(const std::vector<MenuEntry>& entries) {
    std::vector<int> ids;
    for (const MenuEntry& e : entries) ids.push_back(e.kind == MenuKind::Separator ? 0 : e.id);
    return ids;
}

TEST(MainMenuTest, HasTheMenusInOrderWithKeyParts) {
    const auto menu = BuildMainMenu({});
    ASSERT_EQ(menu.size(), 6u);
    EXPECT_EQ(menu[kFileMenuPos].text, u"&File");
    EXPECT_EQ(menu[kViewMenuPos].text, u"&View");
    EXPECT_EQ(menu[kFavoritesMenuPos].text, u"F&avorites");
    EXPECT_EQ(FindMenuEntry(menu, 541)->text, u"Open &Inside\tCtrl+PgDn");
    EXPECT_EQ(FindMenuEntry(menu, 734)->text, u"Open Root Folder\t\\");
    EXPECT_EQ(FindMenuEntry(menu, 101)->text, u"*");
    EXPECT_EQ(FindMenuEntry(menu, 960)->text, u"&Contents...\tF1");
}

TEST(MainMenuTest, LanguageTextReplacesByNumber) {
    struct German final : ITextSource {
        UString Text(uint32_t id) const override { return FileText(id); }
        UString FileText(uint32_t id) const override {
            return id == 737 ? UString(u"&Auffrischen\tCtrl+R") : UString();
        }
    } german;
    // An empty string from the source means no translation: 735 gets one here and keeps its
    // built-in text, key part included.
    const auto menu = BuildMainMenu(&german);
    EXPECT_EQ(FindMenuEntry(menu, 737)->text, u"&Auffrischen\tCtrl+R");
    EXPECT_EQ(FindMenuEntry(menu, 735)->text, u"Up One Level\tBackspace");
}

TEST(FileMenuTest, DiffOnlyWhenSetAndExitOnlyInMainMenu) {
    FileMenuState s;
    auto menu = BuildFileMenu(TopMenu(kFileMenuPos), s, {});
    EXPECT_EQ(FindMenuEntry(menu, 554), nullptr);
    EXPECT_NE(FindMenuEntry(menu, 8), nullptr);
    s.diffSet = true;
    s.mainMenu = false;
    menu = BuildFileMenu(TopMenu(kFileMenuPos), s, {});
    EXPECT_NE(FindMenuEntry(menu, 554), nullptr);
    EXPECT_EQ(FindMenuEntry(menu, 8), nullptr);
    // Exit is the last entry and has a separator before it, which must go along with it.
    EXPECT_NE(menu.back().kind, MenuKind::Separator);
}

TEST(FileMenuTest, EnableRules) {
    struct Case {
        const char* name;
        FileMenuState state;
        std::vector<int> disabled;
        std::vector<int> enabled;
    };
    // One file in a disk folder. The states below copy this one and change one or two fields, so a
    // failing row points at those fields.
    FileMenuState base;
    base.fsFolder = true;
    base.numOperated = 1;
    base.oneFile = true;
    FileMenuState readOnly = base;
    readOnly.readOnlyFolder = true;
    FileMenuState hash = base;
    hash.hashFolder = true;
    // Entry 554 exists only when diffSet is on. Without this line the lookup below would give null
    // and the test would stop before checking that 554 is greyed.
    hash.diffSet = true;
    FileMenuState two = base;
    two.numOperated = 2;
    two.oneFile = false;
    FileMenuState noStreams = base;
    // This is on by default: base never sets it, yet its row expects 559 to be enabled.
    noStreams.canHaveStreams = false;
    FileMenuState archive = base;
    archive.fsFolder = false;
    const Case cases[] = {
        {"one file on disk", base, {}, {549, 550, 558, 559, 545, 548}},
        {"read-only", readOnly, {545, 547, 548, 552, 555, 556}, {540, 546, 551}},
        {"hash listing",
         hash,
         {540, 541, 590, 591, 542, 543, 544, 546, 547, 552, 554, 555, 556, 558},
         {548, 551}},
        {"two items", two, {549, 550, 558}, {546}},
        {"no streams", noStreams, {559}, {558}},
        {"inside archive", archive, {549, 550}, {546}},
    };
    for (const Case& c : cases) {
        const auto menu = BuildFileMenu(TopMenu(kFileMenuPos), c.state, {});
        for (int id : c.disabled) {
            const MenuEntry* e = FindMenuEntry(menu, id);
            // This has to be an assert, because the next check dereferences the pointer.
            ASSERT_NE(e, nullptr) << c.name << " " << id;
            EXPECT_FALSE(e->enabled) << c.name << " " << id;
        }
        for (int id : c.enabled) {
            const MenuEntry* e = FindMenuEntry(menu, id);
            ASSERT_NE(e, nullptr) << c.name << " " << id;
            EXPECT_TRUE(e->enabled) << c.name << " " << id;
        }
    }
}

TEST(FileMenuTest, SmallScreenOmitsWhatIsDisabledAndMissingFeaturesAreGreyed) {
    FileMenuState s;
    // Only these two commands count as present in the program. The other tests leave the predicate
    // unset, and there 546 is enabled for one file.
    s.available = [](int id) { return id == 540 || id == 8; };
    auto menu = BuildFileMenu(TopMenu(kFileMenuPos), s, {});
    ASSERT_NE(FindMenuEntry(menu, 546), nullptr);
    EXPECT_FALSE(FindMenuEntry(menu, 546)->enabled);
    EXPECT_FALSE(FindMenuEntry(menu, 507)->enabled);  // every checksum greyed
    s.largeScreen = false;
    menu = BuildFileMenu(TopMenu(kFileMenuPos), s, {});
    // The greyed entries are now removed, and the separators left between emptied groups shrink to
    // the single 0 between 540 and 8.
    EXPECT_EQ(Ids(menu), (std::vector<int>{540, 0, 8}));
}

TEST(FileMenuTest, VersionControlEntries) {
    FileMenuState s;
    s.versionControl = true;
    s.versionFileReadOnly = true;
    auto menu = BuildFileMenu(TopMenu(kFileMenuPos), s, {});
    EXPECT_EQ(menu.back().id, 580);
    EXPECT_EQ(menu.back().text, u"Ver Edit (&1)");
    s.versionFileReadOnly = false;
    menu = BuildFileMenu(TopMenu(kFileMenuPos), s, {});
    // Without three entries, end() - 3 below would point before the start of the list.
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(Ids({menu.end() - 3, menu.end()}), (std::vector<int>{581, 582, 583}));
    EXPECT_EQ(FindMenuEntry(menu, 580), nullptr);
}

TEST(ViewMenuTest, MarksFollowTheState) {
    ViewMenuState s;
    // Modes count from zero, so 1 marks 701 and leaves 700 and 703 unmarked.
    s.listMode = 1;
    s.sortId = 12;
    s.twoPanels = true;
    s.largeButtons = false;
    s.autoRefresh = true;
    auto menu = BuildViewMenu(TopMenu(kViewMenuPos), s);
    for (int id : {701, 712, 732, 738, 750, 751})
        EXPECT_TRUE(FindMenuEntry(menu, id)->checked) << id;
    for (int id : {700, 703, 710, 731, 752, 753})
        EXPECT_FALSE(FindMenuEntry(menu, id)->checked) << id;
    EXPECT_TRUE(FindMenuEntry(menu, 701)->radio);
    // Sort keys without their own entry mark Name.
    s.sortId = 9;
    menu = BuildViewMenu(TopMenu(kViewMenuPos), s);
    EXPECT_TRUE(FindMenuEntry(menu, 710)->checked);
    // Zero does not fall back to Name like 9 above; it has its own entry, 730.
    s.sortId = 0;
    menu = BuildViewMenu(TopMenu(kViewMenuPos), s);
    EXPECT_TRUE(FindMenuEntry(menu, 730)->checked);
}

TEST(ViewMenuTest, TimeSubmenuShowsTheDateAndFiveLevels) {
    ViewMenuState s;
    s.now = FileTime::FromUnix(1766400000, 123456789);  // 2025-12-22 10:40:00 UTC
    // UTC adds the Z and keeps the expected texts independent of the time zone of the machine.
    s.utc = true;
    s.timeLevel = 0;
    const auto menu = BuildViewMenu(TopMenu(kViewMenuPos), s);
    const MenuEntry* time = FindMenuEntry(menu, kMenuTime);
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->text, u"2025-12-22Z");
    ASSERT_EQ(time->children.size(), 7u);
    EXPECT_EQ(Ids(time->children), (std::vector<int>{761, 762, 763, 764, 765, 0, 799}));
    EXPECT_EQ(time->children[1].text, u"2025-12-22 10:40Z");
    EXPECT_EQ(time->children[2].text, u"2025-12-22 10:40:00Z");
    // Extra digits are cut, not rounded: .123456789 becomes .1234567, where rounding would give
    // .1234568.
    EXPECT_EQ(time->children[3].text, u"2025-12-22 10:40:00.1234567Z");
    EXPECT_EQ(time->children[4].text, u"2025-12-22 10:40:00.123456789Z");
    // Level 0 is the form with whole seconds, the third entry, and not the first one, which shows
    // only the day.
    EXPECT_TRUE(time->children[2].checked);
    EXPECT_FALSE(time->children[0].checked);
    EXPECT_TRUE(time->children[6].checked);
}

TEST(FavoritesMenuTest, BookmarksAndAddSubmenu) {
    // Only three of the ten slots are supplied. The empty slot 1 and the absent slot 9 must both
    // show as a dash.
    std::vector<UString> marks(3);
    marks[0] = u"/home/u/";
    marks[2] = UString(150, u'x');
    marks[2][0] = u'&';
    const auto menu = BuildFavoritesMenu(TopMenu(kFavoritesMenuPos), marks, {});
    // One submenu, one separator and ten bookmarks, so bookmark n stands at index n + 2.
    ASSERT_EQ(menu.size(), 12u);
    ASSERT_EQ(menu[0].kind, MenuKind::Submenu);
    ASSERT_EQ(menu[0].children.size(), 10u);
    EXPECT_EQ(menu[0].children[3].id, 813);
    EXPECT_EQ(menu[0].children[3].text, u"Bookmark 3\tAlt+Shift+3");
    EXPECT_EQ(menu[1].kind, MenuKind::Separator);
    EXPECT_EQ(menu[2].id, 830);
    EXPECT_EQ(menu[2].text, u"/home/u/\tAlt+0");
    EXPECT_EQ(menu[3].text, u"-\tAlt+1");
    EXPECT_EQ(menu[11].text, u"-\tAlt+9");
    // The path is shortened first and its & doubled afterwards. The first 50 characters are & and
    // 49 x; doubling before the cut would leave only 48 x.
    EXPECT_EQ(menu[4].text, u"&&" + UString(49, u'x') + u" ... " + UString(50, u'x') + u"\tAlt+2");
}

TEST(FavoritesMenuTest, ShorteningLimits) {
    EXPECT_EQ(ShortenBookmarkPath(UString(100, u'a')), UString(100, u'a'));
    // Just over the limit the result is longer than the input: 50 + 5 + 50 = 105 characters for
    // 101.
    EXPECT_EQ(ShortenBookmarkPath(UString(101, u'a')).size(), 105u);
}

// The built-in string table is generated from resources/menus.lng; the menu data and the
// table must agree, or a language file would translate the wrong items.
TEST(MainMenuTest, BuiltinStringTableHoldsEveryMenuText) {
    for (const MenuTextRecord& r : MenuTexts())
        EXPECT_EQ(LangBuiltinText(static_cast<uint32_t>(r.id)), U(r.text)) << r.id;
    for (int id = 7200; id <= 7206; id++)
        EXPECT_FALSE(LangBuiltinText(static_cast<uint32_t>(id)).empty()) << id;
    EXPECT_EQ(LangBuiltinText(801), u"Bookmark");
}

}  // namespace
