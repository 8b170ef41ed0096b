/*
 * Drives a Panel over a real directory tree with fake services: binding to paths, going down and
 * up, archives, flat view, streams, change ticks and bookmarks. The fixture makes the tree and
 * owns the services, a test creates its panel from pointers to them, and the checks read the
 * panel's state and the records in the fakes. A plain bind moves the panel, while
 * BindToPathAndRefresh also fills the list, tells the host and adds to the history. Tests that
 * look up items by name therefore need the refreshing form first.
 */
#include "panel/Panel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders/TestTree.h"
#include "panel/PanelFakes.h"

namespace {

// The services are members and the panel is a local of the test, so the panel goes first and its
// pointers stay valid to the end.
class PanelTest : public ::testing::Test {
  protected:
    // Several tests count on this tree: "sub" shows four items (inner, note.txt, pack.arc,
    // plain.dat), and pack.arc is 4 bytes long. A file added here changes the expected counts.
    PanelTest() {
        tree.File("top.txt", "12345");
        tree.File("sub/inner/deep.txt");
        tree.File("sub/note.txt");
        tree.File("sub/pack.arc", "fake");
        tree.File("sub/plain.dat", "data");
    }
    // Without an opener the panel gets a null pointer and has to treat archives as ordinary files.
    std::unique_ptr<Panel> MakePanel(bool withOpener = true) {
        PanelServices s;
        s.lists = &lists;
        s.columns = &columns;
        s.archiveOpener = withOpener ? &opener : nullptr;
        s.host = &host;
        s.texts = &TestTexts;
        return std::make_unique<Panel>(0, s);
    }
    // Binds without a type hint and drops the details of archive opening. The list is not
    // refreshed.
    static HRESULT Bind(Panel& p, const UString& path) {
        OpenArchiveResult r;
        return p.BindToPath(path, u"", r);
    }
    static UString Focused(const Panel& p) {
        const ItemList& l = p.List();
        if (l.FocusedRow() < 0)
            return u"<none>";
        const int32_t item = l.RowItem(size_t(l.FocusedRow()));
        return item < 0 ? u".." : l.ItemName(uint32_t(item));
    }
    // Gives -1 for a name not in the list. OpenChildFolder takes -1 as "..", so a mistyped name
    // would go up instead of failing there.
    static int32_t ItemNamed(const Panel& p, const UString& name) {
        for (uint32_t i = 0; i < p.List().ItemCount(); i++) {
            if (p.List().ItemName(i) == name)
                return int32_t(i);
        }
        return -1;
    }

    TestTree tree;
    FolderLists lists;
    ColumnsStoreFake columns;
    ArchiveOpenerFake opener;
    PanelHostFake host;
};

// A bind goes as far down as folders exist and drops the rest, still with S_OK. One panel runs
// through the cases, so each bind starts where the last one ended.
TEST_F(PanelTest, TypedPathsBindAsDeepAsTheyExist) {
    auto p = MakePanel();
    struct Case {
        UString typed;
        UString expected;
        const char16_t* typeId;
    };
    // The resulting folder paths end in a slash. In "sub/missing/more/" the last part that exists
    // is "sub", hence "sub/". "sub//inner" keeps its double slash, as binding does not tidy the
    // path. For plain.dat the opener answers S_FALSE, and the panel falls back to the folder
    // holding the file.
    const Case cases[] = {
        {tree.UPath("sub/inner"), tree.UPath("sub/inner/"), u"FSFolder"},
        {tree.UPath("sub/inner/"), tree.UPath("sub/inner/"), u"FSFolder"},
        {tree.UPath("sub/missing/more/"), tree.UPath("sub/"), u"FSFolder"},
        {tree.UPath("sub//inner"), tree.UPath("sub//inner/"), u"FSFolder"},
        {tree.UPath("sub/plain.dat"), tree.UPath("sub/"), u"FSFolder"},  // not an archive
        {tree.UPath("sub/plain.dat/x/y"), tree.UPath("sub/"), u"FSFolder"},
        {tree.UPath("sub\\inner"), tree.UPath(), u"FSFolder"},  // "\" is a name character
        {u"/", u"/", u"FSFolder"},
        {u"/no/such/place", u"/", u"FSFolder"},
        {u"", u"", u"RootFolder"},
        {u"Computer/", u"Computer/", u"FSDrives"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UToUtf8(c.typed));
        ASSERT_EQ(Bind(*p, c.typed), S_OK);
        EXPECT_EQ(p->CurrentPath(), c.expected);
        EXPECT_EQ(FolderTypeIdOf(p->Folder()), c.typeId);
    }
    EXPECT_TRUE(p->TimerProcessing());  // restored after every bind
}

// A relative path is refused before the current folder is given up.
TEST_F(PanelTest, FailingBindLeavesThePanelWhereItWas) {
    auto p = MakePanel();
    ASSERT_EQ(Bind(*p, tree.UPath("sub")), S_OK);
    EXPECT_EQ(Bind(*p, u"relative/name"), E_INVALIDARG);
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/"));
}

// The quotes are taken off before binding. The path shown, the history and the list are all
// updated by the one call.
TEST_F(PanelTest, QuotedPathBindsAndRefreshAddsToHistory) {
    auto p = MakePanel();
    ASSERT_EQ(p->BindToPathAndRefresh(u"\"" + tree.UPath("sub") + u"\""), S_OK);
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/"));
    ASSERT_FALSE(host.paths.empty());
    EXPECT_EQ(host.paths.back(), tree.UPath("sub/"));
    EXPECT_EQ(lists.History().front(), tree.UPath("sub/"));
    // inner, note.txt, pack.arc and plain.dat; the ".." row is not an item.
    EXPECT_EQ(p->List().ItemCount(), 4u);
}

TEST_F(PanelTest, StartPathWithDotIsMadeAbsolute) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(tree.Path("sub").c_str()), 0);
    auto p = MakePanel();
    OpenArchiveResult r;
    const HRESULT hr = p->Create(u"./inner/../inner", u"", r);
    // The working directory belongs to the whole process, so it is put back before `hr` is
    // checked. A failed Create would otherwise leave the following tests inside this test's tree.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/inner/"));
}

