// The panel over real archives: opening, descending, going up, nested levels and their
// temporary copies, broken files, stale archives and forced types.
#include <gtest/gtest.h>

#include "panel/ArchiveFixtures.h"
#include "panel/ArchiveOpenText.h"
#include "panel/PanelFakes.h"
#include "tools/SearchJob.h"
#include "tools/SearchResultsFolder.h"

namespace {

// Every number as "<id>", so that tests see which texts were asked for.
struct BracketTexts final : ITextSource {
    // Expected messages are built on this form: id 3728 gives "<3728>", the detail that the
    // cdbad.zip case waits for after the line feed.
    UString Text(uint32_t id) const override { return u"<" + UFromU64(id) + u">"; }
    UString FileText(uint32_t id) const override { return Text(id); }
};
const BracketTexts kBracketTexts;

using arcfix::ArchiveTree;

// Takes the place of the user during an open. Progress calls are accepted and ignored, and a
// password request gets a fixed answer at once, so no test can block on a prompt.
class OpenUiFake final : public IOpenUi {
  public:
    HRESULT OpenSetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT OpenSetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT AskOpenPassword(UString& password) override {
        // Counted before the answer is given, so a count of zero proves that the opener never
        // asked, not merely that the password went unused.
        asked++;
        password = u"secret";
        return S_OK;
    }
    int asked = 0;
};

/// Passes every open through to the real opener and counts the archives it opened, so a
/// test can tell a fresh open from a kept level without comparing addresses (a freed
/// state's memory may hold the next one).
class CountingOpener final : public IArchiveOpener {
  public:
    explicit CountingOpener(IArchiveOpener& inner) : m_inner(inner) {}
    HRESULT OpenAsArchive(const ArchiveOpenRequest& request, ArchiveOpenResult& result) override {
        const HRESULT hr = m_inner.OpenAsArchive(request, result);
        // Only S_OK counts as an open. S_FALSE and failures go back to the panel unchanged and
        // leave the counter alone, so a refused file never looks like an opened level.
        if (hr == S_OK)
            opened++;
        return hr;
    }
    int opened = 0;

