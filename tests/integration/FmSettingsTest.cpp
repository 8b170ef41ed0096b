/*
 * Checks how the file manager's settings are stored and read back, down to the byte layout of the
 * binary records. The codec tests call the encode and decode functions on plain byte vectors. The
 * fixture tests go through FmSettings and also look at the store beneath it, so that both the
 * value names and the limits applied on writing are seen. Damaged or missing values must give
 * defaults or nothing instead of an error. One test writes from two processes, which share the
 * data only through the store's folder.
 */
#include "integration/FmSettings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <set>

#include "TestFolder.h"
#include "integration/RegStore.h"

namespace {

constexpr RegHive kUser = RegHive::CurrentUser;
constexpr char16_t kKey[] = u"Software\\Tarnel\\FM";

// The members depend on each other in declaration order: the store is opened in the folder and the
// settings use the store. Destruction runs in reverse, so the folder outlives both.
class FmSettingsTest : public ::testing::Test {
  protected:
    TestFolder m_dir;
    RegStore m_store{m_dir.Path(), ""};
    FmSettings m_settings{m_store};
};

TEST_F(FmSettingsTest, RecordsRoundTripWithTheirExactLayout) {
    const WindowPosition pos{-10, 20, 1930, 1080, true};
    const PanelsInfo panels{2, 1, 640};
    ASSERT_TRUE(m_settings.SaveWindowInfo(pos, panels));
    // Four little-endian 32-bit numbers, then the maximized flag with three zero bytes, 20 bytes
    // in all. For example -10 is F6 FF FF FF and 1930 is 0x078A, stored as 8A 07 00 00.
    const std::vector<uint8_t> posBytes = {0xF6, 0xFF, 0xFF, 0xFF, 20, 0, 0, 0, 0x8A, 7,
                                           0,    0,    0x38, 4,    0,  0, 1, 0, 0,    0};
    EXPECT_EQ(m_store.GetBinary(kUser, kKey, u"Position"), posBytes);
    EXPECT_EQ(m_store.GetBinary(kUser, kKey, u"Panels"),
              (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 0x80, 2, 0, 0}));
    // A second object over the same store makes sure the values come from the store and not from
    // the object that saved them.
    FmSettings reread(m_store);
    const auto readPos = reread.ReadPosition();
    ASSERT_TRUE(readPos);
    EXPECT_EQ(readPos->left, -10);
    EXPECT_EQ(readPos->bottom, 1080);
    EXPECT_TRUE(readPos->maximized);
    const auto readPanels = reread.ReadPanels();
    ASSERT_TRUE(readPanels);
    EXPECT_EQ(readPanels->numPanels, 2u);
    EXPECT_EQ(readPanels->focusedPanel, 1u);
    EXPECT_EQ(readPanels->splitterPos, 640u);

    const ColumnsInfo columns{4, false, {{0, true, 200}, {7, true, -1}, {3, false, 80}}};
    ASSERT_TRUE(m_settings.SaveColumns(u"FSFolder", columns));
    const auto bytes = m_store.GetBinary(kUser, u"Software\\Tarnel\\FM\\Columns", u"FSFolder");
    ASSERT_TRUE(bytes);
    // A 12-byte header of version, sort column and direction is followed by 12 bytes for each
    // column. Offset 12 + 12 is therefore the start of the second column, whose id is 7.
    ASSERT_EQ(bytes->size(), 12u + 12 * 3);
    EXPECT_EQ((*bytes)[0], 1);
    EXPECT_EQ((*bytes)[4], 4);
    EXPECT_EQ((*bytes)[8], 0);
    EXPECT_EQ((*bytes)[12 + 12], 7);
    // The folder type is found whatever its case, although it was saved as FSFolder.
    EXPECT_EQ(m_settings.ReadColumns(u"fsfolder"), columns);
    EXPECT_FALSE(m_settings.ReadColumns(u"FSDrives"));
}

