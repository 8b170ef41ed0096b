/*
 * Checks the logic behind the dialogs without opening a window: texts for rows and messages, name
 * masks, the folder browser and the deletion of temporary items. The browser tests use a real
 * folder tree. They call Start first to choose a folder, then read the entries or resolve names
 * against it. Tests that compare message wording install a text source for their own scope, and
 * disk failures are produced through a fake file layer.
 */
#include "ui/DialogModels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "UiTestSupport.h"
#include "fs/FsSeamFake.h"
#include "support/ScratchFolder.h"

namespace {

TEST(DialogModelsTest, ListValuesAreCutForTheRowButWholeForEditing) {
    const UString longValue(5000, u'v');
    const UString row = ListValueForRow(longValue);
    EXPECT_EQ(row.size(), 1024u + 4);
    EXPECT_EQ(row.substr(1024), u" ...");
    // CR LF counts as one line break and becomes one space, not two.
    EXPECT_EQ(ListValueForRow(u"a\r\nb\nc"), u"a b c");
    EXPECT_EQ(EditTextForValue(longValue), longValue);
    EXPECT_EQ(EditTextForValue(u"a\nb"), u"a\r\nb");
    EXPECT_EQ(EditTextForValue(u"a\r\nb\n"), u"a\r\nb\n");  // has CR: unchanged

    const std::vector<UString> names = {u"n1", u"n2"}, values = {u"v1", u"v2"};
    // The last argument selects rows by index. Without a values list, the names stand alone with
    // no colon.
    EXPECT_EQ(ListCopyText(names, &values, {0, 1}), u"n1: v1\r\nn2: v2\r\n");
    EXPECT_EQ(ListCopyText(names, nullptr, {1}), u"n2\r\n");
}

// Numbers count lines from 0 across messages, not messages: "a\nb" takes 0 and 1, so "c" gets 2.
TEST(DialogModelsTest, DiagnosticRowsNumberEveryLine) {
    const auto rows = DiagnosticRows({u"a\nb", u"c"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].number, u"0");
    EXPECT_EQ(rows[1].line, u"b");
    EXPECT_EQ(rows[2].number, u"2");
}

// A mask must cover the whole name, so "*.txt" rejects a.txt.gz and "a*b" rejects "ab_". Case is
// ignored, and "*.*" also accepts a name without a dot.
TEST(DialogModelsTest, Masks) {
    struct Case {
        const char16_t* mask;
        const char16_t* name;
        bool match;
    } cases[] = {{u"*", u"x", true},         {u"*.*", u"noext", true},
                 {u"*.txt", u"A.TXT", true}, {u"*.txt", u"a.txt.gz", false},
                 {u"a?c", u"abc", true},     {u"a*b*c", u"aXbYc", true},
                 {u"a*b", u"ab_", false}};
    for (const auto& c : cases)
        EXPECT_EQ(MatchMask(c.mask, c.name), c.match) << UToUtf8(c.mask) << " " << UToUtf8(c.name);
    EXPECT_EQ(SplitMasks(u"*.txt;*.log *.md").size(), 3u);
}

TEST(DialogModelsTest, CopyInfoTextListsAtMostFiveNames) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    std::vector<CopyInfoItem> items;
    for (int i = 0; i < 7; i++) items.push_back({u"f" + UFromU64(i), i == 0});
    // The size line is the sum of both byte counts, 10 + 20 = 30. f0 is the one folder among the
    // items and gets a trailing slash.
    const UString t = CopyDialogInfoText(1, 6, 10, 20, u"/src/", items);
    EXPECT_EQ(t,
              u"Folders: 1 (10)\nFiles: 6 (20)\nSize: 30\n\n/src/\n  f0/\n  f1\n  f2\n  f3\n  f4");
}

class BrowseModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // root, where paths would start at "/".
        ASSERT_TRUE(dir.Ok());
        root = dir.Disk();
        dir.Folder("sub");
        dir.File("b.txt", "12345");
        dir.File("a.log", "1");
        dir.File("sub/c.txt", "1");
    }
    UString R(const char* rest = "") const { return Utf8ToU(root + rest); }
    ScratchFolder dir{"br"};
    std::string root;
};

TEST_F(BrowseModelTest, StartsAtTheNearestExistingParent) {
    BrowseModel m;
    // Neither "gone" nor "deeper" exists, so the start climbs to the root folder and drops the
    // file name, which would mean nothing there.
    const UString name = m.Start(R("/gone/deeper/file.txt"));
    EXPECT_EQ(m.Folder(), R("/"));
    EXPECT_EQ(name, u"");
    EXPECT_EQ(m.Start(R("/sub/c.txt")), u"c.txt");
    EXPECT_EQ(m.Folder(), R("/sub/"));

    BrowseModel folders;
    folders.folderMode = true;
    EXPECT_EQ(folders.Start(R("/sub")), R("/sub/"));
    ASSERT_EQ(folders.Entries().size(), 0u);  // files are not listed in folder mode
    // In folder mode an empty name stands for the current folder; in file mode it resolves to
    // nothing, as the next test checks.
    EXPECT_EQ(folders.Resolve(u""), R("/sub/"));
}