  private:
    IArchiveOpener& m_inner;
};

// Gives each test its own archives and a panel wired to the real opener, with fakes for the host,
// the columns store and the password prompt. The tests drive the panel by path or by item and then
// read its list, its levels and what the host fake recorded.
class PanelArchiveTest : public ::testing::Test {
  protected:
    // A skip or a failed assertion leaves this method early with no panel made. GoogleTest then
    // does not run the test body, so the tests use the panel without a null check.
    void SetUp() override {
        registry = arcfix::RealRegistry();
        if (!registry)
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        ASSERT_TRUE(files.ok) << "the archivers failed";
        // Temporary copies go to a folder of this test alone (they are counted).
        files.tree.Folder("tmp");
        // The variable belongs to the whole process, so the 1 is needed to replace the value that
        // an earlier test has set. It has to be in place before the first nested archive is
        // unpacked, or the copies would land outside the counted folder.
        setenv("TMPDIR", files.tree.Path("tmp").c_str(), 1);
        opener.SetRegistry(registry);
        PanelServices s;
        s.lists = &lists;
        s.columns = &columns;
        // The panel gets the counting wrapper and not the opener itself, or the tests would see no
        // opens at all.
        s.archiveOpener = &counting;
        s.host = &host;
        s.texts = &TestTexts;
        panel = std::make_unique<Panel>(0, s);
    }
    // Goes to a path and then fills the list, because Names, ItemNamed and Focused read the list
    // and not the folder. The refresh runs even when the bind fails, and its result is dropped:
    // the caller gets the result of the bind.
    HRESULT Bind(const UString& path, const UString& type = UString()) {
        OpenArchiveResult r;
        const HRESULT hr = panel->BindToPath(path, type, r);
        (void)panel->RefreshList(ListSelectionState());
        return hr;
    }
    // Returns the names in row order, so comparing the result also checks the sorting. Rows with a
    // negative item index stand for no item of the folder and are left out.
    std::vector<UString> Names() const {
        std::vector<UString> out;
        for (size_t row = 0; row < panel->List().RowCount(); row++) {
            const int32_t item = panel->List().RowItem(row);
            if (item >= 0)
                out.push_back(panel->List().ItemName(uint32_t(item)));
        }
        return out;
    }
    // Returns an item index, not a row, since that is what OpenItem takes. The two differ as soon
    // as the list is sorted or has a row without an item. A name that is not there gives -1.
    int32_t ItemNamed(const UString& name) const {
        for (uint32_t i = 0; i < panel->List().ItemCount(); i++)
            if (panel->List().ItemName(i) == name)
                return int32_t(i);
        return -1;
    }
    UString Focused() const {
        const ItemList& l = panel->List();
        // The focused row is tested before the cast, since a negative row would become a huge
        // size_t. The -2 merely joins the negative items, so having no focus and focusing a row
        // without an item both give an empty name.
        const int32_t item = l.FocusedRow() < 0 ? -2 : l.RowItem(size_t(l.FocusedRow()));
        return item >= 0 ? l.ItemName(uint32_t(item)) : UString();
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // panel goes while the opener, the lists and the host it points to still exist, and the files
    // on disk outlive every archive opened over them. The opener likewise needs the password fake
    // and the counter needs the opener.
    ArchiveTree files;
    ComPtr<FormatRegistry> registry;
    OpenUiFake ui;
    ArchiveOpener opener{&ui, &kBracketTexts};
    CountingOpener counting{opener};
    FolderLists lists;
    ColumnsStoreFake columns;
    PanelHostFake host;
    std::unique_ptr<Panel> panel;
};

TEST_F(PanelArchiveTest, EveryFormatOpensAsAFolderTree) {
    for (const char* name : {"a.zip", "b.tar.gz", "c.tar.zst", "d.tn", "e.iso"}) {
        SCOPED_TRACE(name);
        const UString arc = files.U(name);
        // The deep folder comes first, so the path has to be split into the archive file and the
        // part inside it. The second bind then moves up to the root of the same archive.
        ASSERT_EQ(Bind(arc + u"/docs/deep/"), S_OK);
        EXPECT_EQ(panel->CurrentPath(), arc + u"/docs/deep/");
        EXPECT_EQ(Names(), std::vector<UString>{u"d.txt"});
        ASSERT_EQ(Bind(arc), S_OK);
        EXPECT_EQ(Names(), (std::vector<UString>{u"docs", u"top.txt"})) << "folders first";
        // The host must also have been told the new path, with the archive's name followed by a
        // slash as for a folder.
        EXPECT_NE(host.paths.back().find(UString(Utf8ToU(name)) + u"/"), UString::npos);
    }
}

TEST_F(PanelArchiveTest, ColumnsAreKeptPerArchiveType) {
    auto visible = [&](PROPID id) {
        for (const ColumnProp& c : panel->List().VisibleColumns())
            if (c.id == id)
                return true;
        return false;
    };
    ASSERT_EQ(Bind(files.U("a.zip")), S_OK);
    ASSERT_TRUE(visible(kpidPackSize));
    const auto& props = panel->List().Properties();
    size_t packed = 0;
    while (packed < props.size() && props[packed].id != kpidPackSize) packed++;
    ASSERT_LT(packed, props.size());
    panel->List().ToggleColumn(packed);
    EXPECT_FALSE(visible(kpidPackSize));

    // Going back to a disk folder changes the folder type, and that is the moment when the hidden
    // column is stored under the zip type.
    ASSERT_EQ(Bind(files.U()), S_OK);
    EXPECT_TRUE(columns.sets.count(u"Tarnel.zip")) << "saved when the type changes";
    ASSERT_EQ(Bind(files.U("nested.zip")), S_OK);
    EXPECT_FALSE(visible(kpidPackSize)) << "every zip shares the set";
    // An archive inside a zip has its own type id, so its columns are kept apart from those of the
    // zip that holds it.
    ASSERT_EQ(Bind(files.U("nested.zip/mid.tar.gz")), S_OK);
    EXPECT_NE(FolderTypeIdOf(panel->Folder()), u"Tarnel.zip");
}

TEST_F(PanelArchiveTest, EnterDescendsAndUpReturnsToTheHoldingFolder) {
    ASSERT_EQ(Bind(files.U()), S_OK);
    ASSERT_EQ(panel->OpenItem(ItemNamed(u"a.zip"), true, UString()), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U("a.zip/"));
    ASSERT_EQ(panel->OpenItem(ItemNamed(u"docs"), true, UString()), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U("a.zip/docs/"));
    ArchiveLevelState* state = nullptr;
    // A level stands for an open archive, not for a folder: going down into docs has not added a
    // second one.
    ASSERT_EQ(panel->Levels().size(), 1u);
    state = static_cast<ArchiveLevelState*>(panel->Levels()[0].state.get());

    // A typed path inside the same archive keeps the open archive.
    ASSERT_EQ(Bind(files.U("a.zip/docs/deep")), S_OK);
    ASSERT_EQ(panel->Levels().size(), 1u);
    // The pointer is only compared, never followed. Had the typed path opened the archive anew,
    // another state would be expected here.
    EXPECT_EQ(panel->Levels()[0].state.get(), state);

    // Two steps lead from docs/deep to docs and then to the root of the archive. The focus lands
    // on the folder just left, so the user can go straight back in.
    panel->OpenParentFolder();
    panel->OpenParentFolder();
    EXPECT_EQ(panel->CurrentPath(), files.U("a.zip/"));
    EXPECT_EQ(Focused(), u"docs");
    // One more step up from the root leaves the archive: its level is closed and the focus is on
    // the archive file in the disk folder.
    panel->OpenParentFolder();
    EXPECT_EQ(panel->CurrentPath(), files.U());
    EXPECT_EQ(Focused(), u"a.zip");
    EXPECT_TRUE(panel->Levels().empty());
}

TEST_F(PanelArchiveTest, NestedArchivesOpenToAnyDepthAndTheirCopiesGoWithTheLevel) {
    // The later counts are compared with this one and not with zero, so only copies made from here
    // on matter.
    const int before = arcfix::TempCopyCount();
    ASSERT_EQ(Bind(files.U()), S_OK);
    ASSERT_EQ(panel->OpenItem(ItemNamed(u"nested.zip"), true, UString()), S_OK);
    ASSERT_EQ(panel->OpenItem(ItemNamed(u"mid.tar.gz"), true, UString()), S_OK);
    ASSERT_EQ(panel->OpenItem(ItemNamed(u"a.zip"), true, UString()), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U("nested.zip/mid.tar.gz/a.zip/"));
    ASSERT_EQ(panel->Levels().size(), 3u);
    // The path of a level names the archive itself and has no slash at the end, unlike the current
    // path, which names its root folder.
    EXPECT_EQ(panel->Levels()[2].virtualPath, files.U("nested.zip/mid.tar.gz/a.zip"));
    EXPECT_EQ(Names(), (std::vector<UString>{u"docs", u"top.txt"}));

    panel->OpenParentFolder();
    EXPECT_EQ(panel->CurrentPath(), files.U("nested.zip/mid.tar.gz/"));
    EXPECT_EQ(Focused(), u"a.zip");
    // Two levels are still open here, and a single jump to the disk folder has to close both and
    // remove their copies.
    ASSERT_EQ(Bind(files.U()), S_OK);
    EXPECT_EQ(arcfix::TempCopyCount(), before) << "every temporary copy is removed";

    // The same place typed in one go opens every level on the way.
    ASSERT_EQ(Bind(files.U("nested.zip/mid.tar.gz/a.zip/docs/")), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U("nested.zip/mid.tar.gz/a.zip/docs/"));
    EXPECT_EQ(panel->Levels().size(), 3u);
    // This time the panel is destroyed with three levels open, so the clean-up must also work
    // without any navigation first.
    panel.reset();
    EXPECT_EQ(arcfix::TempCopyCount(), before);
}

TEST_F(PanelArchiveTest, FilesThatAreNotArchivesLeaveThePanelOnTheirFolder) {
    // A path that goes on below a plain file is no failure: the bind returns S_OK and stops at the
    // folder that holds the file, without a message.
    ASSERT_EQ(Bind(files.U("plain.dat/more")), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U());
    EXPECT_TRUE(host.errorTexts.empty());
    // Opening the item gives S_FALSE, still without a message. A file that is no archive is thus
    // told apart from a broken one, which gives E_FAIL and a text in the next test.
    EXPECT_EQ(panel->OpenItem(ItemNamed(u"plain.dat"), true, UString()), S_FALSE);
    EXPECT_EQ(panel->CurrentPath(), files.U());
    EXPECT_TRUE(host.errorTexts.empty());
}

TEST_F(PanelArchiveTest, BrokenArchiveIsReportedAndThePanelStays) {
    struct Case {
        const char* name;
        const char16_t* extra;  // the error message after the line feed
    };
    // The truncated file gives no detail, so its message ends after the first line. The other one
    // has a second line with the text of the error.
    const Case cases[] = {{"trunc.zip", u""}, {"cdbad.zip", u"\n<3728>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.errorTexts.clear();
        const UString text =
            u"Cannot open file '" + files.U(c.name) + u"' as archive" + UString(c.extra);
        ASSERT_EQ(Bind(files.U("a.zip/docs")), S_OK);
        // A typed path to a broken archive gives S_FALSE, while opening the same file as an item
        // gives E_FAIL further down. Both report the same text.
        EXPECT_EQ(panel->BindToPathAndRefresh(files.U(c.name)), S_FALSE);
        EXPECT_EQ(host.errorTexts, std::vector<UString>{text});
        EXPECT_EQ(panel->CurrentPath(), files.U("a.zip/docs/")) << "the open archive stays";

        ASSERT_EQ(Bind(files.U()), S_OK);
        EXPECT_EQ(panel->OpenItem(ItemNamed(Utf8ToU(c.name)), true, UString()), E_FAIL);
        // The list was cleared at the start of the round, so the two entries are one report from
        // the typed path and one from the item. The binds in between add none.
        EXPECT_EQ(host.errorTexts, (std::vector<UString>{text, text}));
        EXPECT_EQ(panel->CurrentPath(), files.U());
    }
}

TEST_F(PanelArchiveTest, ForcedTypeIsUsedForTheStartPath) {
    OpenArchiveResult r;
    ASSERT_EQ(panel->Create(files.U("a.zip"), u"zip", r), S_OK);
    EXPECT_TRUE(r.archiveIsOpened);
    OpenArchiveResult wrong;
    EXPECT_EQ(panel->Create(files.U("b.tar.gz"), u"zip", wrong), S_FALSE) << "a tar.gz is no zip";
    EXPECT_FALSE(wrong.archiveIsOpened);
    // Being recognised is not the same as being open: this flag is set although the open was
    // refused, so a caller has to look at archiveIsOpened as well.
    EXPECT_TRUE(wrong.recognised);
    EXPECT_EQ(panel->CurrentPath(), files.U("a.zip/")) << "the panel stays where it was";
}

TEST_F(PanelArchiveTest, ArchiveChangedOnDiskIsOpenedAgain) {
    ASSERT_EQ(Bind(files.U("a.zip/docs")), S_OK);
    ASSERT_EQ(counting.opened, 1);
    // A weak pointer does not keep the state alive, so it can show later that the panel has let go
    // of the old level. A shared pointer here would hold the old archive open.
    const std::weak_ptr<IArchiveLevelState> first = panel->Levels()[0].state;
    EXPECT_FALSE(panel->ArchiveChangedOnDisk());
    // The command runs in the source folder so that the entry is stored as docs/new.txt. It then
    // belongs to the folder the panel shows and must appear after the refresh.
    ASSERT_TRUE(arcfix::RunIn(
        files.tree.Path("src"),
        "echo new > docs/new.txt && zip -qX '" + files.tree.Path("work/a.zip") + "' docs/new.txt"));
    EXPECT_TRUE(panel->ArchiveChangedOnDisk());
    ASSERT_EQ(panel->RefreshKeepingSelection(), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U("a.zip/docs/"));
    // The first bind made one open and the refresh one more. Asking whether the file had changed
    // opened nothing.
    EXPECT_EQ(counting.opened, 2) << "the changed archive is opened again";
    EXPECT_TRUE(first.expired()) << "the level over the old archive is closed";
    const auto names = Names();
    EXPECT_NE(std::find(names.begin(), names.end(), u"new.txt"), names.end());
}

TEST_F(PanelArchiveTest, EncryptedDataDoesNotAskWhenTheHeadersAreOpen) {
    ASSERT_EQ(Bind(files.U("enc.zip/docs")), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U("enc.zip/docs/"));
    // The folder is listed from names that can be read without a password; only the contents of
    // the files would need one.
    EXPECT_EQ(ui.asked, 0) << "zip names are not encrypted";
}

}  // namespace

namespace {

TEST_F(PanelArchiveTest, SearchResultsOpenTheItemsFolderWithTheItemFocused) {
    SearchOptions o;
    o.startFolder = files.U();
    o.names.masks = u"d.txt";
    o.archives = SearchArchives::Nested;
    // A depth of 2 is enough for the match three archives down, in a.zip inside mid.tar.gz inside
    // nested.zip.
    o.archiveDepth = 2;
    SearchJob job(o);
    job.SetRegistry(registry);
    UString error;
    ASSERT_TRUE(job.Start(error));
    // The search runs on its own until this returns. Taking the hits earlier could give only a
    // part of them.
    job.Wait();
    std::vector<SearchHit> hits;
    std::vector<UString> problems;
    job.Take(hits, problems);
    auto results = MakeCom<SearchResultsFolder>(files.U(), u"Line", false);
    results->Append(hits);
    panel->SetNewFolder(results);
    ASSERT_EQ(panel->RefreshList(ListSelectionState()), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U());

    // The rows name the item with the chain of archives that holds it.
    const UString nested = u"nested.zip \u203A mid.tar.gz \u203A a.zip \u203A docs/deep/d.txt";
    // Despite its name this holds an item index, which is what both ItemProp and OpenItem take. It
    // stays at -1 if the nested match is missing, and the assertion after the loop stops the test
    // there.
    int32_t row = -1;
    for (uint32_t i = 0; i < panel->List().ItemCount(); i++) {
        PropVariant v;
        ASSERT_EQ(results->ItemProp(i, kpidPath, &v), S_OK);
        UString path;
        v.GetText(path);
        if (path == nested)
            row = int32_t(i);
    }
    ASSERT_GE(row, 0) << "the nested match is listed";
    EXPECT_EQ(panel->OpenItem(row, true, UStringView()), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U("nested.zip/mid.tar.gz/a.zip/docs/deep/"));
    // Opening the hit leaves the results and opens the whole chain, one level for each of the
    // three archives.
    EXPECT_EQ(panel->Levels().size(), 3u);
    EXPECT_EQ(Focused(), u"d.txt");

    // Matches that share a name stay apart: a mark survives a refresh on its own match,
    // and the clipboard text is the full path.
    const UString inZip = u"a.zip \u203A docs/deep/d.txt";
    // If the match were missing this would stay 0 and mark the first item. The check of the full
    // path below would then fail, as it fits one match alone.
    uint32_t marked = 0;
    // The hit opened above left three levels behind. They are closed before the results are shown
    // again, so that the results do not sit inside an archive.
    panel->CloseAllLevels();
    panel->SetNewFolder(results);
    ASSERT_EQ(panel->RefreshList(ListSelectionState()), S_OK);
    for (uint32_t i = 0; i < panel->List().ItemCount(); i++) {
        PropVariant v;
        UString path;
        ASSERT_EQ(results->ItemProp(i, kpidPath, &v), S_OK);
        v.GetText(path);
        if (path == inZip)
            marked = i;
    }
    panel->List().SetSelected(marked, true);
    ASSERT_EQ(panel->RefreshKeepingSelection(true), S_OK);
    EXPECT_EQ(panel->List().OperatedIndices(), std::vector<uint32_t>{marked});
    // The arrow between archive and item is only for display. The copied text has a plain slash
    // there, so it can be typed back as a path.
    EXPECT_EQ(panel->List().OperatedNamesText(), files.U("a.zip/docs/deep/d.txt"));

    // A disk item opens its disk folder; a match that is gone leaves the panel in place.
    results->Clear();
    // Filled by hand with a name and a folder only, so it has no chain of archives and is opened
    // as an item on disk.
    SearchHit gone;
    gone.name = u"plain.dat";
    gone.folderPath = files.U();
    results->Append({gone});
    panel->CloseAllLevels();
    panel->SetNewFolder(results);
    ASSERT_EQ(panel->RefreshList(ListSelectionState()), S_OK);
    EXPECT_EQ(panel->OpenItem(0, true, UStringView()), S_OK);
    EXPECT_EQ(panel->CurrentPath(), files.U());
    EXPECT_EQ(Focused(), u"plain.dat");
}

}  // namespace