TEST_F(FmSettingsTest, RecordsOfAnotherLengthOrTypeAreIgnored) {
    // A position takes 20 bytes and a panels record 12, so 16 and 13 are both refused, the longer
    // record as well as the shorter one.
    ASSERT_TRUE(m_store.SetBinary(kUser, kKey, u"Position", std::vector<uint8_t>(16, 1)));
    ASSERT_TRUE(m_store.SetBinary(kUser, kKey, u"Panels", std::vector<uint8_t>(13, 1)));
    EXPECT_FALSE(m_settings.ReadPosition());
    EXPECT_FALSE(m_settings.ReadPanels());
    // The length is right this time, so only the value type can cause the refusal.
    ASSERT_TRUE(m_store.Set(kUser, kKey, u"Position", {REG_DWORD, std::vector<uint8_t>(20, 0)}));
    EXPECT_FALSE(m_settings.ReadPosition());
    // Out-of-range panel counts and focus fall back inside a record of the right size.
    ASSERT_TRUE(m_store.SetBinary(kUser, kKey, u"Panels", {3, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0}));
    const auto panels = m_settings.ReadPanels();
    ASSERT_TRUE(panels);
    // Three panels become 1 and focus 5 becomes 0, while the splitter position 9 is kept as
    // stored.
    EXPECT_EQ(panels->numPanels, 1u);
    EXPECT_EQ(panels->focusedPanel, 0u);
    EXPECT_EQ(panels->splitterPos, 9u);
}

TEST(FmSettingsCodecTest, ColumnSetHeaderAndEntries) {
    // Version 1, sort column 5, ascending, and no columns yet. The cases below change the version,
    // cut the header by one byte or append column data.
    std::vector<uint8_t> header = {1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> version2 = header;
    version2[0] = 2;
    EXPECT_FALSE(DecodeColumns(version2));
    EXPECT_FALSE(DecodeColumns(std::vector<uint8_t>(header.begin(), header.begin() + 11)));

    std::vector<uint8_t> extra25 = header;
    // 25 bytes are two whole columns and one byte over. The columns are then all dropped, not just
    // the incomplete one, but the sorting from the header still counts.
    extra25.resize(12 + 25, 1);
    const auto partial = DecodeColumns(extra25);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->sortId, 5u);
    EXPECT_TRUE(partial->ascending);
    EXPECT_TRUE(partial->columns.empty());

    std::vector<uint8_t> max = header;
    // 12000 bytes are exactly 1000 columns, the most that is accepted. One more column, 12012
    // bytes, empties the list instead of cutting it to 1000.
    max.resize(12 + 12000, 0);
    EXPECT_EQ(DecodeColumns(max)->columns.size(), 1000u);
    max.resize(12 + 12012, 0);
    EXPECT_TRUE(DecodeColumns(max)->columns.empty());

    ColumnsInfo many;
    many.columns.resize(1500);
    // The encoder cuts at the same limit, so a record it writes is never too long for the decoder.
    EXPECT_EQ(EncodeColumns(many).size(), 12u + 12000);
}

TEST(FmSettingsCodecTest, StringLists) {
    const std::vector<UString> list = {u"/home/u/", u"", u"/tmp/\xE9"};
    const std::vector<uint8_t> bytes = EncodeStringList(list);
    // Each string is stored as 16-bit units and a closing 0, which keeps the empty string in the
    // middle: 9 + 1 + 7 = 17 units, or 34 bytes.
    EXPECT_EQ(bytes.size(), 2u * (8 + 1 + 0 + 1 + 6 + 1));
    EXPECT_EQ(DecodeStringList(bytes), list);
    EXPECT_TRUE(EncodeStringList({}).empty());

    // An odd number of bytes cannot be made of 16-bit units, so nothing is read from it.
    std::vector<uint8_t> odd(201, 'a');
    EXPECT_TRUE(DecodeStringList(odd).empty());
    // Units after the last 0 are dropped.
    const std::vector<uint8_t> tail = {'a', 0, 0, 0, 'b', 0};
    EXPECT_EQ(DecodeStringList(tail), std::vector<UString>{u"a"});
}