// Going up focuses the folder just left, at each step. The first bind refreshes because ItemNamed
// reads the list.
TEST_F(PanelTest, DownAndUpFocusTheFolderWeCameFrom) {
    auto p = MakePanel();
    ASSERT_EQ(p->BindToPathAndRefresh(tree.UPath()), S_OK);
    ASSERT_EQ(p->OpenChildFolder(ItemNamed(*p, u"sub")), S_OK);
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/"));
    ASSERT_EQ(p->OpenChildFolder(ItemNamed(*p, u"inner")), S_OK);
    p->OpenParentFolder();
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/"));
    EXPECT_EQ(Focused(*p), u"inner");

    // A file is not a folder to descend into: the call fails, the host hears of it once and the
    // panel stays.
    EXPECT_EQ(p->OpenChildFolder(ItemNamed(*p, u"note.txt")), E_INVALIDARG);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/"));

    ASSERT_EQ(p->OpenChildFolder(-1), S_OK);  // ".." goes up
    EXPECT_EQ(p->CurrentPath(), tree.UPath());
    EXPECT_EQ(Focused(*p), u"sub");
}

// Above "/" come the list of drives and then the root folder; in both, the place just left has the
// focus.
TEST_F(PanelTest, UpFromTheRootShowsDrivesThenTheRootFolder) {
    auto p = MakePanel();
    ASSERT_EQ(p->BindToPathAndRefresh(u"/"), S_OK);
    p->OpenParentFolder();
    EXPECT_EQ(FolderTypeIdOf(p->Folder()), u"FSDrives");
    EXPECT_EQ(Focused(*p), u"/");
    p->OpenParentFolder();
    EXPECT_EQ(FolderTypeIdOf(p->Folder()), u"RootFolder");
    EXPECT_EQ(Focused(*p), u"Computer");
    p->OpenDrivesFolder();
    EXPECT_EQ(p->CurrentPath(), u"Computer/");
}

// Follows one archive level through its life: opened by a path that leads into it, kept while
// paths stay inside, closed on the way out. The opener's two counters tell reuse from a second
// opening.
TEST_F(PanelTest, ArchivePathsOpenDescendAndReuseTheLevel) {
    auto p = MakePanel();
    const UString arc = tree.UPath("sub/pack.arc");
    OpenArchiveResult r;
    // "missing" does not exist in the archive, so the bind stops at "docs/deep/", by the same rule
    // as on disk.
    ASSERT_EQ(p->BindToPath(arc + u"/docs/deep/missing", u"zip", r), S_OK);
    EXPECT_TRUE(r.archiveIsOpened);
    EXPECT_EQ(p->CurrentPath(), arc + u"/docs/deep/");
    ASSERT_EQ(p->Levels().size(), 1u);
    EXPECT_EQ(p->Levels()[0].virtualPath, arc);
    EXPECT_EQ(p->Levels()[0].parentFolderPath, tree.UPath("sub/"));
    // The size of the archive file on disk: "fake" is 4 bytes.
    EXPECT_EQ(p->Levels()[0].size, 4u);
    ASSERT_EQ(opener.requests.size(), 1u);
    EXPECT_EQ(opener.requests[0].forcedType, u"zip");
    EXPECT_EQ(opener.requests[0].filePath, arc);
    // The path to save is the disk folder holding the archive, not the place inside it.
    EXPECT_EQ(p->PathToSave(), tree.UPath("sub/"));

    // Inside the same archive: the level is reused, the folder is found by going up.
    ASSERT_EQ(Bind(*p, arc + u"/docs"), S_OK);
    EXPECT_EQ(p->CurrentPath(), arc + u"/docs/");
    ASSERT_EQ(Bind(*p, arc), S_OK);
    EXPECT_EQ(p->CurrentPath(), arc + u"/");
    // Three binds into the archive and still one opening; nothing was released in between.
    EXPECT_EQ(opener.opened, 1);
    EXPECT_EQ(opener.closed, 0);

    // Up from the archive root: the folder holding the archive, with the archive focused.
    (void)p->RefreshList(ListSelectionState());
    p->OpenParentFolder();
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/"));
    EXPECT_EQ(Focused(*p), u"pack.arc");
    EXPECT_EQ(opener.closed, 1);

    // A path outside closes the level.
    ASSERT_EQ(Bind(*p, arc + u"/top.txt"), S_OK);
    EXPECT_EQ(p->CurrentPath(), arc + u"/");
    ASSERT_EQ(Bind(*p, tree.UPath()), S_OK);
    EXPECT_TRUE(p->Levels().empty());
    // One close from going up and one from binding to a path outside.
    EXPECT_EQ(opener.closed, 2);
}