TEST_F(BrowseModelTest, FiltersSortsAndResolves) {
    BrowseModel m;
    m.filters = {{u"Text", u"*.txt"}, {u"All", u"*"}};
    m.showDots = true;
    m.Start(R("/"));
    auto names = [&] {
        std::vector<UString> n;
        for (const auto& e : m.Entries()) n.push_back(e.name);
        return n;
    };
    EXPECT_EQ(names(), (std::vector<UString>{u"..", u"sub", u"b.txt"}));
    m.selectedFilter = 1;
    // A new filter index shows in the entries after a reload.
    ASSERT_TRUE(m.Reload());
    EXPECT_EQ(names(), (std::vector<UString>{u"..", u"sub", u"a.log", u"b.txt"}));
    m.SortBy(BrowseModel::kSize);
    // Index 2 is the first place after ".." and "sub". By size, a.log with 1 byte comes before
    // b.txt with 5.
    EXPECT_EQ(names()[2], u"a.log");
    m.SortBy(BrowseModel::kSize);  // reversed
    EXPECT_EQ(names()[2], u"b.txt");

    ASSERT_TRUE(m.Enter(u"sub"));
    EXPECT_EQ(m.Resolve(u"c.txt"), R("/sub/c.txt"));
    EXPECT_EQ(m.Resolve(u"../b.txt"), R("/b.txt"));
    EXPECT_FALSE(m.Resolve(u""));
    // Going up returns the name of the folder just left.
    EXPECT_EQ(m.GoUp(), u"sub");
    EXPECT_FALSE(m.Enter(u"missing"));

    ASSERT_TRUE(m.MakeFolder(u"made"));
    struct stat st;
    EXPECT_EQ(stat((root + "/made").c_str(), &st), 0);
    EXPECT_FALSE(m.MakeFolder(u"made"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(m.MakeFolder(u"a/b"));

    // The disk is reached through the file layer's seam: its failures come through.
    FsSeamFake fake;
    fake.FailOn(FsSeamFake::Op::MkDir, "denied", EACCES);
    fake.FailOn(FsSeamFake::Op::Open, "sub", EACCES);
    // Declared after the fake, so it is destroyed first and the fake outlives its use as the seam.
    ScopedFsSeam seam(fake);
    EXPECT_FALSE(m.MakeFolder(u"denied"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(m.Enter(u"sub")) << "the folder cannot be listed";
}

TEST_F(BrowseModelTest, TemporaryItemsAndTheirDeletion) {
    TextSourceFake texts;
    ScopedTexts scoped(&texts);
    mkdir((root + "/tnO0000ABCD").c_str(), 0755);
    std::ofstream(root + "/tnO0000ABCD/inner") << "x";
    std::ofstream(root + "/tnE00000001") << "x";
    const auto items = ListTempItems(R("/"));
    // The fixture's own files do not count as temporary items.
    ASSERT_EQ(items.size(), 2u);
    // A link inside the tree goes; what it leads to stays.
    mkdir((root + "/outside").c_str(), 0755);
    std::ofstream(root + "/outside/keep") << "x";
    ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/tnO0000ABCD/link").c_str()), 0);
    EXPECT_TRUE(DeleteTree(R("/tnO0000ABCD")));
    // "outside" is not a temporary item either, so the tnE file is the one left.
    EXPECT_EQ(ListTempItems(R("/")).size(), 1u);
    struct stat st;
    EXPECT_EQ(stat((root + "/outside/keep").c_str(), &st), 0);
    EXPECT_TRUE(DeleteTree(R("/tnE00000001")));
    EXPECT_FALSE(DeleteTree(R("/tnE00000001")));
    EXPECT_EQ(errno, ENOENT);

    std::vector<UString> twelve;
    for (int i = 0; i < 12; i++) twelve.push_back(u"tn" + UFromU64(i));
    const DeleteQuestion q = TempDeleteQuestion(twelve, false);
    EXPECT_EQ(q.caption, u"Confirm Multiple File Delete");
    // The compared prefix is 46 characters long and ends at "items". Of the twelve names, tn0 to
    // tn9 are listed and dots replace the other two.
    EXPECT_EQ(q.text.substr(0, 46), u"Are you sure you want to delete these 12 items");
    EXPECT_NE(q.text.find(u"\ntn9\n..."), UString::npos);
    EXPECT_EQ(q.text.find(u"tn10"), UString::npos);
    EXPECT_EQ(TempDeleteQuestion({u"tnX"}, true).caption, u"Confirm Folder Delete");
}

}  // namespace