TEST(FmSettingsCodecTest, AddingToAHistoryComparesExactly) {
    std::vector<UString> list = {u"/a/", u"/B/", u"/b/"};
    // The existing /b/ moves to the front instead of appearing twice; /B/ differs in case and is
    // another folder.
    AddToHistory(list, u"/b/", kFolderHistoryLimit);
    EXPECT_EQ(list, (std::vector<UString>{u"/b/", u"/a/", u"/B/"}));

    std::vector<UString> full;
    for (int i = 0; i < 100; i++) full.push_back(UFromI64(i));
    // The list is full with 0 to 99, so the new entry pushes out the oldest one, 99.
    AddToHistory(full, u"new", kFolderHistoryLimit);
    ASSERT_EQ(full.size(), 100u);
    EXPECT_EQ(full.front(), u"new");
    EXPECT_EQ(full.back(), u"98");
}

TEST(FmSettingsCodecTest, ToolbarsAndListModes) {
    struct Case {
        std::optional<uint32_t> value;
        bool smallScreen;
        ToolbarFlags expected;
    };
    // A missing value gives defaults that depend on the screen, and so does one with the top bit
    // set, whose low bits are then ignored. Other stored values win over the small screen, and a
    // stored 0 means every toolbar is off, not that the value is missing.
    const Case cases[] = {
        {std::nullopt, false, {true, false, true, true}},
        {std::nullopt, true, {false, false, true, true}},
        {0x8000000Fu, false, {true, false, true, true}},
        {0x0000000Fu, true, {true, true, true, true}},
        {0x00000006u, false, {false, true, true, false}},
        {0u, false, {false, false, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeToolbars(c.value, c.smallScreen), c.expected) << (c.value ? *c.value : 0);
    // 13 is 1 + 4 + 8; the missing 2 is the second flag.
    EXPECT_EQ(EncodeToolbars({true, false, true, true}), 13u);

    // Each panel has one byte, the first panel the lowest: 0x0201 gives 1 and 2. Modes above 3,
    // such as 7 and 9, become 3, which is also the default.
    EXPECT_EQ(DecodeListModes(0x0201u).panel, (std::array<uint32_t, 2>{1, 2}));
    EXPECT_EQ(DecodeListModes(0x0907u).panel, (std::array<uint32_t, 2>{3, 3}));
    EXPECT_EQ(DecodeListModes(std::nullopt).panel, (std::array<uint32_t, 2>{3, 3}));
    EXPECT_EQ(EncodeListModes({{0, 2}}), 0x0200u);
}

TEST_F(FmSettingsTest, OptionsTextsAndFlagsUseTheirValueNames) {
    EXPECT_EQ(m_settings.ReadViewOptions(), ViewOptions{});
    ViewOptions options;
    options.showDots = true;
    options.showSystemMenu = true;
    ASSERT_TRUE(m_settings.SaveViewOptions(options));
    EXPECT_EQ(m_store.GetDword(kUser, kKey, u"ShowDots"), 1u);
    // Options that are off are written as 0 and not left out.
    EXPECT_EQ(m_store.GetDword(kUser, kKey, u"FullRow"), 0u);
    EXPECT_EQ(m_settings.ReadViewOptions(), options);
    // A flag stored with the wrong size reads as false.
    ASSERT_TRUE(m_store.Set(kUser, kKey, u"ShowGrid", {REG_DWORD, {1, 0, 0, 0, 0}}));
    EXPECT_FALSE(m_settings.ReadViewOptions().showGrid);

    ASSERT_TRUE(m_settings.SaveFlatView(1, true));
    EXPECT_TRUE(m_store.GetBool(kUser, kKey, u"FlatViewArc1"));
    EXPECT_FALSE(m_settings.ReadFlatView(0));

    ASSERT_TRUE(m_settings.SavePanelPath(1, u"/home/u/"));
    EXPECT_EQ(m_store.GetString(kUser, kKey, u"PanelPath1"), u"/home/u/");
    EXPECT_EQ(m_settings.ReadPanelPath(0), u"");
    // The viewer is read from an expandable string as well as from a plain one.
    ASSERT_TRUE(m_store.SetString(kUser, kKey, u"Viewer", u"less", REG_EXPAND_SZ));
    EXPECT_EQ(m_settings.ReadViewer(), u"less");
    ASSERT_TRUE(m_settings.SaveVersionControlRoot(u"/srv/vc"));
    EXPECT_EQ(m_store.GetString(kUser, kKey, u"tnvc"), u"/srv/vc");
}

TEST_F(FmSettingsTest, HistoriesKeepTheirLimits) {
    std::vector<UString> long150;
    for (int i = 0; i < 150; i++) long150.push_back(u"/d" + UFromI64(i) + u"/");
    // Written straight to the store, past the limit that saving applies, to show that reading cuts
    // the list on its own.
    ASSERT_TRUE(m_store.SetBinary(kUser, kKey, u"FolderHistory", EncodeStringList(long150)));
    EXPECT_EQ(m_settings.ReadFolderHistory().size(), 100u);
    ASSERT_TRUE(m_settings.SaveFolderHistory(long150));
    // Decoded from the stored bytes, because ReadFolderHistory would hide a record that was saved
    // too long.
    EXPECT_EQ(DecodeStringList(*m_store.GetBinary(kUser, kKey, u"FolderHistory")).size(), 100u);

    // Shortcuts are numbered slots: the empty one keeps /c/ at index 2, and reading fills the list
    // up to ten.
    ASSERT_TRUE(m_settings.SaveFolderShortcuts({u"/a/", u"", u"/c/"}));
    const auto shortcuts = m_settings.ReadFolderShortcuts();
    ASSERT_EQ(shortcuts.size(), 10u);
    EXPECT_EQ(shortcuts[2], u"/c/");
    EXPECT_EQ(shortcuts[9], u"");

    // The names repeat after 22, so the last three additions are /dst0/, /dst1/ and /dst2/ again.
    // Newest first, the list starts with /dst2/ and /dst1/ and holds 20 of the 22 names.
    for (int i = 0; i < 25; i++)
        ASSERT_TRUE(m_settings.AddToCopyHistory(u"/dst" + UFromI64(i % 22) + u"/"));
    const auto copies = m_settings.ReadCopyHistory();
    ASSERT_EQ(copies.size(), 20u);
    EXPECT_EQ(copies[0], u"/dst2/");
    EXPECT_EQ(copies[1], u"/dst1/");
}

TEST_F(FmSettingsTest, CopyHistoryAdditionsFromTwoProcessesAreAllKept) {
    pid_t children[2];
    for (int c = 0; c < 2; c++) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // Each child opens its own store on the same folder, as a separate program would. An
            // addition reads the list, changes it and writes it back, so without exclusion between
            // processes one child could overwrite the other's entry.
            RegStore store(m_dir.Path(), "");
            FmSettings settings(store);
            bool ok = true;
            for (int i = 0; i < 10; i++)
                ok = settings.AddToCopyHistory(u"/p" + UFromI64(c) + u"/" + UFromI64(i) + u"/") &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<UString> list = m_settings.ReadCopyHistory();
    // Two times ten different paths exactly fill the limit of 20, so a shorter list means a lost
    // addition, not one dropped by the limit.
    EXPECT_EQ(list.size(), 20u);
    EXPECT_EQ(std::set<UString>(list.begin(), list.end()).size(), 20u);
}

}  // namespace