TEST_F(PanelTest, FailedOpeningsAreReportedAndLeaveThePanelWhereItWas) {
    tree.File("sub/broken.bad", "x");
    tree.File("sub/locked.enc", "x");
    auto p = MakePanel();
    // Starting inside an open archive lets the checks below show that a failed opening does not
    // cost the panel the level it has.
    ASSERT_EQ(p->BindToPathAndRefresh(tree.UPath("sub/pack.arc/docs")), S_OK);
    EXPECT_EQ(p->BindToPathAndRefresh(tree.UPath("sub/locked.enc/docs")), S_FALSE);
    ASSERT_EQ(host.errorTexts.size(), 1u);
    EXPECT_EQ(host.errorTexts[0], u"Cannot open encrypted archive '" +
                                      tree.UPath("sub/locked.enc") + u"'. Wrong password?");
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/pack.arc/docs/"));
    EXPECT_EQ(opener.closed, 0) << "the open archive was kept";

    ASSERT_EQ(p->BindToPathAndRefresh(tree.UPath("sub")), S_OK);
    // The opener recognised this file but could not read it, so the result is E_FAIL and its
    // message follows on a second line. A file that is no archive at all gives S_FALSE without a
    // message, as manual.pdf does below.
    EXPECT_EQ(p->OpenItem(ItemNamed(*p, u"broken.bad"), true, u""), E_FAIL);
    ASSERT_EQ(host.errorTexts.size(), 2u);
    EXPECT_EQ(host.errorTexts[1], u"Cannot open file '" + tree.UPath("sub/broken.bad") +
                                      u"' as archive\nHeaders Error");
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/"));

    // Documents are left to their own program; Open Inside still tries them.
    tree.File("sub/manual.pdf", "x");
    // The new file is not in the list until this reload; ItemNamed would give -1.
    ASSERT_EQ(p->RefreshKeepingSelection(), S_OK);
    const size_t asked = opener.requests.size();
    EXPECT_EQ(p->OpenItem(ItemNamed(*p, u"manual.pdf"), true, u""), S_FALSE);
    EXPECT_EQ(opener.requests.size(), asked);
    // The opener is asked this time and gets the hint "*", but it refuses ".pdf" without setting a
    // flag, so no third error text appears.
    EXPECT_EQ(p->OpenItem(ItemNamed(*p, u"manual.pdf"), false, u"*"), S_FALSE);
    ASSERT_EQ(opener.requests.size(), asked + 1);
    EXPECT_EQ(opener.requests.back().forcedType, u"*");
    EXPECT_EQ(host.errorTexts.size(), 2u);
}

TEST_F(PanelTest, FilesAreNotOpenedWithoutAnOpenerOrWhenSpecial) {
    auto noOpener = MakePanel(false);
    ASSERT_EQ(Bind(*noOpener, tree.UPath("sub/pack.arc/docs")), S_OK);
    EXPECT_EQ(noOpener->CurrentPath(), tree.UPath("sub/"));

    // The name ends in ".arc", which the fake would accept, so only the file's kind can keep it
    // from being opened. Opening a pipe for reading can block until a writer comes.
    ASSERT_EQ(mkfifo(tree.Path("sub/pipe.arc").c_str(), 0600), 0);
    auto p = MakePanel();
    ASSERT_EQ(Bind(*p, tree.UPath("sub/pipe.arc")), S_OK);
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/"));
    EXPECT_TRUE(opener.requests.empty());
}

// Flat view is set before the bind, so the first list is already built from the whole tree.
TEST_F(PanelTest, FlatViewShowsTheWholeTreeWithPrefixes) {
    auto p = MakePanel();
    p->SetFlatView(true);
    ASSERT_EQ(p->BindToPathAndRefresh(tree.UPath("sub")), S_OK);
    // Looks for the relative name, which carries the path below the shown folder; the bare name
    // would not prove that the prefix is there.
    const int32_t deep = [&] {
        for (uint32_t i = 0; i < p->List().ItemCount(); i++) {
            if (p->List().ItemRelativeName(i) == u"inner/deep.txt")
                return int32_t(i);
        }
        return -1;
    }();
    ASSERT_GE(deep, 0);
    bool prefixColumn = false;
    for (const ColumnProp& c : p->List().VisibleColumns())
        prefixColumn = prefixColumn || c.id == kpidPrefix;
    EXPECT_TRUE(prefixColumn);
}

// SetFlatView changes the setting of the place the panel is in, so turning it on inside the
// archive goes to the archive setting and leaves the disk one as it was.
TEST_F(PanelTest, FlatViewHasOneSettingOnDiskAndOneInArchives) {
    auto p = MakePanel();
    p->SetFlatView(true);
    ASSERT_EQ(Bind(*p, tree.UPath("sub/pack.arc")), S_OK);
    EXPECT_FALSE(p->FlatView());  // the archive setting applies inside
    p->SetFlatView(true);
    EXPECT_TRUE(p->FlatViewInArchives());
    ASSERT_EQ(Bind(*p, tree.UPath()), S_OK);
    EXPECT_TRUE(p->FlatView());  // the disk setting is back
}

// The streams folder is opened for the selected file. Its path ends in ":" instead of a slash.
TEST_F(PanelTest, StreamsOfAFileOpenAsAFolder) {
    auto p = MakePanel();
    ASSERT_EQ(p->BindToPathAndRefresh(tree.UPath("sub")), S_OK);
    p->List().SetSelected(uint32_t(ItemNamed(*p, u"note.txt")), true);
    EXPECT_EQ(p->OpenAltStreams(), S_OK);
    EXPECT_EQ(p->List().Kind(), FolderKind::AltStreams);
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/note.txt:"));
}

TEST_F(PanelTest, TickReloadsChangedFoldersKeepingTheSelection) {
    auto p = MakePanel();
    ASSERT_EQ(p->BindToPathAndRefresh(tree.UPath("sub")), S_OK);
    p->List().SetSelected(uint32_t(ItemNamed(*p, u"plain.dat")), true);
    const size_t shown = host.paths.size();
    // An initial tick lets the panel settle, and the rebuild count is read after it, so the +1
    // below comes from the new file alone.
    p->Tick();
    const int rebuilds = host.rebuilds;
    tree.File("sub/aaa.txt");
    p->Tick();
    EXPECT_EQ(host.rebuilds, rebuilds + 1);
    EXPECT_EQ(host.paths.size(), shown);  // a change reload leaves path and history alone
    EXPECT_EQ(p->List().ItemCount(), 5u);
    // The new item may shift the indices, so plain.dat is looked up again: the selection must
    // follow the item and not its old number.
    EXPECT_TRUE(p->List().IsSelected(uint32_t(ItemNamed(*p, u"plain.dat"))));

    p->SetAutoRefresh(false);
    tree.File("sub/bbb.txt");
    p->Tick();
    // bbb.txt would be the sixth item; with automatic refresh off the tick leaves the list alone.
    EXPECT_EQ(p->List().ItemCount(), 5u);
}

TEST_F(PanelTest, BookmarksStoreAndOpenPaths) {
    auto p = MakePanel();
    ASSERT_EQ(p->BindToPathAndRefresh(tree.UPath("sub/inner")), S_OK);
    p->SetBookmark(3);
    // Setting entry 3 of an empty list makes it four long, with entries 0 to 2 empty.
    EXPECT_EQ(lists.Bookmarks().size(), 4u);
    ASSERT_EQ(p->BindToPathAndRefresh(u"/"), S_OK);
    p->OpenBookmark(3);
    EXPECT_EQ(p->CurrentPath(), tree.UPath("sub/inner/"));
    p->OpenBookmark(7);  // empty entry: the root folder
    EXPECT_EQ(FolderTypeIdOf(p->Folder()), u"RootFolder");
}

// The fake archive folder implements IPanelFolder and offers no operations, so the panel is
// read-only there; a disk folder is not.
TEST_F(PanelTest, ReadOnlyWithoutOperations) {
    auto p = MakePanel();
    ASSERT_EQ(Bind(*p, tree.UPath()), S_OK);
    EXPECT_FALSE(p->IsReadOnly());
    ASSERT_EQ(Bind(*p, tree.UPath("sub/pack.arc")), S_OK);
    EXPECT_TRUE(p->IsReadOnly());
}

}  // namespace
